// Reconnecting to the relay hub: refused upgrades back off to thirty seconds, ready resets the
// delay, silence is noticed, and a silent handshake is a failed attempt.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/tests/remote_fixture.h"

namespace app::remote {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using app::testing::TestHub;
using namespace app::remote::testing;

class RemoteBackoffTest : public RemoteHubTest {
 protected:
  void SetUp() override {
    RemoteHubTest::SetUp();
    // Seconds of 25 ms: the waits stay short, and an attempt (30 of them) still outlasts a
    // TLS handshake of a sanitizer build on a loaded machine.
    remote.shared->timing.second = std::chrono::milliseconds(25);
    remote.shared->timing.on_backoff = [this](int s) {
      std::lock_guard lock(m);
      waits.push_back(s);
      cv.notify_all();
    };
  }
  bool wait_waits(size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return waits.size() >= n; });
  }
  std::vector<int> take_waits() {
    std::lock_guard lock(m);
    return waits;
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> waits;
};

TEST_F(RemoteBackoffTest, RefusedUpgradesBackOffToThirtySeconds) {
  hub.set_upgrade(TestHub::Upgrade::Refuse);
  const uint32_t ch = next_channel();
  ASSERT_TRUE(start(ch));
  ASSERT_TRUE(wait_waits(8));
  const auto w = take_waits();
  EXPECT_EQ(std::vector<int>(w.begin(), w.begin() + 8), (std::vector<int>{1, 2, 4, 8, 16, 30, 30, 30}));
  ASSERT_TRUE(call("remote_stop", {{"window", "main"}, {"close", false}}));
  const auto e = events(ch);
  ASSERT_GE(e.size(), 4u);
  EXPECT_EQ(e[0]["state"], "connecting");
  EXPECT_EQ(e[1]["state"], "offline");
  EXPECT_TRUE(e[1]["message"].is_string()) << "the client's description of the failure";
  EXPECT_EQ(e[2]["state"], "connecting");
}

TEST_F(RemoteBackoffTest, ReadyResetsTheDelayAndSilenceIsNoticed) {
  const uint32_t ch = next_channel();
  ASSERT_TRUE(start(ch));
  // Accepted but never "ready": the connection is silent, declared lost, the delay grows.
  ASSERT_TRUE(wait_waits(2));
  ASSERT_TRUE(wait_event(ch, [](const ojson& e) { return e["state"] == "offline" && e["message"].is_null(); }));
  const size_t sockets_before = hub.locked([&] { return hub.sockets().size(); });
  EXPECT_GE(sockets_before, 2u);
  // "ready" on the next socket that signs in sets it back to 1 (an attempt that a loaded
  // machine makes too slowly is given up and followed by another).
  size_t next = 0;
  ASSERT_TRUE(hub.wait([&] {
    for (size_t i = sockets_before; i < hub.sockets().size(); ++i)
      if (!hub.sockets()[i]->texts.empty()) {
        next = i;
        return true;
      }
    return false;
  })) << "no socket signed in after the silent ones";
  hub.send_text(next, R"({"type":"ready"})");
  ASSERT_TRUE(wait_event(ch, status("online")));
  const size_t seen = take_waits().size();
  hub.drop(next);
  ASSERT_TRUE(wait_waits(seen + 1));
  EXPECT_EQ(take_waits()[seen], 1);
  const auto w = take_waits();
  EXPECT_EQ(w[0], 1);
  EXPECT_EQ(w[1], 2);
}

TEST_F(RemoteBackoffTest, ASilentHandshakeIsAFailedAttempt) {
  hub.set_upgrade(TestHub::Upgrade::Silent);
  const uint32_t ch = next_channel();
  ASSERT_TRUE(start(ch));
  auto offline = wait_event(ch, status("offline"));
  ASSERT_TRUE(offline);
  EXPECT_EQ((*offline)["message"], "the hub did not answer within 30 seconds");
  ASSERT_TRUE(wait_waits(2));
  EXPECT_EQ(take_waits()[1], 2);
  // Stopped during the wait: ends at once, queued frames stay unsent.
  ASSERT_EQ(call("remote_publish", {{"window", "main"}, {"event", 1}}).text(), "true");
  ASSERT_TRUE(call("remote_stop", {{"window", "main"}, {"close", false}}));
}

// The real keyring: the saved form byte for byte, its count after each publish, pause,
// close, the hub's Close 4004, and a record for another hub replaced.
}  // namespace
}  // namespace app::remote
