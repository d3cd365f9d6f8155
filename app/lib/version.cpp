#include "app/lib/version.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/lib/state.h"
#include "core/host_name.h"

namespace app {

std::optional<double> process_memory_mb() {
  // The rolled-up per-mapping report first, then the page count.
  std::ifstream rollup("/proc/self/smaps_rollup");
  std::string key;
  while (rollup >> key) {
    if (key == "Rss:") {
      unsigned long long kib = 0;
      if (rollup >> kib) return static_cast<double>(kib) * 1024.0 / 1048576.0;
      break;
    }
    rollup.ignore(4096, '\n');
  }
  std::ifstream statm("/proc/self/statm");
  unsigned long long size = 0, resident = 0;
  if (statm >> size >> resident) {
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
  }
  return std::nullopt;
}

namespace {

Result large_set_budget(CommandContext& c) {
  auto mb = c.args.required<std::uint64_t>("mb");
  if (!mb) return std::unexpected(mb.error());
  std::uint64_t clamped = std::clamp<std::uint64_t>(*mb, 32, 16384);
  c.state.large_sessions.budget = clamped * 1048576;
  large::rebalance_large_budgets(c.state.large_sessions);
  return null_result();
}

Result large_memory(CommandContext& c) {
  auto& sessions = c.state.large_sessions;
  std::lock_guard lock(sessions.mutex);
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& [id, doc] : sessions.documents) {
    files.push_back({{"id", id},
                     {"path", doc->path.value_or("")},
                     {"inUse", doc->in_use ? doc->in_use() : 0},
                     {"budget", doc->share.load()}});
  }
  return nlohmann::ordered_json{{"budget", sessions.effective_budget()}, {"files", files}};
}

Result sync_defaults(CommandContext&) {
  return nlohmann::ordered_json{
      {"groups", {"servers", "keys", "secrets", "settings", "themes", "batches"}},
      {"computerName", core::host_name()},
      {"machineSettings",
       {"node_path", "batch_folder", "terminal_profile", "terminal_custom_profiles", "font_face", "terminal_font_face",
        "proxy", "packages_source", "large_file_budget_mb"}}};
}

}  // namespace

std::span<const Command> version_commands() {
  static const Command kTable[] = {
      {"core_version", CommandKind::Sync, [](CommandContext&) -> Result { return nlohmann::ordered_json(kVersion); }},
      {"process_memory_mb", CommandKind::Sync,
       [](CommandContext&) -> Result {
         auto mb = process_memory_mb();
         return mb ? nlohmann::ordered_json(*mb) : nlohmann::ordered_json(nullptr);
       }},
      {"sync_defaults", CommandKind::Sync, sync_defaults},
      {"large_set_budget", CommandKind::Sync, large_set_budget},
      {"large_memory", CommandKind::Sync, large_memory},
  };
  return kTable;
}

}  // namespace app
