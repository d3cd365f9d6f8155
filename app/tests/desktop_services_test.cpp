// The desktop's session services as the editor uses them, against services of the test's own on
// a private bus: the idle inhibition held and given back through the portal, and MCP's start
// against a Secret Service that takes every call and never answers.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/desktop/idle_inhibit.h"
#include "app/mcp/mcp.h"
#include "app/tests/fixtures.h"

namespace app::testing {
namespace {

using namespace std::chrono_literals;

// The services script in one of its modes, read a JSON line at a time while the main loop runs
// (the calls under test answer there).
class FakeServices {
 public:
  explicit FakeServices(const std::string& mode) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      const std::string script = std::string(KIV_SOURCE_DIR) + "/app/tests/fake_session_services.py";
      ::execl("/usr/bin/python3", "python3", script.c_str(), mode.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    fd_ = out[0];
  }
  ~FakeServices() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }

  // The next line; none when the script ends or says nothing for `bound` (a failure, not a wait).
  std::optional<nlohmann::json> next(std::chrono::milliseconds bound = 60s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        auto line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return nlohmann::json::parse(line, nullptr, false);
      }
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        char buf[4096];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        buffer_.append(buf, static_cast<std::size_t>(n));
      }
    }
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
};

// Runs the main loop until `done` holds; false when it never does within the bound.
template <typename F>
bool run_until(F done, std::chrono::milliseconds bound = 60s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    ::usleep(1000);
  }
  return true;
}

TEST(IdleInhibit, HeldThroughThePortalWhileWantedAndGivenBackWhenNot) {
  BusWithoutSecrets bus;
  ASSERT_TRUE(bus.ok());
  FakeServices portal("portal");
  ASSERT_EQ(portal.next(), nlohmann::json({{"ready", true}}));

  desktop::IdleInhibit idle;
  idle.want(true, "Kiv Zova · MCP on (AI agents)");
  auto asked = portal.next();
  ASSERT_TRUE(asked);
  EXPECT_EQ((*asked)["inhibit"], 8);  // idle only: the display may still sleep
  EXPECT_EQ((*asked)["reason"], "Kiv Zova · MCP on (AI agents)");
  ASSERT_TRUE(run_until([&] { return idle.held(); }));
  // Asked again with nothing changed: still the one inhibition.
  idle.want(true, "Kiv Zova · MCP on (AI agents)");
  idle.want(false, "");
  EXPECT_FALSE(idle.held());
  EXPECT_EQ(portal.next(), nlohmann::json({{"closed", (*asked)["handle"]}}));

  // Given up while the portal was still answering: given back as soon as it answers.
  idle.want(true, "again");
  idle.want(false, "");
  auto second = portal.next();
  ASSERT_TRUE(second && second->contains("inhibit"));
  EXPECT_EQ(portal.next(), nlohmann::json({{"closed", (*second)["handle"]}}));
  EXPECT_FALSE(idle.held());
}

TEST(IdleInhibit, AProcessThatEndsLeavesNoInhibitionBehind) {
  BusWithoutSecrets bus;
  ASSERT_TRUE(bus.ok());
  FakeServices portal("portal");
  ASSERT_EQ(portal.next(), nlohmann::json({{"ready", true}}));
  // A child holds one and ends without a word: the portal sees its caller leave the bus.
  pid_t child = ::fork();
  if (child == 0) {
    desktop::IdleInhibit idle;
    idle.want(true, "child");
    run_until([&] { return idle.held(); }, 30s);
    ::_exit(idle.held() ? 0 : 1);
  }
  auto asked = portal.next();
  ASSERT_TRUE(asked && asked->contains("inhibit"));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto gone = portal.next();
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, nlohmann::json({{"gone", (*asked)["handle"]}}));
}

TEST(McpKeyring, AStartFailsNamingTheKeyringWhenItNeverAnswers) {
  BusWithoutSecrets bus;
  ASSERT_TRUE(bus.ok());
  FakeServices secrets("silent-secrets");
  ASSERT_EQ(secrets.next(), nlohmann::json({{"ready", true}}));
  mcp::Mcp mcp;
  mcp.keyring = std::make_shared<SecretServiceKeyring>("Kiv Zova test", 500ms);
  mcp.keyring_wait = 500ms;
  auto started = mcp::start_mcp_server(mcp, 0);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().zova, "mcp.keyringSilent");
  EXPECT_NE(started.error().message.find("keyring (Secret Service) did not answer"), std::string::npos)
      << started.error().message;
  EXPECT_FALSE(mcp::mcp_status_info(mcp).running);
  EXPECT_EQ(mcp::mcp_status_info(mcp).token, "");
}

}  // namespace
}  // namespace app::testing
