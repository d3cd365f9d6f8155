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
#include "core/packages/npm.h"
#include "core/process/search_path.h"
#include "core/process/spawn.h"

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

TEST(ChildPath, RelativeFoldersLieBelowTheChildsWorkingFolder) {
  TempDir dir;
  const fs::path editor = dir.path() / "editor", child = dir.path() / "child";
  // The same names below both folders: which one runs tells whose folder the lookup used.
  for (const char* rel : {"bin/tool", "tools/x/tool", "tool"}) {
    script(editor / rel, "editor");
    script(child / rel, "child");
  }
  script(dir.path() / "abs/tool", "absolute");
  InFolder in(editor);
  struct Case {
    std::string path;
    std::optional<std::string> cwd;
    std::string says;
  };
  const Case cases[] = {
      {"bin", child.string(), "child\n"},
      {"./tools/x", child.string(), "child\n"},
      {"missing:bin", child.string(), "child\n"},
      {"", child.string(), "child\n"},
      {(dir.path() / "abs").string() + ":bin", child.string(), "absolute\n"},
      {"bin", std::nullopt, "editor\n"},
      {"bin", "../child", "child\n"},
      {"nowhere", child.string(), "errno " + std::to_string(ENOENT)},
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
