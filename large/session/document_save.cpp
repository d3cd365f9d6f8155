/*
 * Streams a document's bytes into a flushed temporary beside its file, then hands it to the
 * install step, with one lock on the resolved target held throughout. The expected fingerprint is
 * checked in preparation and again at installation, so a change seen on disk after the streaming
 * fails the save instead of being overwritten.
 */
#include "large/session/document_save.h"

#include <unistd.h>

#include <vector>

#include "base/durable_write.h"
#include "base/io.h"
#include "large/session/save.h"
#include "large/storage/added_store.h"

namespace large {

std::expected<base::Fingerprint, base::SaveError> save_document(const std::filesystem::path& given,
                                                                const ByteSource& content,
                                                                const base::Fingerprint& expected,
                                                                ByteSource& original, const SaveProgress& progress,
                                                                FileOps& ops) {
  const uint64_t size = content.len();
  auto resolved = base::resolve_save_target(given);
  if (!resolved) return std::unexpected(base::save_error_of(resolved.error()));
  // Another save of the same file in this process would clear this one's temporary.
  base::SaveTargetLock hold(*resolved);
  auto target = prepare_large_save(*resolved, expected, size);
  if (!target) return std::unexpected(target.error());
  auto tmp = create_save_temporary(*target);
  if (!tmp) return std::unexpected(tmp.error());
  base::TempFileGuard guard(tmp->path);

  // At least one byte, so the buffer is never empty; an empty document skips the loop and installs
  // an empty file. A 20,000,000-byte document goes out as 8,388,608, 8,388,608 and 3,222,784
  // bytes.
  std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(kSaveBlockBytes, std::max<uint64_t>(size, 1))));
  for (uint64_t done = 0; done < size;) {
    const auto want = std::span(block).first(static_cast<size_t>(std::min<uint64_t>(block.size(), size - done)));
    auto got = read_full(content, done, want);
    if (!got) return std::unexpected(base::save_error_of(got.error()));
    // The whole of want is written below, so a short read would put leftover buffer bytes into the
    // file.
    if (*got < want.size()) return std::unexpected(base::SaveError::io("the document is shorter than its length"));
    if (auto w = pwrite_all(ops, tmp->fd.get(), want, done); !w) return std::unexpected(base::save_error_of(w.error()));
    done += want.size();
    // Asked after the last block too; a cancel there still leaves the target's content untouched.
    if (progress && !progress(done)) return std::unexpected(base::SaveError::cancelled());
  }
  // Flush and close errors must surface here, before the install changes the target.
  if (auto s = base::fsync_fd(tmp->fd.get()); !s) return std::unexpected(base::save_error_of(s.error()));
  if (auto c = base::close_fd(tmp->fd); !c) return std::unexpected(base::save_error_of(c.error()));

  // Renamed over the target, or copied into it and then removed with the guard.
  return install_large_save(*target, tmp->path, original, expected, ops);
}

std::shared_ptr<LineLookup> snapshot_save_source(const LargeSession& session) {
  return std::make_shared<LineLookup>(session.index, session.original);
}

DocumentState clone_save_handles(const EditState& state) { return state.document(); }

}  // namespace large
