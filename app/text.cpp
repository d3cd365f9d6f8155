/*
 * Adapts functions in core to the Command shape: a handler decodes the call, passes it on and
 * turns the outcome into a Result. Faults found while decoding return before the file operation is
 * called. The config and Sublime commands look up their folder at every call, so the only lasting
 * state here is the table that commands() hands out.
 */
#include "app/text.h"

#include "app/lib/app_dirs.h"
#include "core/config_files.h"
#include "core/text/text_commands.h"

namespace app::text {

namespace {

// T must convert to ordered_json. The value is moved out, which is why `r` is taken by value.
template <typename T>
Result json_or_error(std::expected<T, CommandError> r) {
  if (!r) return std::unexpected(r.error());
  return nlohmann::ordered_json(std::move(*r));
}

// A failed lookup travels inside the ConfigDir, so the handlers pass it straight to core without
// testing it.
core::ConfigDir config_dir() {
  auto dirs = resolve_app_dirs();
  if (!dirs) return std::unexpected(dirs.error());
  return std::filesystem::path(dirs->config);
}

// Drops the reason for a failure: callers see only that there is no home folder.
std::optional<std::filesystem::path> home() {
  auto h = home_folder();
  return h ? std::optional<std::filesystem::path>(*h) : std::nullopt;
}

Result text_open(CommandContext& c) {
  auto args = core::text::parse_text_open_args(c.args.payload());
  if (!args) return std::unexpected(ArgError{args.error()});
  auto bytes = core::text::text_open(*args);
  if (!bytes) return std::unexpected(bytes.error());
  // Handed over as it is, not through json_or_error, which would wrap it in a JSON value.
  return std::move(*bytes);
}

Result text_save(CommandContext& c) {
  const framework::Call& call = c.call;
  // A request without a content type counts as JSON. The prefix test also accepts parameters, as
  // in "application/json; charset=utf-8".
  if (call.content_type.empty() || call.content_type.starts_with("application/json"))
    return json_or_error(core::text::text_save_json(c.args.payload()));
  std::string meta = call.header("x-meta");
  // header() yields a plain string, so presence is asked for separately to tell an absent header
  // from an empty one.
  bool has_meta = call.headers.contains("x-meta");
  return json_or_error(core::text::text_save(call.body, has_meta ? std::optional<std::string_view>(meta) : std::nullopt));
}

Result text_changed(CommandContext& c) {
  auto args = core::text::parse_text_changed_args(c.args.payload());
  if (!args) return std::unexpected(ArgError{args.error()});
  return json_or_error(core::text::text_changed(*args));
}

Result config_read(CommandContext& c) {
  auto name = c.args.required<std::string>("name");
  if (!name) return std::unexpected(name.error());
  return json_or_error(core::config_read(config_dir(), *name));
}

Result config_write(CommandContext& c) {
  auto name = c.args.required<std::string>("name");
  if (!name) return std::unexpected(name.error());
  auto text = c.args.required<std::string>("text");
  if (!text) return std::unexpected(text.error());
  // Settings sync is not built yet: nothing to wake.
  return json_or_error(core::config_write(config_dir(), *name, *text, [] {}));
}

// No text is a successful reply of JSON null, not an error.
Result optional_text(std::optional<std::string> text) {
  return text ? nlohmann::ordered_json(std::move(*text)) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::span<const Command> commands() {
  // Static because the returned span only points at the table.
  static const Command kTable[] = {
      {"text_open", CommandKind::Async, text_open},
      {"text_save", CommandKind::Async, text_save},
      {"text_changed", CommandKind::Async, text_changed},
      {"config_read", CommandKind::Sync, config_read},
      {"config_write", CommandKind::Sync, config_write},
      {"sublime_preferences", CommandKind::Sync,
       [](CommandContext&) -> Result { return optional_text(core::sublime_preferences(home())); }},
      {"sublime_keymap", CommandKind::Sync,
       [](CommandContext&) -> Result { return optional_text(core::sublime_keymap(home())); }},
  };
  return kTable;
}

}  // namespace app::text
