// Ending local terminals: signals only while the child is ours, the whole foreground gone
// after a kill, a child that ignores the hang-up killed after the grace, and a released
// terminal that leaves no thread and no descriptor behind.
#include "core/terminal/local_terminal.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/tests/terminal_test_util.h"

namespace core::terminal {
namespace {

using namespace std::chrono_literals;
using testing::Captured;
using testing::launch_of;

std::size_t entries(const std::string& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// The children of a process, from /proc.
std::vector<pid_t> children_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> out;
  for (pid_t c; in >> c;) out.push_back(c);
  return out;
}

// True when the process runs the named program as the foreground group of its terminal.
bool runs_in_the_foreground(pid_t pid, const std::string& program) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  if (text.substr(open + 1, close - open - 1) != program) return false;
  std::istringstream rest(text.substr(close + 2));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0, tty = 0, tpgid = 0;
  rest >> state >> ppid >> pgrp >> session >> tty >> tpgid;
  return rest && pgrp > 0 && pgrp == tpgid;
}

struct Recorded {
  pid_t pid;
  int sig;
  bool was_ours;  // the id still named our unreaped child when the signal went
};

TEST(LocalTerminal, NoSignalReachesAChildOnceItWasReaped) {
  std::mutex m;
  std::vector<Recorded> seen;
  LocalTerminalOptions options;
  options.signal = [&](pid_t pid, int sig) {
    // A reaped id is no longer in /proc as ours; an unreaped one is (perhaps as a zombie).
    const bool ours = std::filesystem::exists("/proc/" + std::to_string(-pid));
    std::lock_guard lock(m);
    seen.push_back({pid, sig, ours});
    return ::kill(pid, sig);
  };

  {
    Captured quick;
    auto t = spawn_local_pty(launch_of("true", {}), quick.sink(), options);
    ASSERT_TRUE(t);
    EXPECT_EQ(quick.wait_exit(), 0);
    (*t)->end();  // the kill of the command after the child was reaped
  }  // and the release, which ends it once more
  {
    std::lock_guard lock(m);
    EXPECT_TRUE(seen.empty());
  }

  Captured slow;
  auto t = spawn_local_pty(launch_of("sleep", {"1000"}), slow.sink(), options);
  ASSERT_TRUE(t);
  const pid_t pid = static_cast<pid_t>(*(*t)->pid());
  (*t)->end();
  EXPECT_EQ(slow.wait_exit(), std::nullopt);
  (*t)->end();
  t->reset();
  std::lock_guard lock(m);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].pid, -pid);
  EXPECT_EQ(seen[0].sig, SIGHUP);
  EXPECT_TRUE(seen[0].was_ours);
}

TEST(LocalTerminal, AKillEndsTheShellAndItsForegroundJob) {
  Captured c;
  auto t = spawn_local_pty(launch_of("bash", {"--norc", "--noprofile", "-i"}), c.sink());
  ASSERT_TRUE(t);
  c.acknowledge(*t);
  const pid_t shell = static_cast<pid_t>(*(*t)->pid());
  ASSERT_TRUE((*t)->write("sleep 1000\r"));
  // Wait until the job runs as the terminal's foreground group: a child caught between
  // the shell's fork and its taking the terminal is not yet a job the shell would hang up.
  pid_t job = 0;
  ASSERT_TRUE(eventually([&] {
    for (pid_t kid : children_of(shell))
      if (runs_in_the_foreground(kid, "sleep")) job = kid;
    return job != 0;
  }));
  (*t)->end();
  EXPECT_EQ(c.wait_exit(), std::nullopt);
  EXPECT_TRUE(eventually([&] { return gone(shell) && gone(job); }));
}

TEST(LocalTerminal, AChildThatIgnoresTheHangUpIsKilledAfterTheGrace) {
  Captured c;
  LocalTerminalOptions options;
  options.kill_grace = 100ms;
  auto t = spawn_local_pty(launch_of("sh", {"-c", "trap '' HUP; echo ready; sleep 1000; echo survived"}), c.sink(),
                           options);
  ASSERT_TRUE(t);
  ASSERT_TRUE(c.wait_output("ready"));
  const pid_t pid = static_cast<pid_t>(*(*t)->pid());
  const auto before = std::chrono::steady_clock::now();
  (*t)->end();
  EXPECT_EQ(c.wait_exit(), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 100ms);
  EXPECT_TRUE(gone(pid));
  EXPECT_EQ(c.output().find("survived"), std::string::npos);
}

TEST(LocalTerminal, AReleasedTerminalFreesItsThreadsAndDescriptorsThoughAJobHoldsIt) {
  // A job that keeps the terminal open and silent, and one that floods it, so that the
  // reader never finds it empty. Each job names itself before it goes on: in a flood that
  // is not acknowledged, what comes later is never read.
  for (const char* job_command : {"sleep 1000", "yes"}) {
    SCOPED_TRACE(job_command);
    const std::size_t threads = entries("/proc/self/task"), fds = entries("/proc/self/fd");
    Captured c;
    pid_t job = 0;
    {
      auto t = spawn_local_pty(
          launch_of("sh", {"-c", std::string("trap '' HUP; sh -c 'echo job $$; exec ") + job_command + "' & exit 0"}), c.sink());
      ASSERT_TRUE(t);
      // The end message comes about half a second after the shell, as the job keeps the
      // terminal open.
      const auto started = std::chrono::steady_clock::now();
      EXPECT_EQ(c.wait_exit(), 0);
      EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
      const std::string out = c.output();
      ASSERT_NE(out.find("job "), std::string::npos);
      std::istringstream(out.substr(out.find("job ") + 4)) >> job;
      ASSERT_GT(job, 0);
      EXPECT_FALSE(gone(job));
      EXPECT_GT(entries("/proc/self/task"), threads) << "the reader still serves the job's terminal";
      (*t)->end();
    }
    EXPECT_TRUE(eventually([&] { return entries("/proc/self/task") == threads && entries("/proc/self/fd") == fds; }))
        << entries("/proc/self/task") << " threads, " << entries("/proc/self/fd") << " descriptors";
    ::kill(job, SIGKILL);
  }
}

TEST(LocalTerminal, InputBlocksReachTheChildInOrder) {
  Captured c;
  auto t = spawn_local_pty(launch_of("sh", {"-c", "stty -echo; read a; read b; echo \"[$a][$b]\""}), c.sink());
  ASSERT_TRUE(t);
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE((*t)->write("one\r"));
  ASSERT_TRUE((*t)->write("two\r"));
  EXPECT_EQ(c.wait_exit(), 0);
  EXPECT_NE(c.output().find("[one][two]"), std::string::npos) << c.output();
  // Once no process holds the terminal, input is refused.
  EXPECT_TRUE(eventually([&] { return !(*t)->write("x"); }));
  EXPECT_EQ((*t)->write("x").error(), CommandError::with_text("io", "broken pipe"));
}

}  // namespace
}  // namespace core::terminal
