// Logging in: the order of the methods, the agent with a certificate, encrypted keys and
// their questions, stored and typed passwords, keyboard-interactive (OpenSSH through PAM, and
// the scripted server for what PAM will not ask), and the RSA signature hash.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include "core/ssh/connect.h"
#include "core/ssh/exec.h"
#include "core/tests/ssh_test_util.h"

namespace core::ssh {
namespace {

using testing::key_plan;
using testing::known_files;
using testing::read_text;
using testing::run_text;
using testing::ScriptedPrompter;
using testing::ScriptedServer;
using testing::TempFolder;
using testing::TestSshd;
using testing::write_text;

// Returns the private key's path; ssh-keygen writes the public half beside it, so callers append
// ".pub" themselves. The name doubles as the key's comment. Type and name go into the shell line
// unquoted, so both must be plain words.
std::string keygen(const TempFolder& tmp, const std::string& name, const std::string& type = "ed25519",
                   const std::string& passphrase = "") {
  const std::string path = tmp.path() + "/" + name;
  run_text("ssh-keygen -q -t " + type + " -N '" + passphrase + "' -C " + name + " -f '" + path + "' >/dev/null 2>&1");
  return path;
}

// Writes the old content back together with the new key, so keys already listed go on working. The
// old text has to end in a newline, or the new key would join its last line.
void authorize(const TestSshd& sshd, const std::string& public_key_path) {
  write_text(sshd.get("AUTHORIZED_KEYS"), read_text(sshd.get("AUTHORIZED_KEYS")) + read_text(public_key_path));
}

// Folds both outcomes into one string, so a failed comparison prints the error's text. Success is
// "logged-in\n", with echo's newline; a failed login or a failed command gives its error instead.
// The command also shows that the connection can carry a channel, not just that the login was
// accepted.
std::string login_of(const std::expected<Connected, SshError>& c) {
  if (!c) return fmt_ssh_error(c.error());
  auto out = ssh_exec(*c->connection, "echo logged-in");
  return out ? out->out : fmt_ssh_error(out.error());
}

// An agent of our own, ended with the test.
class Agent {
 public:
  // The -D flag keeps ssh-agent in the foreground, so pid_ is the agent itself and the destructor
  // can signal and reap it. SSH_AUTH_SOCK is set in this process last, after the wait for the
  // agent to answer.
  explicit Agent(const TempFolder& tmp) : socket_(tmp.path() + "/agent.sock") {
    pid_ = ::fork();
    // The child must not run on into the test: execlp replaces it, and if that fails _exit(127)
    // ends it without the exit handlers and buffered output it copied from the parent.
    if (pid_ == 0) {
      ::execlp("ssh-agent", "ssh-agent", "-D", "-a", socket_.c_str(), nullptr);
      ::_exit(127);
    }
    // Ready once it answers (ssh-add -l exits 2 only when it cannot reach the agent): the
    // socket's file is there before the agent listens on it.
    const std::string ask = "SSH_AUTH_SOCK='" + socket_ + "' ssh-add -l >/dev/null 2>&1";
    // Sleeps at most 6000 times 10 ms, one minute in all. An agent without keys makes ssh-add exit
    // 1, which also ends the wait. Running out of tries is not reported here; the test then fails
    // where it looks for the key.
    for (int i = 0; i < 6000; ++i) {
      const int rc = std::system(ask.c_str());
      if (WIFEXITED(rc) && WEXITSTATUS(rc) != 2) break;
      ::usleep(10'000);
    }
    ::setenv("SSH_AUTH_SOCK", socket_.c_str(), 1);
  }
  // The variable goes first, so nothing later in this process looks for a socket whose agent is
  // gone. The waitpid reaps the child, which would otherwise stay a zombie until the test program
  // ends.
  ~Agent() {
    ::unsetenv("SSH_AUTH_SOCK");
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // Setting the variable on the command line itself ties ssh-add to this agent, whatever the
  // environment holds.
  void add(const std::string& key) { run_text("SSH_AUTH_SOCK='" + socket_ + "' ssh-add '" + key + "' 2>&1"); }
  std::string list() { return run_text("SSH_AUTH_SOCK='" + socket_ + "' ssh-add -L 2>&1"); }

 private:
  std::string socket_;
  pid_t pid_ = -1;
};

// The user key is never put into the authorized keys; the server trusts only the authority that
// signed it. A login therefore shows that the agent's certificate was offered, not just the bare
// key.
TEST(SshAuth, TheAgentLogsInWithACertificateTheServerTrusts) {
  TempFolder tmp;
  const std::string ca = keygen(tmp, "ca");
  const std::string user_key = keygen(tmp, "user");
  TestSshd sshd({.config = {"TrustedUserCAKeys " + ca + ".pub", "LogLevel VERBOSE"}});
  ASSERT_TRUE(sshd.ok());
  // The -n list names the login user because sshd accepts a certificate from a trusted authority
  // only for the principals in it. The result is written as user-cert.pub next to the key, where
  // ssh-add picks it up.
  run_text("ssh-keygen -q -s '" + ca + "' -I kiv-cert -n '" + sshd.user() + "' '" + user_key + ".pub' 2>&1");
  ASSERT_TRUE(std::filesystem::exists(user_key + "-cert.pub"));
  Agent agent(tmp);
  agent.add(user_key);  // the key and, beside it, its certificate
  ASSERT_NE(agent.list().find("cert"), std::string::npos) << agent.list();

  ConnectPlan plan = key_plan(sshd);
  // The key from key_plan is one the server accepts, so it has to go, or it could log in without
  // the agent.
  plan.key_path.reset();
  plan.agent = true;
  ScriptedPrompter prompts;
  auto c = connect_ssh(plan, nullptr, prompts, known_files(tmp.path(), &sshd));
  ASSERT_EQ(login_of(c), "logged-in\n");
  EXPECT_TRUE(c->outcome.agent);
  EXPECT_TRUE(prompts.asked.empty());
  // At LogLevel VERBOSE sshd logs the type of the key it accepted, and a certificate's type
  // contains CERT.
  EXPECT_NE(sshd.log().find("CERT"), std::string::npos) << sshd.log();
}

// With the variable unset there is no agent to reach, and that must not end the attempt: the next
// method still gets its turn. No secret is queued, so the password question stays unanswered and
// the error is a cancellation, not a failed login.
TEST(SshAuth, AnAgentWithoutItsSocketGoesOnToPasswords) {
  ::unsetenv("SSH_AUTH_SOCK");
  TestSshd sshd;
  ASSERT_TRUE(sshd.ok());
  TempFolder tmp;
  ConnectPlan plan = key_plan(sshd);
  plan.key_path.reset();
  plan.agent = true;
  ScriptedPrompter prompts;
  auto c = connect_ssh(plan, nullptr, prompts, known_files(tmp.path(), &sshd));
  // The unprivileged server offers passwords it cannot check; the question goes unanswered.
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), SshError::cancelled());
  ASSERT_FALSE(prompts.asked.empty());
  EXPECT_EQ(prompts.asked[0].kind, "secret");
  // A secret question without a key path asks for a password; one for a passphrase carries the
  // path of the key it would open.
  EXPECT_FALSE(prompts.asked[0].key_path);
}

// One run of questions about an encrypted key. In typed, an empty optional is a question the user
// dismisses. The length of retries also fixes how many questions may be asked, so an extra one
// fails the case.
struct PassphraseCase {
  const char* name;
  std::optional<std::string> stored;
  std::vector<std::optional<std::string>> typed;
  bool logs_in;
  std::vector<bool> retries;  // of the questions asked, in order
  std::optional<std::string> passphrase;  // reported
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside the struct.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const PassphraseCase& c, std::ostream* os) { *os << c.name; }

class SshAuthPassphrase : public ::testing::TestWithParam<PassphraseCase> {};

TEST_P(SshAuthPassphrase, QuestionsAndOutcome) {
  const auto& p = GetParam();
  TempFolder tmp;
  TestSshd sshd;
  ASSERT_TRUE(sshd.ok());
  const std::string key = keygen(tmp, "locked", "ed25519", "right");
  // The server accepts this key, so the outcome depends only on whether the file can be opened.
  authorize(sshd, key + ".pub");
  ConnectPlan plan = key_plan(sshd);
  plan.key_path = key;
  plan.stored_passphrase = p.stored;
  ScriptedPrompter prompts;
  for (const auto& t : p.typed) prompts.secrets.push_back(t);
  auto c = connect_ssh(plan, nullptr, prompts, known_files(tmp.path(), &sshd));
  EXPECT_EQ(c.has_value(), p.logs_in) << (c ? "" : fmt_ssh_error(c.error()));
  std::vector<bool> retries;
  for (const auto& a : prompts.asked) {
    EXPECT_EQ(a.kind, "secret");
    EXPECT_EQ(a.key_path, key);
    retries.push_back(a.retry);
  }
  EXPECT_EQ(retries, p.retries);
  // Success must report the passphrase that opened the key, whether stored or typed. On failure
  // only three_wrong_no_fourth, with four answers queued, reaches the check of the error; the
  // dismissed case queues one and just has to fail.
  if (c) {
    EXPECT_EQ(c->outcome.passphrase, p.passphrase);
  } else if (p.typed.size() >= 3) {
    EXPECT_EQ(c.error().kind, SshError::Kind::Key);
  }
}

// A stored passphrase counts as the first try: with "old" stored, the first question already has
// retry set, so retries is {true}. Without one the first question is {false}. In
// three_wrong_no_fourth the fourth answer is the right one, yet only three questions are expected,
// so it stays in the queue. The names become part of the test names and must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SshAuthPassphrase,
    ::testing::Values(
        PassphraseCase{"asked_then_right", std::nullopt, {"wrong", "right"}, true, {false, true}, "right"},
        PassphraseCase{"three_wrong_no_fourth", std::nullopt, {"a", "b", "c", "right"}, false, {false, true, true}, {}},
        PassphraseCase{"stale_stored_asks_retry_at_once", "old", {"right"}, true, {true}, "right"},
        PassphraseCase{"stored_opens_it", "right", {}, true, {}, "right"},
        PassphraseCase{"dismissed", std::nullopt, {std::nullopt}, false, {false}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The stored passphrase decides what a missing file leads to. Without one the system's error comes
// back at once and nobody is asked. With one the user gets a single retry question, and leaving it
// unanswered turns the result into a cancellation.
TEST(SshAuth, AMissingKeyFileFailsAtOnceUnlessAPassphraseIsStored) {
  TempFolder tmp;
  TestSshd sshd;
  ASSERT_TRUE(sshd.ok());
  ConnectPlan plan = key_plan(sshd);
  plan.key_path = tmp.path() + "/absent";
  ScriptedPrompter prompts;
  auto c = connect_ssh(plan, nullptr, prompts, known_files(tmp.path(), &sshd));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), SshError::key("No such file or directory (os error 2)"));
  EXPECT_TRUE(prompts.asked.empty());

  plan.stored_passphrase = "something";
  // A fresh prompter, so that the count below covers the second attempt alone.
  ScriptedPrompter asked;
  auto again = connect_ssh(plan, nullptr, asked, known_files(tmp.path(), &sshd));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), SshError::cancelled());
  ASSERT_EQ(asked.asked.size(), 1u);
  EXPECT_TRUE(asked.asked[0].retry);
}

