/*
 * Collects a project's files into a ProjectSnapshot, a map from path to optional text, and answers
 * path queries on it. collect_local_snapshot looks up literals, then walks each glob by path.
 * collect_local_listing takes a request prepared by listing_request, walks by descriptor, sorts
 * what it found and reads the chosen files in several threads. Both open the root once as a
 * RootFolder, which checks where the requested paths lead. A path with no text is present but was
 * not read. Queries narrow the map by literal prefix before testing the compiled glob.
 */
#include "core/analysis/snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include "base/unique_fd.h"
#include "base/utf8.h"

namespace core::analysis {

namespace {

// Tests the bare name, at whatever depth it turns up. The walks ask this for the folders they
// meet, not for the one they start from, so a pattern that names a skipped folder literally still
// lists it.
bool skipped_folder(std::string_view name) {
  return std::find(std::begin(kSkippedFolders), std::end(kSkippedFolders), name) != std::end(kSkippedFolders);
}

std::string join(const std::string& root, std::string_view rel) {
  // Both forms mean the root itself. Below, a root of "/" gets no second slash.
  if (rel.empty() || rel == ".") return root;
  std::string out = root;
  if (out.empty() || out.back() != '/') out += '/';
  out += rel;
  return out;
}

// At most `limit` bytes of an open file, as lossy UTF-8 (a file that grew since it was sized
// is cut there); none when it cannot be read.
std::optional<std::string> read_text_fd(int fd, uint64_t limit) {
  std::string bytes;
  char buf[65536];
  while (bytes.size() < limit) {
    // Never asks for more than is left: with a limit of 70000, a full first read takes 65536 bytes
    // and the next asks for 4464. A short read just goes round again.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, limit - bytes.size()));
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      // A signal broke in before any byte was read, so the read is repeated.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  // The limit holds for the bytes read; the lossy copy can be longer, as a replacement character
  // takes three bytes.
  if (base::is_valid_utf8(bytes)) return bytes;
  return base::utf8_lossy(bytes);
}

// A regular file's text, read without waiting (a file swapped for a FIFO gives none).
std::optional<std::string> read_text(const std::string& path, uint64_t limit) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  // The kind is taken from the descriptor, not the path, so the file tested is the file read.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return read_text_fd(fd.get(), limit);
}

// Without openat2: component by component, refusing every link and "..".
base::UniqueFd open_beneath_strict(int dirfd, std::string_view rel, int flags) {
  // Works on a duplicate, since `cur` closes each folder as it moves on and the caller's
  // descriptor must stay open.
  base::UniqueFd cur(::fcntl(dirfd, F_DUPFD_CLOEXEC, 0));
  size_t start = 0;
  for (;;) {
    const size_t slash = rel.find('/', start);
    const std::string part(rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (part == "..") return {};
    const bool last = slash == std::string_view::npos;
    if (!part.empty() && part != ".") {
      // Folders on the way are opened only to step through them; the caller's flags apply to the
      // last component alone.
      const int f = last ? flags | O_NOFOLLOW | O_CLOEXEC : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      base::UniqueFd next(::openat(cur.get(), part.c_str(), f));
      if (!next) return {};
      cur = std::move(next);
    } else if (last) {
      // A path that ends in "/" or "." names the folder reached so far, which is opened again with
      // the caller's flags.
      return base::UniqueFd(::openat(cur.get(), ".", flags | O_CLOEXEC));
    }
    if (last) return cur;
    start = slash + 1;
  }
}

// Opens `rel` below the folder `dirfd`, refusing every way out of it: "..", an absolute path,
// a link that leads out. Links that stay inside are followed.
base::UniqueFd open_beneath(int dirfd, std::string_view rel, int flags) {
  const std::string path(rel.empty() ? std::string_view(".") : rel);
  // Zeroed because the kernel rejects a call whose unused fields are set.
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how);
    if (fd >= 0) return base::UniqueFd(static_cast<int>(fd));
    // EAGAIN means a rename or mount change ran alongside the lookup and the kernel could not be
    // sure of the result; trying again is the normal answer.
    if (errno == EINTR || errno == EAGAIN) continue;
    // A kernel without the call gets the stricter walk, which refuses links that stay inside too.
    if (errno == ENOSYS) return open_beneath_strict(dirfd, path, flags);
    return {};
  }
}

// Where an open descriptor leads, by the kernel's own account; empty when it cannot tell.
std::string fd_path(int fd) {
  char buf[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  // readlink cuts a long target without saying so, so a full buffer counts as unknown.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
  return std::string(buf, static_cast<size_t>(n));
}

// The project root, opened once. What is opened below it must end inside it, whatever links
// the way takes: a link to elsewhere inside is followed, one that leads out is refused.
class RootFolder {
 public:
  explicit RootFolder(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    // `real_` stays empty when /proc gives no answer, and that switches locate and open to
    // open_beneath.
    if (fd_) real_ = fd_path(fd_.get());
  }
  explicit operator bool() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

  // Where `rel` leads, following links: opened (O_PATH) with its path from the root when that
  // is inside; `outside` when it is there but leads out; neither when it is not there.
  struct Place {
    base::UniqueFd fd;
    std::string path;  // from the root, after every link
    bool outside = false;
  };
  Place locate(std::string_view rel) const {
    Place p;
    if (real_.empty()) {
      // In this mode a path that leads out looks the same as one that is not there: `outside`
      // stays false, and `path` is the request itself, not a resolved one.
      p.fd = open(rel, O_PATH);
      if (p.fd) p.path = std::string(rel);
      return p;
    }
    const std::string path(rel.empty() ? std::string_view(".") : rel);
    // The kernel follows the links while O_PATH opens nothing for reading; where the way ended is
    // then asked of the descriptor.
    base::UniqueFd where(::openat(fd_.get(), path.c_str(), O_PATH | O_CLOEXEC));
    if (!where) return p;
    const std::string real = fd_path(where.get());
    if (!inside(real)) {
      p.outside = true;
      return p;
    }
    // With root "/srv/p", the real path "/srv/p/a/b" is cut from offset 7 and gives "a/b". The
    // root "/" already ends in its slash, so only one character goes.
    p.path = real == real_ ? std::string(".") : real.substr(real_ == "/" ? 1 : real_.size() + 1);
    p.fd = std::move(where);
    return p;
  }

  // `rel` opened with `flags`; O_PATH alone opens it without reading. Nothing is opened for
  // reading before its place is known to be inside.
  base::UniqueFd open(std::string_view rel, int flags) const {
    if (real_.empty()) return open_beneath(fd_.get(), rel, flags);  // no /proc: links may not even pass through
    const std::string path(rel.empty() ? std::string_view(".") : rel);
    base::UniqueFd where(::openat(fd_.get(), path.c_str(), O_PATH | O_CLOEXEC));
    if (!where || !inside(fd_path(where.get()))) return {};
    if (flags == O_PATH) return where;
    // Reopens the checked descriptor rather than the path, so a link changed in the meantime
    // cannot lead to another file.
    return base::UniqueFd(::open(("/proc/self/fd/" + std::to_string(where.get())).c_str(), flags | O_CLOEXEC));
  }

 private:
  bool inside(const std::string& real) const {
    if (real.empty()) return false;
    if (real_ == "/" || real == real_) return true;
    // The slash test keeps siblings out: "/srv/pq" starts with "/srv/p" but is not below it.
    return real.size() > real_.size() && real.starts_with(real_) && real[real_.size()] == '/';
  }

  base::UniqueFd fd_;
  std::string real_;
};

struct Entry {
  std::string raw;   // the name's bytes
  std::string name;  // lossy UTF-8
  bool folder = false;
  bool regular = false;
  uint64_t size = 0;
};

// Lists `folder` entry by entry, in the order the system gives; `each` answers false to stop.
template <typename F>
void list_folder(const std::string& folder, F&& each) {
  DIR* d = ::opendir(folder.c_str());
  // A folder that cannot be opened counts as empty.
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    // The view points into the directory stream's own buffer, which the next readdir may
    // overwrite, so `each` must copy a name it wants to keep.
    std::string_view raw = e->d_name;
    if (raw == "." || raw == "..") continue;
    if (!each(raw, e->d_type)) break;
  }
  ::closedir(d);
}

// The kind from the listing where it tells, else from the entry itself (links not followed).
std::optional<bool> is_folder(int dirfd_unused, const std::string& path, unsigned char type) {
  (void)dirfd_unused;
  if (type == DT_DIR) return true;
  // A symbolic link is answered as no folder here, so the walk does not enter it.
  if (type != DT_UNKNOWN) return false;
  struct stat st {};
  // None when the entry vanished after it was listed; the walk then passes over it.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return S_ISDIR(st.st_mode);
}

// Each literal looked up through links: a regular file within the limit is read; other
// kinds and larger files are present without text; a path that is not there is left out.
// Links inside the root are followed; a literal outside it ("..", absolute, a link that leads
// out) is not there.
void add_literals(const RootFolder& root, const std::vector<std::string>& literals, ProjectSnapshot& snap) {
  for (const auto& lit : literals) {
    if (pattern_leaves_root(lit)) continue;
    // The first open tells kind and size without touching the contents, so a device or FIFO is not
    // opened for reading on account of its name.
    base::UniqueFd fd = root.open(lit, O_PATH);
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) continue;
    std::optional<std::string> text;
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kLiteralReadLimit) {
      base::UniqueFd file = root.open(lit, O_RDONLY | O_NONBLOCK | O_NOCTTY);
      struct stat now {};
      // The path may lead to another file by the second open, so the kind is checked again and the
      // read is capped at the limit whatever the earlier size was.
      if (file && ::fstat(file.get(), &now) == 0 && S_ISREG(now.st_mode)) text = read_text_fd(file.get(), kLiteralReadLimit);
    }
    // Stored under the path as it was asked for, not under the place a link leads to.
    snap.files.insert_or_assign(lit, std::move(text));
  }
}

