// A repository's Git state as the editor shows it: the status record, its parser for
// "git status --porcelain=v1 -z -b", the status of the repository holding a folder, and the
// committed text of a file. Everything comes from git's output; nothing is kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/git/runner.h"

namespace core::git {

struct GitStatus {
  std::string top;                    // the work tree's top, or the Git folder itself when bare
  std::optional<std::string> branch;  // none without a branch header
  // (path as git prints it, "/" separated, a folder ending with "/", in git's own bytes, which
  // need not be UTF-8; the two status letters)
  std::vector<std::pair<std::string, std::string>> files;
  bool bare = false;
  std::optional<std::string> upstream;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  // The path a renamed or copied entry had before (git's bytes), by the entry's place in `files`.
  std::vector<std::pair<std::size_t, std::string>> sources;
  bool operator==(const GitStatus&) const = default;
};

// Records split at NUL, "## " the branch header (read as lossy text), the rest "XY path" (the
// old path that follows a rename or copy goes to `sources`). Never fails; what it cannot read
// it leaves out.
GitStatus parse_git_status(std::string top, std::string_view output);

// The status of the repository holding `dir`: a Git folder itself answers its branch only (none
// when its head is detached), a work tree its top folder, branch, upstream and files (untracked
// and ignored ones too). None outside a repository, without git, past `limit`, or for a path
// holding a NUL.
std::optional<GitStatus> git_status(const std::string& dir, std::chrono::steady_clock::duration limit = kQuietLimit);

// The text of a file as committed at HEAD ("git show HEAD:./name" in its folder), decoded
// lossily; none for untracked files, repositories without commits, failures and NUL paths.
std::optional<std::string> git_head_text(const std::string& path,
                                         std::chrono::steady_clock::duration limit = kQuietLimit);

}  // namespace core::git