// The login alone rules out a SHA-1 or SHA-256 signature, since the server would refuse either;
// the log then confirms the name of the algorithm.
TEST(SshAuth, AnRsaKeySignsWithSha512WhenTheServerNamesIt) {
  TempFolder tmp;
  // The server takes nothing but SHA-512 signatures of RSA keys, and logs the one it got.
  TestSshd sshd({.config = {"LogLevel DEBUG2", "PubkeyAcceptedAlgorithms rsa-sha2-512"}});
  ASSERT_TRUE(sshd.ok());
  const std::string key = keygen(tmp, "rsa", "rsa");
  authorize(sshd, key + ".pub");
  ConnectPlan plan = key_plan(sshd);
  plan.key_path = key;
  ScriptedPrompter prompts;
  auto c = connect_ssh(plan, nullptr, prompts, known_files(tmp.path(), &sshd));
  ASSERT_EQ(login_of(c), "logged-in\n");
  const std::string log = sshd.log();
  EXPECT_NE(log.find("rsa-sha2-512"), std::string::npos) << log;
}

// The password server runs only as root (it needs to read the password database).
#define NEEDS_PASSWORDS(sshd)                                                        \
  if (!(sshd).has_passwords()) GTEST_SKIP() << "no password server (not root)"; \
  static_assert(true)

