#include "core/analysis/snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/utf8.h"

namespace core::analysis {

namespace {

bool skipped_folder(std::string_view name) {
  return std::find(std::begin(kSkippedFolders), std::end(kSkippedFolders), name) != std::end(kSkippedFolders);
}

std::string join(const std::string& root, std::string_view rel) {
  if (rel.empty() || rel == ".") return root;
  std::string out = root;
  if (out.empty() || out.back() != '/') out += '/';
  out += rel;
  return out;
}

// The whole file as lossy UTF-8, none when it cannot be read.
std::optional<std::string> read_text(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (base::is_valid_utf8(bytes)) return bytes;
  return base::utf8_lossy(bytes);
}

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
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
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
  if (type != DT_UNKNOWN) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return S_ISDIR(st.st_mode);
}

// Each literal looked up through links: a regular file within the limit is read; other
// kinds and larger files are present without text; a path that is not there is left out.
void add_literals(const std::string& root, const std::vector<std::string>& literals, ProjectSnapshot& snap) {
  for (const auto& lit : literals) {
    const std::string path = join(root, lit);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    std::optional<std::string> text;
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kLiteralReadLimit) text = read_text(path);
    snap.files.insert_or_assign(lit, std::move(text));
  }
}

struct WalkState {
  const GlobSet* matcher = nullptr;
  std::vector<std::pair<std::string, uint64_t>> matches;
  size_t visited = 0;
  bool truncated = false;
};

void walk_glob_matches(WalkState& st, const std::string& folder, const std::string& prefix, size_t depth) {
  if (depth == 0 || st.truncated) return;
  list_folder(folder, [&](std::string_view raw, unsigned char type) {
    ++st.visited;
    if (st.visited > kGlobVisitLimit || st.matches.size() >= kGlobMatchLimit) {
      st.truncated = true;
      return false;
    }
    std::string rel = prefix + base::utf8_lossy(raw);
    std::string path = folder + "/" + std::string(raw);
    auto folder_kind = is_folder(0, path, type);
    if (!folder_kind) return true;
    if (!*folder_kind) {
      if (st.matcher->matches(rel)) {
        struct stat s {};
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

bool is_glob_pattern(std::string_view pattern) { return pattern.find_first_of("*?[{") != std::string_view::npos; }

void sort_pattern_literal_or_glob(std::string_view pattern, bool read, std::vector<std::string>& literals,
                                  std::vector<std::string>& globs, std::vector<std::string>& read_globs) {
  if (!is_glob_pattern(pattern)) {
    literals.emplace_back(pattern);
    return;
  }
  globs.emplace_back(pattern);
  if (read) read_globs.emplace_back(pattern);
}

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
  if (double_star) depth += kDoubleStarDepth;
  w.depth = depth == 0 ? 1 : depth;
  return w;
}

ProjectSnapshot collect_local_snapshot(const std::string& root, const SnapshotRequest& request) {
  ProjectSnapshot snap;
  add_literals(root, request.literals, snap);
  for (const auto& g : request.globs) {
    auto matcher = compile_glob_patterns({g.pattern});
    if (!matcher) continue;
    GlobWalkRoot w = glob_walk_root(g.pattern);
    WalkState st;
    st.matcher = &*matcher;
    if (w.base == ".")
      walk_glob_matches(st, root, "", w.depth);
    else
      walk_glob_matches(st, join(root, w.base), w.base + "/", w.depth);
    if (st.truncated) snap.truncated = true;
    for (auto& [rel, size] : st.matches) {
      auto it = snap.files.find(rel);
      if (it != snap.files.end() && it->second) continue;
      std::optional<std::string> text;
      if (size <= kGlobReadLimit && g.read) text = read_text(join(root, rel));
      snap.files.insert_or_assign(rel, std::move(text));
    }
  }
  return snap;
}

void walk_local_project_files(const std::string& folder, std::string_view prefix, size_t depth,
                              std::vector<std::pair<std::string, uint64_t>>& list, bool& truncated) {
  if (depth == 0) return;
  list_folder(folder, [&](std::string_view raw, unsigned char type) {
    if (list.size() >= kWalkFileLimit) {
      truncated = true;
      return false;
    }
    std::string rel = std::string(prefix) + base::utf8_lossy(raw);
    std::string path = folder + "/" + std::string(raw);
    auto folder_kind = is_folder(0, path, type);
    if (!folder_kind) return true;
    if (!*folder_kind) {
      struct stat s {};
      if (::lstat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode)) list.emplace_back(std::move(rel), static_cast<uint64_t>(s.st_size));
      return true;
    }
    if (!skipped_folder(raw)) walk_local_project_files(path, rel + "/", depth - 1, list, truncated);
    return true;
  });
}

ProjectSnapshot collect_local_listing(const std::string& root, const SnapshotRequest& request) {
  ProjectSnapshot snap;
  std::vector<std::string> read_globs;
  std::map<std::string, size_t> roots;
  for (const auto& g : request.globs) {
    if (!compile_glob_patterns({g.pattern})) continue;
    if (g.read) read_globs.push_back(g.pattern);
    GlobWalkRoot w = glob_walk_root(g.pattern);
    auto& d = roots[w.base];
    d = std::max(d, w.depth);
  }
  std::vector<std::pair<std::string, uint64_t>> list;
  for (const auto& [base, depth] : roots)
    walk_local_project_files(join(root, base), base == "." ? "" : base + "/", depth, list, snap.truncated);
  auto reader = compile_glob_patterns(read_globs);
  for (auto& [rel, size] : list) {
    if (snap.files.contains(rel)) continue;
    std::optional<std::string> text;
    if (reader && reader->matches(rel) && size <= kGlobReadLimit) text = read_text(join(root, rel));
    snap.files.emplace(std::move(rel), std::move(text));
  }
  add_literals(root, request.literals, snap);
  return snap;
}

std::vector<std::string_view> snapshot_candidates(const ProjectSnapshot& snapshot, const std::vector<std::string>& patterns) {
  std::vector<std::string> prefixes;
  for (const auto& p : patterns) {
    auto prog = compile_snapshot_glob(p);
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

bool snapshot_has_match(const ProjectSnapshot& snapshot, std::string_view pattern) {
  if (!is_glob_pattern(pattern)) return snapshot.files.find(pattern) != snapshot.files.end();
  auto set = compile_glob_patterns({std::string(pattern)});
  if (!set) return false;
  for (auto path : snapshot_candidates(snapshot, {std::string(pattern)}))
    if (set->matches(path)) return true;
  return false;
}

}  // namespace core::analysis
