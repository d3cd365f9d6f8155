// The remote agent over a live connection to a real OpenSSH server: commands run within a
// time limit, the exchange with stub commands in place of the agent, and deployment of the
// real x86-64 agent into the login user's home.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent_link/deploy.h"
#include "agent_link/exchange.h"
#include "agent_link/ssh_connection.h"
#include "core/ssh/connect.h"
#include "core/ssh/exec.h"
#include "core/ssh/sftp/session.h"
#include "core/strings.h"
#include "agent_link/tests/ssh_agent_local.h"
#include "core/tests/ssh_test_util.h"

namespace core::ssh {
namespace {

namespace fs = std::filesystem;
namespace wire = large::wire;
using namespace std::chrono_literals;
using testing::expect_uploaded_agent;
using testing::frame;
using testing::greeting;
using testing::join;
using testing::key_plan;
using testing::known_files;
using testing::noise;
using testing::plant_older_agents;
using testing::printf_bytes;
using testing::read_bytes;
using testing::real_agent;
using testing::real_programs;
using testing::ScriptedPrompter;
using testing::ScriptedServer;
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

// The real connection with every call counted, and commands rewritten where a test says.
class Counting final : public AgentConnection {
 public:
  explicit Counting(std::shared_ptr<AgentConnection> real) : real_(std::move(real)) {}

  std::function<std::string(const std::string&)> rewrite_exec;
  std::atomic<int> channels{0}, execs{0}, uploads{0};

  std::expected<std::unique_ptr<AgentChannel>, std::string> open_exec(const std::string& command) override {
    ++channels;
    return real_->open_exec(command);
  }
  std::expected<ExecOutput, std::string> exec(const std::string& command, std::chrono::milliseconds limit) override {
    ++execs;
    return real_->exec(rewrite_exec ? rewrite_exec(command) : command, limit);
  }
  std::string home_folder() const override { return real_->home_folder(); }
  bool path_exists(const std::string& path) override { return real_->path_exists(path); }
  std::expected<void, std::string> make_dir(const std::string& path) override { return real_->make_dir(path); }
  std::expected<void, std::string> write_file_atomic(const std::string& path, std::span<const uint8_t> bytes) override {
    ++uploads;
    return real_->write_file_atomic(path, bytes);
  }
  std::expected<void, std::string> chmod(const std::string& path, uint32_t mode) override {
    return real_->chmod(path, mode);
  }
  std::expected<std::vector<RemoteDirEntry>, std::string> list_dir(const std::string& path) override {
    return real_->list_dir(path);
  }
  std::expected<void, std::string> remove_tree(const std::string& path) override { return real_->remove_tree(path); }

 private:
  std::shared_ptr<AgentConnection> real_;
};

// One logged-in connection with its SFTP session, as a session record holds them.
struct Live {
  std::shared_ptr<Connection> connection;
  std::shared_ptr<sftp::Sftp> sftp;
  std::string home;
  std::shared_ptr<AgentConnection> agent;

  ~Live() {
    if (sftp) sftp::close_sftp_session(sftp);
    if (connection) disconnect_session(*connection);
  }
};

class SshAgentServer : public ::testing::Test {
 protected:
  std::unique_ptr<Live> connect() {
    auto live = std::make_unique<Live>();
    ScriptedPrompter prompts;
    auto c = connect_ssh(key_plan(sshd_), nullptr, prompts, known_files(tmp_.path(), &sshd_));
    EXPECT_TRUE(c) << fmt_ssh_error(c.error());
    if (!c) return nullptr;
    live->connection = c->connection;
    auto s = sftp::open_sftp(live->connection);
    EXPECT_TRUE(s) << fmt_ssh_error(s.error());
    if (!s) return nullptr;
    live->sftp = *s;
    live->home = sftp::remote_home_dir(**s).value_or("/");
    live->agent = make_ssh_agent_connection(live->connection, live->sftp, live->home);
    return live;
  }

