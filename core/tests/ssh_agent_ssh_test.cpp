// The remote agent's needs of a live connection, on a real OpenSSH server: commands run
// within a time limit.
#include <gtest/gtest.h>

#include <chrono>

#include "core/ssh/connect.h"
#include "core/ssh/exec.h"
#include "core/tests/ssh_test_util.h"

namespace core::ssh {
namespace {

using namespace std::chrono_literals;
using testing::key_plan;
using testing::known_files;
using testing::ScriptedPrompter;
using testing::TempFolder;
using testing::TestSshd;

TEST(SshAgentSsh, ExecTimeLimitEndsASilentCommandAndTheConnectionStillServes) {
  TestSshd sshd;
  ASSERT_TRUE(sshd.ok());
  TempFolder tmp;
  ScriptedPrompter prompts;
  auto c = connect_ssh(key_plan(sshd), nullptr, prompts, known_files(tmp.path(), &sshd));
  ASSERT_TRUE(c) << fmt_ssh_error(c.error());

  const auto start = std::chrono::steady_clock::now();
  auto slow = ssh_exec(*c->connection, "echo started; sleep 30", 300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind, SshError::Kind::Ssh);
  EXPECT_EQ(fmt_ssh_error(slow.error()), "ssh: no answer within 300 ms");
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 20s);  // far below the command's own 30 s

  // A command done within its limit answers as without one.
  auto quick = ssh_exec(*c->connection, "echo out; echo err >&2; exit 3", 30s);
  ASSERT_TRUE(quick) << fmt_ssh_error(quick.error());
  EXPECT_EQ(quick->out, "out\n");
  EXPECT_EQ(quick->err, "err\n");
  EXPECT_EQ(quick->status, 3u);
  EXPECT_TRUE(c->connection->open());
}

TEST(SshAgentSsh, ExecTimeLimitText) {
  EXPECT_EQ(fmt_ssh_error(exec_time_limit_error(30s)), "ssh: no answer within 30 s");
  EXPECT_EQ(fmt_ssh_error(exec_time_limit_error(1500ms)), "ssh: no answer within 1500 ms");
}

}  // namespace
}  // namespace core::ssh
