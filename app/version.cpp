#include "app/version.h"

#include <unistd.h>

#include <fstream>

#include "core/host_name.h"

namespace app::version {

std::optional<double> process_memory_mb() {
  // The kernel's resident count, not smaps_rollup's: that one walks every page table and holds
  // the main loop for milliseconds each time the status bar asks.
  std::ifstream statm("/proc/self/statm");
  unsigned long long size = 0, resident = 0;
  if (statm >> size >> resident) {
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
  }
  return std::nullopt;
}

namespace {

Result sync_defaults(CommandContext&) {
  return nlohmann::ordered_json{
      {"groups", {"servers", "keys", "secrets", "settings", "themes", "batches"}},
      {"computerName", core::host_name()},
      {"machineSettings",
       {"node_path", "batch_folder", "terminal_profile", "terminal_custom_profiles", "font_face", "terminal_font_face",
        "proxy", "packages_source", "large_file_budget_mb"}}};
}

}  // namespace

std::span<const Command> commands() {
  static const Command kTable[] = {
      {"core_version", CommandKind::Sync, [](CommandContext&) -> Result { return nlohmann::ordered_json(kVersion); }},
      {"process_memory_mb", CommandKind::Sync,
       [](CommandContext&) -> Result {
         auto mb = process_memory_mb();
         return mb ? nlohmann::ordered_json(*mb) : nlohmann::ordered_json(nullptr);
       }},
      {"sync_defaults", CommandKind::Sync, sync_defaults},
  };
  return kTable;
}

}  // namespace app::version
