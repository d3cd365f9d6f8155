#include "base/durable_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "base/io.h"
#include "base/paths.h"
#include "base/user_file.h"
#include "base/utf8.h"

namespace fs = std::filesystem;

namespace base {

namespace {

bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string artefact_prefix(std::string_view name, std::string_view suffix) {
  return fmt::format(".{}.kiv-code-{}-", name, suffix);
}

uint32_t artefact_tag() {
  struct timespec ts {};
  uint32_t nanos = 0;
  if (::clock_gettime(CLOCK_REALTIME, &ts) == 0 && ts.tv_sec >= 0) nanos = static_cast<uint32_t>(ts.tv_nsec);
  const auto pid = static_cast<uint32_t>(::getpid());
  return nanos ^ ((pid << 16) | (pid >> 16));
}

// Copies the whole content of `from` into the open `to` from offset 0 and cuts `to` to it.
IoResult<void> copy_content(int from, int to) {
  uint8_t block[1 << 16];
  uint64_t offset = 0;
  for (;;) {
    auto n = pread_full(from, std::span<uint8_t>(block, sizeof block), offset);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (auto w = pwrite_all(to, std::span<const uint8_t>(block, *n), offset); !w) return w;
    offset += *n;
  }
  while (::ftruncate(to, static_cast<off_t>(offset)) != 0) {
    if (errno != EINTR) return last_os_fail();
  }
  return {};
}

// A flushed full copy of `target` at `backup` (created exclusively) with its permission bits
// and modification time, so that putting it back gives the file its old fingerprint.
IoResult<void> make_backup(const fs::path& target, const fs::path& backup) {
  auto src = open_user_file(target);
  if (!src) return std::unexpected(src.error());
  const struct stat& st = src->status;
  auto dst = open_fd(backup, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!dst) return std::unexpected(dst.error());
  if (auto c = copy_content(src->fd.get(), dst->get()); !c) return c;
  if (::fchmod(dst->get(), st.st_mode & 07777) != 0) return last_os_fail();
  const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  (void)::futimens(dst->get(), times);
  if (auto s = fsync_fd(dst->get()); !s) return s;
  return close_fd(*dst);
}

// Rewrites the open file with `data` from offset 0, cuts it to that length and flushes it.
IoResult<void> rewrite_in_place(const fs::path& target, std::span<const uint8_t> data) {
  auto file = open_user_file(target, UserOpen{Expect::File, true, O_WRONLY});
  if (!file) return std::unexpected(file.error());
  const int fd = file->fd.get();
  if (auto w = pwrite_all(fd, data, 0); !w) return w;
  while (::ftruncate(fd, static_cast<off_t>(data.size())) != 0) {
    if (errno != EINTR) return last_os_fail();
  }
  if (auto s = fsync_fd(fd); !s) return s;
  return close_fd(file->fd);
}

// Copies `from` over the existing `to`, keeping its identity; with `times` also gives it
// `from`'s modification time.
IoResult<void> restore_from(const fs::path& to, const fs::path& from, bool times) {
  auto src = open_user_file(from);
  if (!src) return std::unexpected(src.error());
  auto dst = open_user_file(to, UserOpen{Expect::File, true, O_WRONLY});
  if (!dst) return std::unexpected(dst.error());
  if (auto c = copy_content(src->fd.get(), dst->fd.get()); !c) return c;
  if (times) {
    const struct timespec t[2] = {{0, UTIME_OMIT}, src->status.st_mtim};
    (void)::futimens(dst->fd.get(), t);
  }
  if (auto s = fsync_fd(dst->fd.get()); !s) return s;
  return close_fd(dst->fd);
}

// The marker of a rewrite in place: the artefact's name, flushed with its folder before the
// target is touched.
IoResult<void> write_marker(const fs::path& marker, const std::string& artefact_name) {
  auto fd = open_fd(marker, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!fd) return std::unexpected(fd.error());
  if (auto w = write_all(fd->get(), as_bytes(artefact_name)); !w) return w;
  if (auto s = fsync_fd(fd->get()); !s) return s;
  if (auto c = close_fd(*fd); !c) return c;
  (void)fsync_path(folder_of(marker));
  return {};
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The marker's content as text trimmed of white space; empty when it cannot be read or is
// not UTF-8.
std::string marker_text(const fs::path& marker) {
  // No artefact name is that long.
  auto data = read_file_bytes(marker, 65536);
  if (!data || data->size() > 65536) return {};
  std::span<const uint8_t> span(*data);
  if (!check_utf8(span).valid()) return {};
  std::vector<std::pair<size_t, char32_t>> chars;
  for (size_t i = 0; i < span.size();) {
    const Utf8Step step = decode_utf8(span.subspan(i));
    chars.push_back({i, step.code_point});
    i += step.length;
  }
  size_t a = 0, b = chars.size();
  while (a < b && is_unicode_space(chars[a].second)) ++a;
  while (b > a && is_unicode_space(chars[b - 1].second)) --b;
  if (a == b) return {};
  const size_t from = chars[a].first;
  const size_t to = b < chars.size() ? chars[b].first : span.size();
  return std::string(reinterpret_cast<const char*>(span.data()) + from, to - from);
}

bool regular_file_at(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct HeldTargets {
  std::mutex mutex;
  std::condition_variable released;
  std::set<std::string> held;
};

HeldTargets& held_targets() {
  static HeldTargets targets;
  return targets;
}

// One spelling per file: the folder resolved (links and ".." alike), then the name.
std::string lock_key(const fs::path& target) {
  auto absolute = make_absolute(target.native());
  fs::path p = absolute ? *absolute : target;
  if (char* real = ::realpath(folder_of(p).c_str(), nullptr)) {
    p = fs::path(real) / p.filename();
    std::free(real);
  }
  return p.native();
}

// Renames without replacing anything that appeared at `to`; EEXIST when something did.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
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
      return std::unexpected(save_error_of(fd.error()));
    }
    if (auto w = write_all(fd->get(), data); !w) return std::unexpected(save_error_of(w.error()));
    if (auto s = fsync_fd(fd->get()); !s) return std::unexpected(save_error_of(s.error()));
    if (auto c = close_fd(*fd); !c) return std::unexpected(save_error_of(c.error()));
  }
  if (expected) {
    if (auto c = check_unchanged_on_disk(path, *expected); !c) return c;
    if (auto i = install_temp_over_original(path, *tmp); !i) return i;
  } else {
    if (exists_no_follow(path)) return std::unexpected(SaveError::exists());
    if (::chmod(tmp->c_str(), 0666 & ~current_umask()) != 0)
      return std::unexpected(save_error_of(IoError::last_os_error()));
    (void)fsync_path(*tmp);
    int e = rename_no_replace(*tmp, path);
    if (e == EEXIST) return std::unexpected(SaveError::exists());
    if (e != 0) return std::unexpected(save_error_of(IoError::from_errno(e)));
    (void)fsync_path(folder_of(path));
  }
  guard.release();
  return {};
}

std::expected<void, SaveError> write_in_place(const fs::path& path, std::span<const uint8_t> data) {
  auto bak = sibling_artefact_path(path, kArtefactBak);
  if (!bak) return std::unexpected(bak.error());
  // A backup that fails half way stays until the next stale cleanup; the target is untouched.
  if (auto b = make_backup(path, *bak); !b) return std::unexpected(save_error_of(b.error()));
  // From here on a crash leaves the marker, and the next save or open puts the backup back
  // before any cleanup could remove the only whole copy.
  auto marker = sibling_artefact_path(path, kArtefactInplace);
  if (!marker) return std::unexpected(marker.error());
  if (auto m = write_marker(*marker, bak->filename().native()); !m) {
    ::unlink(marker->c_str());
    ::unlink(bak->c_str());
    return std::unexpected(save_error_of(m.error()));
  }
  const auto done_with_marker = [&] {
    ::unlink(marker->c_str());
    (void)fsync_path(folder_of(path));
    ::unlink(bak->c_str());
  };
  if (auto w = rewrite_in_place(path, data); !w) {
    // Restored with its old time too: the interface's fingerprint matches again. When even
    // that fails, marker and backup stay for the next save or open to finish.
    if (restore_from(path, *bak, true)) done_with_marker();
    return std::unexpected(save_error_of(w.error()));
  }
  done_with_marker();
  return {};
}

}  // namespace