// The password server listens on a port of its own, so callers must pass the same port to
// known_files; otherwise the host key would count as unknown and bring up a question of its own.
ConnectPlan password_plan(const TestSshd& sshd) {
  ConnectPlan plan;
  plan.host = "127.0.0.1";
  plan.port = sshd.password_port();
  plan.user = sshd.user();
  return plan;
}

// Three passwords are tried but two questions asked: "stale" goes out silently, then "still
// wrong", then the right one. Both questions have retry set because the stored password was
// refused before the first. The outcome reports the one that worked, not the stored one.
TEST(SshAuth, AStoredPasswordGoesFirstThenTypedOnesWithRetry) {
  TempFolder tmp;
  TestSshd sshd;
  ASSERT_TRUE(sshd.ok());
  // GTEST_SKIP returns from the enclosing function, so the macro only works directly in a test
  // body; inside a helper it would leave the helper and the test would run on. Its closing
  // static_assert takes the semicolon.
  NEEDS_PASSWORDS(sshd);
  ConnectPlan plan = password_plan(sshd);
  plan.stored_password = "stale";
  ScriptedPrompter prompts;
  prompts.secrets = {"still wrong", sshd.password()};
  auto c = connect_ssh(plan, nullptr, prompts, known_files(tmp.path(), &sshd, sshd.password_port()));
  ASSERT_EQ(login_of(c), "logged-in\n");
  EXPECT_EQ(c->outcome.password, sshd.password());
  ASSERT_EQ(prompts.asked.size(), 2u);
  EXPECT_TRUE(prompts.asked[0].retry);
  EXPECT_TRUE(prompts.asked[1].retry);
}

