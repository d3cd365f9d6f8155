// Stored secrets: what a login reads from the keyring, what it writes back after it
// succeeded (the keep/drop table), unattended attempts that would need a question, the two
// secret commands, and the real Secret Service (gnome-keyring under a D-Bus session of the
// test's own, read back with secret-tool).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include "app/tests/ssh_fixture.h"

namespace app {
namespace {

using json = nlohmann::ordered_json;
using core::ssh::testing::read_text;
using core::ssh::testing::run_text;

class SshSecrets : public testing::SshTest {
 protected:
  // A password login to the privileged server, whose key is known.
  json password_spec(const std::string& id = "pw") {
    trust(sshd_.password_port());
    return {{"id", id}, {"name", "P"}, {"host", "127.0.0.1"}, {"port", sshd_.password_port()}, {"user", sshd_.user()}};
  }
  static json typed(const std::string& value, bool save) { return {{"value", value}, {"save", save}}; }
};

#define NEEDS_PASSWORDS()                                                               \
  ASSERT_TRUE(sshd_.ok());                                                              \
  if (!sshd_.has_passwords()) GTEST_SKIP() << "no password server (not root)"; \
  static_assert(true)

TEST_F(SshSecrets, AStoredPasswordThatWorksAsksAndWritesNothing) {
  NEEDS_PASSWORDS();
  keyring_->set("ssh/pw/password", sshd_.password());
  keyring_->writes = 0;
  auto r = connect(password_spec());
  ASSERT_TRUE(r) << r.failure_text();
  EXPECT_TRUE(events_named("ssh-prompt").empty());
  EXPECT_EQ(keyring_->writes, 0);
}

TEST_F(SshSecrets, ATypedPasswordIsKeptOnlyWhenAskedAndOnlyAfterTheLogin) {
  NEEDS_PASSWORDS();
  answer_with(typed(sshd_.password(), true));
  ASSERT_TRUE(connect(password_spec("kept")));
  EXPECT_EQ(keyring_->get("ssh/kept/password"), sshd_.password());

  // Kept but refused, then the right one without keep: the entry goes, older value and all
  // (the stored "older" is refused first; then come the two typed ones).
  json s = password_spec("dropped");
  keyring_->set("ssh/dropped/password", "older");
  answer_with(typed("wrong", true));
  answer_with(typed(sshd_.password(), false));
  auto r = connect(s);
  ASSERT_TRUE(r) << r.failure_text();
  EXPECT_EQ(keyring_->get("ssh/dropped/password"), std::nullopt);
}

TEST_F(SshSecrets, AFailedLoginLeavesTheKeyringAlone) {
  NEEDS_PASSWORDS();
  keyring_->set("ssh/pw/password", "stale");
  keyring_->writes = 0;
  answer_with(typed("wrong", true));
  answer_with(nullptr);
  EXPECT_EQ(error_of(connect(password_spec()))["zova"], "ssh.cancelled");
  EXPECT_EQ(keyring_->get("ssh/pw/password"), "stale");
  EXPECT_EQ(keyring_->writes, 0);
}

TEST_F(SshSecrets, AnUnattendedAttemptWithAChangedPasswordIsCancelledSilently) {
  NEEDS_PASSWORDS();
  keyring_->set("ssh/pw/password", "changed on the server");
  json s = password_spec();
  s["unattended"] = true;
  EXPECT_EQ(error_of(connect(s)), (json{{"zova", "ssh.cancelled"}, {"message", "cancelled"}, {"detail", nullptr}}));
  EXPECT_TRUE(events_named("ssh-prompt").empty());
  EXPECT_EQ(keyring_->get("ssh/pw/password"), "changed on the server");
}

TEST_F(SshSecrets, APassphraseForARefusedKeyIsNotSettled) {
  NEEDS_PASSWORDS();
  const std::string key = dir_.path() + "/locked";
  run_text("ssh-keygen -q -t ed25519 -N right -f '" + key + "' >/dev/null 2>&1");
  json s = password_spec();
  s["auth"] = "key";
  s["keyPath"] = key;
  keyring_->set("ssh/pw/passphrase", "old");
  answer_with(typed("right", true));               // opens the key, which the server refuses
  answer_with(typed(sshd_.password(), false));     // then the password logs in
  auto r = connect(s);
  ASSERT_TRUE(r) << r.failure_text();
  EXPECT_EQ(keyring_->get("ssh/pw/passphrase"), "old");
  auto prompts = events_named("ssh-prompt");
  ASSERT_GE(prompts.size(), 2u);
  EXPECT_EQ(prompts[0]["secret"], "passphrase");
  EXPECT_EQ(prompts[0]["path"], key);
  EXPECT_EQ(prompts[0]["retry"], true);  // the stored "old" did not open it
  EXPECT_EQ(prompts[1]["secret"], "password");
  EXPECT_EQ(prompts[1]["path"], nullptr);
}

TEST_F(SshSecrets, HasAndForgetSecrets) {
  struct Case {
    bool password, passphrase, only;
    bool has;
  };
  const Case cases[] = {
      {false, false, false, false}, {true, false, false, true},  {false, true, false, true},
      {false, true, true, false},   {true, true, true, true},
  };
  for (const auto& c : cases) {
    keyring_->remove("ssh/x/password");
    keyring_->remove("ssh/x/passphrase");
    if (c.password) keyring_->set("ssh/x/password", "");
    if (c.passphrase) keyring_->set("ssh/x/passphrase", "p");
    auto r = call("ssh_has_secret", {{"id", "x"}, {"onlyPassword", c.only}});
    ASSERT_TRUE(r) << r.failure_text();
    EXPECT_EQ(r.json(), c.has) << c.password << c.passphrase << c.only;
  }
  EXPECT_TRUE(call("ssh_has_secret", {{"id", "x"}, {"onlyPassword", nullptr}}));
  EXPECT_TRUE(call("ssh_has_secret", {{"id", "x"}}));

  EXPECT_EQ(call("ssh_forget_secrets", {{"id", "x"}, {"onlyPassword", true}}).text(), "null");
  EXPECT_FALSE(keyring_->get("ssh/x/password"));
  EXPECT_EQ(keyring_->get("ssh/x/passphrase"), "p");
  EXPECT_EQ(call("ssh_forget_secrets", {{"id", "x"}}).text(), "null");
  EXPECT_FALSE(keyring_->get("ssh/x/passphrase"));
  EXPECT_EQ(call("ssh_forget_secrets", {{"id", "never"}}).text(), "null");
}

TEST_F(SshSecrets, TheSecretServiceHoldsTheEntries) {
  testing::KeyringSession session;
  ssh.keyring = std::make_shared<SecretServiceKeyring>();
  run_text("printf %s stored | secret-tool store --label=x service 'Kiv Zova' account 'ssh/real/passphrase'");
  EXPECT_EQ(ssh.keyring->get("ssh/real/passphrase"), "stored");
  EXPECT_EQ(call("ssh_has_secret", {{"id", "real"}}).json(), true);
  EXPECT_EQ(call("ssh_has_secret", {{"id", "real"}, {"onlyPassword", true}}).json(), false);
  ssh.keyring->set("ssh/real/password", "s3cret");
  EXPECT_EQ(testing::keyring_lookup("ssh/real/password"), "s3cret");
  ssh.keyring->set("ssh/real/password", "again");  // replaces
  EXPECT_EQ(testing::keyring_lookup("ssh/real/password"), "again");
  EXPECT_EQ(call("ssh_forget_secrets", {{"id", "real"}}).text(), "null");
  EXPECT_EQ(testing::keyring_lookup("ssh/real/password"), "(none)");
  EXPECT_EQ(testing::keyring_lookup("ssh/real/passphrase"), "(none)");
  EXPECT_FALSE(ssh.keyring->get("ssh/real/password"));

  if (!sshd_.has_passwords()) return;
  // A typed password kept by a login lands in the keyring, and serves the next login.
  answer_with(typed(sshd_.password(), true));
  ASSERT_TRUE(connect(password_spec("real")));
  EXPECT_EQ(testing::keyring_lookup("ssh/real/password"), sshd_.password());
}

}  // namespace
}  // namespace app
