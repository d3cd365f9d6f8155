// The child of a local terminal: the program lookup and its error texts, the terminal's
// size, its folder, environment, descriptors and signals.
#include "core/terminal/pty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>

#include <filesystem>

#include "base/tests/test_util.h"
#include "core/tests/terminal_test_util.h"

namespace core::terminal {
namespace {

using base::testing::TempDir;
using testing::launch_of;
using testing::output_of;

// One table column holds either the path expected back or the whole error text, and a flag says
// which, so a lookup that succeeds with a wrong path and a refusal with a wrong reason both show
// up.
TEST(Pty, ProgramsAreFoundOrRefusedWithTheTextsUsersSee) {
  TempDir dir;
  const std::string d = dir.path().string();
  std::filesystem::create_directories(d + "/bin/folder");
  std::filesystem::create_directories(d + "/other");
  // Written without an execute bit, unlike the script below, so this name is found but cannot be
  // run.
  base::testing::write_file(d + "/bin/plain", "x");
  base::testing::write_file(d + "/other/run", "#!/bin/sh\n");
  ::chmod((d + "/other/run").c_str(), 0755);
  struct Case {
    std::string program;
    std::optional<std::string> path;
    std::string found;  // or the error text
    bool ok;
  } cases[] = {
      {"/bin/sh", std::nullopt, "/bin/sh", true},
      {d + "/bin", std::nullopt, "Unable to spawn " + d + "/bin because it is a directory", false},
      {d + "/bin/plain", std::nullopt,
       "Unable to spawn " + d + "/bin/plain because it is not executable (Permission denied (os error 13))", false},
      {d + "/none", std::nullopt,
       "Unable to spawn " + d + "/none because it doesn't exist on the filesystem (No such file or directory (os error "
       "2))",
       false},
      {"run", d + "/bin:" + d + "/other", d + "/other/run", true},
      // Relative and empty entries are never searched, though "run" lies below the working folder.
      {"run", "other::.", "Unable to spawn run because:\nNo viable candidates found in PATH other::.", false},
      {"folder", d + "/bin:" + d + "/other",
       "Unable to spawn folder because:\n" + d + "/bin/folder exists but is a directory.\nNo viable candidates found in PATH " +
           d + "/bin:" + d + "/other",
       false},
      {"plain", d + "/bin",
       "Unable to spawn plain because:\n" + d + "/bin/plain exists but is not executable.\nNo viable candidates found in "
       "PATH " + d + "/bin",
       false},
      {"run", std::nullopt, "Unable to spawn run because:\nUnable to resolve the PATH", false},
      {"other/run", std::nullopt, d + "/other/run", true},
  };
  for (const auto& c : cases) {
    // The third argument is the working folder. It turns "other/run" into a full path without any
    // PATH, because that name holds a slash; the bare name "run" without a PATH is refused.
    auto r = resolve_program(c.program, c.path, d);
    EXPECT_EQ(r ? *r : r.error(), c.found) << c.program;
    EXPECT_EQ(r.has_value(), c.ok) << c.program;
  }
}

// Sizes below the floor are raised per dimension, not refused: 9 columns by 40 rows opens as 10 by
// 40. stty prints rows first, so the expected text is "40 10".
TEST(Pty, TheTerminalOpensAtLeastTenColumnsByTwoRows) {
  struct Case {
    std::uint16_t cols, rows;
    std::string size;
  } cases[] = {{0, 0, "2 10"}, {9, 40, "40 10"}, {200, 50, "50 200"}, {10, 2, "2 10"}};
  // The terminal's output processing turns the newline of stty into "\r\n", so expected outputs in
  // this file end that way.
  for (const auto& c : cases)
    EXPECT_EQ(output_of(launch_of("stty", {"size"}, c.cols, c.rows)), c.size + "\r\n") << c.cols << "x" << c.rows;
  EXPECT_EQ(pty_size(5, 40), (PtySize{10, 40}));
}

TEST(Pty, TheChildStartsInTheFolderAskedForOrTheHomeFolder) {
  TempDir dir;
  // pwd -P prints the physical path, so the expected folder must be free of links too; a temporary
  // folder reached through a link would otherwise fail the comparison.
  const std::string d = std::filesystem::canonical(dir.path()).string();
  std::filesystem::create_directories(d + "/home");
  std::filesystem::create_directories(d + "/work");
  std::filesystem::create_symlink(d + "/work", d + "/link");
  base::testing::write_file(d + "/file", "x");
  struct Case {
    std::optional<std::string> cwd;
    std::string folder;
  } cases[] = {{d + "/work", d + "/work"},
               {d + "/link", d + "/work"},
               {d + "/file", d + "/home"},
               {d + "/missing", d + "/home"},
               {std::nullopt, d + "/home"}};
  for (const auto& c : cases) {
    auto l = launch_of("sh", {"-c", "pwd -P"});
    l.cwd = c.cwd;
    // The fallback folder has to come from the HOME of the launch's own entries: a file, a missing
    // path and no folder at all end up there instead of failing the spawn.
    l.env = {{"HOME", d + "/home"}};
    EXPECT_EQ(output_of(l), c.folder + "\r\n") << c.cwd.value_or("(none)");
  }
}

TEST(Pty, TheEnvironmentIsTheEditorsWithTheLaunchsEntriesOnTop) {
  ::setenv("KIV_TEST_INHERITED", "kept", 1);
  ::setenv("KIV_TEST_REPLACED", "old", 1);
  // The raw string keeps the variables unexpanded here, so the child's shell fills them in from
  // the environment it really received.
  auto l = launch_of("sh", {"-c", R"(printf '%s|%s|%s|%s' "$KIV_TEST_INHERITED" "$KIV_TEST_REPLACED" "$TERM" "$SHELL")"});
  // Repeated names are on purpose: the last entry wins, so TERM ends as "dumb" and
  // KIV_TEST_REPLACED as "new", neither as "first" nor as the inherited "old".
  l.env = {{"TERM", "xterm-256color"}, {"KIV_TEST_REPLACED", "first"}, {"KIV_TEST_REPLACED", "new"}, {"TERM", "dumb"}};
  ::unsetenv("SHELL");
  // Which shell follows depends on the account running the test, so just the leading "/" of its
  // path is checked.
  const std::string out = output_of(l);
  EXPECT_TRUE(out.starts_with("kept|new|dumb|/")) << out << " (SHELL comes from the account when missing)";
}

TEST(Pty, TheChildKeepsOnlyTheStandardDescriptorsAndGetsCleanSignals) {
  // A descriptor the editor leaves inheritable, an ignored and a blocked signal.
  const int leaked = ::open("/dev/null", O_RDONLY);
  // A lower number would be one of the standard descriptors, which the child has anyway, and the
  // listing below would prove nothing.
  ASSERT_GE(leaked, 3);
  ::signal(SIGPIPE, SIG_IGN);
  // One the C library keeps for itself, left ignored by some parent.
  ::syscall(SYS_rt_sigaction, 32, std::array<unsigned long, 4>{1, 0, 0, 0}.data(), nullptr, sizeof(unsigned long));
  // A blocked mask passes through fork and exec, so without a reset in the child SIGUSR1 would
  // stay blocked in the program.
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, nullptr);
  // The trailing "true" keeps the shell from replacing itself with ls. In that case $$ would be
  // ls, and the descriptor it opens to read the folder would appear in the list.
  EXPECT_EQ(output_of(launch_of("sh", {"-c", "ls -1 /proc/$$/fd; true"})), "0\r\n1\r\n2\r\n");
  // grep runs without a shell, so it reports the state it was started with. Signal n is bit n-1 of
  // the mask: SIGPIPE (13) left ignored would show as 1000, signal 32 as 80000000.
  EXPECT_EQ(output_of(launch_of("grep", {"-E", "^Sig(Blk|Ign)", "/proc/self/status"})),
            "SigBlk:\t0000000000000000\r\nSigIgn:\t0000000000000000\r\n");
  // The child leads its own session and process group.
  EXPECT_EQ(output_of(launch_of("sh", {"-c", "read -r pid comm state ppid pgrp sid rest </proc/$$/stat; "
                                                   "[ $pid = $pgrp ] && [ $pgrp = $sid ] && echo leader"})),
            "leader\r\n");
  ::close(leaked);
  ::syscall(SYS_rt_sigaction, 32, std::array<unsigned long, 4>{0, 0, 0, 0}.data(), nullptr, sizeof(unsigned long));
  ::signal(SIGPIPE, SIG_DFL);
  ::pthread_sigmask(SIG_UNBLOCK, &block, nullptr);
}

// The script exists and is executable, so the lookup accepts it and the failure comes later, from
// exec in the child. It must still reach the caller as the result of spawn_pty, not as a terminal
// that ends at once.
TEST(Pty, AProgramThatCannotBeExecutedFailsTheSpawn) {
  TempDir dir;
  const std::string script = dir.path().string() + "/broken";
  base::testing::write_file(script, "#!/nonexistent/interpreter\n");
  ::chmod(script.c_str(), 0755);
  auto child = spawn_pty(launch_of(script, {}), {80, 24});
  ASSERT_FALSE(child);
  // The system's text for the missing interpreter comes alone, without the "Unable to spawn"
  // wording of the lookup.
  EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace core::terminal
