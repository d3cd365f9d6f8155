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

// The frame of every batch command: `custom` and the command's own arguments in order, then the
// folder; the first refusal answers.
template <typename Run, typename... A>
Result in_folder(CommandContext& c, Run&& run, const A&... wanted) {
  auto args = read_args(c.args, Opt<Path>{"custom"}, wanted...);
  if (!args) return std::unexpected(args.error());
  return std::apply(
      [&](const std::optional<Path>& custom, auto&... rest) -> Result {
        auto folder = folder_of(custom);
        if (!folder) return std::unexpected(folder.error());
        return run(*folder, rest...);
      },
      *args);
}

Result batch_folder(CommandContext& c) {
  return in_folder(c, [](const ct::BatchFolder& folder) -> Result {
    nlohmann::ordered_json out;
    out["path"] = folder.path;
    out["internal"] = folder.internal;
    return out;
  });
}

Result batch_scripts(CommandContext& c) {
  return in_folder(c, [](const ct::BatchFolder& folder) -> Result {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& s : ct::list_batch_scripts(folder.path)) {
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
  });
}

Result batch_read(CommandContext& c) {
  return in_folder(
      c, [](const ct::BatchFolder& folder, const Path& path) { return text_result(ct::read_batch_file(folder.path, path)); },
      Req<Path>{"path"});
}

Result batch_save_script(CommandContext& c) {
  return in_folder(
      c,
      [](const ct::BatchFolder& folder, const Path& rel, const std::string& content, bool overwrite) {
        return text_result(ct::save_batch_script(folder.path, rel, content, overwrite));
      },
      Req<Path>{"rel"}, Req<std::string>{"content"}, Req<bool>{"overwrite"});
}

Result batch_save_log(CommandContext& c) {
  return in_folder(
      c,
      [](const ct::BatchFolder& folder, const std::string& script, const std::string& place, const std::string& stamp,
         const std::string& content) { return text_result(ct::save_batch_log(folder.path, script, place, stamp, content)); },
      Req<std::string>{"script"}, Req<std::string>{"place"}, Req<std::string>{"stamp"}, Req<std::string>{"content"});
}

Result batch_logs(CommandContext& c) {
  return in_folder(
      c,
      [](const ct::BatchFolder& folder, const std::optional<std::uint64_t>& limit) -> Result {
        auto logs = ct::list_batch_logs(folder.path, limit.value_or(200));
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
      },
      Opt<std::uint64_t>{"limit"});
}

Result batch_append_log(CommandContext& c) {
  return in_folder(
      c,
      [](const ct::BatchFolder& folder, const std::string& script, const std::string& name, const std::string& content) {
        return text_result(ct::append_batch_log(folder.path, script, name, content));
      },
      Req<std::string>{"script"}, Req<std::string>{"name"}, Req<std::string>{"content"});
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
