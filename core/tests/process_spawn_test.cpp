// The program a child given its own PATH runs: relative folders of that PATH lie below the
// child's working folder, never this process's; and the PATH a program's folder goes in front
// of, which is none (the child keeps this one's) when the folder cannot be written in a PATH.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/tests/test_util.h"
#include "core/git/process.h"
#include "core/packages/npm.h"
#include "core/process/search_path.h"
#include "core/process/spawn.h"
#include "core/terminal/pty.h"
#include "core/terminal/run_command.h"

namespace core::process {
namespace {

namespace fs = std::filesystem;
using base::testing::TempDir;

void script(const fs::path& path, std::string_view says) {
  fs::create_directories(path.parent_path());
  base::testing::write_file(path, "#!/bin/sh\necho " + std::string(says) + "\n");
  ::chmod(path.c_str(), 0755);
}

// What the child printed, or the errno of a failed start.
std::string run(const SpawnSpec& spec) {
  auto spawned = spawn(spec);
  if (!spawned) return "errno " + std::to_string(spawned.error());
  Child child(spawned->pid);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(spawned->out.get(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  child.wait();
  return out;
}

// Runs in `here` as this process's working folder, restored afterwards.
struct InFolder {
  explicit InFolder(const fs::path& here) : before(fs::current_path()) { fs::current_path(here); }
  ~InFolder() { fs::current_path(before); }
  fs::path before;
};

// This process's PATH set to `value` while it lives, restored afterwards.
struct OwnPath {
  explicit OwnPath(const std::string& value) : had(std::getenv("PATH") != nullptr), before(had ? std::getenv("PATH") : "") {
    ::setenv("PATH", value.c_str(), 1);
  }
  ~OwnPath() {
    if (had) ::setenv("PATH", before.c_str(), 1);
    else ::unsetenv("PATH");
  }
  bool had;
  std::string before;
};

TEST(ChildPath, OnlyAbsoluteFoldersOfAChildsOwnPathAreSearched) {
  TempDir dir;
  const fs::path editor = dir.path() / "editor", child = dir.path() / "child";
  // The same names below both working folders: a relative or empty entry must find neither.
  for (const char* rel : {"bin/tool", "tools/x/tool", "tool"}) {
    script(editor / rel, "editor");
    script(child / rel, "child");
  }
  script(dir.path() / "abs/tool", "absolute");
  InFolder in(editor);
  const std::string abs = (dir.path() / "abs").string();
  const std::string missing = "errno " + std::to_string(ENOENT);
  struct Case {
    std::string path;
    std::optional<std::string> cwd;
    std::string says;
  };
  const Case cases[] = {
      {"bin", child.string(), missing},
      {"./tools/x", child.string(), missing},
      {"", child.string(), missing},
      {"bin", std::nullopt, missing},
      {"bin:" + abs, child.string(), "absolute\n"},
      {":" + abs, std::nullopt, "absolute\n"},
      {abs + "/", child.string(), "absolute\n"},
  };
  // The same with a parent-death signal, which starts the child another way.
  for (bool end_with_parent : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path + " in " + c.cwd.value_or("(this folder)") + (end_with_parent ? ", ending with its parent" : ""));
      SpawnSpec spec;
      spec.argv = {"tool"};
      spec.env = {{"PATH", c.path}};
      spec.cwd = c.cwd;
      spec.end_with_parent = end_with_parent;
      EXPECT_EQ(run(spec), c.says);
    }
}

// A child asked to end with its parent is killed when the thread that started it ends, as it is
// when the whole process is killed; another keeps running.
TEST(EndWithParent, TheChildEndsWithTheThreadThatStartedIt) {
  for (bool end_with_parent : {true, false}) {
    SCOPED_TRACE(end_with_parent ? "ending with its parent" : "on its own");
    pid_t pid = -1;
    std::thread([&] {
      SpawnSpec spec;
      spec.argv = {"sleep", "60"};
      spec.out = Stream::Null;
      spec.err = Stream::Null;
      spec.end_with_parent = end_with_parent;
      auto spawned = spawn(spec);
      if (spawned) pid = spawned->pid;
    }).join();
    ASSERT_GT(pid, 0);
    if (!end_with_parent) {
      int status = 0;
      EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "still runs";
      ::kill(-pid, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
  // A program that cannot be started fails the spawn, as posix_spawn's does.
  SpawnSpec missing;
  missing.argv = {"/no/such/program"};
  missing.end_with_parent = true;
  EXPECT_EQ(run(missing), "errno " + std::to_string(ENOENT));
}

TEST(ChildPath, AStubGitInARelativeFolderOfTheEditorsPathNeverRuns) {
  TempDir dir;
  const fs::path editor = dir.path() / "editor";
  const fs::path ran = dir.path() / "stub-ran";
  // What an attacker would leave in a project: a "git" that leaves a mark when it runs.
  for (const char* rel : {"bin/git", "git", "bin/sh"}) {
    fs::create_directories((editor / rel).parent_path());
    base::testing::write_file(editor / rel, "#!/bin/sh\ntouch " + ran.string() + "\necho stub\n");
    ::chmod((editor / rel).c_str(), 0755);
  }
  InFolder in(editor);
  const char* was = std::getenv("PATH");
  // The stub's folders first, relative and empty, then the system's.
  OwnPath path("bin::.:" + std::string(was ? was : "/usr/bin:/bin"));

  SpawnSpec plain;  // no PATH of its own
  plain.argv = {"git", "--version"};
  EXPECT_TRUE(run(plain).starts_with("git version")) << run(plain);
  SpawnSpec own = plain;  // a PATH of its own, with the same relative entries
  own.env = {{"PATH", std::getenv("PATH")}};
  EXPECT_TRUE(run(own).starts_with("git version"));
  core::git::ProcessSpec version;
  version.argv = {"git", "--version"};
  auto git = core::git::run_process(version);
  ASSERT_TRUE(git.has_value());
  EXPECT_TRUE(git->out.starts_with("git version")) << git->out;
  auto captured = core::terminal::run_capture({"sh", "-c", "echo shell"});
  ASSERT_TRUE(captured.has_value());
  EXPECT_EQ(*captured, "shell\n");
  auto shell = core::terminal::resolve_program("sh", std::string(std::getenv("PATH")), editor.string());
  ASSERT_TRUE(shell.has_value()) << shell.error();
  EXPECT_TRUE(shell->starts_with("/")) << *shell;
  EXPECT_NE(fs::path(*shell).parent_path(), editor / "bin");
  EXPECT_FALSE(fs::exists(ran));
}

TEST(ChildPath, ProgramFoldersAreTheAbsoluteEntries) {
  EXPECT_EQ(program_folders("/usr/bin::bin:./x:/bin/"), (std::vector<std::string>{"/usr/bin", "/bin/"}));
  EXPECT_TRUE(program_folders("").empty());
  EXPECT_EQ(find_program("a/b"), std::unexpected(ENOENT));
  EXPECT_EQ(find_program(""), std::unexpected(ENOENT));
  TempDir dir;
  base::testing::write_file(dir.path() / "plain", "x");
  EXPECT_EQ(find_program("plain", dir.path().string()), std::unexpected(EACCES));
  script(dir.path() / "run", "x");
  EXPECT_EQ(find_program("run", "relative:" + dir.path().string()), (dir.path() / "run").string());
}

TEST(ChildPath, AFolderThatHoldsAColonLeavesThePathAsItIs) {
  const char* was = std::getenv("PATH");
  const std::string saved = was ? was : "";
  ::setenv("PATH", "/usr/bin:/bin", 1);
  EXPECT_EQ(search_path_with_dir("/opt/node/bin"), "/opt/node/bin:/usr/bin:/bin");
  EXPECT_EQ(search_path_with_dir("/opt/node:22/bin"), std::nullopt);
  EXPECT_EQ(core::packages::npm_command("/opt/node/bin/node").path, "/opt/node/bin:/usr/bin:/bin");
  EXPECT_EQ(core::packages::npm_command("/opt/node:22/bin/node").path, std::nullopt);
  if (was) ::setenv("PATH", saved.c_str(), 1);
  else ::unsetenv("PATH");
}

}  // namespace
}  // namespace core::process