  struct Exchange {
    std::expected<void, AgentError> result;
    std::vector<large::AgentReply> replies;
    std::chrono::steady_clock::duration took{};
  };
  static Exchange run(const std::shared_ptr<AgentConnection>& connection, const std::string& command,
                      const std::function<bool()>& cancelled = [] { return false; }, ExchangeLimits limits = {}) {
    Exchange e;
    const auto started = std::chrono::steady_clock::now();
    e.result = run_agent_request(
        AgentHandle{command, connection}, wire::Hello{},
        [&](large::AgentReply r) -> base::IoResult<void> {
          e.replies.push_back(std::move(r));
          return {};
        },
        cancelled, limits);
    e.took = std::chrono::steady_clock::now() - started;
    return e;
  }

  fs::path folder() const { return fs::path(sshd_.home()) / ".cache/kiv-code"; }
  std::string expected_name() const { return agent_file_name(agent_program_hash(real_agent())); }
  void put(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    sshd_.give(sshd_.home() + "/.cache");
  }

  TestSshd sshd_;
  TempFolder tmp_;
};

TEST_F(SshAgentServer, TheExchangeFindsTheGreetingAndReadsFramesHoweverTheyArrive) {
  ASSERT_TRUE(sshd_.ok());
  auto live = connect();
  ASSERT_TRUE(live);
  const auto hello = frame(wire::HelloReply{1, "0.8.3", 42});
  const auto progress = frame(wire::Progress{1, 2});
  const auto done = frame(wire::Done{});
  struct Case {
    std::string name;
    std::string command;
    size_t replies;
  };
  const std::vector<Case> cases = {
      {"a banner first", "echo 'Welcome to the server'; " + printf_bytes(join({greeting(), hello, done})), 1},
      {"noise that ends the window with the greeting", noise(65'529) + "; " + printf_bytes(join({greeting(), hello, done})), 1},
      {"a split greeting", printf_bytes(std::vector<uint8_t>{'K', 'I', 'V', 'A'}) + "; sleep 0.2; " +
                               printf_bytes(join({{'G', 'N', 'T', '1'}, hello, done})), 1},
      {"three frames in one write", printf_bytes(greeting()) + "; sleep 0.1; " + printf_bytes(join({hello, progress, done})), 2},
      {"frames after Done", printf_bytes(join({greeting(), hello, done, progress})) + "; exit 5", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = run(live->agent, c.command);
    ASSERT_TRUE(e.result.has_value()) << e.result.error().display();
    ASSERT_EQ(e.replies.size(), c.replies);
    EXPECT_EQ(std::get<wire::HelloReply>(e.replies[0]).program_hash, 42u);
    if (c.replies == 2) {
      EXPECT_TRUE(std::holds_alternative<wire::Progress>(e.replies[1]));
    }
  }
  EXPECT_TRUE(live->connection->open());
}

TEST_F(SshAgentServer, TheExchangeStopsWhenNoGoodFinalReplyComes) {
  ASSERT_TRUE(sshd_.ok());
  auto live = connect();
  ASSERT_TRUE(live);
  const std::vector<uint8_t> too_large = {0x01, 0x00, 0x00, 0x40, 0x08};  // 1 GiB + 1
  struct Case {
    std::string name;
    std::string command;
    AgentError want;
  };
  const std::vector<Case> cases = {
      {"65,537 bytes without a greeting", noise(65'537) + "; sleep 30", AgentError::stopped("no agent answer")},
      {"exit 3 with a line on standard error", "echo 'agent: cannot run' >&2; exit 3",
       AgentError::stopped("exit 3: agent: cannot run")},
      {"exit 0 without a reply", "exit 0", AgentError::stopped("exit 0")},
      {"a frame announced at 1 GiB + 1", printf_bytes(join({greeting(), too_large})) + "; sleep 30",
       AgentError::stopped("message too large")},
      {"the agent's failure", printf_bytes(join({greeting(), frame(wire::Failure{"fs.notFound", "gone"})})),
       AgentError::remote("fs.notFound", "gone")},
      // More than the channel holds for its reader at once: read as the exchange takes it.
      {"a 9 MB frame that does not decode",
       printf_bytes(join({greeting(), {0x40, 0x54, 0x89, 0x00, 0x0A}})) + "; head -c 8999999 /dev/zero; sleep 30",
       AgentError::stopped("unknown reply")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = run(live->agent, c.command);
    ASSERT_FALSE(e.result.has_value());
    EXPECT_EQ(e.result.error(), c.want);
    EXPECT_LT(e.took, 20s);  // none waits for the stub's sleep
  }
  EXPECT_TRUE(live->connection->open());
}

TEST_F(SshAgentServer, ASilentAgentIsCancelledOrGivenUpAtTheGreetingLimit) {
  ASSERT_TRUE(sshd_.ok());
  auto live = connect();
  ASSERT_TRUE(live);

  std::atomic<bool> cancel{false};
  std::thread setter([&] {
    std::this_thread::sleep_for(300ms);
    cancel = true;
  });
  const auto started = std::chrono::steady_clock::now();
  auto cancelled = run(live->agent, printf_bytes(greeting()) + "; sleep 30", [&] { return cancel.load(); });
  const auto took_after_cancel = std::chrono::steady_clock::now() - started - 300ms;
  setter.join();
  ASSERT_FALSE(cancelled.result.has_value());
  EXPECT_EQ(cancelled.result.error(), AgentError::cancelled());
  // One poll of 200 ms after the flag, with room for a loaded machine.
  EXPECT_LT(took_after_cancel, 2s);

  ExchangeLimits limits;
  limits.greeting = 300ms;
  auto silent = run(live->agent, "sleep 30", [] { return false; }, limits);
  ASSERT_FALSE(silent.result.has_value());
  EXPECT_EQ(silent.result.error(), AgentError::stopped("no agent answer"));
  EXPECT_GE(silent.took, 300ms);
  EXPECT_LT(silent.took, 20s);

  // The closed channels leave the connection serving.
  auto after = run(live->agent, printf_bytes(join({greeting(), frame(wire::Done{})})));
  EXPECT_TRUE(after.result.has_value());
}

// A Save frame far larger than the channel's window, to a command that never reads it: the
// write is under the exchange's one limit and one cancel, as the greeting is.
TEST_F(SshAgentServer, ASaveTheCommandNeverReadsIsCancelledOrGivenUp) {
  ASSERT_TRUE(sshd_.ok());
  auto live = connect();
  ASSERT_TRUE(live);
  wire::Save save;
  save.path = "/nowhere";
  save.pieces = {std::vector<uint8_t>(8 << 20, 'x')};
  const auto send = [&](const std::function<bool()>& cancelled, ExchangeLimits limits) {
    return run_agent_request(
        AgentHandle{"sleep 600", live->agent}, save, [](large::AgentReply) -> base::IoResult<void> { return {}; },
        cancelled, limits);
  };
  // Cancelled once the write is under way.
  std::atomic<int> asked{0};
  auto cancelled = send([&] { return ++asked > 2; }, {});
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), AgentError::cancelled());
  ExchangeLimits limits;
  limits.greeting = 300ms;
  auto given_up = send([] { return false; }, limits);
  ASSERT_FALSE(given_up.has_value());
  EXPECT_EQ(given_up.error(), AgentError::stopped("no agent answer"));
  // The connection still serves.
  auto after = run(live->agent, printf_bytes(join({greeting(), frame(wire::Done{})})));
  EXPECT_TRUE(after.result.has_value());
}

TEST_F(SshAgentServer, TheRealAgentAnswersItsRequests) {
  ASSERT_TRUE(sshd_.ok());
  auto live = connect();
  ASSERT_TRUE(live);
  // The agent program where the login user may run it.
  const std::string path = sshd_.home() + "/agent-test";
  fs::copy_file(KIV_AGENT_X86_64, path, fs::copy_options::overwrite_existing);
  ::chmod(path.c_str(), 0700);
  sshd_.give(path);
  auto e = run(live->agent, core::shell_single_quote(path));
  ASSERT_TRUE(e.result.has_value()) << e.result.error().display();
  ASSERT_EQ(e.replies.size(), 1u);
  EXPECT_EQ(std::get<wire::HelloReply>(e.replies[0]).version, "0.8.3");
  EXPECT_EQ(std::get<wire::HelloReply>(e.replies[0]).program_hash, agent_program_hash(real_agent()));
}

TEST_F(SshAgentServer, TheFirstOpenUploadsTheAgentAndClearsAwayOlderOnes) {
  ASSERT_TRUE(sshd_.ok());
  plant_older_agents(folder(), [this](const fs::path& path, std::string_view text) { put(path, text); });

  auto live = connect();
  ASSERT_TRUE(live);
  AgentSlot slot;
  auto handle = ensure_remote_agent(live->agent, slot, real_programs());
  ASSERT_NE(handle, nullptr) << slot.state.failure;
  EXPECT_EQ(slot.state.kind, AgentState::Kind::Ready);
  expect_uploaded_agent(folder(), expected_name(), *handle);

  // The handle serves further requests.
  bool hello = false;
  auto r = run_agent_request(
      *handle, wire::Hello{},
      [&](large::AgentReply reply) -> base::IoResult<void> {
        hello = std::holds_alternative<wire::HelloReply>(reply);
        return {};
      },
      [] { return false; });
  EXPECT_TRUE(r.has_value());
  EXPECT_TRUE(hello);
}

TEST_F(SshAgentServer, AWrongFileIsReplacedAndASecondConnectionOnlySaysHello) {
  ASSERT_TRUE(sshd_.ok());
  put(folder() / expected_name(), "not the agent");
  {
    auto live = connect();
    ASSERT_TRUE(live);
    auto counting = std::make_shared<Counting>(live->agent);
    AgentSlot slot;
    ASSERT_NE(ensure_remote_agent(counting, slot, real_programs()), nullptr) << slot.state.failure;
    EXPECT_EQ(read_bytes((folder() / expected_name()).string()), real_agent());
    EXPECT_EQ(counting->uploads.load(), 1);
    EXPECT_EQ(counting->channels.load(), 2);  // the failed Hello and the one after the upload
  }
  struct stat before {};
  ASSERT_EQ(::stat((folder() / expected_name()).c_str(), &before), 0);

  auto second = connect();
  ASSERT_TRUE(second);
  auto counting = std::make_shared<Counting>(second->agent);
  AgentSlot slot;
  ASSERT_NE(ensure_remote_agent(counting, slot, real_programs()), nullptr) << slot.state.failure;
  EXPECT_EQ(counting->execs.load(), 1);
  EXPECT_EQ(counting->channels.load(), 1);
  EXPECT_EQ(counting->uploads.load(), 0);
  struct stat after {};
  ASSERT_EQ(::stat((folder() / expected_name()).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // Later opens on that connection cost nothing.
  ASSERT_NE(ensure_remote_agent(counting, slot, real_programs()), nullptr);
  EXPECT_EQ(counting->execs.load(), 1);
  EXPECT_EQ(counting->channels.load(), 1);
}

TEST_F(SshAgentServer, TwoOpensAtOnceRunOneDeployment) {
  ASSERT_TRUE(sshd_.ok());
  auto live = connect();
  ASSERT_TRUE(live);
  auto counting = std::make_shared<Counting>(live->agent);
  AgentSlot slot;
  SharedAgentHandle first, second;
  std::thread a([&] { first = ensure_remote_agent(counting, slot, real_programs()); });
  std::thread b([&] { second = ensure_remote_agent(counting, slot, real_programs()); });
  a.join();
  b.join();
  ASSERT_NE(first, nullptr) << slot.state.failure;
  EXPECT_EQ(first, second);
  EXPECT_EQ(counting->execs.load(), 1);
  EXPECT_EQ(counting->uploads.load(), 1);
}

TEST_F(SshAgentServer, ASilentUnameFailsOnceAndTheNextOpenDoesNotWait) {
  ASSERT_TRUE(sshd_.ok());
  auto live = connect();
  ASSERT_TRUE(live);
  auto counting = std::make_shared<Counting>(live->agent);
  counting->rewrite_exec = [](const std::string&) { return std::string("sleep 30"); };
  DeployLimits limits;
  limits.uname = 300ms;
  AgentSlot slot;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ensure_remote_agent(counting, slot, real_programs(), limits), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(slot.state.kind, AgentState::Kind::Failed);
  EXPECT_EQ(slot.state.failure, "agent unavailable: ssh: no answer within 300 ms");

  // The next open asks nothing of the server.
  EXPECT_EQ(ensure_remote_agent(counting, slot, real_programs(), limits), nullptr);
  EXPECT_EQ(counting->execs.load(), 1);
  EXPECT_EQ(counting->channels.load(), 0);
  EXPECT_TRUE(live->connection->open());
}

TEST(SshAgentChannels, ARefusedExecIsNoAgentAnswerAndARefusedChannelStopsTheExchange) {
  TempFolder tmp;
  ScriptedPrompter prompts;
  {
    ScriptedServer server("--accept-none --refuse-exec");
    auto c = connect_ssh(server.plan(), nullptr, prompts, server.known(tmp.path()));
    ASSERT_TRUE(c) << fmt_ssh_error(c.error());
    auto agent = make_ssh_agent_connection(c->connection, nullptr, "/");
    auto channel = agent->open_exec("agent");
    ASSERT_TRUE(channel) << channel.error();
    std::optional<ChannelEvent> event;
    for (int i = 0; i < 100 && !event; ++i) event = (*channel)->next(100ms);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, ChannelEvent::Kind::ExecRefused);
    (*channel)->close();

    // The channel stays open after the refusal; the exchange does not wait for its end.
    auto r = run_agent_request(AgentHandle{"agent", agent}, wire::Hello{},
                               [](large::AgentReply) -> base::IoResult<void> { return {}; }, [] { return false; });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), AgentError::stopped("no agent answer"));
    disconnect_session(*c->connection);
  }

  // A server that allows one session per connection refuses the second channel.
  TestSshd sshd(testing::SshdOptions{.sftp = false, .config = {"MaxSessions 1"}});
  ASSERT_TRUE(sshd.ok());
  auto c = connect_ssh(key_plan(sshd), nullptr, prompts, known_files(tmp.path(), &sshd));
  ASSERT_TRUE(c) << fmt_ssh_error(c.error());
  auto agent = make_ssh_agent_connection(c->connection, nullptr, "/");
  auto first = agent->open_exec("sleep 30");
  ASSERT_TRUE(first) << first.error();
  auto r = run_agent_request(AgentHandle{"agent", agent}, wire::Hello{},
                             [](large::AgentReply) -> base::IoResult<void> { return {}; }, [] { return false; });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, AgentError::Kind::Stopped);
  EXPECT_TRUE(r.error().text.starts_with("ssh: ")) << r.error().text;
  // Without SFTP the file calls fail as SFTP errors.
  EXPECT_FALSE(agent->path_exists("/"));
  EXPECT_EQ(agent->make_dir("/x").error(), "sftp: no SFTP session");
  (*first)->close();
  disconnect_session(*c->connection);
}

}  // namespace
}  // namespace core::ssh