// One walk's shared state, handed down through the recursion. collect_local_snapshot makes a new
// one for each glob, so both limits apply per pattern.
struct WalkState {
  const GlobSet* matcher = nullptr;
  std::vector<std::pair<std::string, uint64_t>> matches;
  size_t visited = 0;
  bool truncated = false;
};

// `depth` counts the folder levels still allowed: 1 lists this folder and enters none below it.
void walk_glob_matches(WalkState& st, const std::string& folder, const std::string& prefix, size_t depth) {
  if (depth == 0 || st.truncated) return;
  list_folder(folder, [&](std::string_view raw, unsigned char type) {
    ++st.visited;
    // Every entry counts as visited, folders and files that do not match included. After the stop,
    // an outer level meets the same test at its next entry and stops too.
    if (st.visited > kGlobVisitLimit || st.matches.size() >= kGlobMatchLimit) {
      st.truncated = true;
      return false;
    }
    // The lossy name is used for matching and as the key, while `path` keeps the raw bytes, which
    // the system needs to find the entry.
    std::string rel = prefix + base::utf8_lossy(raw);
    std::string path = folder + "/" + std::string(raw);
    auto folder_kind = is_folder(0, path, type);
    if (!folder_kind) return true;
    if (!*folder_kind) {
      if (st.matcher->matches(rel)) {
        struct stat s {};
        // lstat reports a link as a link, so linked files are not among the matches.
        if (::lstat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode)) st.matches.emplace_back(rel, static_cast<uint64_t>(s.st_size));
      }
      return true;
    }
    if (skipped_folder(raw)) return true;
    walk_glob_matches(st, path, rel + "/", depth - 1);
    return true;
  });
}

}  // namespace

