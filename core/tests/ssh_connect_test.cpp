// Connecting to a real OpenSSH server: the transport and its limits, the key exchange with
// the host-key check, key logins and what the connection carries afterwards.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <thread>
#include <tuple>
#include <vector>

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

// The server's key is on file beforehand, so the login must pass without a question. The command
// then checks that standard output, standard error and the exit status come back separately, and
// that the connection outlives it until disconnect_session.
TEST(SshConnect, KeyLoginToAKnownHostRunsCommands) {
  TestSshd sshd;
  ASSERT_TRUE(sshd.ok());
  TempFolder tmp;
  ScriptedPrompter prompts;
  auto c = connect_ssh(key_plan(sshd), nullptr, prompts, known_files(tmp.path(), &sshd));
  ASSERT_TRUE(c) << fmt_ssh_error(c.error());
  EXPECT_TRUE(prompts.asked.empty());
  EXPECT_EQ(c->host_key_algorithm, "ssh-ed25519");
  EXPECT_TRUE(c->host_key.starts_with("SHA256:"));
  EXPECT_FALSE(c->outcome.password);
  EXPECT_FALSE(c->outcome.passphrase);

  auto out = ssh_exec(*c->connection, "echo out; echo err >&2; exit 3");
  ASSERT_TRUE(out) << fmt_ssh_error(out.error());
  EXPECT_EQ(out->out, "out\n");
  EXPECT_EQ(out->err, "err\n");
  EXPECT_EQ(out->status, 3u);
  EXPECT_TRUE(c->connection->open());
  disconnect_session(*c->connection);
  EXPECT_FALSE(c->connection->open());
}

}  // namespace
}  // namespace core::ssh

namespace core::ssh {
namespace {

// Keeps the key's type and base64 text and drops the comment: "ssh-ed25519 KEY me@box" becomes
// "ssh-ed25519 KEY". The inner find gives the first space, the outer one the second. Without a
// comment the outer find returns npos and the whole line stays.
std::string public_line(const TestSshd& sshd) {
  std::string line = sshd.host_key_line();
  return line.substr(0, line.find(' ', line.find(' ') + 1));
}

TEST(SshHostKey, RememberedKeysAreAppendedExactlyAndTrustedNextTime) {
  TestSshd sshd;
  ASSERT_TRUE(sshd.ok());
  TempFolder tmp;
  KnownHostsFiles files = known_files(tmp.path());
  // The folders above this file do not exist yet, so remembering a key has to create them, with a
  // space in the path.
  files.app = tmp.path() + "/Kiv Zova/ssh/known_hosts";
  ScriptedPrompter prompts;
  prompts.host_answers = {HostKeyDecision::AcceptAndRemember};
  auto c = connect_ssh(key_plan(sshd), nullptr, prompts, files);
  ASSERT_TRUE(c) << fmt_ssh_error(c.error());
  ASSERT_EQ(prompts.kinds(), std::vector<std::string>{"host"});
  EXPECT_EQ(prompts.asked[0].algorithm, "ssh-ed25519");
  EXPECT_EQ(prompts.asked[0].fingerprint, c->host_key);
  EXPECT_EQ(prompts.asked[0].port, sshd.port());
  // The entry starts with a newline of its own, which keeps it off the end of an existing last
  // line that lacks one. The brackets are the known_hosts form for a port other than 22.
  EXPECT_EQ(testing::read_text(files.app), "\n[127.0.0.1]:" + std::to_string(sshd.port()) + " " + public_line(sshd) + "\n");

  // No answer is queued here, so a question would be refused and the login would fail.
  ScriptedPrompter silent;
  EXPECT_TRUE(connect_ssh(key_plan(sshd), nullptr, silent, files));
  EXPECT_TRUE(silent.asked.empty());
}

// Both rounds share the same files, so the second question shows that the first answer left no
// trace. Neither file may even be created.
TEST(SshHostKey, OnceAsksAgainAndWritesNothing) {
  TestSshd sshd;
  ASSERT_TRUE(sshd.ok());
  TempFolder tmp;
  const KnownHostsFiles files = known_files(tmp.path());
  for (int round = 0; round < 2; ++round) {
    ScriptedPrompter prompts;
    prompts.host_answers = {HostKeyDecision::AcceptOnce};
    EXPECT_TRUE(connect_ssh(key_plan(sshd), nullptr, prompts, files));
    EXPECT_EQ(prompts.kinds(), std::vector<std::string>{"host"});
  }
  EXPECT_FALSE(std::filesystem::exists(files.app));
  EXPECT_FALSE(std::filesystem::exists(*files.user));
}

TEST(SshHostKey, ARefusalOrNoAnswerRejectsTheKey) {
  TestSshd sshd;
  ASSERT_TRUE(sshd.ok());
  TempFolder tmp;
  ScriptedPrompter prompts;  // no answer queued: refuse, as an unattended connection does
  auto c = connect_ssh(key_plan(sshd), nullptr, prompts, known_files(tmp.path()));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), SshError::key_rejected());
  EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/app_known_hosts"));
}

