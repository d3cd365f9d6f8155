/*
 * Writes a whole document, or a range of it, by filling a temporary in blocks and installing it
 * only after it is synced and closed. The whole save takes its snapshot under the edit lock and in
 * the same step either opens a log for later edits or freezes editing. Its blocks may pass through
 * replacement and decoding, and they build the new file's line index on the way. Success leaves
 * the log or the freeze in force for the caller, while a failure after the snapshot undoes it. The
 * range export reads a fixed view and leaves edits alone.
 */
#include "large/session/whole_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "base/durable_write.h"
#include "base/fingerprint.h"
#include "base/io.h"
#include "base/paths.h"
#include "large/edit/document.h"
#include "large/edit/edit_state.h"
#include "large/edit/journal.h"
#include "large/edit/session_journal.h"
#include "large/encoding/encoding.h"
#include "large/encoding/utf16.h"
#include "large/search/finds.h"
#include "large/session/document_save.h"
#include "large/session/save.h"
#include "large/storage/added_store.h"

namespace fs = std::filesystem;

namespace large {
namespace {

constexpr uint64_t kBlock = 8'388'608;

// The process's file-creation mask, read without changing it.
mode_t process_umask() {
  // umask(2) can tell the mask only by setting another, which would briefly affect files created
  // by other threads. The status file shows it in octal; 022 is assumed when it cannot be read.
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned mask = 0;
      if (std::sscanf(line, "Umask: %o", &mask) == 1) {
        std::fclose(f);
        return static_cast<mode_t>(mask);
      }
    }
    std::fclose(f);
  }
  return 022;
}

// Relaxed order is enough here and in `publish`: the flag and the two figures are not used to hand
// over other data.
bool cancelled(const SaveFigures& f) { return f.cancel && f.cancel->load(std::memory_order_relaxed); }

void publish(const SaveFigures& f, uint64_t written, uint64_t total) {
  if (f.total) f.total->store(total, std::memory_order_relaxed);
  if (f.written) f.written->store(written, std::memory_order_relaxed);
}

// Closes the pending-edit log again (or lets edits in again) unless the save succeeded.
class PendingLog {
 public:
  PendingLog(LargeSession& s, bool open) : s_(s), open_(open) {}
  // Runs on each early return of the save. Without it a failed save would leave the session
  // refusing edits, or collecting them for a replay that never comes.
  ~PendingLog() {
    if (kept_) return;
    if (!open_) {
      std::lock_guard lock(s_.edit_lock);
      s_.edits_frozen = false;
      return;
    }
    std::lock_guard lock(s_.pending_lock);
    s_.pending_edits.reset();
  }
  void keep() { kept_ = true; }

 private:
  LargeSession& s_;
  bool open_;
  bool kept_ = false;
};

}  // namespace

// Empties the log and ends collecting in one step under the lock, so no edit can slip in between
// the two. The result is empty if no log was open.
std::vector<PendingEdit> take_pending_edits(LargeSession& session) {
  std::lock_guard lock(session.pending_lock);
  std::vector<PendingEdit> out;
  if (session.pending_edits) out = std::move(*session.pending_edits);
  session.pending_edits.reset();
  return out;
}

