// The batch store's commands: each resolves the batches folder afresh from `custom`.
#include "app/terminal/commands.h"

#include "core/terminal/batch_store.h"

namespace app::terminal {

namespace ct = core::terminal;

namespace {

// Every argument is read before the folder is resolved, so a refused call creates nothing.
std::expected<ct::BatchFolder, CommandError> folder_of(const std::optional<std::string>& custom) {
  const EnvLookup env = process_env();
  auto dirs = resolve_app_dirs(env);
  std::expected<std::string, std::string> data = dirs ? std::expected<std::string, std::string>(dirs->data)
                                                       : std::unexpected(dirs.error());
  return ct::resolve_batch_folder(custom, data, env("HOME"));
}

Result text_result(std::expected<std::string, CommandError> r) {
  if (!r) return std::unexpected(r.error());
  return nlohmann::ordered_json(std::move(*r));
}

Result batch_folder(CommandContext& c) {
  auto custom = c.args.optional<Path>("custom");
  if (!custom) return std::unexpected(custom.error());
  auto folder = folder_of(*custom);
  if (!folder) return std::unexpected(folder.error());
  nlohmann::ordered_json out;
  out["path"] = folder->path;
  out["internal"] = folder->internal;
  return out;
}

Result batch_scripts(CommandContext& c) {
  auto custom = c.args.optional<Path>("custom");
  if (!custom) return std::unexpected(custom.error());
  auto folder = folder_of(*custom);
  if (!folder) return std::unexpected(folder.error());
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& s : ct::list_batch_scripts(folder->path)) {
    nlohmann::ordered_json item;
    item["path"] = s.path;
    item["rel"] = s.rel;
    item["name"] = s.name;
    item["description"] = s.description;
    item["lines"] = s.lines;
    item["modified"] = s.modified;
    list.push_back(std::move(item));
  }
  return list;
}

Result batch_read(CommandContext& c) {
  auto custom = c.args.optional<Path>("custom");
  if (!custom) return std::unexpected(custom.error());
  auto path = c.args.required<Path>("path");
  if (!path) return std::unexpected(path.error());
  auto folder = folder_of(*custom);
  if (!folder) return std::unexpected(folder.error());
  return text_result(ct::read_batch_file(folder->path, *path));
}

Result batch_save_script(CommandContext& c) {
  auto custom = c.args.optional<Path>("custom");
  if (!custom) return std::unexpected(custom.error());
  auto rel = c.args.required<Path>("rel");
  if (!rel) return std::unexpected(rel.error());
  auto content = c.args.required<std::string>("content");
  if (!content) return std::unexpected(content.error());
  auto overwrite = c.args.required<bool>("overwrite");
  if (!overwrite) return std::unexpected(overwrite.error());
  auto folder = folder_of(*custom);
  if (!folder) return std::unexpected(folder.error());
  return text_result(ct::save_batch_script(folder->path, *rel, *content, *overwrite));
}

Result batch_save_log(CommandContext& c) {
  auto custom = c.args.optional<Path>("custom");
  if (!custom) return std::unexpected(custom.error());
  auto script = c.args.required<std::string>("script");
  if (!script) return std::unexpected(script.error());
  auto place = c.args.required<std::string>("place");
  if (!place) return std::unexpected(place.error());
  auto stamp = c.args.required<std::string>("stamp");
  if (!stamp) return std::unexpected(stamp.error());
  auto content = c.args.required<std::string>("content");
  if (!content) return std::unexpected(content.error());
  auto folder = folder_of(*custom);
  if (!folder) return std::unexpected(folder.error());
  return text_result(ct::save_batch_log(folder->path, *script, *place, *stamp, *content));
}

Result batch_logs(CommandContext& c) {
  auto custom = c.args.optional<Path>("custom");
  if (!custom) return std::unexpected(custom.error());
  auto limit = c.args.optional<std::uint64_t>("limit");
  if (!limit) return std::unexpected(limit.error());
  auto folder = folder_of(*custom);
  if (!folder) return std::unexpected(folder.error());
  auto logs = ct::list_batch_logs(folder->path, limit->value_or(200));
  if (!logs) return std::unexpected(logs.error());
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& l : *logs) {
    nlohmann::ordered_json item;
    item["path"] = l.path;
    item["script"] = l.script;
    item["stamp"] = l.stamp;
    item["place"] = l.place;
    item["summary"] = l.summary;
    item["modified"] = l.modified;
    item["size"] = l.size;
    list.push_back(std::move(item));
  }
  return list;
}

Result batch_append_log(CommandContext& c) {
  auto custom = c.args.optional<Path>("custom");
  if (!custom) return std::unexpected(custom.error());
  auto script = c.args.required<std::string>("script");
  if (!script) return std::unexpected(script.error());
  auto name = c.args.required<std::string>("name");
  if (!name) return std::unexpected(name.error());
  auto content = c.args.required<std::string>("content");
  if (!content) return std::unexpected(content.error());
  auto folder = folder_of(*custom);
  if (!folder) return std::unexpected(folder.error());
  return text_result(ct::append_batch_log(folder->path, *script, *name, *content));
}

}  // namespace

std::span<const Command> batch_commands() {
  static const Command kTable[] = {
      {"batch_folder", CommandKind::Sync, batch_folder},
      {"batch_scripts", CommandKind::Sync, batch_scripts},
      {"batch_read", CommandKind::Sync, batch_read},
      {"batch_save_script", CommandKind::Sync, batch_save_script},
      {"batch_save_log", CommandKind::Sync, batch_save_log},
      {"batch_logs", CommandKind::Sync, batch_logs},
      {"batch_append_log", CommandKind::Sync, batch_append_log},
  };
  return kTable;
}

}  // namespace app::terminal