TEST(SshHostKey, AHashedEntryOfTheUsersFileIsTrusted) {
  TestSshd sshd;
  ASSERT_TRUE(sshd.ok());
  TempFolder tmp;
  KnownHostsFiles files = known_files(tmp.path());
  testing::write_text(*files.user, "[127.0.0.1]:" + std::to_string(sshd.port()) + " " + public_line(sshd) + "\n");
  // The -H option replaces the host names in the file with salted hashes, so the entry can only be
  // found by hashing the wanted name with its salt.
  testing::run_text("ssh-keygen -q -H -f '" + *files.user + "' >/dev/null 2>&1");
  const std::string hashed = testing::read_text(*files.user);
  ASSERT_TRUE(hashed.starts_with("|1|")) << hashed;
  // A broken line beside it costs only itself.
  const std::string before = "# mine\n[127.0.0.1]:" + std::to_string(sshd.port()) + " ssh-ed25519 broken\n" + hashed;
  testing::write_text(*files.user, before);
  ScriptedPrompter prompts;
  EXPECT_TRUE(connect_ssh(key_plan(sshd), nullptr, prompts, files));
  EXPECT_TRUE(prompts.asked.empty());
  // Trusting an entry must not rewrite the user's own file or copy the key into the application's.
  EXPECT_EQ(testing::read_text(*files.user), before);
  EXPECT_FALSE(std::filesystem::exists(files.app));
}

// A different key on record for the host ends the attempt without a question, so the user cannot
// wave it through. The error carries the key's type and the fingerprint of the key the server
// presented, not of the recorded one.
TEST(SshHostKey, AnotherRecordedKeyIsAChangedKeyWithoutAQuestion) {
  TestSshd sshd;
  ASSERT_TRUE(sshd.ok());
  TempFolder tmp;
  KnownHostsFiles files = known_files(tmp.path());
  testing::run_text("ssh-keygen -q -t ed25519 -N '' -f '" + tmp.path() + "/old' >/dev/null 2>&1");
  std::string old = testing::read_text(tmp.path() + "/old.pub");
  old = old.substr(0, old.find(' ', old.find(' ') + 1));
  testing::write_text(*files.user, "[127.0.0.1]:" + std::to_string(sshd.port()) + " " + old + "\n");
  ScriptedPrompter prompts;
  auto c = connect_ssh(key_plan(sshd), nullptr, prompts, files);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, SshError::Kind::KeyChanged);
  EXPECT_EQ(c.error().text, "ssh-ed25519");
  // Index 12 skips "ssh-ed25519", eleven characters, and the space after it. The fingerprint is
  // taken over the decoded key, not over its base64 text.
  EXPECT_EQ(c.error().second, fingerprint_sha256(*base64_decode_strict(public_line(sshd).substr(12))));
  EXPECT_TRUE(prompts.asked.empty());

  // With the presented key also recorded, the other key does not matter.
  testing::write_text(files.app, "[127.0.0.1]:" + std::to_string(sshd.port()) + " " + public_line(sshd) + "\n");
  EXPECT_TRUE(connect_ssh(key_plan(sshd), nullptr, prompts, files));
}