// Any one of these characters makes the pattern a glob, even behind a backslash.
bool is_glob_pattern(std::string_view pattern) { return pattern.find_first_of("*?[{") != std::string_view::npos; }

// `read` matters for globs only: read_globs receives a copy of those also put in `globs`, and a
// literal goes to `literals` either way.
void sort_pattern_literal_or_glob(std::string_view pattern, bool read, std::vector<std::string>& literals,
                                  std::vector<std::string>& globs, std::vector<std::string>& read_globs) {
  if (!is_glob_pattern(pattern)) {
    literals.emplace_back(pattern);
    return;
  }
  globs.emplace_back(pattern);
  if (read) read_globs.emplace_back(pattern);
}

// The first pattern that does not compile ends the work, and its error is returned for the whole
// set.
std::expected<GlobSet, std::string> compile_glob_patterns(const std::vector<std::string>& patterns) {
  GlobSetBuilder b(GlobOptions{.literal_separator = true, .snapshot = true});
  for (const auto& p : patterns)
    if (auto r = b.add(p); !r) return std::unexpected(r.error());
  return b.build();
}

GlobWalkRoot glob_walk_root(std::string_view pattern) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = pattern.find('/', start);
    parts.push_back(pattern.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  size_t k = parts.size();
  for (size_t i = 0; i < parts.size(); ++i)
    if (is_glob_pattern(parts[i])) {
      k = i;
      break;
    }
  // The last component never joins the base, since it names the entry to find: "a/b.txt" gives
  // base "a" and depth 1.
  size_t n = std::min(k, parts.size() - 1);
  GlobWalkRoot w;
  w.base.clear();
  for (size_t i = 0; i < n; ++i) {
    if (i) w.base += '/';
    w.base += parts[i];
  }
  if (w.base.empty()) w.base = ".";
  size_t depth = 0;
  bool double_star = false;
  for (size_t i = n; i < parts.size(); ++i) {
    if (parts[i] == "**")
      double_star = true;
    else
      ++depth;
  }
  // Added once, however many "**" the pattern holds.
  if (double_star) depth += kDoubleStarDepth;
  w.depth = depth == 0 ? 1 : depth;
  return w;
}

