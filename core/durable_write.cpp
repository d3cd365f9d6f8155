/*
 * Replaces the content of a file so that a write failing half way leaves the old content or a
 * backup of it. durable_write follows a link to its target, clears leftovers, compares the file
 * with the expected fingerprint and then takes one of two ways: a flushed temporary sibling
 * renamed to the path, or a rewrite of the existing file with a backup beside it. The low-level
 * helpers report plain errno values, which the two ways turn into SaveError. The list of artefacts
 * in use is shared by the whole process under its own mutex, and the cleanup skips what is on it.
 */
#include "core/durable_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/path_util.h"
#include "core/posix_io.h"

namespace fs = std::filesystem;

namespace core {

namespace {

fs::path folder_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Looks at the entry itself, so a link whose target is gone still counts as existing. Any lstat
// failure reads as absent.
bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The closing dash keeps a suffix from matching a longer one that begins the same way: the prefix
// for "a" does not match a name made for "ab".
std::string artefact_prefix(std::string_view name, std::string_view suffix) {
  return fmt::format(".{}.kiv-code-{}-", name, suffix);
}

// Mixes the clock's nanoseconds with the process id, whose halves are swapped so that its low bits
// land high: 0x00001234 becomes 0x12340000. Equal tags remain possible, so the files are created
// with O_EXCL.
uint32_t artefact_tag() {
  struct timespec ts {};
  uint32_t nanos = 0;
  if (::clock_gettime(CLOCK_REALTIME, &ts) == 0 && ts.tv_sec >= 0) nanos = static_cast<uint32_t>(ts.tv_nsec);
  const auto pid = static_cast<uint32_t>(::getpid());
  return nanos ^ ((pid << 16) | (pid >> 16));
}

// Copies the whole content of `from` into the open `to` from offset 0 and cuts `to` to it.
std::expected<void, int> copy_content(int from, int to) {
  uint8_t block[1 << 16];
  uint64_t offset = 0;
  for (;;) {
    auto n = pread_full(from, std::span<uint8_t>(block, sizeof block), offset);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (auto w = pwrite_all(to, std::span<const uint8_t>(block, *n), offset); !w) return w;
    offset += *n;
  }
  // A shorter source over a longer file would otherwise leave the old tail: 10 bytes written over
  // 25 need the cut to 10.
  while (::ftruncate(to, static_cast<off_t>(offset)) != 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return {};
}

// A flushed full copy of `target` at `backup` (created exclusively) with its permission bits.
std::expected<void, int> make_backup(const fs::path& target, const fs::path& backup) {
  auto src = open_fd(target, O_RDONLY);
  if (!src) return std::unexpected(src.error());
  struct stat st {};
  if (::fstat(src->get(), &st) != 0) return std::unexpected(errno);
  auto dst = open_fd(backup, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!dst) return std::unexpected(dst.error());
  if (auto c = copy_content(src->get(), dst->get()); !c) return c;
  if (::fchmod(dst->get(), st.st_mode & 07777) != 0) return std::unexpected(errno);
  if (auto s = fsync_fd(dst->get()); !s) return s;
  if (int e = dst->close(); e != 0) return std::unexpected(e);
  return {};
}

// Rewrites the open file with `data` from offset 0, cuts it to that length and flushes it.
std::expected<void, int> rewrite_in_place(const fs::path& target, std::span<const uint8_t> data) {
  // Opened without O_TRUNC or O_CREAT: the inode stays, and with it the owner and the other hard
  // links, and a target that has gone is an error.
  auto fd = open_fd(target, O_WRONLY);
  if (!fd) return std::unexpected(fd.error());
  if (auto w = pwrite_all(fd->get(), data, 0); !w) return w;
  while (::ftruncate(fd->get(), static_cast<off_t>(data.size())) != 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  if (auto s = fsync_fd(fd->get()); !s) return s;
  if (int e = fd->close(); e != 0) return std::unexpected(e);
  return {};
}

std::expected<void, int> restore_from_backup(const fs::path& target, const fs::path& backup) {
  auto src = open_fd(backup, O_RDONLY);
  if (!src) return std::unexpected(src.error());
  auto dst = open_fd(target, O_WRONLY);
  if (!dst) return std::unexpected(dst.error());
  if (auto c = copy_content(src->get(), dst->get()); !c) return c;
  if (auto s = fsync_fd(dst->get()); !s) return s;
  if (int e = dst->close(); e != 0) return std::unexpected(e);
  return {};
}

// Renames without replacing anything that appeared at `to`; EEXIST when something did.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two codes mean that the flag or the call is not supported here; other codes are real
  // failures, EEXIST among them.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system cannot refuse by itself: check, then rename.
  if (exists_no_follow(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::expected<void, SaveError> write_through_temporary(const fs::path& path, std::span<const uint8_t> data,
                                                       const std::optional<Fingerprint>& expected) {
  auto tmp = sibling_artefact_path(path, kArtefactTmp);
  if (!tmp) return std::unexpected(tmp.error());
  TempFileGuard guard(*tmp);
  {
    // Private while it holds the new content; it takes its final mode just before the rename.
    auto fd = open_fd(*tmp, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!fd) {
      guard.release();  // never created: nothing of ours to remove
      return std::unexpected(map_storage_full_error(fd.error()));
    }
    if (auto w = write_all(fd->get(), data); !w) return std::unexpected(map_storage_full_error(w.error()));
    // The content must be on disk before the rename, or a crash could leave the final name
    // pointing at an incomplete file.
    if (auto s = fsync_fd(fd->get()); !s) return std::unexpected(map_storage_full_error(s.error()));
    if (int e = fd->close(); e != 0) return std::unexpected(map_storage_full_error(e));
  }
  if (expected) {
    // Checked again, since the file may have changed while the temporary was being written and
    // flushed.
    if (auto c = check_unchanged_on_disk(path, *expected); !c) return c;
    if (auto i = install_temp_over_original(path, *tmp); !i) return i;
  } else {
    if (exists_no_follow(path)) return std::unexpected(SaveError::exists());
    // A new file has no earlier mode to take over, so it gets the usual one: with a umask of 022,
    // 0666 becomes 0644.
    if (::chmod(tmp->c_str(), 0666 & ~current_umask()) != 0)
      return std::unexpected(map_storage_full_error(errno));
    (void)fsync_path(*tmp);
    int e = rename_no_replace(*tmp, path);
    if (e == EEXIST) return std::unexpected(SaveError::exists());
    if (e != 0) return std::unexpected(map_storage_full_error(e));
    (void)fsync_path(folder_of(path));
  }
  guard.release();
  return {};
}

std::expected<void, SaveError> write_in_place(const fs::path& path, std::span<const uint8_t> data) {
  auto bak = sibling_artefact_path(path, kArtefactBak);
  if (!bak) return std::unexpected(bak.error());
  // A backup that fails half way stays until the next stale cleanup; the target is untouched.
  if (auto b = make_backup(path, *bak); !b) return std::unexpected(map_storage_full_error(b.error()));
  if (auto w = rewrite_in_place(path, data); !w) {
    // The backup goes only once the old content is back; if the restore fails, it stays as the
    // full copy of that content.
    if (restore_from_backup(path, *bak)) ::unlink(bak->c_str());
    return std::unexpected(map_storage_full_error(w.error()));
  }
  ::unlink(bak->c_str());
  return {};
}

}  // namespace

// The name lies beside the target so that a later rename stays inside one file system.
std::expected<fs::path, SaveError> sibling_artefact_path(const fs::path& path, std::string_view suffix) {
  auto name = normal_file_name(path);
  if (!name) return std::unexpected(SaveError::io("the path has no file name"));
  fs::path parent = path.parent_path();
  std::string leaf = artefact_prefix(*name, suffix) + fmt::format("{:08x}", artefact_tag());
  return parent.empty() ? fs::path(leaf) : parent / leaf;
}

std::vector<fs::path> list_sibling_artefacts(const fs::path& path, std::string_view suffix) {
  std::vector<fs::path> out;
  auto name = normal_file_name(path);
  if (!name) return out;
  const std::string prefix = artefact_prefix(*name, suffix);
  fs::path parent = path.parent_path();
  DIR* dir = ::opendir(parent.empty() ? "." : parent.c_str());
  if (!dir) return out;
  while (struct dirent* e = ::readdir(dir)) {
    std::string_view entry(e->d_name);
    if (entry.starts_with(prefix)) out.push_back(parent.empty() ? fs::path(entry) : parent / entry);
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end());
  return out;
}

void remove_stale_artefacts(const fs::path& path) {
  // With the target missing, a leftover may hold the only content there is, so nothing is deleted.
  if (!exists_no_follow(path)) return;
  std::vector<fs::path> copies;
  // Copies are spared while an in-place artefact of the same file exists.
  if (list_sibling_artefacts(path, kArtefactInplace).empty()) copies = list_sibling_artefacts(path, kArtefactCopy);
  std::vector<fs::path> candidates = list_sibling_artefacts(path, kArtefactTmp);
  auto baks = list_sibling_artefacts(path, kArtefactBak);
  candidates.insert(candidates.end(), baks.begin(), baks.end());
  candidates.insert(candidates.end(), copies.begin(), copies.end());
  for (const auto& c : candidates) {
    // Paths are compared as spelled, so an entry protects its file only if it was added with the
    // same folder text as `path` has here.
    if (in_use_artefacts().contains(c)) continue;
    ::unlink(c.c_str());
  }
}

std::expected<void, int> fsync_path(const fs::path& path) {
  auto fd = open_fd(path, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  return fsync_fd(fd->get());
}

std::expected<void, SaveError> install_temp_over_original(const fs::path& path, const fs::path& temporary) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    // Owner first: a change of owner can clear set-id bits that the mode then puts back.
    (void)::chown(temporary.c_str(), st.st_uid, st.st_gid);
    // A temporary that cannot take the original's mode is not installed; the original is still
    // untouched at this point.
    if (::chmod(temporary.c_str(), st.st_mode & 07777) != 0) return std::unexpected(map_storage_full_error(errno));
    (void)fsync_path(temporary);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) return std::unexpected(map_storage_full_error(errno));
  (void)fsync_path(folder_of(path));
  return {};
}

TempFileGuard::~TempFileGuard() {
  if (!released_) ::unlink(path_.c_str());
}

void InUseArtefacts::add(const fs::path& p) {
  std::lock_guard lock(mutex_);
  paths_.push_back(p);
}

// Takes out one entry, so a path added twice stays in use until it is removed twice. False means
// that it was not listed.
bool InUseArtefacts::remove(const fs::path& p) {
  std::lock_guard lock(mutex_);
  auto it = std::find(paths_.begin(), paths_.end(), p);
  if (it == paths_.end()) return false;
  paths_.erase(it);
  return true;
}

bool InUseArtefacts::contains(const fs::path& p) const {
  std::lock_guard lock(mutex_);
  return std::find(paths_.begin(), paths_.end(), p) != paths_.end();
}

InUseArtefacts& in_use_artefacts() {
  static InUseArtefacts list;
  return list;
}

std::expected<Fingerprint, SaveError> durable_write(const fs::path& given, std::span<const uint8_t> data,
                                                    const std::optional<Fingerprint>& expected,
                                                    DurableWriteMode mode) {
  fs::path path = given;
  struct stat lst {};
  // Renaming onto a link would replace the link, so the path becomes its target first. A dangling
  // link fails in realpath and ends the save.
  if (::lstat(given.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char* real = ::realpath(given.c_str(), nullptr);
    if (!real) return std::unexpected(map_storage_full_error(errno));
    path = real;
    std::free(real);
  }

  remove_stale_artefacts(path);

  // No fingerprint means that a new file is wanted, so anything already at the path is refused.
  // The check is made here because write_in_place makes none itself.
  if (expected) {
    if (auto c = check_unchanged_on_disk(path, *expected); !c) return std::unexpected(c.error());
  } else if (exists_no_follow(path)) {
    return std::unexpected(SaveError::exists());
  }

  // A new file goes through the temporary whatever the mode says.
  bool in_place = false;
  if (expected) {
    if (mode == DurableWriteMode::InPlace) {
      in_place = true;
    } else if (mode == DurableWriteMode::Auto) {
      struct stat st {};
      // A rename puts a new inode under the name: with st_nlink at 2 the other name would keep the
      // old content, and another user's file could change its owner. Rewriting in place avoids
      // both.
      if (::stat(path.c_str(), &st) == 0) in_place = st.st_nlink > 1 || st.st_uid != ::geteuid();
    }
  }

  auto written = in_place ? write_in_place(path, data) : write_through_temporary(path, data, expected);
  if (!written) return std::unexpected(written.error());

  // Taken from the file as written, in the form that `expected` has for a later save. A failure
  // here is returned although the new content is already in place.
  auto fp = file_fingerprint(path);
  if (!fp) return std::unexpected(map_storage_full_error(fp.error()));
  return *fp;
}

}  // namespace core