std::expected<std::optional<SavedDocument>, base::SaveError> save_whole_document(LargeSession& s,
                                                                                 const WholeSaveOptions& options,
                                                                                 const SaveFigures& figures) {
  using base::SaveError;
  std::optional<DocumentState> snap;
  {
    // The edit lock is held across both the snapshot and the opening of the log or the freeze. An
    // edit therefore lands either in the snapshot or after it, where it is logged or refused;
    // releasing the lock in between could lose one.
    std::lock_guard lock(s.edit_lock);
    if (s.edit) snap = s.edit->document();
    // An empty result means there were no edits to save. It returns before the log is opened, so
    // there is nothing to undo.
    if (!snap && options.collect_pending) return std::optional<SavedDocument>{};
    if (options.collect_pending) {
      std::lock_guard pending(s.pending_lock);
      s.pending_edits.emplace();
    } else {
      // Decided with the snapshot: every edit is in the saved file or refused.
      s.edits_frozen = true;
    }
  }
  // Declared right after the state it undoes, so every return below passes through its destructor
  // until `keep` is called.
  PendingLog log(s, options.collect_pending);
  // Only a save that collects no pending edits gets here, since the other kind has already
  // returned without a snapshot.
  if (!snap) {
    // A never-edited document is written through a one-piece state over its file.
    if (!s.index->read()->complete) return std::unexpected(SaveError::io("the file is still being indexed"));
    auto state = attach_unjournaled_state(s.original, snapshot_save_source(s));
    if (!state) return std::unexpected(base::save_error_of(state.error()));
    snap = clone_save_handles(*state);
  }
  if (!s.path || !s.fingerprint) return std::unexpected(SaveError::io("this document has no file"));
  const DocumentEncoding encoding = s.current_encoding();
  const bool decode = options.to_utf8 && encoding != DocumentEncoding::Utf8;
  const bool reshaped = decode || options.replace;
  const IndexConfig config = s.index->read()->config;
  const uint64_t length = tree_length(snap->root);
  // An output that may differ in length gets its total once it is known.
  LineIndex index(config, reshaped ? std::numeric_limits<uint64_t>::max() : length);

  auto target = prepare_large_save(fs::path(*s.path), *s.fingerprint, length);
  if (!target) return std::unexpected(target.error());
  auto tmp = create_save_temporary(*target);
  if (!tmp) return std::unexpected(tmp.error());
  base::TempFileGuard guard(tmp->path);

  const EditedDocument content(*snap);
  // At most 8 MiB, and at least one byte for an empty document. A document of 20 MiB is read as
  // blocks of 8, 8 and 4 MiB.
  const size_t block_size = static_cast<size_t>(std::min<uint64_t>(kBlock, std::max<uint64_t>(length, 1)));
  // Two blocks, so that a plain save indexes one block on a helper thread while it reads and
  // writes the next; the steps that reshape the output index it as they go.
  std::vector<uint8_t> blocks[2] = {std::vector<uint8_t>(block_size), std::vector<uint8_t>(reshaped ? 0 : block_size)};
  int current = 0;
  std::thread indexer;
  auto wait_indexer = [&] {
    if (indexer.joinable()) indexer.join();
  };
  // Destroying a thread that is still joinable ends the process, so early returns must join it.
  // Being declared after `blocks`, `index` and `indexer`, this runs before they are destroyed,
  // while the helper may still be using them.
  struct Joiner {
    std::thread& t;
    ~Joiner() {
      if (t.joinable()) t.join();
    }
  } joiner{indexer};
  std::vector<uint8_t> replaced;
  std::string decoded;
  uint64_t consumed = 0;
  uint64_t out = 0;
  // One block through the optional steps, then to the file and into the new index.
  auto write_block = [&](std::span<const uint8_t> bytes, bool last) -> std::expected<void, SaveError> {
    std::span<const uint8_t> data = bytes;
    if (options.replace) {
      replaced.clear();
      replace_matches_in_chunk(*options.replace, data, last, replaced);
      if (options.replace->error) return std::unexpected(SaveError::io(*options.replace->error));
      data = replaced;
    }
    if (decode) {
      decoded = decode_to_utf8(encoding, data);
      data = std::span(reinterpret_cast<const uint8_t*>(decoded.data()), decoded.size());
    }
    if (!data.empty()) {
      if (auto w = pwrite_all(system_file_ops(), tmp->fd.get(), data, out); !w)
        return std::unexpected(base::save_error_of(w.error()));
      // Start writing this block out now, so the flush at the end has little left to do.
      (void)::sync_file_range(tmp->fd.get(), static_cast<off_t>(out), static_cast<off_t>(data.size()), SYNC_FILE_RANGE_WRITE);
      if (reshaped) {
        index.scan_block_lines(data);
      } else {
        // Scans must follow file order and never overlap, and assigning to a joinable thread would
        // end the process. The wait also frees the buffers: block 1 is not handed to the indexer
        // until the scan of block 0 is done, and only then does the loop refill block 0.
        wait_indexer();
        try {
          indexer = std::thread([&index, data] { index.scan_block_lines(data); });
        } catch (const std::system_error&) {
          // If no thread can be started, the block is indexed here: the save gets slower but does
          // not fail.
          index.scan_block_lines(data);
        }
      }
      out += data.size();
    }
    // Progress counts input bytes, so it ends at `length` even when replacement or decoding makes
    // the output longer or shorter.
    consumed += bytes.size();
    publish(figures, consumed, length);
    return {};
  };
  while (consumed < length) {
    if (cancelled(figures)) return std::unexpected(SaveError::cancelled());
    auto& block = blocks[reshaped ? 0 : current];
    const auto want = std::span(block).first(static_cast<size_t>(std::min<uint64_t>(block.size(), length - consumed)));
    auto got = read_full(content, consumed, want);
    if (!got) return std::unexpected(base::save_error_of(got.error()));
    // A short read fails the save, as the rest of the block would still hold old buffer contents.
    if (*got < want.size()) return std::unexpected(SaveError::io("the original file is shorter than when it was opened"));
    if (auto w = write_block(want, false); !w) return std::unexpected(w.error());
    current ^= 1;
  }
  // The empty last block tells the replacement step that no more input follows, so it can settle
  // whatever it held back at the end of a block. It also runs for an empty document, where the
  // loop does not.
  if (auto w = write_block({}, true); !w) return std::unexpected(w.error());
  // The helper may still be scanning the final block, and the index is finished and moved below.
  wait_indexer();
  // Synced before the install, so that a crash after the rename cannot leave the document's name
  // on a file whose data never reached the disk.
  if (auto f = base::fsync_fd(tmp->fd.get()); !f) return std::unexpected(base::save_error_of(f.error()));
  if (auto c = base::close_fd(tmp->fd); !c) return std::unexpected(base::save_error_of(c.error()));
  // The last point where cancelling has an effect; from here on the target is being replaced.
  if (cancelled(figures)) return std::unexpected(SaveError::cancelled());

  // Installed by a rename, or in place behind a copy the document reads from meanwhile.
  if (auto c = base::check_unchanged_on_disk(*target, *s.fingerprint); !c) return std::unexpected(c.error());
  bool installed = false;
  if (must_save_in_place(*target) || is_network_or_fat_fs(*target)) {
    auto in_place = save_in_place_with_copy(*target, tmp->path, *s.original);
    if (!in_place) return std::unexpected(in_place.error());
    // False means the in-place way was not taken, and the save falls through to the rename.
    installed = *in_place;
  }
  if (!installed) {
    if (auto i = base::install_temp_over_original(*target, tmp->path); !i) return std::unexpected(i.error());
  } else {
    (void)::unlink(tmp->path.c_str());
  }
  guard.release();

  // The index of a reshaped output was created with the largest possible total, because the real
  // size is known only now that everything is written.
  if (reshaped) index.total = out;
  index.finish();
  SavedDocument saved{*target, std::move(index), std::nullopt};
  {
    // The new file is already installed, so failing to remove the old journal is reported beside
    // the result instead of failing the save. The edit lock keeps edits from writing to the
    // journal meanwhile.
    std::lock_guard lock(s.edit_lock);
    if (s.edit && s.edit->journal) {
      if (auto r = remove_journal_files(s.edit->journal); !r) saved.after_install = base::save_error_of(r.error());
    }
  }
  // From here the log stays open, or edits stay frozen, for the caller to finish the handover.
  log.keep();
  return std::optional<SavedDocument>(std::move(saved));
}