// Nothing has been refused yet, so the only question has retry unset. The server's log tells which
// method carried the answer, because the prompter sees a secret question either way. The answer is
// still reported as the password.
TEST(SshAuth, WithoutAStoredPasswordKeyboardInteractiveAsksFirst) {
  TempFolder tmp;
  TestSshd sshd;
  ASSERT_TRUE(sshd.ok());
  NEEDS_PASSWORDS(sshd);
  ScriptedPrompter prompts;
  prompts.secrets = {sshd.password()};
  auto c = connect_ssh(password_plan(sshd), nullptr, prompts, known_files(tmp.path(), &sshd, sshd.password_port()));
  ASSERT_EQ(login_of(c), "logged-in\n");
  EXPECT_EQ(c->outcome.password, sshd.password());
  ASSERT_EQ(prompts.asked.size(), 1u);
  EXPECT_FALSE(prompts.asked[0].retry);
  EXPECT_NE(sshd.password_log().find("keyboard-interactive"), std::string::npos) << sshd.password_log();
}

TEST(SshAuth, ARefusedKeyFallsThroughToThePassword) {
  TempFolder tmp;
  TestSshd sshd;
  ASSERT_TRUE(sshd.ok());
  NEEDS_PASSWORDS(sshd);
  ConnectPlan plan = password_plan(sshd);
  // This key is never authorized, so the server refuses it. It has no passphrase either, which is
  // why the outcome must not report one.
  plan.key_path = keygen(tmp, "stranger");
  ScriptedPrompter prompts;
  prompts.secrets = {sshd.password()};
  auto c = connect_ssh(plan, nullptr, prompts, known_files(tmp.path(), &sshd, sshd.password_port()));
  ASSERT_EQ(login_of(c), "logged-in\n");
  EXPECT_EQ(c->outcome.password, sshd.password());
  EXPECT_FALSE(c->outcome.passphrase);
}

// The first login shows that key_only leaves a good key alone. With a refused key the error is
// auth_failed, not a cancellation, since no password question is opened. One prompter serves both
// attempts, so the last check covers both.
TEST(SshAuth, KeyOnlyRefusesEverythingButTheKey) {
  TempFolder tmp;
  TestSshd sshd;
  ASSERT_TRUE(sshd.ok());
  ConnectPlan plan = key_plan(sshd);
  plan.key_only = true;
  ScriptedPrompter prompts;
  EXPECT_EQ(login_of(connect_ssh(plan, nullptr, prompts, known_files(tmp.path(), &sshd))), "logged-in\n");
  plan.key_path = keygen(tmp, "stranger");
  auto refused = connect_ssh(plan, nullptr, prompts, known_files(tmp.path(), &sshd));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), SshError::auth_failed());
  EXPECT_TRUE(prompts.asked.empty());
}

