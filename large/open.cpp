#include "large/open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "core/durable_write.h"
#include "core/fingerprint.h"
#include "core/path_util.h"
#include "large/index_cache.h"
#include "large/save.h"
#include "large/session_start.h"
#include "large/storage.h"
#include "large/utf8_check.h"

namespace fs = std::filesystem;

namespace large {
namespace {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The marker's content as text trimmed of white space; empty when it cannot be read or is
// not UTF-8.
std::string marker_text(const fs::path& marker) {
  UniqueFd fd(::open(marker.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  std::string bytes;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    if (bytes.size() > 65536) return {};  // no copy name is that long
  }
  auto span = std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!check_utf8(span).valid()) return {};
  // Decode to find the character boundaries, then cut white space off both ends.
  std::vector<std::pair<size_t, char32_t>> chars;
  for (size_t i = 0; i < span.size();) {
    Utf8Step s = decode_utf8_step(span.subspan(i));
    chars.push_back({i, s.code_point});
    i += s.length;
  }
  size_t a = 0, b = chars.size();
  while (a < b && is_unicode_space(chars[a].second)) ++a;
  while (b > a && is_unicode_space(chars[b - 1].second)) --b;
  if (a == b) return {};
  const size_t from = chars[a].first;
  const size_t to = b < chars.size() ? chars[b].first : bytes.size();
  return bytes.substr(from, to - from);
}

bool regular_file_at(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The newest backup: on equal times the later one listed; one whose time cannot be read
// only while none listed so far had a readable time.
std::optional<fs::path> newest_backup(const std::vector<fs::path>& baks) {
  std::optional<fs::path> best;
  std::optional<struct timespec> best_time;
  for (const auto& b : baks) {
    struct stat st {};
    if (::stat(b.c_str(), &st) != 0) {
      if (!best_time) best = b;
      continue;
    }
    const struct timespec t = st.st_mtim;
    if (!best_time || t.tv_sec > best_time->tv_sec ||
        (t.tv_sec == best_time->tv_sec && t.tv_nsec >= best_time->tv_nsec)) {
      best = b;
      best_time = t;
    }
  }
  return best;
}

IoError io_of_errno(int e) { return IoError::from_errno(e); }

}  // namespace

void IndexCacheDir::set_index_cache_dir(fs::path folder) {
  std::lock_guard lock(mutex_);
  if (!folder_) folder_ = std::move(folder);
}

std::optional<fs::path> IndexCacheDir::get() const {
  std::lock_guard lock(mutex_);
  return folder_;
}

namespace {

// The file a save rewrites: a symbolic link is resolved as the save resolves it, so the
// artefacts beside the file it names are found. The path itself when it cannot be resolved.
fs::path saved_file_of(const fs::path& path) {
  struct stat lst {};
  if (::lstat(path.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  fs::path out(real);
  std::free(real);
  return out;
}

}  // namespace

IoResult<bool> repair_interrupted_save(const fs::path& given) {
  bool restored = false;
  const fs::path path = saved_file_of(given);
  const auto name = core::normal_file_name(path);
  const std::string copy_prefix = name ? fmt::format(".{}.kiv-code-copy-", *name) : std::string();
  for (const auto& marker : core::list_sibling_artefacts(path, core::kArtefactInplace)) {
    const std::string text = marker_text(marker);
    if (name && text.starts_with(copy_prefix) && text.find_first_of("/\\") == std::string::npos) {
      const fs::path parent = path.parent_path();
      const fs::path copy = parent.empty() ? fs::path(text) : parent / text;
      // A save of this process is rewriting the file right now; it removes the marker.
      if (core::in_use_artefacts().contains(copy)) continue;
      if (regular_file_at(copy)) {
        if (auto r = copy_file_contents_in_place(copy, path); !r) return std::unexpected(r.error());
        ::unlink(copy.c_str());
        restored = true;
      }
    }
    ::unlink(marker.c_str());
  }
  if (restored) return true;

  struct stat lst {};
  if (::lstat(path.c_str(), &lst) == 0) return false;
  auto baks = core::list_sibling_artefacts(path, core::kArtefactBak);
  if (auto best = newest_backup(baks)) {
    if (::rename(best->c_str(), path.c_str()) != 0) return last_os_fail();
    (void)core::fsync_path(path.parent_path().empty() ? fs::path(".") : path.parent_path());
  }
  return false;
}

IoResult<std::shared_ptr<LargeSession>> open_large_document(const std::string& path,
                                                            std::optional<std::string> encoding,
                                                            std::optional<LineIndex> handed_over,
                                                            const OpenEnvironment& env) {
  if (auto r = repair_interrupted_save(path); !r) return std::unexpected(r.error());
  auto source = FileByteSource::open(path);
  if (!source) return std::unexpected(source.error());
  auto fp = core::file_fingerprint(path);
  if (!fp) return std::unexpected(io_of_errno(fp.error()));
  const IndexFingerprint index_fp = index_fingerprint_of(*fp);

  std::optional<LineIndex> index;
  if (handed_over && handed_over->complete && handed_over->total == (*source)->len()) {
    write_index_cache(env.index_cache_dir, path, index_fp, *handed_over);
    index = std::move(handed_over);
  } else if (fp->size >= kIndexCacheMinSize && env.index_cache_dir) {
    index = read_index_cache(env.index_cache_dir, path, index_fp, kOpenIndexConfig);
  }

  SessionStart start;
  start.path = path;
  start.fingerprint = *fp;
  start.index_cache_dir = env.index_cache_dir;
  start.requested_encoding = std::move(encoding);
  start.session_root = env.session_root;
  start.added_budget = env.added_budget;
  return start_large_session(*source, kOpenIndexConfig, std::move(start), std::move(index));
}

}  // namespace large
