/*
 * Turns git's output into a GitStatus and reads a file's committed text. git_status first settles
 * whether the folder is a Git folder itself, which yields a branch only, or lies in a work tree,
 * whose top is looked up and whose status goes through the parser. The parser walks the
 * NUL-separated records once, handing the header to a helper and the rest to the file list. The
 * time limit is passed whole to each call, not shared out between them.
 */
#include "core/git/status.h"

#include "base/utf8.h"
#include "core/git/repos.h"

namespace core::git {

namespace {

// An unsigned decimal with an optional leading "+"; 0 when it is not one or too large.
std::uint32_t count_of(std::string_view s) {
  s = base::trim_unicode_white_space(s);
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so n is below 2^32 before each multiplication and the 64-bit
    // arithmetic cannot wrap.
    if (n > 0xFFFFFFFFULL) return 0;
  }
  return static_cast<std::uint32_t>(n);
}

// "main...origin/main [ahead 2, behind 1]" gives branch "main", upstream "origin/main" and the
// counts 2 and 1. A bracketed piece of another form, such as "gone", changes neither count.
void read_header(GitStatus& status, std::string_view text) {
  constexpr std::string_view kNoCommits = "No commits yet on ";
  if (text.starts_with(kNoCommits)) text.remove_prefix(kNoCommits.size());
  std::string_view head = text, tracking;
  if (const size_t at = text.find(" ["); at != std::string_view::npos) {
    head = text.substr(0, at);
    tracking = text.substr(at + 2);
    while (tracking.ends_with(']')) tracking.remove_suffix(1);
  }
  std::string_view name = head, upstream;
  bool has_upstream = false;
  if (const size_t dots = head.find("..."); dots != std::string_view::npos) {
    name = head.substr(0, dots);
    upstream = base::trim_unicode_white_space(head.substr(dots + 3));
    has_upstream = true;
  }
  // A branch name holds no space, so the text is cut at the first one: "HEAD (no branch)" gives
  // "HEAD".
  status.branch = std::string(name.substr(0, name.find(' ')));
  status.upstream = has_upstream && !upstream.empty() ? std::optional<std::string>(upstream) : std::nullopt;
  while (!tracking.empty()) {
    const size_t comma = tracking.find(", ");
    const std::string_view piece = tracking.substr(0, comma);
    if (piece.starts_with("ahead ")) status.ahead = count_of(piece.substr(6));
    else if (piece.starts_with("behind ")) status.behind = count_of(piece.substr(7));
    if (comma == std::string_view::npos) break;
    tracking.remove_prefix(comma + 2);
  }
}

}  // namespace

GitStatus parse_git_status(std::string top, std::string_view output) {
  GitStatus status;
  status.top = std::move(top);
  bool source_next = false;
  size_t pos = 0;
  while (pos < output.size()) {
    size_t end = output.find('\0', pos);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view record = output.substr(pos, end - pos);
    pos = end + 1;
    if (record.empty()) continue;
    if (source_next) {
      source_next = false;
      // source_next is set only after an entry was added, so the old path belongs to the last
      // entry and size() - 1 cannot wrap.
      status.sources.emplace_back(status.files.size() - 1, std::string(record));
      continue;
    }
    if (record.starts_with("## ")) {
      read_header(status, base::utf8_lossy(record.substr(3)));
      continue;
    }
    // Two letters, a space and at least one byte of path; anything shorter names no file.
    if (record.size() < 4) continue;
    status.files.emplace_back(std::string(record.substr(3)), base::utf8_lossy(record.substr(0, 2)));
    if (record[0] == 'R' || record[0] == 'C') source_next = true;
  }
  return status;
}

std::optional<GitStatus> git_status(const std::string& dir, std::chrono::steady_clock::duration limit) {
  if (dir.find('\0') != std::string::npos) return std::nullopt;
  if (is_git_dir(dir)) {
    const std::vector<std::string> args = {"symbolic-ref", "--short", "HEAD"};
    auto out = git_output(dir, args, limit);
    // A detached head makes symbolic-ref fail, and then there is no status at all, rather than one
    // without a branch.
    if (!out) return std::nullopt;
    GitStatus bare;
    bare.top = dir;
    const std::string text = base::utf8_lossy(*out);
    const std::string_view branch = base::trim_unicode_white_space(text);
    if (!branch.empty()) bare.branch = std::string(branch);
    bare.bare = true;
    return bare;
  }
  auto top = git_repo_root(dir, limit);
  if (!top) return std::nullopt;
  const std::vector<std::string> args = {"status", "--porcelain=v1", "-z", "-b", "--untracked-files=all",
                                         "--ignored=matching"};
  auto out = git_output(*top, args, limit);
  if (!out) return std::nullopt;
  return parse_git_status(*top, *out);
}

std::optional<std::string> git_head_text(const std::string& path, std::chrono::steady_clock::duration limit) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  std::string_view p = path;
  while (p.size() > 1 && p.ends_with('/')) p.remove_suffix(1);
  const size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view name = p.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // For "/a.txt" the slash is at 0 and the cut would leave an empty folder name, so the root is
  // given outright.
  const std::string parent(slash == 0 ? std::string_view("/") : p.substr(0, slash));
  const std::vector<std::string> args = {"show", "HEAD:./" + std::string(name)};
  auto out = git_output(parent, args, limit);
  if (!out) return std::nullopt;
  return base::utf8_lossy(*out);
}

}  // namespace core::git