// Literals go first, so that a glob does not read again a file whose text is already there. A root
// that cannot be opened gives an empty snapshot, and a glob that does not compile is passed over.
ProjectSnapshot collect_local_snapshot(const std::string& root, const SnapshotRequest& request) {
  ProjectSnapshot snap;
  const RootFolder top(root);
  if (!top) return snap;
  add_literals(top, request.literals, snap);
  for (const auto& g : request.globs) {
    if (pattern_leaves_root(g.pattern)) continue;
    auto matcher = compile_glob_patterns({g.pattern});
    if (!matcher) continue;
    GlobWalkRoot w = glob_walk_root(g.pattern);
    // A base reached through a link that leads out is not walked.
    if (w.base != "." && !top.open(w.base, O_RDONLY | O_DIRECTORY)) continue;
    WalkState st;
    st.matcher = &*matcher;
    if (w.base == ".")
      walk_glob_matches(st, root, "", w.depth);
    else
      walk_glob_matches(st, join(root, w.base), w.base + "/", w.depth);
    if (st.truncated) snap.truncated = true;
    for (auto& [rel, size] : st.matches) {
      auto it = snap.files.find(rel);
      // A path held without text goes on, so a later glob that asks for reading can still fill it
      // in.
      if (it != snap.files.end() && it->second) continue;
      std::optional<std::string> text;
      // A larger file, or one whose glob does not ask for reading, is still recorded, without
      // text.
      if (size <= kGlobReadLimit && g.read) text = read_text(join(root, rel), kGlobReadLimit);
      snap.files.insert_or_assign(rel, std::move(text));
    }
  }
  return snap;
}

