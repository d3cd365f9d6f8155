/*
 * Changes a document by building new piece trees from the nodes of the old one and swapping the
 * root, so a root kept on an undo stack stays whole. For a replace or a copy, the journaling
 * function clamps the range, appends the record and calls the tree function, which splits, merges
 * and ends in commit_tree_change. The record's span travels through last_record: it is set after
 * the append and taken by the commit, which files it with the undo step. Each undo or redo step
 * moves a root and its span group together.
 */
#include "large/edit/edit_state.h"

#include <cerrno>

#include <zlib.h>

#include "large/edit/compaction.h"
#include "base/newlines.h"

namespace large {
namespace {

// The callable holds a reference to `parts`, so it must not outlive the state it was made from.
PrefixNewlines prefix_counter(const DocumentParts& parts) {
  return [&parts](const Piece& p, uint64_t count) { return count_piece_newlines(parts, p.source, p.start, count); };
}

// The tree with its last piece grown by `length` bytes and `newlines` newlines; copies
// the right spine and keeps every priority.
NodePtr grow_last_piece(const NodePtr& t, uint64_t length, uint64_t newlines) {
  // Copies this node on the way down instead of changing it, because older roots may share it and
  // must keep their old length.
  if (t->right) return make_node(t->left, grow_last_piece(t->right, length, newlines), t->piece, t->priority);
  Piece p = t->piece;
  p.length += length;
  p.newlines += newlines;
  return make_node(t->left, nullptr, p, t->priority);
}

// `t` must not be null, and the reference is good for as long as the tree holding the node is
// alive.
const Piece& last_piece(const NodePtr& t) {
  const Node* n = t.get();
  while (n->right) n = n->right.get();
  return n->piece;
}

// Makes `new_root` current as the last action of a change. A joining change leaves the undo stack
// as it is, so the older root there takes back both changes in one step; with an empty stack there
// is nothing to join and a new step starts.
void commit_tree_change(EditState& s, NodePtr new_root, bool joins_previous) {
  std::optional<JournalSpan> taken = std::exchange(s.last_record, std::nullopt);
  if (joins_previous && !s.undo.empty()) {
    s.root = std::move(new_root);
    if (!s.undo_groups.empty() && taken) {
      SpanGroup& g = s.undo_groups.back();
      // Adjacent spans fuse: [100,146) followed by [146,192) becomes [100,192). If an undo and a
      // redo record were written in between, at [146,155) and [155,164), the joined edit at
      // [164,210) gets a span of its own and those two stay out of the group.
      if (!g.empty() && g.back().end == taken->start)
        g.back().end = taken->end;
      else
        g.push_back(*taken);
    }
  } else {
    s.undo.push_back(s.root);
    s.undo_groups.push_back(taken ? SpanGroup{*taken} : SpanGroup{});
    s.root = std::move(new_root);
    // The 10,001st step drops the oldest root together with its group, which keeps the two stacks
    // paired.
    if (s.undo.size() > kMaxUndoSteps) {
      s.undo.pop_front();
      s.undo_groups.pop_front();
    }
  }
  s.redo.clear();
  s.redo_groups.clear();
  ++s.version;
}

uint32_t crc_of(std::span<const uint8_t> bytes) {
  uint32_t crc = 0;
  // zlib takes lengths as unsigned int: feed big inputs in parts.
  constexpr size_t kPart = 1u << 30;
  for (size_t pos = 0; pos < bytes.size(); pos += kPart) {
    size_t n = std::min(kPart, bytes.size() - pos);
    crc = static_cast<uint32_t>(::crc32(crc, bytes.data() + pos, static_cast<uInt>(n)));
  }
  return crc;
}

// A record whose change never reached the tree must not replay: the journal is cut back to
// where it began (the next record overwrites it if the cut fails).
void take_back_record(EditState& s, const JournalSpan& span) {
  s.last_record.reset();
  JournalFile& j = *s.journal;
  j.length = span.start;
  while (j.ops->ftruncate(j.fd.get(), static_cast<off_t>(span.start)) != 0 && errno == EINTR) {
  }
}

// An error from here reaches the caller after the change is already in the tree and the journal.
IoResult<void> after_change(EditState& s) {
  if (!s.journal) return {};
  return compact_journal(s);
}

}  // namespace

// Answers the first fault found as text, or nothing when all checks pass.
std::optional<std::string> EditState::check_invariants() const {
  if (auto fault = check_tree_invariants(root)) return fault;
  if (undo.size() != undo_groups.size()) return "undo stack and undo groups differ in length";
  if (redo.size() != redo_groups.size()) return "redo stack and redo groups differ in length";
  if (undo.size() > kMaxUndoSteps) return "more undo steps than allowed";
  return std::nullopt;
}

IoResult<EditState> attach_journal_state(std::shared_ptr<ByteSource> original, std::shared_ptr<LineLookup> lookup,
                                         std::shared_ptr<SharedAddedStore> added) {
  EditState s;
  s.parts = DocumentParts{std::move(original), std::move(lookup), std::move(added)};
  const uint64_t len = s.parts.original->len();
  if (len > 0) {
    // The line number at the very end equals the number of newlines before it, which is what the
    // piece has to carry.
    auto newlines = s.parts.lookup->line_of_offset(len);
    if (!newlines) return std::unexpected(newlines.error());
    s.root = make_node(nullptr, nullptr, Piece{0, len, newlines->value, PieceSource::Original},
                       next_priority(s.priority_state));
    // modified() compares node pointers, so sharing this node makes a new state count as
    // unmodified. For an empty document both roots stay null, with the same effect.
    s.saved_root = s.root;
  }
  return s;
}

// s.root is replaced only by the commit at the end, so an error on the way leaves the text as it
// was.
IoResult<void> apply_edit_to_tree(EditState& s, uint64_t start, uint64_t end, std::optional<AddedPiece> piece,
                                  bool joins_previous) {
  auto count = prefix_counter(s.parts);
  auto first = split_tree(s.root, start, count);
  if (!first) return std::unexpected(first.error());
  // The right part begins at `start`, so the second cut is relative to it: replacing [10,14) cuts
  // first at 10, then at 4. The removed text ends up in second->left and is not merged back.
  auto second = split_tree(first->right, end > start ? end - start : 0, count);
  if (!second) return std::unexpected(second.error());
  NodePtr left = first->left;
  if (piece && piece->length > 0) {
    uint64_t newlines = 0;
    if (piece->newlines) {
      newlines = *piece->newlines;
    } else {
      auto counted = count_added_newlines(*s.parts.added, piece->start, piece->length);
      if (!counted) return std::unexpected(counted.error());
      newlines = *counted;
    }
    // Typing goes on where the last typed run ended: grow that piece instead of adding one.
    if (left && last_piece(left).source == PieceSource::Added &&
        last_piece(left).start + last_piece(left).length == piece->start) {
      // With "ab" typed at added offsets 0 and 1, a "c" stored at offset 2 turns the piece {0,2}
      // into {0,3}. If the insertion point cuts that piece short, its end no longer meets the new
      // offset and a separate piece is made.
      left = grow_last_piece(left, piece->length, newlines);
    } else {
      Piece p{piece->start, piece->length, newlines, PieceSource::Added};
      left = merge_trees(left, make_node(nullptr, nullptr, p, next_priority(s.priority_state)));
    }
  }
  commit_tree_change(s, merge_trees(left, second->right), joins_previous);
  return {};
}

// Copies piece descriptions, not bytes: the new nodes point at the same source ranges. Copying
// [2,4) of "abcdef" to 6 gives "abcdefcd".
IoResult<void> apply_copy_to_tree(EditState& s, uint64_t start, uint64_t end, uint64_t dest, bool joins_previous) {
  auto count = prefix_counter(s.parts);
  auto first = split_tree(s.root, start, count);
  if (!first) return std::unexpected(first.error());
  auto middle = split_tree(first->right, end > start ? end - start : 0, count);
  if (!middle) return std::unexpected(middle.error());
  std::vector<Piece> pieces;
  collect_pieces(middle->left, pieces);
  NodePtr copy;
  for (const auto& p : pieces)
    copy = merge_trees(copy, make_node(nullptr, nullptr, p, next_priority(s.priority_state)));
  // Splits the whole old tree again, since `dest` is an offset in the text before the copy and may
  // lie inside the copied range.
  auto at = split_tree(s.root, dest, count);
  if (!at) return std::unexpected(at.error());
  commit_tree_change(s, merge_trees(merge_trees(at->left, copy), at->right), joins_previous);
  return {};
}

bool apply_undo_step(EditState& s) {
  if (s.undo.empty()) return false;
  NodePtr previous = std::move(s.undo.back());
  s.undo.pop_back();
  SpanGroup group;
  if (!s.undo_groups.empty()) {
    group = std::move(s.undo_groups.back());
    s.undo_groups.pop_back();
  }
  // The very same node becomes the root again, so undoing back to the saved text makes modified()
  // false. The version still goes up, as the current text has changed.
  s.redo.push_back(std::exchange(s.root, std::move(previous)));
  s.redo_groups.push_back(std::move(group));
  ++s.version;
  return true;
}

bool apply_redo_step(EditState& s) {
  if (s.redo.empty()) return false;
  NodePtr next = std::move(s.redo.back());
  s.redo.pop_back();
  SpanGroup group;
  if (!s.redo_groups.empty()) {
    group = std::move(s.redo_groups.back());
    s.redo_groups.pop_back();
  }
  s.undo.push_back(std::exchange(s.root, std::move(next)));
  s.undo_groups.push_back(std::move(group));
  ++s.version;
  return true;
}

IoResult<void> journal_and_apply_edit(EditState& s, uint64_t start, uint64_t end, std::span<const uint8_t> bytes,
                                      bool joins_previous) {
  const uint64_t n = s.len();
  const uint64_t st = std::min(start, n);
  // An end before the start becomes an insertion: with 10 bytes, start 12 and end 5 both become
  // 10.
  const uint64_t en = std::min(std::max(end, st), n);
  // A change of nothing leaves no record and no undo step.
  if (st == en && bytes.empty()) return {};
  std::optional<AddedPiece> piece;
  EditRecord record{st, en, joins_previous, 0, 0, 0};
  if (!bytes.empty()) {
    // The bytes go into the store before the record, because the record needs their offset.
    auto off = append_added_bytes(*s.parts.added, bytes);
    if (!off) return std::unexpected(off.error());
    piece = AddedPiece{*off, bytes.size(), base::count_newlines(bytes)};
    record.added_offset = *off;
    record.added_length = bytes.size();
    record.crc = crc_of(bytes);
  }
  if (s.journal) {
    auto span = append_journal_record(*s.journal, record);
    if (!span) return std::unexpected(span.error());
    s.last_record = *span;
  }
  if (auto r = apply_edit_to_tree(s, st, en, piece, joins_previous); !r) {
    if (s.journal && s.last_record) take_back_record(s, *s.last_record);
    return r;
  }
  return after_change(s);
}

IoResult<void> journal_and_apply_copy(EditState& s, uint64_t start, uint64_t end, uint64_t dest,
                                      bool joins_previous) {
  const uint64_t n = s.len();
  const uint64_t st = std::min(start, n);
  const uint64_t en = std::min(std::max(end, st), n);
  const uint64_t d = std::min(dest, n);
  if (st == en) return {};
  if (s.journal) {
    auto span = append_journal_record(*s.journal, CopyRecord{st, en, d, joins_previous});
    if (!span) return std::unexpected(span.error());
    s.last_record = *span;
  }
  if (auto r = apply_copy_to_tree(s, st, en, d, joins_previous); !r) {
    if (s.journal && s.last_record) take_back_record(s, *s.last_record);
    return r;
  }
  return after_change(s);
}

IoResult<bool> journal_and_undo(EditState& s) {
  // Checked before journaling, so a step that does nothing leaves no record. The undo record's own
  // span is not kept: the step's group moves to the redo stack instead.
  if (s.undo.empty()) return false;
  if (s.journal)
    if (auto span = append_journal_record(*s.journal, UndoRecord{}); !span) return std::unexpected(span.error());
  apply_undo_step(s);
  if (auto r = after_change(s); !r) return std::unexpected(r.error());
  return true;
}

IoResult<bool> journal_and_redo(EditState& s) {
  if (s.redo.empty()) return false;
  if (s.journal)
    if (auto span = append_journal_record(*s.journal, RedoRecord{}); !span) return std::unexpected(span.error());
  apply_redo_step(s);
  if (auto r = after_change(s); !r) return std::unexpected(r.error());
  return true;
}

}  // namespace large
