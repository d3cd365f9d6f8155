// Finding local Git repositories: whether a folder is itself a Git folder, the top of the work
// tree holding a folder, the walk for repositories below a folder, and the list the project
// panel shows. Reads only folder metadata and git's answers.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/git/runner.h"

namespace core::git {

// A folder holding a regular file "HEAD" and folders "objects" and "refs" (a bare repository or
// a ".git" folder), links followed; any failure counts as false.
bool is_git_dir(const std::string& folder);

// "git rev-parse --show-toplevel" in `folder`, trimmed; none when git fails or prints nothing.
std::optional<std::string> git_repo_root(const std::string& folder,
                                         std::chrono::steady_clock::duration limit = kQuietLimit);

// Appends the repositories below `folder`, `depth` levels deep, in listing order. Links are not
// followed; hidden folders and dependency or build folders are passed over. A Git folder is
// not entered; a folder holding ".git" is recorded and still entered, for nested ones.
void walk_for_git_repos(const std::string& folder, int depth, std::vector<std::string>& found);

// Adds the path's key (as text, "\" as "/", no trailing "/") to `seen`; true when it is new.
bool remember_repo_path(std::set<std::string>& seen, const std::string& path);

// The repository holding `folder` first, then those of the walk four levels deep, each once,
// as text; never fails (a missing folder gives an empty list).
std::vector<std::string> git_repositories(const std::string& folder);

}  // namespace core::git