namespace {

// One regular file found. The two names differ only where a name is not valid UTF-8; then only
// `raw` finds the file again.
struct Listed {
  std::string path;  // the key: lossy UTF-8
  std::string raw;   // the bytes to open it by
  uint64_t size = 0;
};

// The full walk over an open folder: regular files by their own type (links never followed),
// folders outside the skipped names entered by their descriptor, up to the file limit.
void walk_listing(base::UniqueFd dir, const std::string& prefix, const std::string& raw_prefix, size_t depth,
                  std::vector<Listed>& list, bool& truncated, const std::atomic<bool>* cancelled) {
  // An invalid `dir` is a folder that could not be opened; it adds nothing and the walk goes on.
  if (depth == 0 || !dir) return;
  DIR* d = ::fdopendir(dir.get());
  if (!d) return;
  // fdopendir takes the descriptor over only when it succeeds, so it is released here and not
  // earlier; closedir then closes it. On failure UniqueFd still owns it.
  const int fd = dir.release();
  while (dirent* e = ::readdir(d)) {
    const std::string_view raw = e->d_name;
    if (raw == "." || raw == "..") continue;
    if (cancelled && cancelled->load(std::memory_order_relaxed)) break;
    // The list is shared by all levels and all walks of one request, so the limit covers them
    // together.
    if (list.size() >= kWalkFileLimit) {
      truncated = true;
      break;
    }
    const std::string name(raw);
    bool folder = e->d_type == DT_DIR;
    struct stat st {};
    if (e->d_type == DT_UNKNOWN || !folder) {
      // Needed even where the listing already tells the kind, because the size comes from here.
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      folder = S_ISDIR(st.st_mode);
    }
    const std::string rel = prefix + base::utf8_lossy(raw);
    if (!folder) {
      if (S_ISREG(st.st_mode)) list.push_back({rel, raw_prefix + name, static_cast<uint64_t>(st.st_size)});
      continue;
    }
    if (skipped_folder(raw)) continue;
    // O_NOFOLLOW makes this fail if the folder was swapped for a link after it was listed, so the
    // walk cannot be led elsewhere.
    base::UniqueFd sub(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    walk_listing(std::move(sub), rel + "/", raw_prefix + name + "/", depth - 1, list, truncated, cancelled);
    // Leaves through the break at every level, so each directory stream is closed on the way up.
    if (truncated || (cancelled && cancelled->load(std::memory_order_relaxed))) break;
  }
  ::closedir(d);
}

// Empty components are kept: "a//b" gives "a", "", "b", and an empty pattern gives one empty part,
// so the result is never empty.
std::vector<std::string> split_components(std::string_view pattern) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t slash = pattern.find('/', start);
    parts.emplace_back(pattern.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

}  // namespace

void walk_local_project_files(const std::string& folder, std::string_view prefix, size_t depth,
                              std::vector<std::pair<std::string, uint64_t>>& list, bool& truncated) {
  std::vector<Listed> listed;
  // Entries already in `list` count toward the file limit; they are copied in first, and only
  // those found after them are added back.
  for (auto& [path, size] : list) listed.push_back({path, path, size});
  walk_listing(base::UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), std::string(prefix),
               std::string(prefix), depth, listed, truncated, nullptr);
  for (size_t k = list.size(); k < listed.size(); ++k) list.emplace_back(std::move(listed[k].path), listed[k].size);
}

// Judged by the text alone: "a/../b" is refused although it would end inside, while "..a" passes
// because whole components are compared.
bool pattern_leaves_root(std::string_view pattern) {
  if (pattern.starts_with('/')) return true;
  for (const auto& part : split_components(pattern))
    if (part == "..") return true;
  return false;
}

// Turns a request into exact paths, folders to walk and patterns to read. Unlike
// collect_local_snapshot, which passes over a pattern that leaves the root or does not compile, it
// returns an error for the whole request.
std::expected<ListingRequest, std::string> listing_request(const SnapshotRequest& request) {
  ListingRequest out;
  for (const auto& p : request.literals)
    if (pattern_leaves_root(p)) return std::unexpected("pattern outside the project: " + p);
  for (const auto& g : request.globs)
    if (pattern_leaves_root(g.pattern)) return std::unexpected("pattern outside the project: " + g.pattern);
  out.exact = request.literals;
  // collect_local_listing looks these up by binary search, so they must stay sorted.
  std::sort(out.exact.begin(), out.exact.end());
  out.exact.erase(std::unique(out.exact.begin(), out.exact.end()), out.exact.end());
  for (const auto& g : request.globs) {
    if (g.read && std::find(out.read.begin(), out.read.end(), g.pattern) == out.read.end()) out.read.push_back(g.pattern);
    const auto parts = split_components(g.pattern);
    size_t k = parts.size();
    for (size_t i = 0; i < parts.size(); ++i)
      if (is_glob_pattern(parts[i])) {
        k = i;
        break;
      }
    if (k == parts.size()) continue;  // no wildcard component: it names one path
    ListingWalk walk;
    for (size_t i = 0; i < k; ++i) {
      if (i) walk.folder += '/';
      walk.folder += parts[i];
    }
    if (walk.folder.empty()) walk.folder = ".";
    walk.depth = parts.size() - k;
    for (size_t i = k; i < parts.size(); ++i)
      if (parts[i] == "**") walk.depth = kListingDoubleStarDepth;
    // Patterns that start from one folder share a single walk, as deep as the deepest of them
    // needs.
    auto same = std::find_if(out.walks.begin(), out.walks.end(), [&](const ListingWalk& w) { return w.folder == walk.folder; });
    if (same != out.walks.end())
      same->depth = std::max(same->depth, walk.depth);
    else
      out.walks.push_back(std::move(walk));
  }
  std::vector<ListingWalk> kept;
  for (const auto& w : out.walks) {
    const bool inside = std::any_of(out.walks.begin(), out.walks.end(), [&](const ListingWalk& o) {
      // A full-depth walk of "src" already covers "src/lib", so that one is dropped; the added
      // slash keeps "src2/lib". A walk from "." drops no other, and files found twice are removed
      // after the sort.
      return o.depth == kListingDoubleStarDepth && o.folder != "." && w.folder.starts_with(o.folder + "/");
    });
    if (!inside) kept.push_back(w);
  }
  out.walks = std::move(kept);
  // Exact paths are read too, so they join the patterns the reader is built from.
  out.read.insert(out.read.end(), out.exact.begin(), out.exact.end());
  // Compiled here only to report a bad pattern early; collect_local_listing compiles the list
  // again for its own use.
  if (auto compiled = compile_glob_patterns(out.read); !compiled) return std::unexpected(compiled.error());
  return out;
}

// Files enter the snapshot only in the last step, so a run stopped before it returns none, though
// `outside` and `link_targets` may already hold entries.
ProjectSnapshot collect_local_listing(const std::string& root, const ListingRequest& request,
                                      const std::atomic<bool>* cancelled) {
  ProjectSnapshot snap;
  const auto stopped = [&] { return cancelled && cancelled->load(std::memory_order_relaxed); };
  const RootFolder top(root);
  if (!top) return snap;
  std::vector<Listed> list;
  for (const auto& path : request.exact) {
    if (stopped()) return snap;
    auto place = top.locate(path);
    if (place.outside) snap.outside.push_back(path);
    struct stat st {};
    if (!place.fd || ::fstat(place.fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Recorded only when the path leads somewhere else inside the root; is_env_file_in reads it to
    // see through a link.
    if (place.path != path) snap.link_targets.emplace(path, std::move(place.path));
    list.push_back({path, path, static_cast<uint64_t>(st.st_size)});
  }
  for (const auto& walk : request.walks) {
    if (stopped() || snap.truncated) break;
    const bool at_root = walk.folder == ".";
    if (!at_root && top.locate(walk.folder).outside) snap.outside.push_back(walk.folder);
    // walk_listing closes what it is given, so the root goes in as a duplicate. A duplicate shares
    // its read position with the original, so a second walk from "." would start where the first
    // one ended; listing_request merges them into one.
    base::UniqueFd dir = at_root ? base::UniqueFd(::fcntl(top.fd(), F_DUPFD_CLOEXEC, 0))
                                 : top.open(walk.folder, O_RDONLY | O_DIRECTORY);
    const std::string prefix = at_root ? std::string() : walk.folder + "/";
    walk_listing(std::move(dir), prefix, prefix, walk.depth, list, snap.truncated, cancelled);
  }
  // The stable sort leaves exact entries ahead of walked ones with the same path, and unique keeps
  // the first of each.
  std::stable_sort(list.begin(), list.end(), [](const Listed& a, const Listed& b) { return a.path < b.path; });
  list.erase(std::unique(list.begin(), list.end(), [](const Listed& a, const Listed& b) { return a.path == b.path; }),
             list.end());
  auto reader = compile_glob_patterns(request.read);
  // Which files are read is decided in the listing's order (the total's limit), by their
  // listed sizes; the reads themselves then run side by side.
  std::vector<size_t> wanted;
  uint64_t total = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const Listed& entry = list[i];
    if (!reader || !reader->matches(entry.path)) continue;
    const bool exact = std::binary_search(request.exact.begin(), request.exact.end(), entry.path);
    const uint64_t limit = exact ? kLiteralReadLimit : kGlobReadLimit;
    // A file that would pass the total is left unread, but a smaller one after it may still fit:
    // with a total of 10 and sizes 6, 5 and 3, the first and third are read.
    if (entry.size <= limit && total + entry.size <= kListingReadTotal) {
      total += entry.size;
      wanted.push_back(i);
    }
  }
  // One slot per listed file. Each worker writes only the slots of the indexes it drew, so no lock
  // is needed.
  std::vector<std::optional<std::string>> texts(list.size());
  std::atomic<size_t> next{0};
  const auto work = [&] {
    // fetch_add hands out each index once; a worker ends when the indexes run out or the run is
    // cancelled.
    for (size_t k; (k = next.fetch_add(1)) < wanted.size() && !stopped();) {
      const Listed& entry = list[wanted[k]];
      base::UniqueFd fd = top.open(entry.raw, O_RDONLY | O_NONBLOCK | O_NOCTTY);
      struct stat st {};
      // Reading stops at the listed size, so a file that has grown cannot push the reads past the
      // total.
      if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) texts[wanted[k]] = read_text_fd(fd.get(), entry.size);
    }
  };
  {
    const unsigned hw = std::thread::hardware_concurrency();
    // One worker for each started run of 64 files, up to the processor count and at most 8: 200
    // files give 200 / 64 + 1 = 4, and 10 files give 1, which starts no thread.
    const size_t workers = std::min<size_t>(hw == 0 ? 4 : std::min(hw, 8u), wanted.size() / 64 + 1);
    std::vector<std::jthread> threads;
    for (size_t w = 1; w < workers; ++w) threads.emplace_back(work);
    // The calling thread is the first worker. The others are joined when `threads` goes out of
    // scope at the end of this block, so `texts` is complete afterwards.
    work();
  }
  if (stopped()) return snap;
  // The list is sorted and free of duplicates, so each path belongs at the map's end and the hint
  // spares a search.
  for (size_t i = 0; i < list.size(); ++i) snap.files.emplace_hint(snap.files.end(), std::move(list[i].path), std::move(texts[i]));
  return snap;
}

// Returns every path that could match, not only those that do, so callers still test each one. The
// views point at the snapshot's keys and hold only while those stay in place.
std::vector<std::string_view> snapshot_candidates(const ProjectSnapshot& snapshot, const std::vector<std::string>& patterns) {
  std::vector<std::string> prefixes;
  for (const auto& p : patterns) {
    auto prog = compile_snapshot_glob(p);
    // A pattern that does not compile gets the empty prefix, which takes in the whole snapshot.
    prefixes.push_back(prog ? prog->prefix : std::string());
  }
  std::sort(prefixes.begin(), prefixes.end());
  std::vector<std::string_view> out;
  // Sorted, a prefix that extends a kept one adds nothing; the kept ones cover disjoint runs.
  std::vector<std::string> kept;
  for (auto& p : prefixes)
    if (kept.empty() || !p.starts_with(kept.back())) kept.push_back(std::move(p));
  for (const auto& p : kept)
    for (auto it = snapshot.files.lower_bound(p); it != snapshot.files.end() && it->first.starts_with(p); ++it)
      out.push_back(it->first);
  return out;
}

// A literal is a plain lookup with at most one result. A glob that does not compile matches
// nothing.
std::vector<std::string_view> match_snapshot_paths(const ProjectSnapshot& snapshot, std::string_view pattern) {
  std::vector<std::string_view> out;
  if (!is_glob_pattern(pattern)) {
    auto it = snapshot.files.find(pattern);
    if (it != snapshot.files.end()) out.push_back(it->first);
    return out;
  }
  auto set = compile_glob_patterns({std::string(pattern)});
  if (!set) return out;
  for (auto path : snapshot_candidates(snapshot, {std::string(pattern)}))
    if (set->matches(path)) out.push_back(path);
  return out;
}

// Gives the same answer as asking whether match_snapshot_paths found anything, but stops at the
// first hit and builds no list of matches.
bool snapshot_has_match(const ProjectSnapshot& snapshot, std::string_view pattern) {
  if (!is_glob_pattern(pattern)) return snapshot.files.find(pattern) != snapshot.files.end();
  auto set = compile_glob_patterns({std::string(pattern)});
  if (!set) return false;
  for (auto path : snapshot_candidates(snapshot, {std::string(pattern)}))
    if (set->matches(path)) return true;
  return false;
}

}  // namespace core::analysis
