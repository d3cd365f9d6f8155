/*
 * Turns line operations into batches of byte edits, and takes undo and redo steps. A line
 * operation expands each selection to whole lines, merges neighbouring blocks into groups, builds
 * edits from the last group to the first, applies them as one batch, and then shifts the
 * selections from the first group to the last. Undo and redo compare the piece lists before and
 * after the step to find the range that changed. Both hold the edit lock of the newest session
 * from their first look at the document until the change is published.
 */
#include "large/edit/edit_ops.h"

#include <algorithm>

#include "large/edit/document_lines.h"
#include "large/edit/edit_batch.h"
#include "large/edit/piece_tree.h"
#include "large/view/viewport.h"

namespace large {
namespace {

using Wide = __int128;

// The whole lines of one selection, with its index kept so that the result can be written back in
// the caller's order after sorting.
struct Block {
  LineBlock lines;
  size_t index = 0;          // of the selection
  uint64_t range_start = 0;  // of the selection
};

// One or more blocks handled as a unit. The break fields describe the last line of the group, the
// only one that may lack a break.
struct Group {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t break_len = 0;
  bool has_break = false;
  std::vector<size_t> selections;
};

// Each edit's positions refer to the text as the edits before it in the list left it. `value` and
// `delta` are signed because deleting and moving up give negative numbers, and wide enough that
// sums of 64-bit offsets do not overflow.
struct GroupEdit {
  std::vector<EditOp> edits;  // in order
  bool collapse = false;      // every selection becomes a cursor at `value`
  Wide value = 0;             // the point, or the shift
  Wide delta = 0;             // change of the document's length
};

ReplaceOp remove(uint64_t start, uint64_t end) { return ReplaceOp{{}, start, end}; }
ReplaceOp insert(const std::vector<uint8_t>& text, uint64_t at) { return ReplaceOp{text, at, at}; }

// Only reads the snapshot; nothing is applied here. When the group cannot move, the answer has no
// edits and zero shifts, so its selections stay with their text.
IoResult<GroupEdit> edits_for(const LargeSession& session, const DocumentSnapshot& snapshot, LineOp op,
                              const Group& g, const std::span<const Selection> selections,
                              const std::vector<uint8_t>& newline, uint64_t floor) {
  GroupEdit out;
  const uint64_t L = g.end - g.start;
  const uint64_t n = newline.size();
  // Compared with the floor, not with 0, because blocks never start before the first text offset.
  const bool first_line = g.start <= floor;
  switch (op) {
    case LineOp::Delete: {
      if (g.has_break || first_line) {
        out.edits.push_back(remove(g.start, g.end));
        out.collapse = true;
        out.value = g.start;
        out.delta = -Wide(L);
      } else {
        // The last line without a break: the break before it goes with it.
        auto s = step_back_char(char_context(session, snapshot), g.start);
        if (!s) return std::unexpected(s.error());
        // In "ab\ncd", deleting the last line starts at 3 and steps back to 2: [2, 5) goes, the
        // cursor lands at 2 and the length changes by -3.
        out.edits.push_back(remove(*s, g.end));
        out.collapse = true;
        out.value = *s;
        out.delta = -Wide(g.end - *s);
      }
      return out;
    }
    case LineOp::Duplicate: {
      // Duplicate never merges groups, so each has exactly one selection. A non-empty one copies
      // just its own bytes and stays on the first copy; a cursor copies its line and moves to the
      // second.
      const Selection& sel = selections[g.selections.front()];
      if (sel.from() < sel.to()) {
        out.edits.push_back(CopyOp{sel.from(), sel.to(), sel.to()});
        out.value = 0;
        out.delta = Wide(sel.to() - sel.from());
      } else if (g.has_break) {
        out.edits.push_back(CopyOp{g.start, g.end, g.end});
        out.value = L;
        out.delta = L;
      } else {
        // The break must go in first, as the copy is placed after it. "ab" becomes "ab\n", then
        // "ab\nab", and the cursor moves by 3.
        out.edits.push_back(insert(newline, g.end));
        out.edits.push_back(CopyOp{g.start, g.end, g.end + n});
        out.value = Wide(L) + n;
        out.delta = Wide(L) + n;
      }
      return out;
    }
    case LineOp::MoveUp: {
      if (first_line) return out;
      // The byte before the group belongs to the break of the line above, so this finds exactly
      // that line.
      auto above = selection_line_block(session, snapshot, g.start - 1, g.start - 1);
      if (!above) return std::unexpected(above.error());
      if (!*above) return out;
      const LineBlock& P = **above;
      out.value = Wide(P.start) - Wide(g.start);
      if (g.has_break) {
        // The copy lands before the original and pushes it down by L, hence the shifted removal.
        // With "a\nb\n" and group [2, 4), the copy gives "b\na\nb\n" and removing [4, 6) leaves
        // "b\na\n".
        out.edits.push_back(CopyOp{g.start, g.end, P.start});
        out.edits.push_back(remove(g.start + L, g.end + L));
      } else {
        // The group needs a break once it is no longer last, and the line above must lose its own.
        // "a\nb" becomes "a\nb\n", then "b\na\nb\n", then "b\na\n", and the last removal leaves
        // "b\na".
        out.edits.push_back(insert(newline, g.end));
        out.edits.push_back(CopyOp{g.start, g.end + n, P.start});
        out.edits.push_back(remove(g.start + L + n, g.end + L + 2 * n));
        out.edits.push_back(remove(P.end + L + n - P.break_len, P.end + L + n));
        // Zero unless the two breaks differ in length: inserting CR LF and dropping a lone LF adds
        // 1.
        out.delta = Wide(n) - Wide(P.break_len);
      }
      return out;
    }
    case LineOp::MoveDown: {
      // A group without a break is the last one, with nothing below it. A break at the very end of
      // the text still has an empty line below, which the group can move past.
      if (!g.has_break || g.end > snapshot.len()) return out;
      auto below = selection_line_block(session, snapshot, g.end, g.end);
      if (!below) return std::unexpected(below.error());
      if (!*below) return out;
      const LineBlock& Q = **below;
      const uint64_t QL = Q.end - Q.start;
      if (Q.has_break) {
        // The copy goes after the original, so the original's offsets still hold for the removal.
        out.edits.push_back(CopyOp{g.start, g.end, Q.end});
        out.edits.push_back(remove(g.start, g.end));
        out.value = QL;
      } else {
        // Here the line below gains a break and the group gives up its own. "a\nb" becomes
        // "a\nb\n", then "a\nb\na\n", then "b\na\n", and finally "b\na", with a shift of 2.
        out.edits.push_back(insert(newline, Q.end));
        out.edits.push_back(CopyOp{g.start, g.end, Q.end + n});
        out.edits.push_back(remove(g.start, g.end));
        out.edits.push_back(remove(g.start + QL + n + L - g.break_len, g.start + QL + n + L));
        out.value = Wide(QL) + n;
        out.delta = Wide(n) - Wide(g.break_len);
      }
      return out;
    }
  }
  return out;
}

// Both bounds are tested in the signed wide type, before the cast could wrap a negative value.
uint64_t clamp_to(Wide v, uint64_t len) {
  if (v < 0) return 0;
  if (v > Wide(len)) return len;
  return static_cast<uint64_t>(v);
}

// Length of the common start of two piece lists: runs from the same buffer at the same
// place, advanced by the shorter remainder.
uint64_t common_prefix(const std::vector<PieceRun>& a, const std::vector<PieceRun>& b) {
  uint64_t total = 0, oa = 0, ob = 0;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    // Places in the buffers are compared, not bytes, so equal text stored at another place counts
    // as different.
    if (a[i].kind != b[j].kind || a[i].start + oa != b[j].start + ob) break;
    // Runs cut at different points still match: [0, 10) against [0, 4) and [4, 10) of one buffer
    // takes 4, then 6.
    const uint64_t take = std::min(a[i].length - oa, b[j].length - ob);
    total += take;
    oa += take;
    ob += take;
    if (oa == a[i].length) ++i, oa = 0;
    if (ob == b[j].length) ++j, ob = 0;
  }
  return total;
}

// The same from the ends, at most `limit`.
uint64_t common_suffix(const std::vector<PieceRun>& a, const std::vector<PieceRun>& b, uint64_t limit) {
  uint64_t total = 0, oa = 0, ob = 0;  // bytes taken off the current runs' ends
  size_t i = a.size(), j = b.size();
  while (i > 0 && j > 0 && total < limit) {
    const PieceRun& ra = a[i - 1];
    const PieceRun& rb = b[j - 1];
    if (ra.kind != rb.kind || ra.start + ra.length - oa != rb.start + rb.length - ob) break;
    // The limit also cuts a run short, so the total never exceeds it.
    const uint64_t take = std::min({ra.length - oa, rb.length - ob, limit - total});
    total += take;
    oa += take;
    ob += take;
    if (oa == ra.length) --i, oa = 0;
    if (ob == rb.length) --j, ob = 0;
  }
  return total;
}

}  // namespace

