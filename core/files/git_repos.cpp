/*
 * Finds the Git repositories around and below a folder: the one that contains it, asked of the git
 * program, and those up to four levels down, recognised by their entries. git_repositories puts
 * the containing one first, lets the walk append to the same list and then drops repeated paths,
 * keeping the first. A folder that cannot be opened or a git that cannot be run adds nothing and
 * raises no error.
 */
#include "core/files/git_repos.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>

#include "core/files/paths.h"
#include "core/text/utf8.h"

extern char** environ;

namespace core::files {

namespace {

constexpr std::array<std::string_view, 11> kSkipped = {"out",     "dist",      "venv",        "build",
                                                       "vendor",  "public",    "storage",     "bootstrap",
                                                       "__pycache__", "node_modules", "bower_components"};

bool skipped(std::string_view name) {
  return name.starts_with('.') || std::ranges::find(kSkipped, name) != kSkipped.end();
}

bool is_kind(const std::string& path, mode_t kind) {
  auto st = status(path);
  return st && (st->st_mode & S_IFMT) == kind;
}

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The text two paths are compared by when duplicates are dropped.
std::string dedup_key(const std::string& path) {
  std::string key = text::utf8_lossy(path);
  std::ranges::replace(key, '\\', '/');
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

}  // namespace

// These three side by side mark a repository's own data folder, such as a bare repository, which
// has no .git inside.
bool is_git_dir(const std::string& folder) {
  return is_kind(join(folder, "HEAD"), S_IFREG) && is_kind(join(folder, "objects"), S_IFDIR) &&
         is_kind(join(folder, "refs"), S_IFDIR);
}

std::optional<std::string> git_repo_root(const std::string& folder) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    // An inherited value is left out, so that the one added below is the sole entry of that name.
    if (!std::string_view(*e).starts_with("GIT_OPTIONAL_LOCKS=")) env.emplace_back(*e);
  }
  env.emplace_back("GIT_OPTIONAL_LOCKS=0");
  // Pointers are taken only once env is complete, since growing it could move the strings.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string args[] = {"git", "-C", folder, "rev-parse", "--show-toplevel"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), envp.data());
  // The child holds its own copy of the write end. Ours is closed before reading, or read would
  // wait for an end that never comes.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return std::nullopt;
  }
  std::string output;
  char buf[4096];
  // The output is drained before the wait: a child blocked on a full pipe would never exit.
  for (;;) {
    ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buf, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) return std::nullopt;
  std::string text = text::utf8_lossy(output);
  std::string_view trimmed = trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Looks at the children of `folder` and goes down while depth is above 1: from 4, a/b/c/d is still
// looked at and its children are not. The listing is closed before the descent, so one folder is
// open at a time.
void walk_for_git_repos(const std::string& folder, int depth, std::vector<std::string>& out) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> children;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || skipped(name)) continue;
    std::string child = join(folder, name);
    bool folder_entry = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      auto st = link_status(child);
      folder_entry = st && S_ISDIR(st->st_mode);
    }
    if (folder_entry) children.push_back(std::move(child));
  }
  ::closedir(dir);
  for (const auto& child : children) {
    if (is_git_dir(child)) {
      out.push_back(child);
      continue;
    }
    // In a linked worktree or a submodule .git is a file, so its existence is enough. The walk
    // still goes down from here, which finds nested repositories.
    if (exists(join(child, ".git"))) out.push_back(child);
    if (depth > 1) walk_for_git_repos(child, depth - 1, out);
  }
}

std::vector<std::string> git_repositories(const std::string& folder) {
  std::vector<std::string> found;
  // Tested first because --show-toplevel needs a work tree and fails in a bare repository.
  if (is_git_dir(folder)) found.push_back(folder);
  else if (auto root = git_repo_root(folder)) found.push_back(*root);
  walk_for_git_repos(folder, 4, found);

  std::set<std::string> seen;
  std::vector<std::string> out;
  for (const auto& path : found) {
    if (seen.insert(dedup_key(path)).second) out.push_back(text::utf8_lossy(path));
  }
  return out;
}

}  // namespace core::files
