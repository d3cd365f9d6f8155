// Finding the local Git repositories of a project folder: the repository that holds it,
// then those found below it a few levels down. Knows nothing of Git beyond its layout
// and "git rev-parse".
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace core::files {

// A folder holding a regular file "HEAD" and folders "objects" and "refs" (a bare
// repository or a ".git" folder), links followed; any failure counts as false.
bool is_git_dir(const std::string& folder);

// The top folder of the work tree holding `folder`, from "git -C {folder} rev-parse
// --show-toplevel"; none when git cannot run, fails or prints only white space.
std::optional<std::string> git_repo_root(const std::string& folder);

// Appends repositories below `folder`, `depth` levels of folders deep, in listing order.
// Links are not followed; hidden folders and dependency or build folders are passed over.
// A bare repository is not entered; a work tree (holding ".git") is, for nested ones.
void walk_for_git_repos(const std::string& folder, int depth, std::vector<std::string>& out);

// The repository holding `folder` first, then those of the walk four levels deep, each
// once; never fails (a missing folder gives an empty list).
std::vector<std::string> git_repositories(const std::string& folder);

}  // namespace core::files
