/*
 * Rewrites a session's journal in a shorter form once enough of it is no longer needed. A cheap
 * check decides whether to go on; the rewrite then builds all the new records in memory, writes
 * them to a new file and renames that over the old one. The records run in replay order: the
 * oldest base text, the undo steps, the redo steps, and one undo per redo step to return to the
 * current text. The session's spans and descriptor change only after the rename, since both must
 * describe the same file.
 */
#include "large/edit/compaction.h"

#include <unistd.h>

#include <cerrno>

#include <zlib.h>

#include "base/io.h"

namespace large {
namespace {

// 8 MiB: bounds the copy buffer, and keeps a chunk's size within zlib's uInt.
constexpr uint64_t kOriginalChunk = 8'388'608;

// Edit records that rebuild the base tree's text from the original, as one undo step.
struct BaseWriter {
  EditState& state;
  std::vector<uint8_t>& area;
  bool first = true;

  void emit(EditRecord r) {
    // The first record opens the step and those after it join it, so the whole base counts as a
    // single step.
    r.joins = !first;
    first = false;
    auto bytes = encode_journal_record(r);
    area.insert(area.end(), bytes.begin(), bytes.end());
  }

  // Copies original bytes that appear out of order (or twice) into the added bytes.
  IoResult<EditRecord> insertion_of_original(uint64_t g, const Piece& p) {
    std::vector<uint8_t> buf(static_cast<size_t>(std::min(kOriginalChunk, p.length)));
    uint64_t done = 0;
    std::optional<uint64_t> first_offset;
    uint32_t crc = 0;
    while (done < p.length) {
      const auto n = static_cast<size_t>(std::min<uint64_t>(buf.size(), p.length - done));
      auto got = read_full(*state.parts.original, p.start + done, std::span(buf).first(n));
      if (!got) return std::unexpected(got.error());
      if (*got < n) return io_fail(IoErrorKind::UnexpectedEof, "the original is shorter");
      auto chunk = std::span<const uint8_t>(buf).first(n);
      auto off = append_added_bytes(*state.parts.added, chunk);
      if (!off) return std::unexpected(off.error());
      // The returned record names one span from the first chunk's offset with the full piece
      // length, so it relies on the chunks lying one after another in the added bytes. The CRC is
      // carried from chunk to chunk and covers the whole piece.
      if (!first_offset) first_offset = *off;
      crc = static_cast<uint32_t>(::crc32(crc, chunk.data(), static_cast<uInt>(chunk.size())));
      done += n;
    }
    return EditRecord{g, g, false, *first_offset, p.length, crc};
  }