std::expected<std::vector<uint8_t>, EditError> encode_for_document(const LargeSession& session,
                                                                   std::string_view utf8) {
  const DocumentEncoding e = session.current_encoding();
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  std::vector<uint8_t> out(bytes, bytes + utf8.size());
  if (e == DocumentEncoding::Utf8) return out;
  // ASCII bytes are passed through unchanged for every document encoding.
  if (std::none_of(out.begin(), out.end(), [](uint8_t b) { return b >= 0x80; })) return out;
  out.clear();
  SingleByteEncoder encoder(e, utf8);
  while (auto b = encoder.next()) out.push_back(*b);
  // The loop also ends at a character the encoding cannot hold, so the output counts only once
  // this check has passed.
  if (auto c = encoder.failed()) return std::unexpected(EditError::unencodable(*c));
  return out;
}

std::optional<LineOp> line_op_from_wire_name(std::string_view name) {
  if (name == "delete") return LineOp::Delete;
  if (name == "duplicate") return LineOp::Duplicate;
  if (name == "moveUp") return LineOp::MoveUp;
  if (name == "moveDown") return LineOp::MoveDown;
  return std::nullopt;
}

// Answers the lines from the first one's start to past the last one's break, or none as soon as
// one of the line lookups cannot tell.
IoResult<std::optional<LineBlock>> selection_line_block(const LargeSession& session,
                                                        const DocumentSnapshot& snapshot, uint64_t from,
                                                        uint64_t to) {
  using Result = IoResult<std::optional<LineBlock>>;
  auto first = line_of_offset(snapshot, from);
  if (!first) return std::unexpected(first.error());
  if (!*first) return Result(std::nullopt);
  auto start = line_start_of(snapshot, **first);
  if (!start) return std::unexpected(start.error());
  if (!*start) return Result(std::nullopt);
  // In "ab\ncd\n", the range [0, 3) ends where the second line starts, so end_at becomes 2 and the
  // block is [0, 3). A cursor at 3 keeps its place and names the second line.
  uint64_t end_at = from;
  if (from < to) {
    end_at = to;
    auto line = line_of_offset(snapshot, to);
    if (!line) return std::unexpected(line.error());
    if (!*line) return Result(std::nullopt);
    auto s = line_start_of(snapshot, **line);
    if (!s) return std::unexpected(s.error());
    if (!*s) return Result(std::nullopt);
    if (**s == to) end_at = to - 1;  // a range ending at a line's start leaves that line out
  }
  auto last = line_of_offset(snapshot, end_at);
  if (!last) return std::unexpected(last.error());
  if (!*last) return Result(std::nullopt);
  auto last_start = line_start_of(snapshot, **last);
  if (!last_start) return std::unexpected(last_start.error());
  if (!*last_start) return Result(std::nullopt);
  auto le = line_end_of(snapshot, **last, **last_start);
  if (!le) return std::unexpected(le.error());
  LineBlock b;
  // The first line starts at offset 0, which may lie before the first text offset; edits must not
  // reach below that.
  b.start = std::max(**start, first_text_offset(session));
  b.has_break = le->has_next;
  b.end = le->has_next ? le->end + 1 : le->end;
  // Counts the whole break: with the content ending at 2 and the newline at 3, as for CR LF, it is
  // 2.
  b.break_len = le->has_next ? le->end - le->content_end + 1 : 0;
  return Result(b);
}

