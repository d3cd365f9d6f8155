/*
 * Reports on a session, reads raw ranges, switches its encoding and removes its journal on close.
 * Range reads and status each work from one document snapshot, so the length and the bytes, or the
 * line and byte counts, belong to the same state even if an edit is published meanwhile.
 */
#include "large/session/status.h"

#include "large/view/viewport.h"

namespace large {
namespace {

// 16 bytes per checkpoint and 24 per long-line record.
uint64_t index_memory(const LineIndex& index) {
  return 16 * uint64_t{index.checkpoints.size()} + 24 * uint64_t{index.long_lines.size()};
}

}  // namespace

void set_document_encoding(LargeSession& session, DocumentEncoding encoding) {
  {
    std::unique_lock lock(session.encoding_lock);
    session.encoding = encoding;
  }
  // Taken only after the encoding lock is released.
  clear_line_column_cache(session);
}

DocumentEncoding document_encoding(const LargeSession& session) { return session.current_encoding(); }

std::string decode_in_document_encoding(const LargeSession& session, std::span<const uint8_t> bytes) {
  return decode_to_utf8(session.current_encoding(), bytes);
}

IoResult<std::vector<uint8_t>> read_range_bytes(const LargeSession& session, uint64_t start, uint64_t end) {
  DocumentSnapshot snapshot = read_document_snapshot(session);
  // With a length of 100, a request for [90, 200) gives the 10 bytes from 90, and one starting at
  // 100 gives none.
  const uint64_t e = std::min(end, snapshot.len());
  if (start >= e) return std::vector<uint8_t>{};
  std::vector<uint8_t> bytes(static_cast<size_t>(e - start));
  auto n = read_full(snapshot.source(), start, bytes);
  if (!n) return std::unexpected(n.error());
  if (*n < bytes.size()) return io_fail(IoErrorKind::UnexpectedEof, "the original is shorter");
  return bytes;
}

IndexStatus index_status_of(const LargeSession& session, const DocumentSnapshot& snapshot) {
  IndexStatus s;
  s.error = session.error->get();
  if (snapshot.is_edited()) {
    const auto& root = snapshot.state().root;
    {
      // An edited snapshot does not hold the index, so its read lock is taken here and dropped
      // before the tree is measured.
      auto index = session.index->read();
      s.longest_line = index->longest;
      s.index_memory = index_memory(*index);
    }
    s.total_bytes = s.scanned_bytes = tree_length(root);
    // Lines are newlines plus one: "a\nb" has one newline and two lines, and an empty document has
    // one line.
    s.known_lines = tree_newlines(root) + 1;
    s.line_count = s.known_lines;
    s.complete = true;
    return s;
  }
  const LineIndex& index = snapshot.index();
  s.total_bytes = index.total;
  s.scanned_bytes = index.scanned;
  s.known_lines = index.lines + 1;
  // Left empty during the scan, when `known_lines` is only a lower bound.
  if (index.complete) s.line_count = index.lines + 1;
  s.longest_line = index.longest;
  s.index_memory = index_memory(index);
  s.complete = index.complete;
  return s;
}

IndexStatus index_status(const LargeSession& session) {
  DocumentSnapshot snapshot = read_document_snapshot(session);
  return index_status_of(session, snapshot);
}

IoResult<void> close_session_files(LargeSession& session) {
  std::lock_guard lock(session.edit_lock);
  // A session without edits or without a journal has nothing to remove, which counts as success.
  if (!session.edit || !session.edit->journal) return {};
  return remove_journal_files(session.edit->journal);
}

}  // namespace large
