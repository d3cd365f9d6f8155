/*
 * Puts a finished temporary in place over its target, by a rename or by rewriting the target's own
 * bytes. prepare_large_save runs before the content is written and install_large_save after it is
 * flushed; both apply the same tests to the target, the first to reserve room for a copy, the
 * second to choose the method. The in-place route makes a flushed copy and a marker naming it
 * before it touches the target, so that an interrupted rewrite can be undone.
 */
#include "large/session/save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/io.h"
#include "base/paths.h"
#include "large/storage/added_store.h"

namespace fs = std::filesystem;

namespace large {
namespace {

// System calls stop at the first NUL, so they would examine a shorter, different path than the one
// given.
bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

using base::folder_of;

IoResult<void> fsync_retrying(FileOps& ops, int fd) {
  // Only an interrupted call is repeated; any other error is final.
  while (ops.fsync(fd) != 0) {
    if (errno != EINTR) return last_os_fail();
  }
  return {};
}

// Copies all `size` bytes of `from` into `to` from offset 0; the caller cuts and flushes.
IoResult<void> copy_bytes(int from, uint64_t size, int to, FileOps& ops) {
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(kCopyBlockBytes, std::max<uint64_t>(size, 1))));
  uint64_t total = 0;
  while (total < size) {
    const auto chunk = std::span(buf).first(static_cast<size_t>(std::min<uint64_t>(buf.size(), size - total)));
    // A source that shrank since its length was taken fails here; bytes appended since then are
    // not copied.
    if (auto r = base::pread_exact(from, chunk, total, "the original is shorter"); !r) return r;
    if (auto w = pwrite_all(ops, to, chunk, total); !w) return w;
    total += chunk.size();
  }
  return {};
}

