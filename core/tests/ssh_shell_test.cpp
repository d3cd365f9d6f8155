// SSH terminals at the core: the channel's reader and writer on the connection's loop.
#include <gtest/gtest.h>

#include "core/ssh/shell.h"
#include "core/terminal/terminal_handle.h"
#include "core/tests/ssh_test_util.h"

namespace core::ssh {
namespace {

using namespace std::chrono_literals;

// Opens shells over a real connection to a test sshd and checks what reaches the output and exit
// callbacks. The callbacks store their data under the mutex and signal, and the test thread waits
// on the condition variable. Both sides hold the sink through a shared pointer, so a late callback
// still finds it alive.
struct Sink {
  std::mutex m;
  std::condition_variable cv;
  std::string out;
  // The outer optional says whether the exit callback has run, the inner one holds its code, if
  // any. One level could not tell a running shell from one that ended without a code.
  std::optional<std::optional<int>> exit;
};

TEST(SshShellCore, AShellEndsWithItsExitStatus) {
  testing::TestSshd sshd;
  ASSERT_TRUE(sshd.ok());
  testing::TempFolder tmp;
  testing::ScriptedPrompter prompts;
  auto c = connect_ssh(testing::key_plan(sshd), nullptr, prompts, testing::known_files(tmp.path(), &sshd));
  ASSERT_TRUE(c);
  auto sink = std::make_shared<Sink>();
  ShellSink s{[sink](std::vector<std::uint8_t> b) {
                std::lock_guard lock(sink->m);
                sink->out.append(b.begin(), b.end());
                sink->cv.notify_all();
              },
              [sink](std::optional<int> code) {
                std::lock_guard lock(sink->m);
                sink->exit = code;
                sink->cv.notify_all();
              }};
  // The empty text opens an interactive shell that gets "exit 3" typed into it; the other runs as
  // a command. Both use one connection, so it must outlive the first shell.
  for (const char* command : {"", "exit 4"}) {
    {
      std::lock_guard lock(sink->m);
      // Cleared before the next shell opens, or the wait below would accept the previous exit.
      sink->exit.reset();
    }
    ShellRequest request;
    if (*command) request.command = command;
    auto shell = open_ssh_shell(c->connection, request, s);
    ASSERT_TRUE(shell) << fmt_ssh_error(shell.error());
    if (!*command) {
      ASSERT_TRUE((*shell)->write("exit 3\r"));
    }
    std::unique_lock lock(sink->m);
    ASSERT_TRUE(sink->cv.wait_for(lock, 20s, [&] { return sink->exit.has_value(); })) << sink->out;
    EXPECT_EQ(*sink->exit, *command ? 4 : 3);
  }
}

// A stream several times the limit: every byte arrives in order, what is unacknowledged never
// passes the limit by more than one read, and the reader goes on once the view catches up.
TEST(SshShellCore, OutputIsHeldAtTheLimitUntilAcknowledged) {
  testing::TestSshd sshd;
  ASSERT_TRUE(sshd.ok());
  testing::TempFolder tmp;
  testing::ScriptedPrompter prompts;
  auto c = connect_ssh(testing::key_plan(sshd), nullptr, prompts, testing::known_files(tmp.path(), &sshd));
  ASSERT_TRUE(c);
  // One read of 64 KiB may already be under way when the limit is reached.
  constexpr std::uint64_t kBound = terminal::kMaxInFlight + 65536;
  struct Flow : Sink {
    std::uint64_t received = 0, acked = 0, worst = 0;
  };
  auto sink = std::make_shared<Flow>();
  ShellSink s{[sink](std::vector<std::uint8_t> b) {
                std::lock_guard lock(sink->m);
                sink->out.append(b.begin(), b.end());
                sink->received += b.size();
                sink->worst = std::max(sink->worst, sink->received - sink->acked);
                sink->cv.notify_all();
              },
              [sink](std::optional<int> code) {
                std::lock_guard lock(sink->m);
                sink->exit = code;
                sink->cv.notify_all();
              }};
  ShellRequest request;
  constexpr int kLines = 1'600'000;
  request.command = "seq 1 " + std::to_string(kLines);
  auto shell = open_ssh_shell(c->connection, request, s);
  ASSERT_TRUE(shell) << fmt_ssh_error(shell.error());
  std::string expected;
  // The terminal turns each newline into CR LF. In total this is 13,288,896 bytes.
  for (int i = 1; i <= kLines; ++i) expected += std::to_string(i) + "\r\n";
  ASSERT_GT(expected.size(), 3 * terminal::kMaxInFlight);

  std::unique_lock lock(sink->m);
  while (!sink->exit) {
    // Acknowledged only once the reader must have paused: past the limit, or at the end.
    ASSERT_TRUE(sink->cv.wait_for(lock, 20s, [&] {
      return sink->exit.has_value() || sink->received - sink->acked > terminal::kMaxInFlight;
    })) << "stalled at " << sink->received << " bytes";
    const std::uint64_t n = sink->received - sink->acked;
    // Amount and mark are taken under one lock, so bytes that arrive later count towards the next
    // acknowledgement.
    sink->acked = sink->received;
    // The output callback needs this mutex, and ack may set the reader going again, so the lock is
    // released first.
    lock.unlock();
    (*shell)->ack(n);
    lock.lock();
  }
  EXPECT_EQ(*sink->exit, 0);
  EXPECT_LE(sink->worst, kBound);
  EXPECT_EQ(sink->out.size(), expected.size());
  // A plain truth check, because EXPECT_EQ would print megabytes on a mismatch.
  EXPECT_TRUE(sink->out == expected) << "damaged or reordered output";
}

}  // namespace
}  // namespace core::ssh