// The server lets the client in before any credential is sent, so the outcome has nothing to
// report. With key_only the same welcome is turned down, because no key took part in the login.
TEST(SshAuth, AServerThatAcceptsNoneAsksNothing) {
  TempFolder tmp;
  ScriptedServer server("--accept-none");
  ScriptedPrompter prompts;
  auto c = connect_ssh(server.plan(), nullptr, prompts, server.known(tmp.path()));
  ASSERT_TRUE(c) << fmt_ssh_error(c.error());
  EXPECT_FALSE(c->outcome.password);
  EXPECT_FALSE(c->outcome.agent);
  EXPECT_TRUE(prompts.asked.empty());
  ConnectPlan key_only = server.plan();
  key_only.key_only = true;
  auto refused = connect_ssh(key_only, nullptr, prompts, server.known(tmp.path()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), SshError::auth_failed());
}

TEST(SshAuth, EightKeyboardRoundsAtMostAndTheLastReplyIsNotTaken) {
  TempFolder tmp;
  ScriptedServer server("--kbd-rounds 8 --password pw");
  ScriptedPrompter prompts;
  // Ten answers for eight rounds: a ninth round would find an answer and show up in the kinds
  // below, instead of passing unnoticed for want of one.
  for (int i = 0; i < 10; ++i) prompts.keyboards.push_back(std::vector<std::string>{"x"});
  auto c = connect_ssh(server.plan(), nullptr, prompts, server.known(tmp.path()));
  ASSERT_FALSE(c);
  // The server said yes to the eighth answers; the typed password comes next and is dismissed.
  EXPECT_EQ(c.error(), SshError::cancelled());
  std::vector<std::string> expected(8, "keyboard");
  expected.push_back("secret");
  EXPECT_EQ(prompts.kinds(), expected);
}

// Both prompts arrive in one round and are shown together, so the prompter returns one list with
// the answers in the prompts' order. Each prompt keeps its own echo flag.
TEST(SshAuth, TwoPromptsAreOneQuestion) {
  TempFolder tmp;
  ScriptedServer server("--kbd-two pw 123");
  ScriptedPrompter prompts;
  prompts.keyboards.push_back(std::vector<std::string>{"pw", "123"});
  auto c = connect_ssh(server.plan(), nullptr, prompts, server.known(tmp.path()));
  ASSERT_TRUE(c) << fmt_ssh_error(c.error());
  ASSERT_EQ(prompts.asked.size(), 1u);
  ASSERT_EQ(prompts.asked[0].prompts.size(), 2u);
  EXPECT_EQ(prompts.asked[0].title, "two");
  EXPECT_FALSE(prompts.asked[0].prompts[0].echo);
  EXPECT_TRUE(prompts.asked[0].prompts[1].echo);
  EXPECT_FALSE(c->outcome.password);  // keyboard answers are never taken for a password
}

// Run with prompts in two languages, so recognizing a password prompt must not hang on the English
// word. The right stored password answers silently and is reported. A stale one is sent once;
// after that the user is asked, with retry set, instead of the same value going out again.
TEST(SshAuth, AStoredPasswordAnswersAPasswordPromptOnce) {
  TempFolder tmp;
  for (const char* prompt : {"Password: ", "Senha: "}) {
    ScriptedServer server(std::string("--kbd-password pw --kbd-prompt '") + prompt + "'");
    ConnectPlan plan = server.plan();
    plan.stored_password = "pw";
    ScriptedPrompter silent;
    auto c = connect_ssh(plan, nullptr, silent, server.known(tmp.path()));
    ASSERT_TRUE(c) << fmt_ssh_error(c.error());
    EXPECT_TRUE(silent.asked.empty());
    EXPECT_EQ(c->outcome.password, "pw");

    plan.stored_password = "stale";
    ScriptedPrompter prompts;
    prompts.secrets = {"pw"};
    auto again = connect_ssh(plan, nullptr, prompts, server.known(tmp.path()));
    ASSERT_TRUE(again) << fmt_ssh_error(again.error());
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_TRUE(prompts.asked[0].retry);
    EXPECT_EQ(again->outcome.password, "pw");
  }
}

}  // namespace
}  // namespace core::ssh
