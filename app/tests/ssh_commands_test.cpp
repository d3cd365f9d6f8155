// The SSH connection commands through the dispatcher against a real sshd: connecting and
// reusing, the status events and the watcher, disconnecting, jumps, the prompts and their
// answers, the stored secrets and forgetting host keys.
#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>

#include "app/tests/ssh_fixture.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using core::ssh::testing::read_text;
using core::ssh::testing::run_text;
using core::ssh::testing::ScriptedServer;
using core::ssh::testing::TestSshd;
using core::ssh::testing::write_text;
using testing::eventually;

// Every process below the test server's listener (the network side of each session), found
// before any is ended.
void kill_sessions(const TestSshd& sshd, int signal = SIGKILL) {
  std::vector<pid_t> found;
  // The listener is only a starting point and is not added to `found`, so it survives and can take
  // new connections.
  std::vector<std::string> parents = {sshd.sshd_pid()};
  while (!parents.empty()) {
    // Lists direct children, one pid per line; a process without children gives empty output and
    // adds nothing.
    std::istringstream list(run_text("pgrep -P " + parents.back()));
    parents.pop_back();
    for (pid_t p; list >> p;) {
      found.push_back(p);
      parents.push_back(std::to_string(p));
    }
  }
  // Killing during the walk would lose processes: the children of an ended process get another
  // parent, and pgrep -P would no longer find them.
  for (pid_t p : found) ::kill(p, signal);
}

// Tests send commands with call() and connect() and judge them by the reply, by the recorded
// events and by what ssh_live lists.
class SshCommands : public testing::SshTest {};

TEST_F(SshCommands, ConnectRegistersReusesAndDisconnects) {
  ASSERT_TRUE(sshd_.ok());
  trust();
  auto r = connect(spec());
  ASSERT_TRUE(r) << r.failure_text();
  const json reply = r.json();
  EXPECT_EQ(reply["home"], sshd_.home());
  EXPECT_TRUE(reply["hostKey"].get<std::string>().starts_with("SHA256:"));
  EXPECT_EQ(statuses("srv"), std::vector<std::string>{"connected"});
  EXPECT_EQ(call("ssh_live", json::object()).json(), json::array({"srv"}));

  // The same id with another host: the live session answers, nothing new is made or sent.
  json other = spec();
  // Names under .invalid do not resolve, so a success can only come from the session already held
  // under this id.
  other["host"] = "no-such-host.invalid";
  auto again = connect(other);
  ASSERT_TRUE(again) << again.failure_text();
  EXPECT_EQ(again.json(), reply);
  EXPECT_EQ(statuses("srv"), std::vector<std::string>{"connected"});

  EXPECT_EQ(call("ssh_disconnect", {{"id", "srv"}}).text(), "null");
  EXPECT_EQ(call("ssh_live", json::object()).json(), json::array());
  // Three periods give the watcher time to notice the closed session; a wanted disconnect must not
  // be reported as "lost" as well.
  std::this_thread::sleep_for(ssh.watch_period * 3);
  EXPECT_EQ(statuses("srv"), (std::vector<std::string>{"connected", "disconnected"}));

  // An id that was not connected is no error, and its status event is sent all the same.
  EXPECT_EQ(call("ssh_disconnect", {{"id", "never"}}).text(), "null");
  EXPECT_EQ(statuses("never"), std::vector<std::string>{"disconnected"});
}

TEST_F(SshCommands, AKilledServerIsLostOnceThenConnectsAnew) {
  ASSERT_TRUE(sshd_.ok());
  trust();
  ASSERT_TRUE(connect(spec()));
  // Ends the server's side of the session but not the listener, which the second connect below
  // relies on.
  kill_sessions(sshd_);
  ASSERT_TRUE(wait_event([](const auto& events) {
    for (const auto& e : events)
      if (e.name == "ssh-status" && e.payload["status"] == "lost") return true;
    return false;
  }));
  // The watcher keeps running for four more periods, and the loss must not be reported again.
  std::this_thread::sleep_for(ssh.watch_period * 4);
  EXPECT_EQ(statuses("srv"), (std::vector<std::string>{"connected", "lost"}));
  EXPECT_EQ(call("ssh_live", json::object()).json(), json::array());
  auto offline = call("ssh_multiplexers", {{"id", "srv"}});
  // ordered_json compares objects in key order, so the keys have to stand here in the order the
  // error has them.
  EXPECT_EQ(error_of(offline), (json{{"zova", "ssh.offline"}, {"message", "not connected: srv"}, {"detail", "srv"}}));

  ASSERT_TRUE(connect(spec()));
  EXPECT_EQ(statuses("srv"), (std::vector<std::string>{"connected", "lost", "connected"}));
  EXPECT_EQ(call("ssh_live", json::object()).json(), json::array({"srv"}));
}

