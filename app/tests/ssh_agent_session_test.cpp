// The remote agent's state in the session record of a real sshd: deployment is tried once per
// connection, and a connection made anew tries again.
#include <gtest/gtest.h>

#include "app/tests/ssh_fixture.h"

namespace app {
namespace {

class SshAgentSession : public testing::SshTest {};

TEST_F(SshAgentSession, TheAgentIsTriedOncePerConnection) {
  ASSERT_TRUE(sshd_.ok());
  trust();
  ASSERT_TRUE(connect(spec()));
  std::vector<std::string> asked;
  // No program for the server: deployment fails after uname and stores that.
  auto none = [&](std::string_view arch) -> std::optional<std::vector<std::uint8_t>> {
    asked.emplace_back(arch);
    return std::nullopt;
  };
  auto session = ssh::lookup_ssh_session(ssh, "srv");
  ASSERT_TRUE(session);
  EXPECT_EQ(ssh::ensure_session_agent(**session, none), nullptr);
  EXPECT_EQ(ssh::ensure_session_agent(**session, none), nullptr);
  EXPECT_EQ(asked, std::vector<std::string>{"x86_64"});

  EXPECT_EQ(call("ssh_disconnect", {{"id", "srv"}}).text(), "null");
  ASSERT_TRUE(connect(spec()));
  auto anew = ssh::lookup_ssh_session(ssh, "srv");
  ASSERT_TRUE(anew);
  EXPECT_EQ(ssh::ensure_session_agent(**anew, none), nullptr);
  EXPECT_EQ(asked, (std::vector<std::string>{"x86_64", "x86_64"}));
}

}  // namespace
}  // namespace app
