#include "large/session/open.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "base/durable_write.h"
#include "base/fingerprint.h"
#include "base/io.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "large/index/index_cache.h"
#include "large/session/save.h"
#include "large/session/session_start.h"
#include "large/storage/storage.h"

namespace fs = std::filesystem;

namespace large {
namespace {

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
  const fs::path path = saved_file_of(given);
  auto restored = base::repair_interrupted_rewrite(path);
  if (!restored) return std::unexpected(restored.error());
  if (*restored) return true;

  struct stat lst {};
  if (::lstat(path.c_str(), &lst) == 0) return false;
  auto baks = base::list_sibling_artefacts(path, base::kArtefactBak);
  if (auto best = newest_backup(baks)) {
    if (::rename(best->c_str(), path.c_str()) != 0) return last_os_fail();
    (void)base::fsync_path(base::folder_of(path));
  }
  return false;
}

namespace {

// What the open reads one after the other: the encoding detection's head and samples, then
// the fingerprint's samples. Announced together, a cold file's places are read side by side
// instead of one seek at a time.
std::vector<ByteRange> open_reads(uint64_t size) {
  std::vector<ByteRange> out = detection_reads(size);
  const uint64_t span = size > base::kFingerprintBlock ? size - base::kFingerprintBlock : 0;
  for (int i = 0; i < base::kFingerprintSamples; ++i)
    out.push_back({static_cast<uint64_t>(i) * span / 16, base::kFingerprintBlock});
  return out;
}

}  // namespace

IoResult<std::shared_ptr<LargeSession>> open_large_document(const std::string& path,
                                                            std::optional<std::string> encoding,
                                                            std::optional<LineIndex> handed_over,
                                                            const OpenEnvironment& env) {
  if (auto r = repair_interrupted_save(path); !r) return std::unexpected(r.error());
  auto source = FileByteSource::open(path);
  if (!source) return std::unexpected(source.error());
  (*source)->will_read(open_reads((*source)->len()));
  auto fp = (*source)->fingerprint();
  if (!fp) return std::unexpected(fp.error());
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