TEST_F(SshCommands, AJumpRegistersOnlyTheTarget) {
  ASSERT_TRUE(sshd_.ok());
  trust();
  json target = spec("target");
  // The hop is the same sshd under another id, reached first and then used to reach the target.
  target["jump"] = spec("hop");
  target["jump"]["jump"] = spec("ignored");
  target["jump"]["jump"]["port"] = 1;  // never followed
  auto r = connect(target);
  ASSERT_TRUE(r) << r.failure_text();
  EXPECT_EQ(call("ssh_live", json::object()).json(), json::array({"target"}));
  // The target still answers a command although the hop is not listed: its connection is kept
  // without being registered.
  auto out = call("ssh_multiplexers", {{"id", "target"}});
  EXPECT_TRUE(out) << out.failure_text();
}

class SshCommandsNoSftp : public testing::SshTest {
 protected:
  // Starts the sshd without the SFTP subsystem; logging in still works, so connect gets past
  // authentication before it fails.
  SshCommandsNoSftp() : SshTest({.sftp = false, .config = {}}) {}
};

TEST_F(SshCommandsNoSftp, WithoutSftpNothingIsRegistered) {
  ASSERT_TRUE(sshd_.ok());
  trust();
  auto r = connect(spec());
  const json e = error_of(r);
  EXPECT_EQ(e["zova"], "ssh.protocol") << e.dump();
  EXPECT_EQ(call("ssh_live", json::object()).json(), json::array());
  // The session is given up before it is announced, so there is not even a "connected" to take
  // back.
  EXPECT_TRUE(statuses("srv").empty());
}

TEST_F(SshCommands, AHomeThatCannotBeResolvedIsTheRoot) {
  // This server lets the user in without a credential and fails the path request that the home
  // folder is taken from.
  ScriptedServer server("--accept-none --realpath-fail");
  json s = {{"id", "scripted"}, {"name", "S"}, {"host", "127.0.0.1"}, {"port", server.port()}, {"user", "u"}};
  // Its host key is unknown, so the question has to be answered before the login; "once" accepts
  // it for this attempt.
  answer_with("once");
  auto r = connect(s);
  ASSERT_TRUE(r) << r.failure_text();
  EXPECT_EQ(r.json()["home"], "/");
}

TEST_F(SshCommands, TheHostKeyQuestionGoesToTheCallingWindow) {
  ASSERT_TRUE(sshd_.ok());
  // The answer is set up beforehand because connect() does not return until the question has been
  // settled.
  answer_with("remember");
  auto r = connect(spec(), "w-two");
  ASSERT_TRUE(r) << r.failure_text();
  auto all = events();
  ASSERT_FALSE(all.empty());
  // The question is the very first event, ahead of any status, since no session exists until the
  // key is accepted.
  const auto& prompt = all.front();
  EXPECT_EQ(prompt.name, "ssh-prompt");
  EXPECT_EQ(prompt.label, "w-two");
  // The id is copied from the event, as its value is not fixed. The fingerprint shown in the
  // question has to be the one the reply later gives as hostKey.
  json expected = {{"id", prompt.payload["id"]}, {"connection", "srv"}, {"name", "Server srv"}, {"host", "127.0.0.1"},
                   {"user", sshd_.user()}, {"kind", "host"}, {"server", "127.0.0.1"}, {"port", sshd_.port()},
                   {"algorithm", "ssh-ed25519"}, {"fingerprint", r.json()["hostKey"]}};
  EXPECT_EQ(prompt.payload, expected);
  // "remember" stores the key in the app's own file, with the host in brackets and the port after
  // it, the known_hosts form for ports other than 22.
  EXPECT_NE(read_text(app_known_hosts()).find("[127.0.0.1]:" + std::to_string(sshd_.port()) + " ssh-ed25519 "),
            std::string::npos);
}

TEST_F(SshCommands, UnattendedOrDismissedQuestionsRefuse) {
  ASSERT_TRUE(sshd_.ok());
  json s = spec();
  s["unattended"] = true;
  auto unattended = connect(s);
  EXPECT_EQ(error_of(unattended),
            (json{{"zova", "ssh.hostKeyRejected"}, {"message", "the server key was not accepted"}, {"detail", nullptr}}));
  // Refused without asking: nobody is there to answer.
  EXPECT_TRUE(events_named("ssh-prompt").empty());

  // A null answer is a dismissed question and counts as a refusal.
  answer_with(nullptr);
  EXPECT_EQ(error_of(connect(spec()))["zova"], "ssh.hostKeyRejected");
  // The count covers both attempts, so the one prompt belongs to the attended connect.
  EXPECT_EQ(events_named("ssh-prompt").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(app_known_hosts()));
}

