// The commands that change a large document or move its cursors: one replacement, a batch
// of replacements and copies, undo and redo, the edit state, line operations, and cursor
// motions of one cursor or many.
#include "app/large/edit_commands.h"

#include <algorithm>
#include <array>

#include "app/large/frame.h"
#include "large/edit/edit_batch.h"
#include "large/edit/edit_ops.h"
#include "large/view/cursors.h"

namespace app::large {

namespace {

using json = nlohmann::ordered_json;

// Longer lists are cut to this length, not refused: entries from index 10'000 on take no part.
constexpr std::size_t kMaxCursors = 10'000;

// The refusal is asked before the lookup, so an id that edits_refused rejects answers
// "edit.saving" whatever the lookup would have said.
std::expected<std::shared_ptr<::large::LargeSession>, CommandError> for_change(Sessions& sessions, std::uint64_t id) {
  if (edits_refused(sessions, id)) return std::unexpected(being_saved());
  return lookup_large_document(sessions, id);
}

// The save registration is read while the reply is built, after the engine call, so `saving`,
// `canUndo` and `canRedo` describe that moment and not the command's start.
json status_reply(Sessions& sessions, std::uint64_t id, const ::large::EditStatus& status) {
  return edit_status_json(status, save_registered(sessions, id));
}

using U64 = Req<std::uint64_t>;

// Applies the replacement as a batch of one operation. The text is encoded first, so text that
// cannot be encoded for the document returns an error with no edit attempted.
Result large_edit(CommandContext& c, Sessions& sessions) {
  auto args = read_args(c.args, U64{"id"}, U64{"start"}, U64{"end"}, Req<std::string>{"text"}, Req<bool>{"continues"});
  if (!args) return std::unexpected(args.error());
  auto& [id, start, end, text, continues] = *args;
  auto session = for_change(sessions, id);
  if (!session) return std::unexpected(session.error());
  auto bytes = ::large::encode_for_document(**session, text);
  if (!bytes) return std::unexpected(edit_error_to_command_error(bytes.error()));
  const std::uint64_t floor = ::large::first_text_offset(**session);
  auto status = ::large::apply_edit_batch(**session, {::large::ReplaceOp{std::move(*bytes), start, end}}, continues);
  if (!status) return std::unexpected(edit_error_to_command_error(status.error()));
  // An edit that changes nothing still names where it was.
  if (!status->inserted) {
    // Clamped up to the first text offset, then down to the length after the edit. With floor 3
    // and length 100, start 0 gives 3, 40 stays 40 and 500 gives 100. Both ends are equal, so the
    // span is empty.
    const std::uint64_t s = std::min(std::max(start, floor), status->length);
    status->inserted = ::large::InsertedSpan{s, s};
  }
  return status_reply(sessions, id, *status);
}

// Encodes every text first, then hands the whole list to the engine in one call. If the third of
// five operations cannot be encoded, the command returns before apply_edit_batch is reached, so
// the first two are not applied either.
Result large_apply(CommandContext& c, Sessions& sessions) {
  auto args = read_args(c.args, U64{"id"}, Req<std::vector<EditOpDto>>{"ops"}, Req<bool>{"continues"});
  if (!args) return std::unexpected(args.error());
  auto& [id, ops, continues] = *args;
  auto session = for_change(sessions, id);
  if (!session) return std::unexpected(session.error());
  std::vector<::large::EditOp> batch;
  batch.reserve(ops.size());
  for (auto& op : ops) {
    if (op.copy) {
      batch.emplace_back(::large::CopyOp{op.start, op.end, op.to});
      continue;
    }
    auto bytes = ::large::encode_for_document(**session, op.text);
    if (!bytes) return std::unexpected(edit_error_to_command_error(bytes.error()));
    batch.emplace_back(::large::ReplaceOp{std::move(*bytes), op.start, op.end});
  }
  auto status = ::large::apply_edit_batch(**session, batch, continues);
  if (!status) return std::unexpected(edit_error_to_command_error(status.error()));
  return status_reply(sessions, id, *status);
}

Result history_step(CommandContext& c, Sessions& sessions, ::large::HistoryStep step) {
  auto id = c.args.required<std::uint64_t>("id");
  if (!id) return std::unexpected(id.error());
  if (save_registered(sessions, *id)) return std::unexpected(being_saved());
  auto session = lookup_large_document(sessions, *id);
  if (!session) return std::unexpected(session.error());
  auto status = ::large::undo_or_redo(**session, step);
  if (!status) return std::unexpected(edit_error_to_command_error(status.error()));
  // A registered save has already been refused above, so `saving` is passed as false instead of
  // being asked for again.
  return edit_status_json(*status, false);
}

// Changes nothing, so it uses the plain lookup instead of for_change and still answers while edits
// are refused; `editable` is then forced to false.
Result large_edit_state(CommandContext& c, Sessions& sessions) {
  auto id = c.args.required<std::uint64_t>("id");
  if (!id) return std::unexpected(id.error());
  auto session = lookup_large_document(sessions, *id);
  if (!session) return std::unexpected(session.error());
  auto status = ::large::current_edit_state(**session, std::nullopt);
  if (edits_refused(sessions, *id)) status.editable = false;
  return status_reply(sessions, *id, status);
}

// The operation's name is resolved before `selections` is read, so a call with both wrong is
// refused for `op`. The engine's answer has three forms: an error, an empty result sent as null,
// or a status with the selections to show afterwards.
Result large_line_op(CommandContext& c, Sessions& sessions) {
  auto args = read_args(c.args, U64{"id"}, Req<std::string>{"op"});
  if (!args) return std::unexpected(args.error());
  auto& [id, name] = *args;
  auto op = ::large::line_op_from_wire_name(name);
  if (!op)
    return std::unexpected(c.args.refusal(
        "op", "unknown variant `" + name + "`, expected one of `delete`, `duplicate`, `moveUp`, `moveDown`"));
  auto pairs = c.args.required<std::vector<RangePair>>("selections");
  if (!pairs) return std::unexpected(pairs.error());
  auto session = for_change(sessions, id);
  if (!session) return std::unexpected(session.error());
  std::vector<::large::Selection> selections;
  const std::size_t n = std::min(pairs->size(), kMaxCursors);
  selections.reserve(n);
  for (std::size_t i = 0; i < n; ++i) selections.push_back({(*pairs)[i].start, (*pairs)[i].end});
  auto result = ::large::apply_line_op(**session, *op, selections);
  if (!result) return std::unexpected(edit_error_to_command_error(result.error()));
  if (!*result) return null_result();
  json moved = json::array();
  for (const auto& s : (*result)->selections) moved.push_back({s.anchor, s.head});
  return json{{"state", status_reply(sessions, id, (*result)->status)}, {"selections", std::move(moved)}};
}

// Serves only the text of the refusal; motion_of decides what is accepted. A motion added there
// must be added here too, with the array's size, or the message leaves it out.
constexpr std::array<std::string_view, 12> kMotionNames = {"stay", "left", "right", "wordLeft", "wordRight", "home",
                                                            "lineStart", "lineEnd", "up", "down", "docStart", "docEnd"};

// `rows` changes only the distance of "up" and "down", so whether a name is accepted never depends
// on it. motion_arg and the two move commands rely on that.
std::optional<::large::Motion> motion_of(std::string_view name, std::uint32_t rows) {
  using K = ::large::MotionKind;
  // Signed, so that it can be negated: 250'000 rows are capped to 100'000, and "up" then passes
  // -100'000. Negating the unsigned value would wrap to a large positive one.
  const std::int64_t r = std::min<std::uint32_t>(rows, 100'000);
  if (name == "stay") return ::large::Motion{K::Stay};
  if (name == "left") return ::large::Motion{K::Left};
  if (name == "right") return ::large::Motion{K::Right};
  if (name == "wordLeft") return ::large::Motion{K::WordLeft};
  if (name == "wordRight") return ::large::Motion{K::WordRight};
  if (name == "home") return ::large::Motion{K::Home};
  if (name == "lineStart") return ::large::Motion{K::LineStart};
  if (name == "lineEnd") return ::large::Motion{K::LineEnd};
  if (name == "up") return ::large::Motion{K::Vertical, -r};
  if (name == "down") return ::large::Motion{K::Vertical, r};
  if (name == "docStart") return ::large::Motion{K::DocStart};
  if (name == "docEnd") return ::large::Motion{K::DocEnd};
  return std::nullopt;
}

std::string unknown_motion(const std::string& name) {
  std::string out = "unknown variant `" + name + "`, expected one of ";
  for (std::size_t i = 0; i < kMotionNames.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`" + std::string(kMotionNames[i]) + "`";
  }
  return out;
}

// The `motion` argument after the ones before it, refused when unknown.
std::expected<std::string, Failure> motion_arg(CommandContext& c) {
  auto name = c.args.required<std::string>("motion");
  if (!name) return std::unexpected(name.error());
  // The 1 only serves to test the name; the real count comes later, since `rows` is read after
  // `motion`.
  if (!motion_of(*name, 1)) return std::unexpected(c.args.refusal("motion", unknown_motion(*name)));
  return std::move(*name);
}

// The arguments are read in three steps so that the first bad one in the order id, offset, motion,
// rows, goal, tabWidth, wrap is the one refused. A motion changes no text, so no save check is
// made.
Result large_move(CommandContext& c, Sessions& sessions) {
  auto head = read_args(c.args, U64{"id"}, U64{"offset"});
  if (!head) return std::unexpected(head.error());
  auto [id, offset] = *head;
  auto name = motion_arg(c);
  if (!name) return std::unexpected(name.error());
  auto rest = read_args(c.args, Opt<std::uint32_t>{"rows"}, Opt<std::uint64_t>{"goal"}, Opt<std::uint32_t>{"tabWidth"},
                        Opt<std::uint32_t>{"wrap"});
  if (!rest) return std::unexpected(rest.error());
  auto [rows, goal, tab, wrap] = *rest;
  auto session = lookup_large_document(sessions, id);
  if (!session) return std::unexpected(session.error());
  const ::large::ViewSettings view{clamp_tab_width(tab), clamp_wrap(wrap)};
  // The dereference relies on motion_arg having accepted the name. An absent `rows` counts as 1,
  // while an explicit 0 stays 0.
  auto moved = ::large::move_cursor(**session, offset, *motion_of(*name, rows.value_or(1)), goal, view);
  if (!moved) return std::unexpected(core::io_error_to_command_error(moved.error()));
  if (!*moved) return null_result();
  const auto& p = (*moved)->position;
  json out{{"offset", p.offset}, {"line", p.line.value}, {"col", p.column}, {"row", p.row}};
  // A vertical move's goal column, for the next one (as large_move_many gives it).
  if ((*moved)->goal) out["goal"] = *(*moved)->goal;
  return out;
}

// Unlike large_move, it answers offset and goal only, without line, column and row. `goals` itself
// is required, though its entries may be null.
Result large_move_many(CommandContext& c, Sessions& sessions) {
  auto head = read_args(c.args, U64{"id"}, Req<std::vector<std::uint64_t>>{"offsets"});
  if (!head) return std::unexpected(head.error());
  auto& [id, offsets] = *head;
  auto name = motion_arg(c);
  if (!name) return std::unexpected(name.error());
  auto rest = read_args(c.args, Opt<std::uint32_t>{"rows"}, Req<std::vector<std::optional<std::uint64_t>>>{"goals"},
                        Opt<std::uint32_t>{"tabWidth"}, Opt<std::uint32_t>{"wrap"});
  if (!rest) return std::unexpected(rest.error());
  auto& [rows, goals, tab, wrap] = *rest;
  auto session = lookup_large_document(sessions, id);
  if (!session) return std::unexpected(session.error());
  // The offsets are cut first because the goals are then measured against them: 12'000 of each
  // leave 10'000 of each. A goals list shorter than the offsets is passed on as it is.
  if (offsets.size() > kMaxCursors) offsets.resize(kMaxCursors);
  if (goals.size() > offsets.size()) goals.resize(offsets.size());
  const ::large::ViewSettings view{clamp_tab_width(tab), clamp_wrap(wrap)};
  auto moved = ::large::move_many_cursors(**session, offsets, *motion_of(*name, rows.value_or(1)), goals, view);
  if (!moved) return std::unexpected(core::io_error_to_command_error(moved.error()));
  json out = json::array();
  for (const auto& m : *moved) {
    // An empty entry becomes null instead of being skipped, so the reply keeps the positions of
    // the engine's answer.
    if (!m) {
      out.push_back(nullptr);
      continue;
    }
    out.push_back({{"offset", m->offset}, {"goal", m->goal ? json(*m->goal) : json(nullptr)}});
  }
  return out;
}

}  // namespace

// The handlers hold a reference to `sessions`, so the registry must outlive the returned commands.
std::vector<Command> edit_commands(Sessions& sessions) {
  // Takes two-parameter handlers only; history_step has a third, the step, so undo and redo get
  // lambdas of their own.
  auto with = [&sessions](Result (*f)(CommandContext&, Sessions&)) { return with_sessions(sessions, f); };
  return {
      {"large_edit", CommandKind::Async, with(large_edit)},
      {"large_apply", CommandKind::Async, with(large_apply)},
      {"large_undo", CommandKind::Async,
       [&sessions](CommandContext& c) { return history_step(c, sessions, ::large::HistoryStep::Undo); }},
      {"large_redo", CommandKind::Async,
       [&sessions](CommandContext& c) { return history_step(c, sessions, ::large::HistoryStep::Redo); }},
      {"large_edit_state", CommandKind::Async, with(large_edit_state)},
      {"large_line_op", CommandKind::Async, with(large_line_op)},
      {"large_move", CommandKind::Async, with(large_move)},
      {"large_move_many", CommandKind::Async, with(large_move_many)},
  };
}

}  // namespace app::large
