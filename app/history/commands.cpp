/*
 * Binds the history store to the command dispatcher. Each handler reads its arguments, returns the
 * first argument error before the store is touched, calls one store function and turns the result
 * into JSON. The handlers keep no state of their own and share the History they are given.
 */
#include "app/history/commands.h"

namespace app::history {

namespace {

using ordered = nlohmann::ordered_json;

Result history_add(History& history, CommandContext& c) {
  auto path = c.args.required<Path>("path");
  if (!path) return std::unexpected(path.error());
  auto text = c.args.required<std::string>("text");
  if (!text) return std::unexpected(text.error());
  auto kind = c.args.optional<std::string>("kind");
  if (!kind) return std::unexpected(kind.error());
  auto days = c.args.optional<std::uint32_t>("days");
  if (!days) return std::unexpected(days.error());
  // `kind` and `days` are each an optional inside an expected, hence the double dereference. The
  // view points into the string held by `kind`, which outlives the call.
  auto added = record_history_snapshot(history, *path, *text,
                                       *kind ? std::optional<std::string_view>(**kind) : std::nullopt, *days);
  if (!added) return std::unexpected(added.error());
  // True when a version was written, false when the text equals the newest one.
  return ordered(*added);
}

Result history_list(History& history, CommandContext& c) {
  auto path = c.args.required<Path>("path");
  if (!path) return std::unexpected(path.error());
  auto entries = list_history(history, *path);
  if (!entries) return std::unexpected(entries.error());
  // Stays an empty array, not null, when the document has no versions.
  ordered out = ordered::array();
  for (const auto& e : *entries) {
    ordered item;
    item["id"] = e.id;
    item["time"] = e.time;
    item["size"] = e.size;
    item["kind"] = e.kind;
    out.push_back(std::move(item));
  }
  return out;
}

Result history_read(History& history, CommandContext& c) {
  auto path = c.args.required<Path>("path");
  if (!path) return std::unexpected(path.error());
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto text = read_history_version(history, *path, *id);
  if (!text) return std::unexpected(text.error());
  return ordered(std::move(*text));
}

}  // namespace

// The handlers capture `history` by reference, so it must outlive the returned table.
std::vector<Command> commands(History& history) {
  return {
      {"history_add", CommandKind::Async, [&history](CommandContext& c) { return history_add(history, c); }},
      {"history_list", CommandKind::Async, [&history](CommandContext& c) { return history_list(history, c); }},
      {"history_read", CommandKind::Async, [&history](CommandContext& c) { return history_read(history, c); }},
  };
}

}  // namespace app::history