TEST_F(SshCommands, AQuestionWhoseWindowGoesIsUnanswered) {
  ASSERT_TRUE(sshd_.ok());
  // connect() blocks this thread while it waits for an answer, so another one drops the window,
  // and only after the question is out.
  std::thread closer([&] {
    ASSERT_TRUE(wait_event([](const auto& e) { return !e.empty(); }));
    ssh.prompts.drop_window("w-gone");
  });
  auto r = connect(spec(), "w-gone");
  closer.join();
  EXPECT_EQ(error_of(r)["zova"], "ssh.hostKeyRejected");
}

TEST_F(SshCommands, PromptsAreAnsweredByIdInAnyOrder) {
  ASSERT_TRUE(sshd_.ok());
  TestSshd second;
  ASSERT_TRUE(second.ok());
  json b = spec("b");
  b["port"] = second.port();
  b["user"] = second.user();
  b["keyPath"] = second.key();
  testing::Answered first_result, second_result;
  std::thread first([&] { first_result = connect(spec("a")); });
  // The second attempt starts only after the first one's question is out, so prompts[0] belongs to
  // "a" and prompts[1] to "b".
  ASSERT_TRUE(wait_event([](const auto& e) { return !e.empty(); }));
  std::thread other([&] { second_result = connect(b); });
  ASSERT_TRUE(wait_event([](const auto& e) { return e.size() >= 2; }));
  auto prompts = events_named("ssh-prompt");
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_NE(prompts[0]["id"], prompts[1]["id"]);
  // The second question first: only the second attempt goes on.
  EXPECT_TRUE(call("ssh_answer", {{"id", prompts[1]["id"]}, {"answer", "once"}}));
  // This join returns while "a" is still waiting for its answer, which shows that one open
  // question does not hold up another attempt.
  other.join();
  ASSERT_TRUE(second_result) << second_result.failure_text();
  EXPECT_EQ(call("ssh_live", json::object()).json(), json::array({"b"}));
  // Answering twice changes nothing.
  EXPECT_EQ(call("ssh_answer", {{"id", prompts[1]["id"]}, {"answer", "once"}}).text(), "null");
  // An id that no question has is accepted quietly, like an answer that comes twice.
  EXPECT_EQ(call("ssh_answer", {{"id", 9999}, {"answer", nullptr}}).text(), "null");
  EXPECT_TRUE(call("ssh_answer", {{"id", prompts[0]["id"]}, {"answer", "once"}}));
  first.join();
  ASSERT_TRUE(first_result) << first_result.failure_text();
}

TEST_F(SshCommands, KeyboardAnswersThatAreNotTextsAreEmpty) {
  // The server asks for two values and expects "123" and an empty text.
  ScriptedServer server("--kbd-two 123 ''");
  json s = {{"id", "kbd"}, {"name", "K"}, {"host", "127.0.0.1"}, {"port", server.port()}, {"user", "u"}};
  answer_with("once");
  // The answers are used in the order given: "once" for the host key, then this list. The number 4
  // is not a text and is sent as empty, which is what the server expects, so the login succeeds.
  answer_with(json::array({"123", 4}));
  auto r = connect(s);
  ASSERT_TRUE(r) << r.failure_text();
  auto prompts = events_named("ssh-prompt");
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[1]["kind"], "keyboard");
  EXPECT_EQ(prompts[1]["title"], "two");
  EXPECT_EQ(prompts[1]["prompts"], json::array({{{"text", "Password: "}, {"echo", false}}, {{"text", "Code: "}, {"echo", true}}}));
}

TEST_F(SshCommands, ForgetHostKeyCountsAndNeedsADataFolder) {
  ASSERT_TRUE(sshd_.ok());
  trust();
  std::filesystem::create_directories(home_ + "/.ssh");
  // The same key now stands in the app's file and in the user's own one, next to a comment line
  // that has to survive.
  write_text(home_ + "/.ssh/known_hosts", "# mine\n" + read_text(app_known_hosts()), 0600);
  auto r = call("ssh_forget_host_key", {{"host", "127.0.0.1"}, {"port", sshd_.port()}});
  ASSERT_TRUE(r) << r.failure_text();
  // The count runs over both files: one entry removed from each gives 2.
  EXPECT_EQ(r.text(), "2");
  EXPECT_EQ(read_text(home_ + "/.ssh/known_hosts"), "# mine\n");
  EXPECT_TRUE(std::filesystem::exists(home_ + "/.ssh/known_hosts.kiv-zova.old"));

  // With no environment values the data folder cannot be worked out. The replacement stays in
  // place, so the calls that need the real values come before it.
  ssh.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(error_of(call("ssh_forget_host_key", {{"host", "x"}, {"port", 22}})),
            (json{{"zova", "io"}, {"message", "unknown path"}, {"detail", nullptr}}));
  // Ports end at 65535, so 70000 is refused.
  EXPECT_FALSE(call("ssh_forget_host_key", {{"host", "x"}, {"port", 70000}}));
}

}  // namespace
}  // namespace app
