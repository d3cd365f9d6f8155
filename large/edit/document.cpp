/*
 * Reads an edited document and maps between its offsets and lines by walking a tree of pieces,
 * each a span of the original or of the added bytes. Nodes carry the length and newline count of
 * their subtree, so a search goes down a single path and looks inside one piece at most. Questions
 * about original pieces go to the original's line index, and those about added pieces to the added
 * store. An unedited snapshot skips the tree and asks the index directly.
 */
#include "large/edit/document.h"

#include <unistd.h>

#include "base/newlines.h"

namespace large {
namespace {

// In-order read of the subtree `t` from `offset` (relative to the subtree's first byte).
IoResult<void> read_subtree(const DocumentParts& parts, const NodePtr& t, uint64_t offset, std::span<uint8_t> buf,
                            uint64_t& filled) {
  if (!t || filled == buf.size()) return {};
  // Splits the offset over left subtree, piece and right subtree. With 10 bytes on the left and a
  // piece of 5, offset 12 starts 2 bytes into the piece, and offset 17 starts 2 bytes into the
  // right subtree. When the read begins on the left, the piece and the right side are read from
  // their first byte.
  const uint64_t left_len = tree_length(t->left);
  uint64_t in_piece = 0;
  if (offset < left_len) {
    if (auto r = read_subtree(parts, t->left, offset, buf, filled); !r) return r;
  } else {
    in_piece = offset - left_len;
  }
  const Piece& p = t->piece;
  uint64_t right_offset = 0;
  if (in_piece < p.length) {
    // One read may return fewer bytes than asked for, so it repeats until the piece or the buffer
    // is used up.
    while (in_piece < p.length && filled < buf.size()) {
      auto n = read_piece_bytes(parts, p, in_piece, buf.subspan(filled));
      if (!n) return std::unexpected(n.error());
      // Moving on to the next piece would put later bytes at wrong offsets.
      if (*n == 0)
        return io_fail(IoErrorKind::UnexpectedEof, p.source == PieceSource::Original
                                                       ? "the original is shorter"
                                                       : "the added bytes are shorter than their piece");
      in_piece += *n;
      filled += *n;
    }
  } else {
    right_offset = in_piece - p.length;
  }
  if (filled < buf.size()) return read_subtree(parts, t->right, right_offset, buf, filled);
  return {};
}

}  // namespace

IoResult<Line> LineLookup::line_of_offset(uint64_t offset) const {
  auto guard = index_->read();
  auto line = guard->line_of_offset(*original_, offset);
  if (!line) return std::unexpected(line.error());
  // An offset the index has not reached becomes an error here, because the callers do arithmetic
  // with the line and have no use for an empty answer.
  if (!*line) return io_fail(IoErrorKind::Other, "the line index has not reached this offset");
  return **line;
}

IoResult<std::optional<uint64_t>> LineLookup::line_start(Line line) const {
  auto guard = index_->read();
  return guard->line_start_offset(*original_, line);
}

// Reads at most to the end of the piece, and gives 0 at or past it. The count can be smaller than
// the buffer, so callers wanting more must loop.
IoResult<uint64_t> read_piece_bytes(const DocumentParts& parts, const Piece& piece, uint64_t offset_in_piece,
                                    std::span<uint8_t> buf) {
  if (offset_in_piece >= piece.length) return 0;
  const uint64_t n = std::min<uint64_t>(buf.size(), piece.length - offset_in_piece);
  auto out = buf.first(static_cast<size_t>(n));
  const uint64_t pos = piece.start + offset_in_piece;
  if (piece.source == PieceSource::Original) return parts.original->read_at(pos, out);
  auto store = parts.added->read();
  return read_added_bytes(*store, pos, out);
}

IoResult<uint64_t> count_piece_newlines(const DocumentParts& parts, PieceSource source, uint64_t start,
                                        uint64_t count) {
  if (source == PieceSource::Added) return count_added_newlines(*parts.added, start, count);
  auto a = parts.lookup->line_of_offset(start);
  if (!a) return std::unexpected(a.error());
  auto b = parts.lookup->line_of_offset(start + count);
  if (!b) return std::unexpected(b.error());
  return b->value - a->value;
}

// Fills the buffer across piece borders; a short count means that the document ended.
IoResult<uint64_t> EditedDocument::read_at(uint64_t offset, std::span<uint8_t> buf) const {
  if (!state_.root || offset >= len() || buf.empty()) return 0;
  uint64_t filled = 0;
  if (auto r = read_subtree(state_.parts, state_.root, offset, buf, filled); !r) return std::unexpected(r.error());
  return filled;
}

// Removes the file's name. On POSIX systems, a file that is still open stays readable until its
// last descriptor is closed.
void EditedDocument::adopt_file(const std::string& path) { ::unlink(path.c_str()); }

DocumentSnapshot DocumentSnapshot::edited(DocumentState state) { return DocumentSnapshot(EditedDocument(std::move(state))); }

DocumentSnapshot DocumentSnapshot::unedited(std::shared_ptr<SharedLineIndex> index,
                                            std::shared_ptr<ByteSource> original) {
  // The guard is taken while `index` still points at the line index, before the pointer is moved.
  // The snapshot stores both, so the guard lasts as long as it does.
  auto guard = index->read();
  return DocumentSnapshot(Unedited{std::move(index), std::move(guard), std::move(original)});
}

// The reference points into the snapshot or at the original it holds, so it must not outlive the
// snapshot.
const ByteSource& DocumentSnapshot::source() const {
  if (auto* e = std::get_if<EditedDocument>(&form_)) return *e;
  return *std::get<Unedited>(form_).original;
}

IoResult<std::optional<Line>> line_of_offset(const DocumentSnapshot& snap, uint64_t offset) {
  if (!snap.is_edited()) return snap.index().line_of_offset(snap.source(), offset);
  const DocumentState& st = snap.state();
  if (!st.root) return offset == 0 ? std::optional<Line>(Line(0)) : std::nullopt;
  // The end of the document itself is a valid offset; only those beyond it have no line.
  if (offset > st.root->subtree_length) return std::optional<Line>{};
  // On the way down, `acc` is the number of newlines before the current subtree, and `offset` is
  // relative to that subtree's first byte.
  uint64_t acc = 0;
  const Node* n = st.root.get();
  for (;;) {
    if (offset == 0) return std::optional<Line>(Line(acc));
    if (n->left && offset <= n->left->subtree_length) {
      n = n->left.get();
      continue;
    }
    // With 10 bytes and 2 newlines on the left, offset 13 leaves `acc` = 2 and `offset` = 3, and
    // only the piece's first 3 bytes remain to be counted.
    acc += tree_newlines(n->left);
    offset -= tree_length(n->left);
    if (offset > n->piece.length) {
      acc += n->piece.newlines;
      offset -= n->piece.length;
      if (!n->right) return std::optional<Line>(Line(acc));
      n = n->right.get();
      continue;
    }
    // At the exact end of a piece its stored count is the answer, so nothing has to be looked up.
    if (offset == n->piece.length) return std::optional<Line>(Line(acc + n->piece.newlines));
    auto c = count_piece_newlines(st.parts, n->piece.source, n->piece.start, offset);
    if (!c) return std::unexpected(c.error());
    return std::optional<Line>(Line(acc + *c));
  }
}

IoResult<std::optional<uint64_t>> edited_line_start_offset(const DocumentState& st, Line line) {
  if (line.value == 0) return std::optional<uint64_t>(0);
  if (!st.root) return std::optional<uint64_t>{};
  uint64_t base = 0;
  // Line `r` starts just after the `r`-th newline, so the search is for that newline. `r` stays at
  // least 1 on the way down, being reduced only when it is larger than the count skipped.
  uint64_t r = line.value;
  const Node* n = st.root.get();
  for (;;) {
    if (n->left && r <= n->left->subtree_newlines) {
      n = n->left.get();
      continue;
    }
    r -= tree_newlines(n->left);
    base += tree_length(n->left);
    if (r <= n->piece.newlines) break;
    r -= n->piece.newlines;
    base += n->piece.length;
    // The document has fewer newlines than the line number asks for.
    if (!n->right) return std::optional<uint64_t>{};
    n = n->right.get();
  }
  const Piece& p = n->piece;
  if (p.source == PieceSource::Original) {
    auto l = st.parts.lookup->line_of_offset(p.start);
    if (!l) return std::unexpected(l.error());
    auto s = st.parts.lookup->line_start(Line(l->value + r));
    if (!s) return std::unexpected(s.error());
    // A start equal to the piece's end is accepted: the newline is then the piece's last byte.
    if (!*s || **s > p.start + p.length) return std::optional<uint64_t>{};
    return std::optional<uint64_t>(base + (**s - p.start));
  }
  auto store = st.parts.added->read();
  std::optional<uint64_t> found;
  std::vector<uint8_t> buf;
  auto walked = visit_added_chunks(*store, p.start, p.start + p.length, buf,
                                   [&](uint64_t pos, std::span<const uint8_t> chunk) {
                                     base::NthNewline hit = base::find_nth_newline(chunk, r);
                                     if (hit.found) {
                                       // The line begins one byte after the newline, hence the 1.
                                       // Returning false stops the walk.
                                       found = base + (pos - p.start) + hit.index + 1;
                                       return false;
                                     }
                                     // Newlines in earlier chunks count too: looking for the fifth
                                     // after a chunk with 3 means looking for the second in the
                                     // next.
                                     r -= hit.count;
                                     return true;
                                   });
  if (!walked) return std::unexpected(walked.error());
  return found;
}

IoResult<std::optional<uint64_t>> line_start_of(const DocumentSnapshot& snap, Line line) {
  if (snap.is_edited()) return edited_line_start_offset(snap.state(), line);
  return snap.index().line_start_offset(snap.source(), line);
}

}  // namespace large