  // Keeps this rule: the first `g` bytes of the text are final, and what follows them is the
  // original from `w` on. With a 100-byte original and pieces original 0-10, 5 added bytes,
  // original 20-100, it inserts 5 bytes at 10, then deletes 15 to 25, and ends with `g` = 95 and
  // `w` = 100.
  IoResult<void> write(const NodePtr& base) {
    std::vector<Piece> pieces;
    collect_pieces(base, pieces);
    uint64_t g = 0;
    uint64_t w = 0;
    for (const auto& p : pieces) {
      if (p.source == PieceSource::Original && p.start >= w) {
        if (p.start > w) emit(EditRecord{g, g + (p.start - w), false, 0, 0, 0});
        w = p.start + p.length;
      } else if (p.source == PieceSource::Original) {
        // This piece starts before `w`, in original bytes already passed, so they can no longer be
        // kept in place and are inserted as a copy.
        auto r = insertion_of_original(g, p);
        if (!r) return std::unexpected(r.error());
        emit(*r);
      } else {
        auto crc = crc32_of_added_span(*state.parts.added, p.start, p.length);
        if (!crc) return std::unexpected(crc.error());
        emit(EditRecord{g, g, false, p.start, p.length, *crc});
      }
      g += p.length;
    }
    const uint64_t original_len = state.parts.original->len();
    // Original bytes after the last one used are still at the end of the text and have to be
    // deleted.
    if (w < original_len) emit(EditRecord{g, g + (original_len - w), false, 0, 0, 0});
    return {};
  }
};

IoResult<void> sync_fd(FileOps& ops, int fd) {
  while (ops.fdatasync(fd) != 0)
    if (errno != EINTR) return last_os_fail();
  return {};
}

IoResult<void> rewrite_journal(EditState& s) {
  JournalFile& j = *s.journal;
  const uint64_t hl = j.header_length;

  std::vector<uint8_t> area;
  BaseWriter base{s, area};
  // The front of the undo history is the text before the oldest step that can be undone; with no
  // history the current text is the base.
  if (auto r = base.write(s.undo.empty() ? s.root : s.undo.front()); !r) return r;

  std::deque<SpanGroup> new_undo(s.undo_groups.size());
  for (size_t i = 0; i < s.undo_groups.size(); ++i) {
    // Spans are file offsets, hence the header length added to the position in `area`. A group
    // that had several spans comes out as one, its records now being contiguous.
    const uint64_t start = hl + area.size();
    if (auto r = copy_journal_records(j.fd.get(), s.undo_groups[i], area); !r) return r;
    new_undo[i] = {JournalSpan{start, hl + area.size()}};
  }
  std::vector<SpanGroup> new_redo(s.redo_groups.size());
  // Goes from the last group to the first, followed by as many undo records as there are groups.
  // Groups 0, 1, 2 are written as 2, 1, 0; undoing them takes back 0 first and 2 last, which
  // restores the same stack order.
  for (size_t i = s.redo_groups.size(); i-- > 0;) {
    const uint64_t start = hl + area.size();
    if (auto r = copy_journal_records(j.fd.get(), s.redo_groups[i], area); !r) return r;
    new_redo[i] = {JournalSpan{start, hl + area.size()}};
  }
  const auto undo_bytes = encode_journal_record(UndoRecord{});
  for (size_t i = 0; i < s.redo_groups.size(); ++i) area.insert(area.end(), undo_bytes.begin(), undo_bytes.end());

  std::vector<uint8_t> header(static_cast<size_t>(hl));
  if (!base::pread_exact(j.fd.get(), std::span(header.data(), static_cast<size_t>(hl)), 0))
    return io_fail(IoErrorKind::UnexpectedEof, "journal cut short");

  // The new journal points at added bytes that may not be durable yet (unflushed edits,
  // the copies just made): they must reach the disk before the journal that needs them.
  {
    auto store = s.parts.added->read();
    if (store->has_file())
      if (auto r = sync_fd(*store->ops, store->fd.get()); !r) return r;
  }

  const std::string final_path = journal_path(j.folder);
  const std::string new_path = final_path + ".new";
  FileOps& ops = *j.ops;
  UniqueFd fd(ops.open(new_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600));
  if (!fd) return last_os_fail();
  // For failures up to the rename: closes and removes the new file, leaving the old journal in
  // use.
  auto fail_new = [&](IoError e) -> IoResult<void> {
    fd.reset();
    ops.unlink(new_path.c_str());
    return std::unexpected(std::move(e));
  };
  if (auto w = pwrite_all(ops, fd.get(), header, 0); !w) return fail_new(w.error());
  if (auto w = pwrite_all(ops, fd.get(), area, hl); !w) return fail_new(w.error());
  // The contents must be durable before the rename gives them the journal's name.
  if (auto r = sync_fd(ops, fd.get()); !r) return fail_new(r.error());
  if (ops.rename(new_path.c_str(), final_path.c_str()) != 0) return fail_new(IoError::last_os_error());

  // The descriptor already refers to the renamed file: nothing can fail between the rename
  // and the switch to the new journal.
  j.fd = std::move(fd);
  j.length = hl + area.size();
  s.undo_groups = std::move(new_undo);
  s.redo_groups = std::move(new_redo);
  // An error from this step reaches the caller with the session already on the new journal.
  return sync_folder(ops, j.folder);
}

}  // namespace

IoResult<void> compact_journal(EditState& s) {
  if (!s.journal) return {};
  // Only one call in `compaction_interval` gets further. The counter restarts before the size
  // tests, so a check that declines waits a full interval again.
  if (++s.compaction_counter < s.compaction_interval) return {};
  s.compaction_counter = 0;
  const uint64_t grown = s.journal->length - s.journal->header_length;
  if (grown < s.compaction_threshold) return {};
  uint64_t live = 0;
  for (const auto& g : s.undo_groups)
    for (const auto& sp : g) live += sp.end - sp.start;
  for (const auto& g : s.redo_groups)
    for (const auto& sp : g) live += sp.end - sp.start;
  // Requires that history records make up at most half of the journal's body: with 3 MB live, a
  // body of 5 MB is left alone and one of 6 MB is rewritten.
  if (grown < 2 * live) return {};
  // An empty group has no records to copy, so its step could not be carried over; the rewrite is
  // put off.
  for (const auto& g : s.undo_groups)
    if (g.empty()) return {};
  for (const auto& g : s.redo_groups)
    if (g.empty()) return {};
  return rewrite_journal(s);
}

}  // namespace large