std::expected<std::optional<LineOpResult>, EditError> apply_line_op(LargeSession& session, LineOp op,
                                                                    std::span<const Selection> selections) {
  using Result = std::expected<std::optional<LineOpResult>, EditError>;
  // The blocks are computed and applied under one hold of the edit lock, so that no other
  // change can land between them and move the lines they name.
  LargeSession* target = &session;
  std::unique_lock lock = lock_newest_session(target);
  LargeSession& s = *target;
  auto crlf = detect_document_line_ending(s);
  if (!crlf) return std::unexpected(EditError::from_io(crlf.error()));
  // Inserted breaks follow the document's first break, or are a plain LF when the probe finds
  // none.
  const std::vector<uint8_t> newline = *crlf ? std::vector<uint8_t>{'\r', '\n'} : std::vector<uint8_t>{'\n'};
  const uint64_t floor = first_text_offset(s);

  std::vector<EditOp> batch;
  std::vector<Group> groups;
  std::vector<GroupEdit> group_edits;
  {
    DocumentSnapshot snapshot = read_document_snapshot(s);
    std::vector<Block> blocks;
    for (size_t i = 0; i < selections.size(); ++i) {
      auto b = selection_line_block(s, snapshot, selections[i].from(), selections[i].to());
      if (!b) return std::unexpected(EditError::from_io(b.error()));
      // One block that cannot be resolved gives up the whole operation before anything has
      // changed.
      if (!*b) return Result(std::nullopt);
      blocks.push_back({**b, i, selections[i].from()});
    }
    std::stable_sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) {
      return a.lines.start != b.lines.start ? a.lines.start < b.lines.start : a.range_start < b.range_start;
    });
    for (const Block& b : blocks) {
      // Touching blocks merge as well as overlapping ones: [0, 3) and [3, 6) become [0, 6) and
      // move together. Apart, each would be moved past its neighbour. The test against the last
      // group alone is enough because the blocks are sorted.
      if (op != LineOp::Duplicate && !groups.empty() && b.lines.start <= groups.back().end) {
        Group& g = groups.back();
        if (b.lines.end > g.end) {
          g.end = b.lines.end;
          g.break_len = b.lines.break_len;
          g.has_break = b.lines.has_break;
        }
        g.selections.push_back(b.index);
        continue;
      }
      groups.push_back({b.lines.start, b.lines.end, b.lines.break_len, b.lines.has_break, {b.index}});
    }
    group_edits.resize(groups.size());
    // From the last group to the first, so that no group's edits move a later one's text.
    for (size_t k = groups.size(); k-- > 0;) {
      auto e = edits_for(s, snapshot, op, groups[k], selections, newline, floor);
      if (!e) return std::unexpected(EditError::from_io(e.error()));
      for (auto& edit : e->edits) batch.push_back(std::move(edit));
      group_edits[k] = std::move(*e);
    }
  }

  // Passing false makes the operation its own undo step. The batch may be empty, which yields just
  // the status.
  auto status = apply_edit_batch_locked(s, lock, batch, false);
  if (!status) return std::unexpected(status.error());

  LineOpResult result{*status, std::vector<Selection>(selections.begin(), selections.end())};
  // Carries the length change of the groups already passed, since each group's shift ignores the
  // others. Deleting the first and third lines of "ab\ncd\nef\n" gives cursors at 0 and at 6 - 3 =
  // 3.
  Wide acc = 0;
  for (size_t k = 0; k < groups.size(); ++k) {
    const GroupEdit& ge = group_edits[k];
    for (size_t i : groups[k].selections) {
      Selection& s = result.selections[i];
      if (ge.collapse) {
        s.anchor = s.head = clamp_to(ge.value + acc, status->length);
      } else {
        s.anchor = clamp_to(Wide(s.anchor) + ge.value + acc, status->length);
        s.head = clamp_to(Wide(s.head) + ge.value + acc, status->length);
      }
    }
    acc += ge.delta;
  }
  return Result(std::move(result));
}