// In the key exchange the client's first name that the server also supports wins, so putting the
// types on record first makes the server present a key that can be compared. One ssh-rsa key moves
// three names, because the two SHA-2 signature names use the same key type.
TEST(SshHostKey, KnownRsaKeysPutTheRsaNamesFirst) {
  EXPECT_EQ(ordered_host_key_algorithms({}),
            (std::vector<std::string>{"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
                                      "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"}));
  EXPECT_EQ(ordered_host_key_algorithms({KnownKey{"ssh-rsa", {}}}),
            (std::vector<std::string>{"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa", "ssh-ed25519", "ecdsa-sha2-nistp256",
                                      "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521"}));
  EXPECT_EQ(ordered_host_key_algorithms({KnownKey{"ecdsa-sha2-nistp384", {}}})[0], "ecdsa-sha2-nistp384");
}

// A listener that takes connections and says nothing, and one whose queue is full.
class Listener {
 public:
  // The port is left at 0, so the kernel picks a free one and getsockname reads it back. Nothing
  // here calls accept: without fill the kernel still completes the TCP connection, and the client
  // then waits for a greeting that does not come.
  explicit Listener(bool fill) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (!fill) return;
    // Connections nobody accepts fill the queue; later ones get no answer at all.
    for (int i = 0; i < 8; ++i) {
      // Non-blocking, because connect would otherwise hang in this constructor once the queue is
      // full. The sockets stay open until the destructor, which keeps the queue full for as long
      // as the listener lives.
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers_.push_back(c);
    }
  }
  ~Listener() {
    for (int c : fillers_) ::close(c);
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_;
  std::vector<int> fillers_;
};

// None of the attempts made with this plan gets as far as a login, so the user name only has to be
// well formed.
ConnectPlan plan_to(std::uint16_t port, const std::string& host = "127.0.0.1") {
  ConnectPlan plan;
  plan.host = host;
  plan.port = port;
  plan.user = "nobody";
  return plan;
}

TEST(SshConnect, TransportFailuresAndTheirLimits) {
  TempFolder tmp;
  ScriptedPrompter prompts;
  // Both limits are 1.5 seconds; the 10 second bounds below leave room for a slow machine and
  // still catch an attempt that ignores them.
  ConnectLimits quick;
  quick.transport = 1500ms;
  quick.key_exchange = 1500ms;

  // The .invalid domain is reserved and does not resolve, so this fails in the name lookup.
  auto unresolved = connect_ssh(plan_to(22, "no-such-host.invalid"), nullptr, prompts, known_files(tmp.path()), quick);
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error(), SshError::connect("could not resolve to any address"));

  // A NUL would reach another host or user; no lookup, no connection.
  for (const auto& [host, user, text] :
       std::vector<std::tuple<std::string, std::string, std::string>>{{std::string("127.0.0.1\0evil", 14), "nobody", "invalid host name"},
                                                                    {"", "nobody", "invalid host name"},
                                                                    {"host\nname", "nobody", "invalid host name"},
                                                                    {"127.0.0.1", std::string("root\0x", 6), "invalid user name"}}) {
    // Port 1 refuses connections, so an attempt that got past the name checks would report that
    // instead of the expected text. The strings with a NUL are built with their length, 9 + 1 + 4
    // = 14 and 4 + 1 + 1 = 6, because the plain constructor would stop at the NUL.
    ConnectPlan plan = plan_to(1, host);
    plan.user = user;
    auto bad = connect_ssh(plan, nullptr, prompts, known_files(tmp.path()), quick);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), SshError::connect(text)) << text;
  }

  // Nothing listens on port 1 here.
  auto refused = connect_ssh(plan_to(1), nullptr, prompts, known_files(tmp.path()), quick);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), SshError::connect("Connection refused (os error 111)"));

  // Here the TCP connection succeeds and the wait for the server's first line runs out.
  Listener silent(false);
  auto start = Clock::now();
  auto mute = connect_ssh(plan_to(silent.port()), nullptr, prompts, known_files(tmp.path()), quick);
  ASSERT_FALSE(mute);
  EXPECT_EQ(mute.error(), SshError::connect("timed out"));
  EXPECT_LT(Clock::now() - start, 10s);

  // Here the TCP connection itself does not complete. The caller sees the same text as for the
  // mute server.
  Listener full(true);
  start = Clock::now();
  auto queued = connect_ssh(plan_to(full.port()), nullptr, prompts, known_files(tmp.path()), quick);
  ASSERT_FALSE(queued);
  EXPECT_EQ(queued.error(), SshError::connect("timed out"));
  EXPECT_LT(Clock::now() - start, 10s);
}

