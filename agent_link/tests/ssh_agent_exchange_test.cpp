// One agent exchange over the SSH seam, with stub commands in place of the agent (noise,
// split and packed frames, failures, silence) and with the real agent program.
#include "agent_link/exchange.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "core/strings.h"
#include "ssh_agent_local.h"

namespace core::ssh {
namespace {

using testing::frame;
using testing::greeting;
using testing::join;
using testing::LocalConnection;
using testing::noise;
using testing::printf_bytes;
namespace wire = large::wire;


struct Exchange {
  std::expected<void, AgentError> result;
  std::vector<large::AgentReply> replies;
};

class AgentExchange : public ::testing::Test {
 protected:
  Exchange run(const std::string& command, const std::function<bool()>& cancelled = [] { return false; },
               ExchangeLimits limits = {}) {
    AgentHandle handle{command, connection_};
    Exchange e;
    e.result = run_agent_request(
        handle, wire::Hello{},
        [&](large::AgentReply r) -> base::IoResult<void> {
          e.replies.push_back(std::move(r));
          return {};
        },
        cancelled, limits);
    return e;
  }
  std::shared_ptr<LocalConnection> connection_ = std::make_shared<LocalConnection>("/");
};

TEST_F(AgentExchange, FindsTheGreetingAmongNoiseAndReadsFramesHoweverTheyArrive) {
  const auto hello = frame(wire::HelloReply{1, "0.8.3", 42});
  const auto progress = frame(wire::Progress{1, 2});
  const auto done = frame(wire::Done{});
  struct Case {
    std::string name;
    std::string command;
  };
  const std::vector<Case> cases = {
      {"a banner first", "echo 'Welcome to the server'; " + printf_bytes(join({greeting(), hello, done}))},
      {"three stray bytes", printf_bytes(join({{'a', 'b', 'c'}, greeting(), hello, done}))},
      {"noise that ends the window with the greeting", noise(65'529) + "; " + printf_bytes(join({greeting(), hello, done}))},
      {"a split greeting", printf_bytes(std::vector<uint8_t>{'K', 'I', 'V', 'A'}) + "; sleep 0.2; " +
                               printf_bytes(join({{'G', 'N', 'T', '1'}, hello, done}))},
      {"a frame split in three", printf_bytes(join({greeting(), std::vector<uint8_t>(hello.begin(), hello.begin() + 3)})) +
                                     "; sleep 0.1; " +
                                     printf_bytes(std::vector<uint8_t>(hello.begin() + 3, hello.begin() + 10)) +
                                     "; sleep 0.1; " +
                                     printf_bytes(join({std::vector<uint8_t>(hello.begin() + 10, hello.end()), done}))},
      {"three frames in one write", printf_bytes(greeting()) + "; sleep 0.1; " + printf_bytes(join({hello, progress, done}))},
      {"frames after Done", printf_bytes(join({greeting(), hello, done, progress})) + "; exit 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = run(c.command);
    ASSERT_TRUE(e.result.has_value()) << e.result.error().display();
    ASSERT_GE(e.replies.size(), 1u);
    EXPECT_EQ(std::get<wire::HelloReply>(e.replies[0]).program_hash, 42u);
    EXPECT_EQ(e.replies.size(), c.name == "three frames in one write" ? 2u : 1u);
  }
}

TEST_F(AgentExchange, EndsAsStoppedOrRemoteWhenNoGoodFinalReplyComes) {
  std::vector<uint8_t> too_large = {0x01, 0x00, 0x00, 0x40, 0x08};  // 1 GiB + 1
  struct Case {
    std::string name;
    std::string command;
    AgentError want;
  };
  const std::vector<Case> cases = {
      {"65,537 bytes without a greeting", noise(65'537) + "; sleep 30",
       AgentError::stopped("no agent answer")},
      {"exit 3 with a line on standard error", "echo 'agent: cannot run' >&2; exit 3",
       AgentError::stopped("exit 3: agent: cannot run")},
      {"exit 0 without a reply", "exit 0", AgentError::stopped("exit 0")},
      // A signal leaves no exit status.
      {"killed after a line on standard error", "echo '  lost  ' >&2; kill -9 $$", AgentError::stopped("lost")},
      {"killed in silence", "kill -9 $$", AgentError::stopped("the channel closed")},
      {"a frame announced at 1 GiB + 1", printf_bytes(join({greeting(), too_large})) + "; sleep 30",
       AgentError::stopped("message too large")},
      {"a frame that does not decode", printf_bytes(join({greeting(), {0x01, 0, 0, 0, 0x0A}})),
       AgentError::stopped("unknown reply")},
      {"the agent's failure", printf_bytes(join({greeting(), frame(wire::Failure{"fs.notFound", "gone"})})),
       AgentError::remote("fs.notFound", "gone")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    auto e = run(c.command);
    ASSERT_FALSE(e.result.has_value());
    EXPECT_EQ(e.result.error(), c.want);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
  EXPECT_EQ(AgentError::stopped("no agent answer").display(), "agent stopped: no agent answer");
  EXPECT_EQ(AgentError::remote("fs.notFound", "gone").display(), "fs.notFound: gone");
  EXPECT_EQ(AgentError::unavailable("another version").display(), "agent unavailable: another version");
}

TEST_F(AgentExchange, AFrameOfExactlyOneGibibyteIsWaitedFor) {
  std::vector<uint8_t> exactly = {0x00, 0x00, 0x00, 0x40, 0x08};
  auto e = run(printf_bytes(join({greeting(), exactly})));
  ASSERT_FALSE(e.result.has_value());
  EXPECT_EQ(e.result.error(), AgentError::stopped("exit 0"));
}

TEST_F(AgentExchange, ASilentAgentIsCancelledWithinAPollAndItsChannelClosed) {
  std::atomic<bool> cancel{false};
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  const auto started = std::chrono::steady_clock::now();
  auto e = run(printf_bytes(greeting()) + "; sleep 30", [&] { return cancel.load(); });
  const auto took = std::chrono::steady_clock::now() - started;
  setter.join();
  ASSERT_FALSE(e.result.has_value());
  EXPECT_EQ(e.result.error(), AgentError::cancelled());
  EXPECT_LT(took, std::chrono::milliseconds(300 + 200 + 400));
  EXPECT_EQ(connection_->closes.load(), 1);
}

TEST_F(AgentExchange, NoGreetingWithinTheLimitOrARefusedExecIsNoAnswer) {
  ExchangeLimits limits;
  limits.greeting = std::chrono::milliseconds(300);
  const auto started = std::chrono::steady_clock::now();
  auto e = run("sleep 30", [] { return false; }, limits);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  ASSERT_FALSE(e.result.has_value());
  EXPECT_EQ(e.result.error(), AgentError::stopped("no agent answer"));

  // A server that refuses the exec request and keeps the channel open.
  class Refusing final : public AgentChannel {
   public:
    std::expected<void, std::string> write(std::span<const uint8_t>) override { return {}; }
    std::optional<ChannelEvent> next(std::chrono::milliseconds) override {
      if (refused_) return std::nullopt;
      refused_ = true;
      return ChannelEvent{ChannelEvent::Kind::ExecRefused, {}, 0};
    }
    void close() override {}

   private:
    bool refused_ = false;
  };
  struct Refuser : AgentConnection {
    std::expected<std::unique_ptr<AgentChannel>, std::string> open_exec(const std::string&) override {
      return std::make_unique<Refusing>();
    }
    std::expected<ExecOutput, std::string> exec(const std::string&, std::chrono::milliseconds) override { return {}; }
    std::string home_folder() const override { return "/"; }
    bool path_exists(const std::string&) override { return false; }
    std::expected<void, std::string> make_dir(const std::string&) override { return {}; }
    std::expected<void, std::string> write_file_atomic(const std::string&, std::span<const uint8_t>) override { return {}; }
    std::expected<void, std::string> chmod(const std::string&, uint32_t) override { return {}; }
    std::expected<std::vector<RemoteDirEntry>, std::string> list_dir(const std::string&) override { return {}; }
    std::expected<void, std::string> remove_tree(const std::string&) override { return {}; }
  };
  AgentHandle refused{"agent", std::make_shared<Refuser>()};
  auto r = run_agent_request(refused, wire::Hello{}, [](large::AgentReply) -> base::IoResult<void> { return {}; },
                             [] { return false; });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), AgentError::stopped("no agent answer"));
}

TEST_F(AgentExchange, AReplyHandlerErrorStopsTheExchange) {
  AgentHandle handle{printf_bytes(join({greeting(), frame(wire::Progress{1, 2}), frame(wire::Done{})})), connection_};
  auto r = run_agent_request(
      handle, wire::Hello{},
      [](large::AgentReply) -> base::IoResult<void> { return base::io_fail(base::IoErrorKind::Other, "no room"); },
      [] { return false; });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), AgentError::stopped("no room"));
}

TEST_F(AgentExchange, TheRealAgentAnswersHello) {
  auto e = run(core::shell_single_quote(KIV_AGENT_X86_64));
  ASSERT_TRUE(e.result.has_value()) << e.result.error().display();
  ASSERT_EQ(e.replies.size(), 1u);
  EXPECT_EQ(std::get<wire::HelloReply>(e.replies[0]).version, "0.8.3");
}

TEST(AgentErrors, ConvertToAndFromInputOutputErrors) {
  const auto cancelled = agent_error_into_io(AgentError::cancelled());
  EXPECT_EQ(cancelled.kind, base::IoErrorKind::Interrupted);
  EXPECT_EQ(cancelled.display(), "cancelled");
  const auto remote = agent_error_into_io(AgentError::remote("save.noSpace", "full"));
  EXPECT_EQ(remote.kind, base::IoErrorKind::Other);
  EXPECT_EQ(remote.display(), "save.noSpace: full");
  EXPECT_EQ(agent_error_from_io(base::IoError::from_errno(EPIPE)),
            AgentError::stopped("Broken pipe (os error 32)"));
  EXPECT_EQ(agent_error_from_ssh("ssh: channel refused"), AgentError::unavailable("ssh: channel refused"));
}

}  // namespace
}  // namespace core::ssh
