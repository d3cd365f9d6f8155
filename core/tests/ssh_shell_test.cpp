// SSH terminals at the core: the channel's reader and writer on the connection's loop.
#include <gtest/gtest.h>

#include "core/ssh/shell.h"
#include "core/tests/ssh_test_util.h"

namespace core::ssh {
namespace {

using namespace std::chrono_literals;

struct Sink {
  std::mutex m;
  std::condition_variable cv;
  std::string out;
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
  for (const char* command : {"", "exit 4"}) {
    {
      std::lock_guard lock(sink->m);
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

}  // namespace
}  // namespace core::ssh
