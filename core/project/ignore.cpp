/*
 * Turns ignore-file text into rules and answers whether a path is ignored. Parsing sends a pattern
 * to one of two glob sets, one tried on the last path component and one on the whole relative
 * path, and remembers its place in the file so that the later line wins across both sets. A chain
 * of nodes then asks the nearest file first and goes outwards while the answer is None. The chain
 * above a walk root is a single node whose prefixes turn paths below the root into paths below the
 * outer folders.
 */
#include "core/project/ignore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/io.h"
#include "core/command_error.h"

namespace core::project {

namespace {

std::string_view last_component(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Trailing blanks go unless the last one is escaped by a backslash.
std::string_view trim_trailing_spaces(std::string_view line) {
  size_t end = line.size();
  while (end > 0 && line[end - 1] == ' ') {
    // Count the backslashes before this blank: an odd count escapes it.
    size_t k = end - 1, slashes = 0;
    while (k > 0 && line[k - 1] == '\\') {
      --k;
      ++slashes;
    }
    if (slashes % 2 == 1) break;
    --end;
  }
  return line.substr(0, end);
}

// A ".gitignore" that is a pipe or a device reads as missing instead of holding the walk.
std::expected<std::string, int> read_whole(const std::filesystem::path& path) {
  auto bytes = base::read_file_bytes(path);
  if (!bytes) return std::unexpected(bytes.error().kind == base::IoErrorKind::Os ? bytes.error().os_error : EINVAL);
  return std::string(bytes->begin(), bytes->end());
}

bool exists_at(const std::filesystem::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

// Collects the lines of one rule set. The two builders number their globs separately, so the index
// vectors in r lead from a glob's number back to its pattern. finish() moves the rules out, so a
// parser serves for one set.
struct IgnoreParser {
  IgnoreRules r;
  GlobSetBuilder basename{GlobOptions{true}}, anchored{GlobOptions{true}};
  void add_line(std::string_view line);
  IgnoreRules finish() {
    r.basename_ = basename.build();
    r.anchored_ = anchored.build();
    return std::move(r);
  }
};

void IgnoreParser::add_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line[0] == '#') return;
  line = trim_trailing_spaces(line);
  if (line.empty()) return;
  IgnoreRules::Pattern p;
  if (line[0] == '!') {
    p.negated = true;
    line.remove_prefix(1);
  }
  // A slash after a backslash stays in the glob. The trailing slash goes before the search for an
  // inner one, so "build/" still matches at any depth while "src/gen/" is anchored.
  if (!line.empty() && line.back() == '/' && !(line.size() >= 2 && line[line.size() - 2] == '\\')) {
    p.dir_only = true;
    line.remove_suffix(1);
  }
  if (line.empty()) return;
  const bool anchored = line.find('/') != std::string_view::npos;
  if (anchored && line[0] == '/') line.remove_prefix(1);
  if (line.empty()) return;
  GlobSetBuilder& builder = anchored ? this->anchored : basename;
  // A glob that does not compile must leave before the index vectors and patterns_ grow, or later
  // glob numbers would lead to the wrong patterns.
  if (!builder.add(line)) return;
  (anchored ? r.anchored_index_ : r.basename_index_).push_back(r.patterns_.size());
  r.has_plain_ = r.has_plain_ || !p.negated;
  r.patterns_.push_back(p);
}

IgnoreRules IgnoreRules::parse(std::string_view text) {
  IgnoreParser parser;
  size_t start = 0;
  // Text that ends in a newline gives one more, empty line here, which add_line skips. Without a
  // final newline, nl becomes text.size() and the last line is still read.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    parser.add_line(text.substr(start, nl - start));
    start = nl + 1;
  }
  return parser.finish();
}

IgnoreRules IgnoreRules::from_lines(const std::vector<std::string>& lines) {
  IgnoreParser parser;
  for (const auto& l : lines) parser.add_line(l);
  return parser.finish();
}

IgnoreMatch IgnoreRules::match(std::string_view relative, bool is_dir) const {
  if (patterns_.empty()) return IgnoreMatch::None;
  // Keeps its storage from call to call, one buffer per thread, so threads can match against the
  // same rules at once.
  thread_local std::vector<size_t> hits;
  hits.clear();
  size_t best = 0;
  bool found = false;
  auto consider = [&](const std::vector<size_t>& index) {
    for (size_t h : hits) {
      const size_t pi = index[h];
      if (patterns_[pi].dir_only && !is_dir) continue;
      // Hits come set by set, not in file order, so the highest pattern index is kept. With
      // "*.log" as 0 and "!keep.log" as 1, "keep.log" hits both, best ends as 1 and the answer is
      // Whitelist.
      if (!found || pi > best) best = pi;
      found = true;
    }
    hits.clear();
  };
  if (!basename_.empty()) {
    basename_.matching(last_component(relative), hits);
    consider(basename_index_);
  }
  if (!anchored_.empty()) {
    anchored_.matching(relative, hits);
    consider(anchored_index_);
  }
  if (!found) return IgnoreMatch::None;
  return patterns_[best].negated ? IgnoreMatch::Whitelist : IgnoreMatch::Ignore;
}

IgnoreMatch IgnoreNode::match(std::string_view relative, std::string_view name, bool is_dir) const {
  std::string scratch;
  for (const IgnoreNode* node = this; node; node = node->parent.get()) {
    for (const IgnoreFile& f : node->files) {
      IgnoreMatch m;
      if (!f.rules.needs_path()) {
        m = f.rules.match(name, is_dir);
      } else {
        // With strip 4, "src/a/b.c" becomes "a/b.c". The length test is needed because substr
        // throws when it starts past the end.
        std::string_view below = f.strip <= relative.size() ? relative.substr(f.strip) : std::string_view();
        if (f.prefix.empty()) {
          m = f.rules.match(below, is_dir);
        } else {
          scratch.assign(f.prefix);
          scratch.append(below);
          m = f.rules.match(scratch, is_dir);
        }
      }
      // Whitelist ends the search too, so an inner "!keep" overrides an outer "keep".
      if (m != IgnoreMatch::None) return m;
    }
  }
  return IgnoreMatch::None;
}

std::expected<IgnoreRules, std::string> read_ignore_file(const std::filesystem::path& path) {
  auto text = read_whole(path);
  if (!text) {
    if (text.error() == ENOENT || text.error() == ENOTDIR) return IgnoreRules{};
    return std::unexpected(path.string() + ": " + os_error_text(text.error()));
  }
  return IgnoreRules::parse(*text);
}

std::optional<std::filesystem::path> info_exclude_path(const std::filesystem::path& folder) {
  const std::filesystem::path git = folder / ".git";
  struct stat st;
  if (::stat(git.c_str(), &st) != 0) return std::nullopt;
  std::filesystem::path dir;
  if (S_ISDIR(st.st_mode)) {
    dir = git;
  } else if (S_ISREG(st.st_mode)) {
    auto text = read_whole(git);
    if (!text || !text->starts_with("gitdir:")) return std::nullopt;
    std::string_view v = std::string_view(*text).substr(7);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r' || v.back() == ' ')) v.remove_suffix(1);
    dir = std::filesystem::path(std::string(v));
    // A relative target counts from the folder that holds the ".git" file, not from the process's
    // current folder.
    if (dir.is_relative()) dir = folder / dir;
  } else {
    return std::nullopt;
  }
  std::filesystem::path exclude = dir / "info" / "exclude";
  if (!exists_at(exclude)) return std::nullopt;
  return exclude;
}

std::shared_ptr<const IgnoreNode> ignore_chain_above(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(root, ec).lexically_normal();
  if (ec) return nullptr;
  if (!abs.has_filename()) abs = abs.parent_path();  // "a/b/" -> "a/b"
  if (exists_at(abs / ".git")) return nullptr;
  auto node = std::make_shared<IgnoreNode>();
  std::string below = abs.filename().string();  // the root's path below the current folder
  std::filesystem::path cur = abs.parent_path();
  // For the root "/r/a/b" the first turn reads "/r/a" with the prefix "b/", the next "/r" with
  // "a/b/". The nearest folder thus comes first in files, the order IgnoreNode::match relies on.
  // For the root "/" below is empty and nothing is read.
  while (!below.empty()) {
    const std::string prefix = below + "/";
    if (auto rules = read_ignore_file(cur / ".gitignore"); rules && !rules->empty())
      node->files.push_back({std::move(*rules), 0, prefix});
    if (exists_at(cur / ".git")) {
      if (auto ex = info_exclude_path(cur))
        if (auto rules = read_ignore_file(*ex); rules && !rules->empty())
          node->files.push_back({std::move(*rules), 0, prefix});
      break;
    }
    if (cur == cur.parent_path() || !cur.has_filename()) break;
    below = cur.filename().string() + "/" + below;
    cur = cur.parent_path();
  }
  if (node->files.empty()) return nullptr;
  return node;
}

}  // namespace core::project