// A flushed full copy of `target` at `copy`, created exclusively, with the target's
// permission bits: the copy is the old content of a file the user can read.
IoResult<void> make_copy(const fs::path& target, const fs::path& copy, FileOps& ops) {
  UniqueFd src(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  if (!src) return last_os_fail();
  struct stat st {};
  if (::fstat(src.get(), &st) != 0) return last_os_fail();
  // Starts private and gets the target's bits only once the content is complete. The fchmod below
  // also sidesteps the umask, which would filter a mode given to open.
  UniqueFd dst(ops.open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
  if (!dst) return last_os_fail();
  // Collects every failure in one result, a failed close included, so the single check below
  // removes a half-made copy.
  auto made = [&]() -> IoResult<void> {
    if (auto c = copy_bytes(src.get(), static_cast<uint64_t>(st.st_size), dst.get(), ops); !c) return c;
    if (::fchmod(dst.get(), st.st_mode & 07777) != 0) return last_os_fail();
    if (auto s = fsync_retrying(ops, dst.get()); !s) return s;
    return base::close_fd(dst);
  }();
  if (!made) {
    dst.reset();
    ops.unlink(copy.c_str());
  }
  return made;
}

// The marker of an unfinished rewrite: a private file holding the copy's name, flushed.
IoResult<void> write_marker(const fs::path& marker, const std::string& copy_name, FileOps& ops) {
  UniqueFd fd(ops.open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
  if (!fd) return last_os_fail();
  auto written = [&]() -> IoResult<void> {
    if (auto w = pwrite_all(ops, fd.get(),
                            std::span(reinterpret_cast<const uint8_t*>(copy_name.data()), copy_name.size()), 0);
        !w)
      return w;
    if (auto s = fsync_retrying(ops, fd.get()); !s) return s;
    return base::close_fd(fd);
  }();
  if (!written) {
    fd.reset();
    ops.unlink(marker.c_str());
  }
  return written;
}

// Durable entries: the copy and the marker must be on disk before the target is touched,
// and the marker's removal before the save reports success.
void sync_folder_of(const fs::path& path) { (void)base::fsync_path(folder_of(path)); }

}  // namespace

bool must_save_in_place(const fs::path& path) {
  struct stat st {};
  if (has_nul(path) || ::stat(path.c_str(), &st) != 0) return false;
  // A rename puts a new file under the name: other hard links would keep the old content, and the
  // owner would become the saving user.
  return st.st_nlink > 1 || st.st_uid != ::geteuid();
}

bool is_network_or_fat_fs_type(uint64_t type) {
  static constexpr std::array<uint32_t, 7> kTypes{
      0x517B,      // SMB
      0xFE534D42,  // SMB2
      0xFF534D42,  // CIFS
      0x6969,      // NFS
      0x01021997,  // 9P
      0x4D44,      // FAT (MS-DOS)
      0x2011BAB0,  // exFAT
  };
  // The entries widen with zeros. A sign-extended 0xFE534D42 would arrive as 0xFFFFFFFFFE534D42
  // and match none, which is why the caller casts to 32 bits first.
  for (uint32_t t : kTypes)
    if (type == t) return true;
  return false;
}

bool is_network_or_fat_fs(const fs::path& path) {
  struct statfs st {};
  if (has_nul(path) || ::statfs(path.c_str(), &st) != 0) return false;
  // The type is a 32-bit magic number in a signed word.
  return is_network_or_fat_fs_type(static_cast<uint32_t>(st.f_type));
}

std::optional<uint64_t> available_disk_space(const fs::path& path) {
  struct statvfs st {};
  if (has_nul(path) || ::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  const uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  const uint64_t blocks = st.f_bavail;
  // Divides before multiplying to detect overflow: with 4096-byte units, more than
  // 4,503,599,627,370,495 blocks would wrap. A zero unit skips the division and gives 0.
  if (unit != 0 && blocks > std::numeric_limits<uint64_t>::max() / unit) return std::numeric_limits<uint64_t>::max();
  return blocks * unit;
}

uint64_t save_space_needed(uint64_t new_size, uint64_t copy_size) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // The 2 % takes over above 3,355,443,200 bytes. A new size of 1,000,000 with a 2,000,000-byte
  // copy needs 1,000,000 + 2,000,000 + 67,108,864 = 70,108,864; a size of 10,000,000,000 without a
  // copy needs 10,200,000,000.
  const uint64_t margin = std::max(new_size / 50, kSaveSpaceMargin);
  uint64_t need = new_size;
  // Compares against the room left below the maximum, so the sum itself never wraps.
  for (uint64_t add : {copy_size, margin}) need = add > kMax - need ? kMax : need + add;
  return need;
}

std::expected<void, base::SaveError> check_save_space(const fs::path& target, uint64_t new_size, uint64_t copy_size) {
  const auto free = available_disk_space(folder_of(target));
  const uint64_t need = save_space_needed(new_size, copy_size);
  // Unknown free space does not stop the save, and having exactly the needed amount is enough.
  if (free && *free < need) return std::unexpected(base::SaveError::no_space(need, *free));
  return {};
}

IoResult<void> copy_file_contents_in_place(const fs::path& from, const fs::path& to, FileOps& ops) {
  UniqueFd src(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!src) return last_os_fail();
  struct stat st {};
  if (::fstat(src.get(), &st) != 0) return last_os_fail();
  // Opened without O_TRUNC or O_CREAT: the target must exist, and its old bytes stay until they
  // are overwritten.
  UniqueFd dst(ops.open(to.c_str(), O_WRONLY, 0));
  if (!dst) return last_os_fail();
  const auto size = static_cast<uint64_t>(st.st_size);
  if (auto c = copy_bytes(src.get(), size, dst.get(), ops); !c) return c;
  // Cut only after all bytes are written. Putting 100 bytes over a 300-byte file overwrites the
  // first 100, then drops the old 200 behind them.
  while (ops.ftruncate(dst.get(), static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return last_os_fail();
  }
  if (auto s = fsync_retrying(ops, dst.get()); !s) return s;
  return base::close_fd(dst);
}

std::expected<bool, base::SaveError> save_in_place_with_copy(const fs::path& target, const fs::path& temporary,
                                                             ByteSource& source, FileOps& ops) {
  auto copy = base::sibling_artefact_path(target, base::kArtefactCopy);
  if (!copy) return std::unexpected(copy.error());
  if (auto made = make_copy(target, *copy, ops); !made) return std::unexpected(base::save_error_of(made.error()));
  // The open document still reads its original from the target, so its reads must move to the copy
  // before the rewrite. If they cannot, the copy goes and the caller falls back to the rename.
  if (!source.move_reads(copy->string())) {
    ops.unlink(copy->c_str());
    return false;
  }
  // From here the copy belongs to the source, which reads from it, so the error returns below do
  // not unlink it.
  source.adopt_file(copy->string());

  auto marker = base::sibling_artefact_path(target, base::kArtefactInplace);
  if (!marker) return std::unexpected(marker.error());
  // Records the bare file name, since copy and marker both lie beside the target.
  if (auto m = write_marker(*marker, copy->filename().string(), ops); !m)
    return std::unexpected(base::save_error_of(m.error()));
  // One sync covers both new entries, as they share a folder.
  sync_folder_of(target);

  auto rewritten = copy_file_contents_in_place(temporary, target, ops);
  if (!rewritten) {
    auto restored = copy_file_contents_in_place(*copy, target, ops);
    if (restored) {
      // With the old content back there is nothing left to repair, so the marker goes, but the
      // save still reports the rewrite's error.
      ops.unlink(marker->c_str());
      sync_folder_of(target);
      return std::unexpected(base::save_error_of(rewritten.error()));
    }
    // The target is half rewritten: its old content now lives only in the copy, which
    // must outlive this document so that the next open can put it back.
    source.disown_file(copy->string());
    return std::unexpected(base::SaveError::io(
        fmt::format("{}; putting the old content back failed too ({}); it is kept in {}",
                    rewritten.error().display(), restored.error().display(), copy->string())));
  }
  // Removed only after the rewrite is flushed. A crash before this leaves the marker with a whole
  // copy to restore from. The copy itself stays, because the source reads from it.
  ops.unlink(marker->c_str());
  sync_folder_of(target);
  return true;
}

std::expected<SaveTemporary, base::SaveError> create_save_temporary(const fs::path& target) {
  auto tmp = base::sibling_artefact_path(target, base::kArtefactTmp);
  if (!tmp) return std::unexpected(tmp.error());
  UniqueFd fd(::open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(base::save_error_of(IoError::last_os_error()));
  return SaveTemporary{*tmp, std::move(fd)};
}

std::expected<fs::path, base::SaveError> prepare_large_save(const fs::path& given, const base::Fingerprint& expected,
                                                            uint64_t new_size) {
  auto resolved = base::resolve_save_target(given);
  if (!resolved) return std::unexpected(base::save_error_of(resolved.error()));
  const fs::path& target = *resolved;
  // What a crash in the middle of a rewrite left goes back first: its copy may be the only
  // whole one.
  if (auto r = base::repair_interrupted_rewrite(target); !r) return std::unexpected(base::save_error_of(r.error()));
  // Cleared before the space check, so the room these files took counts as free.
  base::remove_stale_artefacts(target);
  // Must follow the repair, which can itself change the target's content.
  if (auto c = base::check_unchanged_on_disk(target, expected); !c) return std::unexpected(c.error());
  // A rename needs no copy, so only an in-place rewrite adds the old size to the space needed.
  const bool copy_first = must_save_in_place(target) || is_network_or_fat_fs(target);
  if (auto s = check_save_space(target, new_size, copy_first ? expected.size : 0); !s)
    return std::unexpected(s.error());
  return target;
}

std::expected<base::Fingerprint, base::SaveError> install_large_save(const fs::path& target,
                                                                     const fs::path& temporary, ByteSource& source,
                                                                     const base::Fingerprint& expected,
                                                                     FileOps& ops) {
  // Streaming a large document takes time, so the check made in preparation may no longer hold.
  if (auto c = base::check_unchanged_on_disk(target, expected); !c) return std::unexpected(c.error());
  bool done = false;
  if (must_save_in_place(target) || is_network_or_fat_fs(target)) {
    auto in_place = save_in_place_with_copy(target, temporary, source, ops);
    if (!in_place) return std::unexpected(in_place.error());
    done = *in_place;
  }
  // Reached with false both when no in-place rewrite was required and when the source could not
  // read from a copy.
  if (!done) {
    if (auto i = base::install_temp_over_original(target, temporary); !i) return std::unexpected(i.error());
  }
  // Taken after the install, so it describes the file now at the target.
  auto fp = base::file_fingerprint(target);
  if (!fp) return std::unexpected(base::save_error_of(fp.error()));
  return *fp;
}

}  // namespace large