// The host is not on record, so the attempt stops at the host-key question while sshd's two second
// grace time runs out. The lost connection has to close the question and be reported as a connect
// error, not as a refused key.
TEST(SshConnect, AServerThatHangsUpDuringAQuestionEndsTheAttempt) {
  TestSshd sshd({.config = {"LoginGraceTime 2"}});
  ASSERT_TRUE(sshd.ok());
  TempFolder tmp;
  ScriptedPrompter prompts;
  prompts.before_answer = [] {};  // the question stays open until the server hangs up
  const auto start = Clock::now();
  auto c = connect_ssh(key_plan(sshd), nullptr, prompts, known_files(tmp.path()));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, SshError::Kind::Connect);
  EXPECT_LT(Clock::now() - start, 15s);
}

// The target is the same server reached a second time, through a channel of the first connection.
// SSH_CLIENT starts with the peer's address as sshd sees it, here 127.0.0.1.
TEST(SshConnect, AJumpHostCarriesTheTarget) {
  TestSshd sshd;
  ASSERT_TRUE(sshd.ok());
  TempFolder tmp;
  const auto files = known_files(tmp.path(), &sshd);
  ScriptedPrompter prompts;
  auto jump = connect_ssh(key_plan(sshd), nullptr, prompts, files);
  ASSERT_TRUE(jump) << fmt_ssh_error(jump.error());
  auto target = connect_ssh(key_plan(sshd), jump->connection, prompts, files);
  ASSERT_TRUE(target) << fmt_ssh_error(target.error());
  auto out = ssh_exec(*target->connection, "echo through; echo $SSH_CLIENT");
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->out.starts_with("through\n127.0.0.1 ")) << out->out;

  // The target keeps the jump alive; once the jump's connection ends, so does the target's.
  std::weak_ptr<Connection> jump_alive = jump->connection;
  jump->connection.reset();
  EXPECT_FALSE(jump_alive.expired());
  jump_alive.lock()->disconnect();
  // The end of the jump reaches the target in the background, so this polls for up to five
  // seconds.
  for (int i = 0; i < 500 && target->connection->open(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(target->connection->open());
}

// The jump host cannot reach port 1, so only the forwarded channel fails. The jump's own
// connection has to stay usable.
TEST(SshConnect, AJumpToNowhereFailsAsAConnectError) {
  TestSshd sshd;
  ASSERT_TRUE(sshd.ok());
  TempFolder tmp;
  ScriptedPrompter prompts;
  auto jump = connect_ssh(key_plan(sshd), nullptr, prompts, known_files(tmp.path(), &sshd));
  ASSERT_TRUE(jump);
  auto target = connect_ssh(plan_to(1), jump->connection, prompts, known_files(tmp.path()));
  ASSERT_FALSE(target);
  EXPECT_EQ(target.error().kind, SshError::Kind::Connect);
  EXPECT_TRUE(jump->connection->open());
}

// The session processes of the test server: every process below its listener.
std::vector<pid_t> session_processes(const TestSshd& sshd) {
  std::vector<pid_t> out;
  std::vector<std::string> parents = {sshd.sshd_pid()};
  while (!parents.empty()) {
    std::istringstream list(testing::run_text("pgrep -P " + parents.back()));
    parents.pop_back();
    for (pid_t p; list >> p;) {
      out.push_back(p);
      parents.push_back(std::to_string(p));
    }
  }
  return out;
}

TEST(SshConnect, AKilledServerEndsTheConnectionAndCommandsGetWhatCame) {
  TestSshd sshd;
  ASSERT_TRUE(sshd.ok());
  TempFolder tmp;
  ScriptedPrompter prompts;
  auto c = connect_ssh(key_plan(sshd), nullptr, prompts, known_files(tmp.path(), &sshd));
  ASSERT_TRUE(c);
  // The kill has to come from another thread, since ssh_exec blocks until the command ends. The
  // 700 ms give the command time to print its first line, and the 30 second sleep keeps it running
  // when the kill arrives.
  std::thread killer([&] {
    std::this_thread::sleep_for(700ms);
    for (pid_t p : session_processes(sshd)) ::kill(p, SIGKILL);
  });
  auto out = ssh_exec(*c->connection, "echo before; sleep 30");
  killer.join();
  // A connection lost in the middle of a command still counts as a result: the output received so
  // far, without a status because none arrived. Only a command started afterwards fails, with a
  // connect error.
  ASSERT_TRUE(out) << fmt_ssh_error(out.error());
  EXPECT_EQ(out->out, "before\n");
  EXPECT_FALSE(out->status);
  for (int i = 0; i < 300 && c->connection->open(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(c->connection->open());
  auto after = ssh_exec(*c->connection, "true");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, SshError::Kind::Connect);
}

// Stopped processes leave the TCP connection open and send nothing, so only unanswered keepalives
// can tell that the server is gone. The first wait spans two intervals of one second and shows
// that answered ones do not end an idle connection.
TEST(SshConnect, ASilentServerIsEndedByTheKeepalive) {
  TestSshd sshd;
  ASSERT_TRUE(sshd.ok());
  TempFolder tmp;
  ScriptedPrompter prompts;
  ConnectPlan plan = key_plan(sshd);
  plan.keepalive = 1s;
  auto c = connect_ssh(plan, nullptr, prompts, known_files(tmp.path(), &sshd));
  ASSERT_TRUE(c);
  // An idle but answering server keeps the connection.
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(c->connection->open());
  const auto sessions = session_processes(sshd);
  ASSERT_FALSE(sessions.empty());
  for (pid_t p : sessions) ::kill(p, SIGSTOP);
  for (int i = 0; i < 1000 && c->connection->open(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(c->connection->open());
  EXPECT_EQ(c->connection->end_error(), SshError::connect("the server stopped answering"));
  // SIGKILL also ends stopped processes, which would otherwise stay behind after the test.
  for (pid_t p : sessions) ::kill(p, SIGKILL);
}

TEST(SshExec, OutputStatusAndSignals) {
  TestSshd sshd;
  ASSERT_TRUE(sshd.ok());
  TempFolder tmp;
  ScriptedPrompter prompts;
  auto c = connect_ssh(key_plan(sshd), nullptr, prompts, known_files(tmp.path(), &sshd));
  ASSERT_TRUE(c);
  // An empty status means that the command was ended by a signal, as the shell that kills itself
  // is. The case that closes standard output early checks that later error output still arrives.
  // The last one sends three million NUL bytes, which must come back complete and not end at the
  // first.
  struct Case {
    std::string line, out, err;
    std::optional<std::uint32_t> status;
  };
  const Case cases[] = {
      {"echo only-err >&2", "", "only-err\n", 0},
      {"exit 3", "", "", 3},
      {"kill -KILL $$", "", "", std::nullopt},
      {"echo a; echo b >&2; echo c; echo d >&2", "a\nc\n", "b\nd\n", 0},
      {"exec 1>&-; sleep 0.3; echo late >&2", "", "late\n", 0},
      {"head -c 3000000 /dev/zero", std::string(3'000'000, '\0'), "", 0},
  };
  for (const auto& k : cases) {
    auto out = ssh_exec(*c->connection, k.line);
    ASSERT_TRUE(out) << k.line << ": " << fmt_ssh_error(out.error());
    EXPECT_EQ(out->out, k.out) << k.line;
    EXPECT_EQ(out->err, k.err) << k.line;
    EXPECT_EQ(out->status, k.status) << k.line;
  }
  // Two at once on one connection each get their own channel's output.
  std::expected<ExecOutput, SshError> first, second;
  // The two commands overlap: the second prints at once and stays open while the first prints
  // later. Output given to the wrong channel would show up in either result.
  std::thread t1([&] { first = ssh_exec(*c->connection, "sleep 0.3; echo one"); });
  std::thread t2([&] { second = ssh_exec(*c->connection, "echo two; sleep 0.2"); });
  t1.join();
  t2.join();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->out, "one\n");
  EXPECT_EQ(second->out, "two\n");
}

// Output past the cap, standard output and error together, fails the call instead of growing
// without end or coming back cut; an endless command is stopped and the connection serves on.
TEST(SshExec, OutputPastTheCapFails) {
  TestSshd sshd;
  ASSERT_TRUE(sshd.ok());
  TempFolder tmp;
  ScriptedPrompter prompts;
  auto c = connect_ssh(key_plan(sshd), nullptr, prompts, known_files(tmp.path(), &sshd));
  ASSERT_TRUE(c);
  // 1048576 bytes, and the cap itself is still allowed: 524288 on each stream adds up to exactly
  // that and fits, while 1048577 does not. Two streams of 600000 are each below the cap but make
  // 1200000 together, so they fail.
  constexpr std::size_t kCap = 1u << 20;
  struct Case {
    std::string line;
    bool fits;
  };
  const Case cases[] = {
      {"head -c 1048576 /dev/zero", true},
      {"head -c 524288 /dev/zero; head -c 524288 /dev/zero >&2", true},
      {"head -c 1048577 /dev/zero", false},
      {"head -c 600000 /dev/zero; head -c 600000 /dev/zero >&2", false},
      {"yes", false},
      {"yes >&2", false},
  };
  // All cases run on one connection, so each also shows that the command before it, even an
  // endless one, left the connection usable.
  for (const auto& k : cases) {
    auto out = ssh_exec(*c->connection, k.line, std::nullopt, std::nullopt, nullptr, kCap);
    if (k.fits) {
      ASSERT_TRUE(out) << k.line << ": " << fmt_ssh_error(out.error());
      EXPECT_EQ(out->out.size() + out->err.size(), kCap) << k.line;
    } else {
      ASSERT_FALSE(out) << k.line;
      EXPECT_EQ(out.error(), exec_output_limit_error(kCap)) << k.line;
      EXPECT_EQ(fmt_ssh_error(out.error()), "ssh: the command printed more than 1 MiB") << k.line;
    }
  }
  // A cap of 1048576 is worded as 1 MiB, while 1000 is given in bytes.
  EXPECT_EQ(exec_output_limit_error(1000).text, "the command printed more than 1000 bytes");
  auto after = ssh_exec(*c->connection, "echo after");
  ASSERT_TRUE(after) << fmt_ssh_error(after.error());
  EXPECT_EQ(after->out, "after\n");
}

}  // namespace
}  // namespace core::ssh