std::expected<fs::path, SaveError> sibling_artefact_path(const fs::path& path, std::string_view suffix) {
  auto name = file_name(path.native());
  if (!name) return std::unexpected(SaveError::io("the path has no file name"));
  fs::path parent = path.parent_path();
  std::string leaf = artefact_prefix(*name, suffix) + fmt::format("{:08x}", artefact_tag());
  return parent.empty() ? fs::path(leaf) : parent / leaf;
}

std::vector<fs::path> list_sibling_artefacts(const fs::path& path, std::string_view suffix) {
  std::vector<fs::path> out;
  auto name = file_name(path.native());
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
  if (!exists_no_follow(path)) return;
  std::vector<fs::path> candidates = list_sibling_artefacts(path, kArtefactTmp);
  // A marker means a rewrite did not finish: its backup or copy may be all that is left.
  if (list_sibling_artefacts(path, kArtefactInplace).empty()) {
    auto baks = list_sibling_artefacts(path, kArtefactBak);
    auto copies = list_sibling_artefacts(path, kArtefactCopy);
    candidates.insert(candidates.end(), baks.begin(), baks.end());
    candidates.insert(candidates.end(), copies.begin(), copies.end());
  }
  for (const auto& c : candidates) {
    if (in_use_artefacts().contains(c)) continue;
    ::unlink(c.c_str());
  }
}

