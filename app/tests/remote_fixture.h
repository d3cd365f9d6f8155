// The remote control tests' ground: a relay hub of the test's own (HTTPS and WebSocket on
// 127.0.0.1, trusted through SSL_CERT_FILE), phones holding the device half of the keys, and a
// fixture that starts sessions, pairs phones and seals their requests. Knows no single test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/remote/commands.h"
#include "app/remote/session.h"
#include "app/tests/command_harness.h"
#include "app/tests/fixtures.h"
#include "app/tests/remote_hub.h"
#include "app/tests/test_page.h"
#include "core/remote/keys.h"

namespace app::remote::testing {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using app::testing::HubReply;
using app::testing::HubRest;
using app::testing::TestHub;

// A phone: its key pair and what it learns.
struct Phone {
  std::string id;
  core::remote::SecretKey key = core::remote::generate_executor_key();
  core::remote::PublicKey pub = core::remote::public_key_bytes(key);
  json jwk = json::parse(core::remote::public_key_jwk(key).dump());
};

class RemoteHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program ignores SIGPIPE from its start: a socket the hub closed fails a write there.
    ::signal(SIGPIPE, SIG_IGN);
    ::setenv("SSL_CERT_FILE", hub.ca_file().c_str(), 1);
    remote.shared->keyring = keys;
    harness.add(commands(remote));
    hub.on_rest([this](const HubRest& r) { return rest(r); });
  }
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  virtual HubReply rest(const HubRest& r) {
    if (r.target == "/remote/v1/sessions") {
      return {200, R"({"session_id":"s-1","executor_token":"tok-1","expires_at":"2030-01-01T00:00:00Z","pair_zova":"PAIR1","pair_expires_at":"soon"})"};
    }
    if (r.target == "/remote/v1/sessions/s-1/pair-code") return {200, R"({"pair_zova":"PAIR2","pair_expires_at":"later"})"};
    if (r.target == "/remote/v1/blobs") return {200, R"({"blob_id":"b-1"})"};
    return {404, "{}"};
  }

  uint32_t next_channel() { return channel_++; }
  app::testing::Answered start(uint32_t ch, const std::string& window = "main", std::string hub_text = "") {
    framework::Call call = app::testing::json_call(
        "remote_start",
        {{"window", window}, {"hub", hub_text.empty() ? hub.base() : hub_text},
         {"events", std::string(framework::kChannelPrefix) + std::to_string(ch)}},
        window);
    page.bind(call);
    return harness.call(std::move(call));
  }
  app::testing::Answered call(std::string_view name, const ojson& args) { return harness.json(name, args); }

  std::vector<ojson> events(uint32_t ch) {
    std::vector<ojson> out;
    for (const auto& m : page.copy(ch)) out.push_back(m.value);
    return out;
  }
  // Waits until the channel holds an event for which `match` holds, and answers it.
  std::optional<ojson> wait_event(uint32_t ch, const std::function<bool(const ojson&)>& match, size_t from = 0) {
    std::optional<ojson> found;
    page.wait_for([&] {
      const auto& list = messages_unlocked(ch);
      for (size_t i = from; i < list.size(); ++i) {
        if (match(list[i].value)) {
          found = list[i].value;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  const std::vector<app::testing::TestPage::Message>& messages_unlocked(uint32_t ch) { return page.messages_unlocked(ch); }

  static std::function<bool(const ojson&)> status(const std::string& state) {
    return [state](const ojson& e) { return e["kind"] == "status" && e["state"] == state; };
  }

  // Waits for the socket's n-th text frame and answers it.
  std::string text_frame(size_t socket, size_t n) {
    std::string out;
    EXPECT_TRUE(hub.wait([&] {
      if (hub.sockets().size() <= socket || hub.sockets()[socket]->texts.size() <= n) return false;
      out = hub.sockets()[socket]->texts[n];
      return true;
    })) << "no text frame " << n << " on socket " << socket;
    return out;
  }

  Saved saved(const std::string& label = "main") {
    auto text = keys->get(keyring_entry(label));
    EXPECT_TRUE(text) << "no saved session";
    auto s = text ? saved_from_text(*text) : std::nullopt;
    return s ? *s : Saved{};
  }

  // The session key as the keyring holds it.
  std::array<uint8_t, 32> session_key() { return *core::remote::decode_session_key(saved().session_key); }
  core::remote::PublicKey executor_public() {
    auto bytes = core::remote::decode_base64(saved().executor_secret);
    return core::remote::public_key_bytes(*core::remote::parse_secret_key(*bytes));
  }

  // Starts a session and waits until the hub has its auth frame and the editor is online.
  uint32_t online() {
    const uint32_t ch = next_channel();
    EXPECT_TRUE(start(ch));
    EXPECT_EQ(text_frame(0, 0), R"({"since":null,"token":"tok-1","type":"auth"})");
    hub.send_text(0, R"({"type":"ready"})");
    EXPECT_TRUE(wait_event(ch, status("online")));
    return ch;
  }

  // The phone asks to pair; the editor shows the code; the user allows it.
  void pair(size_t socket, uint32_t ch, const Phone& phone, const std::string& request_id) {
    hub.send_text(socket, json{{"kind", "control"},
                               {"body", {{"type", "device_request"}, {"request_id", request_id}, {"device_id", phone.id},
                                         {"device_name", "Phone " + phone.id}, {"device_public_key", phone.jwk}}}}
                              .dump());
    auto request = wait_event(ch, [&](const ojson& e) { return e["kind"] == "deviceRequest" && e["requestId"] == request_id; });
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["zova"], core::remote::comparison_zova(executor_public(), phone.pub));
    EXPECT_TRUE((*request)["ip"].is_null());
    EXPECT_TRUE((*request)["userAgent"].is_null());
    ASSERT_TRUE(call("remote_approve", {{"window", "main"}, {"requestId", request_id}}));
  }

  // A request sealed by the phone under the session key, as the hub relays it.
  std::string sealed_request(const Phone& phone, const json& body, uint32_t key_id,
                             std::optional<std::array<uint8_t, 32>> key = std::nullopt) {
    return sealed_request_text(phone, body.dump(), key_id, key);
  }
  std::string sealed_request_text(const Phone& phone, const std::string& body, uint32_t key_id,
                                  std::optional<std::array<uint8_t, 32>> key = std::nullopt) {
    const auto k = key ? *key : session_key();
    const auto sealed = core::remote::seal_body(k, core::remote::envelope_aad("s-1", phone.id, "request", key_id), body);
    return json{{"v", 1}, {"session", "s-1"}, {"device", phone.id}, {"kind", "request"}, {"key_id", key_id},
                {"nonce", sealed.nonce}, {"body", sealed.body}}
        .dump();
  }
  // Opens an event frame the hub received as a phone holding `key` does.
  std::optional<json> open_event(const std::string& frame, const std::array<uint8_t, 32>& key) {
    const json f = json::parse(frame);
    auto plain = core::remote::open_body(key, core::remote::envelope_aad(f["session"].get<std::string>(), "executor", "event", f["key_id"].get<uint32_t>()),
                                         f["nonce"].get<std::string>(), f["body"].get<std::string>());
    if (!plain) return std::nullopt;
    return json::parse(plain->begin(), plain->end());
  }

  app::testing::TempDir dir;
  TestHub hub{dir.path()};
  std::shared_ptr<app::testing::MemoryKeyring> keys = std::make_shared<app::testing::MemoryKeyring>();
  Remote remote;
  app::testing::Harness harness;
  app::testing::TestPage page;
  uint32_t channel_ = 1;
};
}  // namespace app::remote::testing