std::expected<void, base::SaveError> write_range_to_file(const LargeSession& session, uint64_t start, uint64_t end,
                                                         const fs::path& target, const SaveFigures& figures,
                                                         std::optional<Utf16Output> utf16) {
  using base::SaveError;
  // A link at the target is replaced, not written through; a device or pipe there is refused.
  struct stat lst {};
  if (::lstat(target.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) {
    if (auto checked = base::resolve_save_target(target); !checked)
      return std::unexpected(base::save_error_of(checked.error()));
  }
  {
    std::error_code ec;
    const fs::path other = fs::canonical(target, ec);
    const auto is_other = [&](const fs::path& own) {
      std::error_code e;
      const fs::path resolved = fs::canonical(own, e);
      return !e && resolved == other;
    };
    // Both paths are compared with links resolved, so a link to the open document or to the UTF-16
    // source is recognised too. A target that does not exist cannot be resolved and is not
    // compared.
    if (!ec && ((session.path && is_other(*session.path)) || (utf16 && !utf16->source.empty() && is_other(utf16->source))))
      return std::unexpected(SaveError::same_file());
  }
  // A fixed view of the document as it is now, holding no lock while it is copied.
  const auto view = document_byte_source(session);
  const ByteSource& source = *view;
  const uint64_t len = source.len();
  const uint64_t stop = std::min(end, len);
  // An end past the document is cut and an inverted or empty range counts as 0: in 100 bytes, [90,
  // 200) gives 10 and [120, 200) gives 0, which still creates a file.
  const uint64_t total = stop > start ? stop - start : 0;
  const fs::path folder = base::folder_of(target);
  // When the free space cannot be determined, the copy goes ahead and a full disk shows up as a
  // write error.
  if (auto free = available_disk_space(folder); free && *free < total + kSaveSpaceMargin)
    return std::unexpected(SaveError::no_space(total + kSaveSpaceMargin, *free));
  auto tmp = create_save_temporary(target);
  if (!tmp) return std::unexpected(tmp.error());
  base::TempFileGuard guard(tmp->path);
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(total, 1), kBlock)));
  std::optional<Utf8ToUtf16> encoder;
  if (utf16) encoder.emplace(utf16->big_endian, utf16->bom);
  std::vector<uint8_t> encoded;
  uint64_t out = 0;
  auto write_out = [&](std::span<const uint8_t> bytes, bool last) -> std::expected<void, SaveError> {
    if (encoder) {
      encoded.clear();
      encoder->feed(bytes, last, encoded);
      bytes = encoded;
    }
    if (bytes.empty()) return {};
    if (auto w = pwrite_all(system_file_ops(), tmp->fd.get(), bytes, out); !w)
      return std::unexpected(base::save_error_of(w.error()));
    out += bytes.size();
    return {};
  };
  for (uint64_t pos = start; pos < stop;) {
    if (cancelled(figures)) return std::unexpected(SaveError::cancelled());
    const auto want = std::span(buf).first(static_cast<size_t>(std::min<uint64_t>(stop - pos, buf.size())));
    auto got = read_full(source, pos, want);
    if (!got) return std::unexpected(base::save_error_of(got.error()));
    if (*got == 0) break;
    if (auto w = write_out(want.first(static_cast<size_t>(*got)), false); !w) return std::unexpected(w.error());
    pos += *got;
    publish(figures, pos - start, total);
  }
  // Lets the encoder finish a character that was split between two blocks.
  if (auto w = write_out({}, true); !w) return std::unexpected(w.error());
  if (auto f = base::fsync_fd(tmp->fd.get()); !f) return std::unexpected(base::save_error_of(f.error()));
  if (auto c = base::close_fd(tmp->fd); !c) return std::unexpected(base::save_error_of(c.error()));
  if (cancelled(figures)) return std::unexpected(SaveError::cancelled());
  // Looks at the name itself without following a link, so a link that names nothing still counts
  // as existing and takes the second branch.
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    // A new file gets the permissions a program's new files get, not the temporary's.
    (void)::chmod(tmp->path.c_str(), 0666 & ~process_umask());
    // With a mask of 022 the new file has mode 0644 before the rename makes it visible. Syncing
    // the folder afterwards helps the new name outlast a crash; a failure there is ignored, as the
    // file is already in place.
    if (::rename(tmp->path.c_str(), target.c_str()) != 0) return std::unexpected(base::save_error_of(IoError::last_os_error()));
    (void)base::fsync_path(folder);
  } else {
    // A link that names nothing gives no permissions to copy.
    struct stat named {};
    if (::stat(target.c_str(), &named) != 0) (void)::chmod(tmp->path.c_str(), 0666 & ~process_umask());
    if (auto i = base::install_temp_over_original(target, tmp->path); !i) return std::unexpected(i.error());
  }
  guard.release();
  return {};
}

}  // namespace large