IoResult<bool> repair_interrupted_rewrite(const fs::path& path) {
  bool restored = false;
  const auto name = file_name(path.native());
  const std::string copy_prefix = name ? artefact_prefix(*name, kArtefactCopy) : std::string();
  const std::string bak_prefix = name ? artefact_prefix(*name, kArtefactBak) : std::string();
  for (const auto& marker : list_sibling_artefacts(path, kArtefactInplace)) {
    const std::string text = marker_text(marker);
    const bool is_copy = name && text.starts_with(copy_prefix);
    const bool is_bak = name && text.starts_with(bak_prefix);
    if ((is_copy || is_bak) && text.find_first_of("/\\") == std::string::npos) {
      const fs::path parent = path.parent_path();
      const fs::path artefact = parent.empty() ? fs::path(text) : parent / text;
      // A save of this process is rewriting the file right now; it removes the marker.
      if (in_use_artefacts().contains(artefact)) continue;
      if (regular_file_at(artefact)) {
        if (auto r = restore_from(path, artefact, is_bak); !r) return std::unexpected(r.error());
        ::unlink(artefact.c_str());
        restored = true;
      }
    }
    ::unlink(marker.c_str());
  }
  if (restored) (void)fsync_path(folder_of(path));
  return restored;
}

// A save replaces a regular file or makes a new one; a device, pipe or socket it would put a
// regular file in place of (as root, /dev/zero itself) is refused by its kind.
static IoResult<void> check_replaceable(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return os_fail(EISDIR);
  return io_fail(IoErrorKind::NotRegular, std::string(file_kind_text(st.st_mode)));
}

IoResult<fs::path> resolve_save_target(const fs::path& given) {
  if (auto c = check_path_text(given); !c) return std::unexpected(c.error());
  struct stat lst {};
  if (::lstat(given.c_str(), &lst) != 0) return given;
  if (!S_ISLNK(lst.st_mode)) {
    if (auto c = check_replaceable(lst); !c) return std::unexpected(c.error());
    return given;
  }
  char* real = ::realpath(given.c_str(), nullptr);
  if (!real) return last_os_fail();
  fs::path out(real);
  std::free(real);
  struct stat st {};
  if (::stat(out.c_str(), &st) == 0) {
    if (auto c = check_replaceable(st); !c) return std::unexpected(c.error());
  }
  return out;
}

SaveTargetLock::SaveTargetLock(const fs::path& target) : key_(lock_key(target)) {
  auto& t = held_targets();
  std::unique_lock lock(t.mutex);
  t.released.wait(lock, [&] { return !t.held.contains(key_); });
  t.held.insert(key_);
}

SaveTargetLock::~SaveTargetLock() {
  auto& t = held_targets();
  {
    std::lock_guard lock(t.mutex);
    t.held.erase(key_);
  }
  t.released.notify_all();
}

std::expected<void, SaveError> install_temp_over_original(const fs::path& path, const fs::path& temporary) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (auto c = check_replaceable(st); !c) return std::unexpected(save_error_of(c.error()));
    // Owner first: a change of owner can clear set-id bits that the mode then puts back.
    (void)::chown(temporary.c_str(), st.st_uid, st.st_gid);
    if (::chmod(temporary.c_str(), st.st_mode & 07777) != 0) return std::unexpected(save_error_of(IoError::last_os_error()));
    (void)fsync_path(temporary);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) return std::unexpected(save_error_of(IoError::last_os_error()));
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
  auto resolved = resolve_save_target(given);
  if (!resolved) return std::unexpected(save_error_of(resolved.error()));
  const fs::path& path = *resolved;
  SaveTargetLock hold(path);

  // A caller may have looked at the file before the repair (the half rewritten one) or
  // before the crash (what the repair gives back): both know what they overwrite.
  std::optional<Fingerprint> before_repair;
  if (expected && !list_sibling_artefacts(path, kArtefactInplace).empty()) {
    if (auto fp = file_fingerprint(path)) before_repair = *fp;
  }
  auto repaired = repair_interrupted_rewrite(path);
  if (!repaired) return std::unexpected(save_error_of(repaired.error()));
  remove_stale_artefacts(path);

  std::optional<Fingerprint> checked = expected;
  if (expected) {
    if (auto c = check_unchanged_on_disk(path, *expected); !c) {
      if (!*repaired || before_repair != expected) return std::unexpected(c.error());
      // The repaired file is what the later check before the rename must find.
      auto now = file_fingerprint(path);
      if (!now) return std::unexpected(save_error_of(now.error()));
      checked = *now;
    }
  } else if (exists_no_follow(path)) {
    return std::unexpected(SaveError::exists());
  }

  bool in_place = false;
  if (expected) {
    if (mode == DurableWriteMode::InPlace) {
      in_place = true;
    } else if (mode == DurableWriteMode::Auto) {
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0) in_place = st.st_nlink > 1 || st.st_uid != ::geteuid();
    }
  }

  auto written = in_place ? write_in_place(path, data) : write_through_temporary(path, data, checked);
  if (!written) return std::unexpected(written.error());

  auto fp = file_fingerprint(path);
  if (!fp) return std::unexpected(save_error_of(fp.error()));
  return *fp;
}

}  // namespace base