InsertedSpan changed_range(const NodePtr& before, const NodePtr& after) {
  std::vector<PieceRun> a, b;
  collect_piece_runs(before, a);
  collect_piece_runs(after, b);
  const uint64_t la = tree_length(before), lb = tree_length(after);
  const uint64_t prefix = std::min({common_prefix(a, b), la, lb});
  // The limit keeps prefix and suffix from claiming the same bytes. Inserting 3 bytes at 4 into 10
  // gives prefix 4 and suffix 6, so [4, 7); removing [4, 6) instead gives the empty span [4, 4).
  const uint64_t suffix = common_suffix(a, b, std::min(la, lb) - prefix);
  return InsertedSpan{prefix, lb - suffix};
}

std::expected<EditStatus, EditError> undo_or_redo(LargeSession& session, HistoryStep step) {
  std::optional<InsertedSpan> change;
  LargeSession* target = &session;
  std::unique_lock lock = lock_newest_session(target);
  LargeSession& s = *target;
  {
    if (s.edits_frozen) return std::unexpected(EditError::being_saved());
    {
      std::lock_guard pending(s.pending_lock);
      // The log kept during a save records edits only and has no entry for an undo or redo step.
      if (s.pending_edits) return std::unexpected(EditError::save_running());
    }
    if (!s.edit) {
      // Without an edit state there is no history to step through; the lock goes first because the
      // status call takes it.
      lock.unlock();
      return current_edit_state(s, std::nullopt);
    }
    // A journal that lost writes takes no further records, undo and redo markers included.
    if (s.journal_failure)
      return std::unexpected(EditError::from_io(IoError::make(IoErrorKind::Other, *s.journal_failure)));
    // The old root is kept so that the trees can be compared after the step has replaced it.
    const NodePtr before = s.edit->root;
    const uint64_t version = s.edit->version;
    auto done = step == HistoryStep::Undo ? journal_and_undo(*s.edit) : journal_and_redo(*s.edit);
    // A step taken before a later error (the compaction check) is done all the same.
    if (!done && s.edit->version == version) return std::unexpected(EditError::from_io(done.error()));
    // An unmoved version without an error means that no step was taken, so nothing is published
    // and the status carries no changed range.
    if (s.edit->version != version) {
      commit_document_state(s, *s.edit);
      change = changed_range(before, s.edit->root);
    }
  }
  lock.unlock();
  return current_edit_state(s, change);
}

}  // namespace large
