/*
 * Builds a folder's repository list in two steps: the repository the folder is or lies in, then
 * those a depth-limited walk finds below it, both passed through one set of keys that drops
 * repeats. The walk judges folders by directory entries and stat calls; git is asked only when the
 * starting folder is not itself a Git folder. A folder that cannot be opened or a failed git call
 * just adds nothing.
 */
#include "core/git/repos.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "base/paths.h"
#include "base/utf8.h"

namespace core::git {

namespace {

constexpr std::array<std::string_view, 12> kSkipped = {"out",    "dist",    "venv",      "build",       "vendor",
                                                       "target", "public",  "storage",   "bootstrap",   "__pycache__",
                                                       "node_modules", "bower_components"};

bool skipped(std::string_view name) {
  return name.starts_with('.') || std::ranges::find(kSkipped, name) != kSkipped.end();
}

bool is_kind(const std::string& path, mode_t kind) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

bool is_git_dir(const std::string& folder) {
  // c_str() ends at the first NUL, so without this the checks would look at a shorter path.
  if (folder.find('\0') != std::string::npos) return false;
  return is_kind(base::join(folder, "HEAD"), S_IFREG) && is_kind(base::join(folder, "objects"), S_IFDIR) &&
         is_kind(base::join(folder, "refs"), S_IFDIR);
}

std::optional<std::string> git_repo_root(const std::string& folder, std::chrono::steady_clock::duration limit) {
  const std::vector<std::string> args = {"rev-parse", "--show-toplevel"};
  auto out = git_output(folder, args, limit);
  if (!out) return std::nullopt;
  const std::string text = base::utf8_lossy(*out);
  const std::string_view trimmed = base::trim_unicode_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// With `depth` 1 the children are checked but not entered, so a start at 4 reaches a/b/c/d and
// stops there. `folder` itself is not added.
void walk_for_git_repos(const std::string& folder, int depth, std::vector<std::string>& found) {
  if (folder.find('\0') != std::string::npos) return;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> children;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || skipped(base::utf8_lossy(name))) continue;
    std::string child = base::join(folder, name);
    bool is_folder = entry->d_type == DT_DIR;
    // Some file systems leave the type unknown; lstat then decides, so that a link to a folder is
    // still not followed and cannot lead the walk in a circle.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_folder = ::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_folder) children.push_back(std::move(child));
  }
  ::closedir(dir);
  // Entered only after closedir, so the recursion holds no directory open per level.
  for (const auto& child : children) {
    if (is_git_dir(child)) {
      found.push_back(child);
      continue;
    }
    // Any kind of entry counts: linked work trees and submodules have a ".git" file, not a folder.
    if (exists(base::join(child, ".git"))) found.push_back(child);
    if (depth > 1) walk_for_git_repos(child, depth - 1, found);
  }
}

bool remember_repo_path(std::set<std::string>& seen, const std::string& path) {
  std::string key = base::utf8_lossy(path);
  std::ranges::replace(key, '\\', '/');
  while (!key.empty() && key.back() == '/') key.pop_back();
  return seen.insert(std::move(key)).second;
}

std::vector<std::string> git_repositories(const std::string& folder) {
  std::vector<std::string> found;
  // Inside a Git folder git reports no work tree, so this case is settled before git is asked.
  if (is_git_dir(folder)) found.push_back(folder);
  else if (auto root = git_repo_root(folder)) found.push_back(*root);
  walk_for_git_repos(folder, 4, found);
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (const auto& path : found)
    if (remember_repo_path(seen, path)) out.push_back(base::utf8_lossy(path));
  return out;
}

}  // namespace core::git
