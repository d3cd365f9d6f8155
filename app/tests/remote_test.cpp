// Remote control against a relay hub of the test's own (HTTPS and WebSocket on 127.0.0.1,
// trusted through SSL_CERT_FILE) and phones played with the device half of the keys: session
// creation and resumption, pairing codes, the WebSocket session's frames and states, approval,
// sealed requests and their refusals, publishing, rotation, revocation and image upload.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "app/remote/commands.h"
#include "app/remote/executor.h"
#include "app/remote/hub_client.h"
#include "app/remote/session.h"
#include "app/tests/command_harness.h"
#include "app/tests/remote_hub.h"
#include "app/tests/ssh_fixture.h"
#include "app/tests/test_page.h"
#include "core/remote/keys.h"

namespace app::remote {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using app::testing::HubReply;
using app::testing::HubRest;
using app::testing::TestHub;

std::string b64(std::span<const uint8_t> bytes) { return base::base64_encode(bytes); }

std::string iso_in(int64_t ms) {
  const int64_t at = static_cast<int64_t>(unix_time_millis()) + ms;
  const time_t secs = at / 1000;
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(at % 1000));
  return buf;
}

// A phone: its key pair and what it learns.
struct Phone {
  std::string id;
  core::remote::SecretKey key = core::remote::generate_executor_key();
  core::remote::PublicKey pub = core::remote::public_key_bytes(key);
  json jwk = json::parse(core::remote::public_key_jwk(key).dump());
};

TEST(RemoteRecords, TheSavedFormReadsBackAsWrittenAndRefusesWhatIsMissing) {
  Saved s;
  s.hub = "https://hub.example/remote/v1";
  s.session_id = "s-1";
  s.executor_token = "tok";
  s.executor_secret = std::string(43, 'A') + "=";
  s.key_id = 7;
  s.session_key = std::string(43, 'B') + "=";
  s.devices["zeta"] = {"Zé \"phone\"", "pz"};
  s.devices["alpha"] = {"Alpha", "pa"};
  s.expires_at = "2030-01-01T00:00:00Z";
  s.sealed = 42;
  const std::string text = saved_to_text(s);
  EXPECT_EQ(text,
            R"({"hub":"https://hub.example/remote/v1","session_id":"s-1","executor_token":"tok","executor_secret":")" +
                std::string(43, 'A') + R"(=","key_id":7,"session_key":")" + std::string(43, 'B') +
                R"(=","devices":{"alpha":{"name":"Alpha","public":"pa"},"zeta":{"name":"Zé \"phone\"","public":"pz"}},"expires_at":"2030-01-01T00:00:00Z","sealed":42})");
  auto back = saved_from_text(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(saved_to_text(*back), text);

  json base = json::parse(text);
  struct Case {
    const char* what;
    std::function<void(json&)> change;
    std::optional<uint64_t> sealed;  // none: does not read back
  };
  const Case cases[] = {
      {"without sealed", [](json& j) { j.erase("sealed"); }, 0},
      {"with extra members", [](json& j) { j["extra"] = 1; j["devices"]["alpha"]["more"] = true; }, 42},
      {"without expires_at", [](json& j) { j.erase("expires_at"); }, std::nullopt},
      {"without devices", [](json& j) { j.erase("devices"); }, std::nullopt},
      {"a negative key id", [](json& j) { j["key_id"] = -1; }, std::nullopt},
      {"a key id as text", [](json& j) { j["key_id"] = "7"; }, std::nullopt},
      {"a device without its key", [](json& j) { j["devices"]["alpha"].erase("public"); }, std::nullopt},
      {"an array", [](json& j) { j = json::array(); }, std::nullopt},
  };
  for (const auto& c : cases) {
    json j = base;
    c.change(j);
    auto r = saved_from_text(j.dump());
    EXPECT_EQ(r.has_value(), c.sealed.has_value()) << c.what;
    if (r && c.sealed) {
      EXPECT_EQ(r->sealed, *c.sealed) << c.what;
      EXPECT_EQ(saved_to_text(*r).find("extra"), std::string::npos) << c.what;
      EXPECT_EQ(saved_to_text(*r).find("more"), std::string::npos) << c.what;
    }
  }
  EXPECT_FALSE(saved_from_text("not json"));
}

TEST(RemoteRecords, AddressesLinksAndRefusalsFollowTheHubsText) {
  struct Link {
    std::string hub, link;
  };
  for (const auto& c : std::vector<Link>{{"https://h.io/remote/v1", "https://h.io/remoto#C"},
                                         {"https://h.io/remote/v1///", "https://h.io/remoto#C"},
                                         {"https://h.io/remote/v1/remote/v1", "https://h.io/remoto#C"},
                                         {"https://h.io/api///", "https://h.io/api/remoto#C"},
                                         {"https://h.io", "https://h.io/remoto#C"}}) {
    EXPECT_EQ(pairing_link(c.hub, "C"), c.link) << c.hub;
  }
  EXPECT_EQ(normalise_hub(" \t\u00a0https://h.io/x//\u3000\n"), "https://h.io/x");
  EXPECT_EQ(normalise_hub(" / / "), "/ ");
  EXPECT_EQ(normalise_hub("  //  "), "");
  EXPECT_EQ(hub_endpoint("https://h.io/remote/v1"), "wss://h.io/remote/v1/ws");
  EXPECT_EQ(hub_endpoint("http://h.io"), "ws://h.io/ws");
  EXPECT_EQ(hub_endpoint("h.io"), "h.io/ws");

  struct Refusal {
    long status;
    std::string body, message, detail;
  };
  const Refusal refusals[] = {
      {500, "not json", "refused: not json", "HTTP 500: refused: not json"},
      {502, "", "refused: ", "HTTP 502: refused: "},
      {403, R"({"error":{"zova":"denied","message":"no"}})", "denied: no", "HTTP 403: denied: no"},
      {400, R"({"error":"bad","message":"why"})", "bad: why", "HTTP 400: bad: why"},
      {400, R"({"error":"bad"})", R"(bad: {"error":"bad"})", R"(HTTP 400: bad: {"error":"bad"})"},
      {409, R"({"error":{"message":5},"message":"top"})", R"(refused: {"error":{"message":5},"message":"top"})",
       R"(HTTP 409: refused: {"error":{"message":5},"message":"top"})"},
  };
  for (const auto& r : refusals) {
    const CommandError e = hub_refusal(r.status, r.body);
    EXPECT_EQ(e.zova, "remote.refused");
    EXPECT_EQ(e.message, r.message) << r.body;
    EXPECT_EQ(e.detail, r.detail) << r.body;
  }
}

TEST(RemoteRecords, UtcTimesReadAsTheCalendarSays) {
  struct Case {
    std::string text;
    std::optional<uint64_t> ms;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-02T00:00:00.5Z", 86400500},
      {"1970-1-2T0:0:0Z", 86400000},
      {"1970-01-01T00:00:01.123456Z", 1123},
      {"2000-03-01T00:00:00Z", 951868800000},
      {"1970-13-01T00:00:00Z", 31536000000},
      {"1971-00-01T00:00:00Z", 28857600000},
      {"1970-01-01T25:00:00Z", 90000000},
      {"+1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:00", std::nullopt},
      {"1970-01-01 00:00:00Z", std::nullopt},
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"1970-01T00:00:00Z", std::nullopt},
      {"1970-01-01T00:00:00.\xC3\xA9Z", std::nullopt},
      {"1970-01-01T00:00:0xZ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_utc_millis(c.text), c.ms) << c.text;
}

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

TEST_F(RemoteHubTest, ASessionIsCreatedPairedAndResumed) {
  const uint32_t ch = next_channel();
  const auto answer = start(ch, "main", "  " + hub.base() + "//  ");
  ASSERT_TRUE(answer) << answer.failure_text();
  EXPECT_EQ(answer.json().dump(),
            R"({"sessionId":"s-1","expiresAt":"2030-01-01T00:00:00Z","pairZova":"PAIR1","pairExpiresAt":"soon","devices":[],"pairUrl":")" +
                hub.origin() + R"(/remoto#PAIR1"})");
  // The hub got the executor's public key, and nothing else.
  const HubRest created = hub.locked([&] { return hub.rest_seen().at(0); });
  EXPECT_EQ(created.method, "POST");
  EXPECT_EQ(created.headers.count("authorization"), 0u);
  EXPECT_EQ(created.headers.at("content-type"), "application/json");
  EXPECT_EQ(created.headers.at("user-agent"), "Kiv Zova/0.8.3");
  const json sent = json::parse(created.body);
  ASSERT_EQ(sent.size(), 1u);
  const auto jwk_key = core::remote::import_public_jwk(sent["executor_public_key"]);
  ASSERT_TRUE(jwk_key);
  const Saved first = saved();
  EXPECT_EQ(first.hub, hub.base());
  EXPECT_EQ(first.key_id, 1u);
  EXPECT_EQ(first.sealed, 0u);
  EXPECT_EQ(first.executor_secret.size(), 44u);
  EXPECT_EQ(core::remote::decode_base64(first.session_key)->size(), 32u);
  EXPECT_EQ(executor_public(), *jwk_key);

  // The WebSocket: the upgrade at /remote/v1/ws, the auth frame's bytes, "ready", ping.
  EXPECT_EQ(text_frame(0, 0), R"({"since":null,"token":"tok-1","type":"auth"})");
  EXPECT_EQ(hub.locked([&] { return hub.sockets()[0]->upgrade[0]; }), "GET /remote/v1/ws HTTP/1.1");
  hub.send_text(0, R"({"type":"ping","kind":"control","body":{"type":"session_closed"}})");
  EXPECT_EQ(text_frame(0, 1), R"({"type":"pong"})");
  hub.send_text(0, R"({"type":"ready"})");
  ASSERT_TRUE(wait_event(ch, status("online")));
  EXPECT_EQ(events(ch)[0].dump(), R"({"kind":"status","state":"connecting","message":null})");

  // A second start answers the running session without pairing or a hub call.
  const uint32_t ch2 = next_channel();
  const auto again = start(ch2, "main", "https://elsewhere.example");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again.json()["pairZova"].is_null());
  EXPECT_TRUE(again.json()["pairUrl"].is_null());
  EXPECT_EQ(hub.locked([&] { return hub.rest_seen().size(); }), 1u);

  // A fresh pairing code, asked with the executor token.
  const auto code = call("remote_pair_zova", {{"window", "main"}});
  ASSERT_TRUE(code) << code.failure_text();
  EXPECT_EQ(code.json()["pairZova"], "PAIR2");
  EXPECT_EQ(code.json()["pairUrl"], hub.origin() + "/remoto#PAIR2");
  const HubRest asked = hub.locked([&] { return hub.rest_seen().at(1); });
  EXPECT_EQ(asked.headers.at("authorization"), "Bearer tok-1");
  EXPECT_EQ(asked.body, "{}");

  // Paused, then resumed from the keyring without a hub call.
  ASSERT_TRUE(call("remote_stop", {{"window", "main"}, {"close", false}}));
  ASSERT_TRUE(hub.wait([&] { return hub.sockets()[0]->ended; }));
  EXPECT_EQ(saved_to_text(saved()), saved_to_text(first));
  const uint32_t ch3 = next_channel();
  const auto resumed = start(ch3);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed.json()["sessionId"], "s-1");
  EXPECT_TRUE(resumed.json()["pairZova"].is_null());
  EXPECT_EQ(text_frame(1, 0), R"({"since":null,"token":"tok-1","type":"auth"})");
  EXPECT_EQ(hub.locked([&] { return hub.rest_seen().size(); }), 2u);
  EXPECT_EQ(events(ch2).size(), 0u) << "the second start's channel is not used";

  // Closed: the hub is told, the record is gone, and a new start makes a new session.
  ASSERT_TRUE(call("remote_stop", {{"window", "main"}, {"close", true}}));
  EXPECT_EQ(text_frame(1, 1), R"({"body":{"type":"close"},"kind":"control","v":1})");
  ASSERT_TRUE(hub.wait([&] { return hub.sockets()[1]->ended; }));
  EXPECT_EQ(hub.locked([&] { return hub.sockets()[1]->closes; }), std::vector<int>{-1});
  EXPECT_FALSE(keys->get("remote/main"));
  EXPECT_TRUE(call("remote_pair_zova", {{"window", "main"}}).failure_text().find("remote.off") != std::string::npos);
}

TEST_F(RemoteHubTest, StartsThatCannotUseTheHubFailAndRegisterNothing) {
  struct Case {
    std::string hub;
    std::string reply;  // of the creation request, when one is sent
    std::string code, message;
  };
  const std::string base = hub.base();
  const Case cases[] = {
      {"http://127.0.0.1/x", "", "remote.badHub", "http://127.0.0.1/x"},
      {"HTTPS://h.io", "", "remote.badHub", "HTTPS://h.io"},
      {"  / / ", "", "remote.badHub", "/ "},
      {"   //", "", "remote.badHub", ""},
      {base, R"({"session_id":"","executor_token":"t"})", "remote.refused", "the hub sent no session"},
      {base, R"({"session_id":"s"})", "remote.refused", "the hub sent no session"},
      {base, "not json", "remote.refused", "the hub sent no session"},
  };
  std::string reply;
  hub.on_rest([&](const HubRest&) { return HubReply{200, reply}; });
  for (const auto& c : cases) {
    reply = c.reply;
    const auto a = start(next_channel(), "main", c.hub);
    ASSERT_FALSE(a) << c.hub;
    const ojson e = a.json();
    EXPECT_EQ(e["zova"], c.code) << c.hub;
    EXPECT_EQ(e["message"], c.message) << c.hub;
    EXPECT_EQ(e["detail"], c.message) << c.hub;
  }
  EXPECT_FALSE(keys->get("remote/main"));
  EXPECT_EQ(call("remote_publish", {{"window", "main"}, {"event", 1}}).text(), "false");
  // Without pairing in the reply, the answer's pairing members are null.
  hub.on_rest([&](const HubRest&) { return HubReply{200, R"({"session_id":"s-1","executor_token":"t","pair_zova":""})"}; });
  const auto plain = start(next_channel());
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain.json()["pairZova"].is_null());
  EXPECT_EQ(plain.json()["expiresAt"], "");
  // A refusal of the hub.
  ASSERT_TRUE(call("remote_stop", {{"window", "main"}, {"close", true}}));
  hub.on_rest([&](const HubRest&) { return HubReply{429, R"({"error":{"zova":"busy","message":"later"}})"}; });
  const ojson refused = start(next_channel()).json();
  EXPECT_EQ(refused["zova"], "remote.refused");
  EXPECT_EQ(refused["detail"], "HTTP 429: busy: later");
}

TEST_F(RemoteHubTest, PhonesPairSendRequestsAndAreRevoked) {
  const uint32_t ch = online();
  Phone a{"phone-a"}, b{"phone-b"};
  pair(0, ch, a, "req-a");
  // The approval carries the session key wrapped for the phone alone.
  const json approve = json::parse(text_frame(0, 1));
  EXPECT_EQ(approve["kind"], "control");
  EXPECT_EQ(approve["body"]["type"], "device_approve");
  EXPECT_EQ(approve["body"]["request_id"], "req-a");
  EXPECT_EQ(approve["body"]["wrapped_key"]["key_id"], 1);
  const core::remote::WrappedKey wrapped{approve["body"]["wrapped_key"]["nonce"], approve["body"]["wrapped_key"]["ciphertext"]};
  const auto a_key = core::remote::open_wrapped_key(a.key, executor_public(), "s-1", a.id, 1, wrapped);
  ASSERT_TRUE(a_key);
  EXPECT_EQ(*a_key, session_key());
  EXPECT_EQ(saved().devices.at(a.id).name, "Phone phone-a");
  const auto again = call("remote_approve", {{"window", "main"}, {"requestId", "req-a"}});
  EXPECT_EQ(again.json()["zova"], "remote.gone");
  EXPECT_EQ(again.json()["message"], "the request is gone");

  // A pairing request with a key off the curve is dropped; the next frame still works.
  json bad_jwk = a.jwk;
  bad_jwk["x"] = b.jwk["x"];
  hub.send_text(0, json{{"kind", "control"}, {"body", {{"type", "device_request"}, {"request_id", "req-bad"}, {"device_public_key", bad_jwk}}}}.dump());
  hub.send_text(0, R"({"kind":"control","body":{"type":"device_joined","device_id":"phone-a","device_name":"ready"}})");
  ASSERT_TRUE(wait_event(ch, [](const ojson& e) { return e["kind"] == "deviceJoined"; }));
  for (const auto& e : events(ch)) EXPECT_NE(e.value("requestId", ""), "req-bad");

  // Requests: forwarded once, replays dropped, malformed ones refused with a sealed answer.
  const json good = {{"id", "0123456789abcdef"}, {"expires_at", iso_in(60000)}, {"type", "message"}, {"text", "olá"}};
  const std::string frame = sealed_request(a, good, 1);
  hub.send_text(0, frame);
  hub.send_text(0, frame);
  struct Refused {
    json body;
    std::string code, request_id;
  };
  const Refused refusals[] = {
      {{{"id", "0123456789abcde"}, {"expires_at", iso_in(60000)}}, "invalid", "0123456789abcde"},
      {{{"id", "0123456789abcdeX"}, {"expires_at", iso_in(91000)}}, "expired", "0123456789abcdeX"},
      {{{"id", "0123456789abcdeY"}, {"expires_at", iso_in(-1000)}}, "expired", "0123456789abcdeY"},
      {{{"id", "0123456789abcdeZ"}, {"expires_at", 5}}, "invalid", "0123456789abcdeZ"},
      {json::array({1, 2}), "invalid", ""},
  };
  for (const auto& r : refusals) hub.send_text(0, sealed_request(a, r.body, 1));
  // Dropped without a word: a stranger, a stale key id, another key.
  Phone stranger{"stranger"};
  hub.send_text(0, sealed_request(stranger, good, 1));
  hub.send_text(0, sealed_request(a, {{"id", "fedcba9876543210"}, {"expires_at", iso_in(60000)}}, 0));
  hub.send_text(0, sealed_request(a, {{"id", "fedcba9876543211"}, {"expires_at", iso_in(60000)}}, 1, std::array<uint8_t, 32>{}));
  hub.send_text(0, R"({"kind":"control","body":{"type":"error","zova":"marker","message":"end"}})");
  ASSERT_TRUE(wait_event(ch, [](const ojson& e) { return e["kind"] == "hubError"; }));
  std::vector<ojson> requests;
  for (const auto& e : events(ch)) {
    if (e["kind"] == "request") requests.push_back(e);
  }
  ASSERT_EQ(requests.size(), 1u);
  const ojson expected = {{"kind", "request"}, {"deviceId", "phone-a"}, {"deviceName", "Phone phone-a"},
                          {"body", ojson::parse(good.dump())}};
  EXPECT_EQ(requests[0].dump(), expected.dump());
  for (size_t i = 0; i < std::size(refusals); ++i) {
    const auto opened = open_event(text_frame(0, 2 + i), *a_key);
    ASSERT_TRUE(opened) << i;
    EXPECT_EQ(opened->dump(), json({{"code", refusals[i].code}, {"message", "Pedido vencido ou inválido."},
                                    {"request_id", refusals[i].request_id}, {"type", "error"}}).dump());
  }
  EXPECT_EQ(saved().sealed, std::size(refusals)) << "every refusal is counted and saved";
  EXPECT_EQ(hub.locked([&] { return hub.sockets()[0]->texts.size(); }), 2 + std::size(refusals));

  // Published events reach the phone.
  ASSERT_EQ(call("remote_publish", {{"window", "main"}, {"event", {{"type", "delta"}, {"text", "hi"}}}}).text(), "true");
  const std::string published = text_frame(0, 7);
  const json envelope = json::parse(published);
  EXPECT_EQ(envelope["device"], "executor");
  EXPECT_EQ(envelope["kind"], "event");
  EXPECT_EQ(envelope["session"], "s-1");
  EXPECT_EQ(envelope["v"], 1);
  EXPECT_EQ(open_event(published, *a_key)->dump(), R"({"text":"hi","type":"delta"})");
  EXPECT_EQ(saved().sealed, std::size(refusals) + 1);

  // A second phone pairs; revoking the first rotates the key for the second only.
  pair(0, ch, b, "req-b");
  const json approve_b = json::parse(text_frame(0, 8));
  const auto b_key = core::remote::open_wrapped_key(
      b.key, executor_public(), "s-1", b.id, 1,
      {approve_b["body"]["wrapped_key"]["nonce"], approve_b["body"]["wrapped_key"]["ciphertext"]});
  ASSERT_TRUE(b_key);
  ASSERT_TRUE(call("remote_revoke", {{"window", "main"}, {"deviceId", a.id}}));
  EXPECT_EQ(text_frame(0, 9), R"({"body":{"device_id":"phone-a","type":"revoke"},"kind":"control","v":1})");
  const json rekey = json::parse(text_frame(0, 10));
  EXPECT_EQ(rekey["body"]["type"], "rekey");
  EXPECT_EQ(rekey["body"]["key_id"], 2);
  ASSERT_EQ(rekey["body"]["wrapped"].size(), 1u);
  const json wb = rekey["body"]["wrapped"][b.id];
  const auto b_key2 = core::remote::open_wrapped_key(b.key, executor_public(), "s-1", b.id, 2, {wb["nonce"], wb["ciphertext"]});
  ASSERT_TRUE(b_key2);
  EXPECT_EQ(*b_key2, session_key());
  EXPECT_EQ(saved().key_id, 2u);
  EXPECT_EQ(saved().sealed, 0u);
  EXPECT_EQ(saved().devices.count(a.id), 0u);
  ASSERT_EQ(call("remote_publish", {{"window", "main"}, {"event", "after"}}).text(), "true");
  const std::string after = text_frame(0, 11);
  EXPECT_EQ(open_event(after, *b_key2), json("after"));
  EXPECT_FALSE(open_event(after, *a_key)) << "the revoked phone reads nothing that follows";
  // The revoked phone's requests are no longer taken.
  hub.send_text(0, sealed_request(a, {{"id", "aaaaaaaaaaaaaaaa"}, {"expires_at", iso_in(60000)}}, 2));
  hub.send_text(0, R"({"kind":"control","body":{"type":"device_revoked","device_id":"phone-a"}})");
  ASSERT_TRUE(wait_event(ch, [](const ojson& e) { return e["kind"] == "deviceLeft"; }));
  for (const auto& e : events(ch)) {
    if (e["kind"] == "request") {
      EXPECT_NE(e["body"]["id"], "aaaaaaaaaaaaaaaa");
    }
  }

  // Revoking everyone when nobody is left still rotates, with an empty wrap.
  ASSERT_TRUE(call("remote_revoke", {{"window", "main"}, {"deviceId", nullptr}}));
  EXPECT_EQ(text_frame(0, 12), R"({"body":{"type":"revoke_all"},"kind":"control","v":1})");
  EXPECT_EQ(json::parse(text_frame(0, 13))["body"], json({{"key_id", 3}, {"type", "rekey"}, {"wrapped", json::object()}}));
  ASSERT_TRUE(call("remote_deny", {{"window", "main"}, {"requestId", "nobody"}}));
  EXPECT_EQ(text_frame(0, 14), R"({"body":{"request_id":"nobody","type":"device_deny"},"kind":"control","v":1})");
}

// A paired phone's request nested past what the page's own calls may carry is dropped before a
// tree of it is built; the next request is served.
TEST_F(RemoteHubTest, ARequestNestedTooDeepIsDropped) {
  const uint32_t ch = online();
  Phone a{"phone-a"};
  pair(0, ch, a, "req-a");
  const auto request = [&](size_t depth, const std::string& id) {
    return sealed_request_text(a,
                               R"({"deep":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"expires_at":")" +
                                   iso_in(60000) + R"(","id":")" + id + R"(","type":"message"})",
                               1);
  };
  hub.send_text(0, request(100000, "0123456789abcdef"));
  hub.send_text(0, request(kMaxArgumentDepth + 1, "0123456789abcdeg"));
  hub.send_text(0, request(kMaxArgumentDepth - 1, "0123456789abcdeh"));
  ASSERT_TRUE(wait_event(ch, [](const ojson& e) { return e["kind"] == "request"; }));
  hub.send_text(0, R"({"kind":"control","body":{"type":"error","zova":"marker","message":"end"}})");
  ASSERT_TRUE(wait_event(ch, [](const ojson& e) { return e["kind"] == "hubError"; }));
  std::vector<std::string> ids;
  for (const auto& e : events(ch))
    if (e["kind"] == "request") ids.push_back(e["body"]["id"]);
  EXPECT_EQ(ids, std::vector<std::string>{"0123456789abcdeh"});
}

TEST_F(RemoteHubTest, ApprovalsOfUnusableKeysFailAndTheRequestIsGone) {
  const uint32_t ch = online();
  Phone a{"phone-a"};
  hub.send_text(0, json{{"kind", "control"},
                        {"body", {{"type", "device_request"}, {"request_id", "r1"}, {"device_id", a.id},
                                  {"device_name", "Zé \"phone\""}, {"ip", "10.0.0.2"}, {"user_agent", "UA/1"},
                                  {"device_public_key", a.jwk}}}}.dump());
  const auto request = wait_event(ch, [](const ojson& e) { return e["kind"] == "deviceRequest"; });
  ASSERT_TRUE(request);
  EXPECT_EQ(request->dump(), R"({"kind":"deviceRequest","requestId":"r1","deviceId":"phone-a","deviceName":"Zé \"phone\"","zova":")" +
                                 core::remote::comparison_zova(executor_public(), a.pub) +
                                 R"(","ip":"10.0.0.2","userAgent":"UA/1"})");
  {
    std::lock_guard lock(remote.shared->mutex);
    auto& c = remote.shared->connections.at("main");
    c.pending_devices.at("r1").public_key[64] ^= 1;
  }
  const ojson failed = call("remote_approve", {{"window", "main"}, {"requestId", "r1"}}).json();
  EXPECT_EQ(failed["zova"], "remote.key");
  EXPECT_EQ(failed["message"], "device key");
  EXPECT_EQ(call("remote_approve", {{"window", "main"}, {"requestId", "r1"}}).json()["zova"], "remote.gone");
  EXPECT_TRUE(saved().devices.empty());
  EXPECT_EQ(call("remote_approve", {{"window", "other"}, {"requestId", "r1"}}).json()["zova"], "remote.off");
  EXPECT_EQ(call("remote_deny", {{"window", "other"}, {"requestId", "r1"}}).text(), "null");
  EXPECT_EQ(call("remote_revoke", {{"window", "other"}, {"deviceId", nullptr}}).text(), "null");
  // Only the auth frame went out.
  EXPECT_EQ(hub.locked([&] { return hub.sockets()[0]->texts.size(); }), 1u);
}

TEST_F(RemoteHubTest, TheKeyRotatesAfterTwoToTheTwentyFourEvents) {
  online();
  {
    std::lock_guard lock(remote.shared->mutex);
    remote.shared->connections.at("main").saved.sealed = kRotateAfter - 1;
  }
  const auto old_key = session_key();
  ASSERT_EQ(call("remote_publish", {{"window", "main"}, {"event", 1}}).text(), "true");
  EXPECT_EQ(saved().sealed, kRotateAfter) << "16,777,215 is left alone";
  ASSERT_EQ(call("remote_publish", {{"window", "main"}, {"event", 2}}).text(), "true");
  EXPECT_EQ(open_event(text_frame(0, 2), old_key), json(2)) << "the event goes out under the old key";
  const json rekey = json::parse(text_frame(0, 3));
  EXPECT_EQ(rekey["body"]["type"], "rekey");
  EXPECT_EQ(rekey["body"]["key_id"], 2);
  EXPECT_EQ(saved().key_id, 2u);
  EXPECT_EQ(saved().sealed, 0u);
  EXPECT_NE(session_key(), old_key);
}

TEST_F(RemoteHubTest, ImagesAreSealedAndUploaded) {
  online();
  const std::vector<uint8_t> image = {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5};
  const auto up = call("remote_blob", {{"window", "main"}, {"data", b64(image)}, {"mime", "image/png"}});
  ASSERT_TRUE(up) << up.failure_text();
  const ojson blob = up.json();
  EXPECT_EQ(blob["blob_id"], "b-1");
  EXPECT_EQ(blob["key_id"], 1);
  EXPECT_EQ(blob["mime"], "image/png");
  EXPECT_EQ(blob["bytes"], image.size());
  const HubRest sent = hub.locked([&] { return hub.rest_seen().back(); });
  EXPECT_EQ(sent.target, "/remote/v1/blobs");
  EXPECT_EQ(sent.headers.at("authorization"), "Bearer tok-1");
  EXPECT_EQ(sent.headers.at("content-type"), "application/octet-stream");
  EXPECT_EQ(sent.body.size(), image.size() + 16);
  auto plain = core::remote::open_body(session_key(), core::remote::blob_aad("s-1", 1), blob["nonce"].get<std::string>(),
                                       b64(std::vector<uint8_t>(sent.body.begin(), sent.body.end())));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, image);
  const auto empty = call("remote_blob", {{"window", "main"}, {"data", ""}, {"mime", "image/webp"}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty.json()["sha256"], "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hub.locked([&] { return hub.rest_seen().back().body.size(); }), 16u);

  struct Case {
    std::string window, data, mime, reply;
    std::string code, message;
  };
  const Case cases[] = {
      {"main", "AAAA", "image/gif", "", "remote.refused", "type image/gif"},
      {"main", "AAAA", "IMAGE/PNG", "", "remote.refused", "type IMAGE/PNG"},
      {"main", "AAAA", "image/png; q=1", "", "remote.refused", "type image/png; q=1"},
      {"other", "A", "image/png", "", "remote.refused", "image data"},
      {"other", "AAAA", "image/png", "", "remote.off", "off"},
      {"main", "AAAA", "image/png", R"({"ok":true})", "remote.refused", "HTTP 200"},
      {"main", "AAAA", "image/png", R"({"blob_id":5})", "remote.refused", "HTTP 200"},
      {"main", "AAAA", "image/png", R"({"error":{"zova":"too_big"}})", "remote.refused", "too_big"},
  };
  std::string reply;
  hub.on_rest([&](const HubRest&) { return HubReply{200, reply}; });
  for (const auto& c : cases) {
    reply = c.reply;
    const ojson e = call("remote_blob", {{"window", c.window}, {"data", c.data}, {"mime", c.mime}}).json();
    EXPECT_EQ(e["zova"], c.code) << c.mime << " " << c.reply;
    EXPECT_EQ(e["message"], c.message) << c.mime << " " << c.reply;
  }
}

TEST_F(RemoteHubTest, TheHubEndsTheSessionWithCloseOrControlMessage) {
  const uint32_t ch = online();
  // 1000 is a lost connection: offline, then a new attempt after a second.
  hub.send_close(0, 1000, "bye");
  ASSERT_TRUE(wait_event(ch, status("offline")));
  EXPECT_EQ(text_frame(1, 0), R"({"since":null,"token":"tok-1","type":"auth"})");
  ASSERT_TRUE(keys->get("remote/main"));
  // 4004 ends it for good.
  hub.send_close(1, 4004, "expired session");
  auto closed = wait_event(ch, status("closed"));
  ASSERT_TRUE(closed) << [&] {
    std::string all;
    for (const auto& e : events(ch)) all += e.dump() + "\n";
    for (const auto& e : hub.locked([&] { return hub.sockets()[1]->events; })) all += e + "\n";
    return all;
  }();
  EXPECT_EQ((*closed)["message"], "expired session");
  EXPECT_FALSE(keys->get("remote/main"));
  EXPECT_EQ(call("remote_publish", {{"window", "main"}, {"event", 1}}).text(), "false");

  // A new session, closed by the hub's control message.
  hub.on_rest([](const HubRest&) { return HubReply{200, R"({"session_id":"s-1","executor_token":"tok-1"})"}; });
  const uint32_t ch2 = next_channel();
  ASSERT_TRUE(start(ch2));
  EXPECT_EQ(text_frame(2, 0), R"({"since":null,"token":"tok-1","type":"auth"})");
  hub.send_text(2, R"({"kind":"control","body":{"type":"session_closed"}})");
  auto closed2 = wait_event(ch2, status("closed"));
  ASSERT_TRUE(closed2);
  EXPECT_TRUE((*closed2)["message"].is_null());
  EXPECT_FALSE(keys->get("remote/main"));
  ASSERT_TRUE(hub.wait([&] { return hub.sockets()[2]->ended; }));
  EXPECT_EQ(hub.locked([&] { return hub.sockets().size(); }), 3u) << "no reconnection";
}

TEST_F(RemoteHubTest, StoppingWritesWhatIsQueuedThenCloses) {
  online();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(call("remote_publish", {{"window", "main"}, {"event", i}}).text(), "true");
  ASSERT_TRUE(call("remote_stop", {{"window", "main"}, {"close", false}}));
  ASSERT_TRUE(hub.wait([&] { return hub.sockets()[0]->ended; }));
  const auto socket_events = hub.locked([&] { return hub.sockets()[0]->events; });
  ASSERT_EQ(socket_events.size(), 5u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(socket_events[1 + i].starts_with("text:"));
    EXPECT_EQ(open_event(socket_events[1 + i].substr(5), session_key()), json(i));
  }
  EXPECT_EQ(socket_events[4], "close:-1");
}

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
TEST_F(RemoteHubTest, TheDesktopKeyringHoldsTheSavedForm) {
  // The keyring daemon's folders are the test's own, whatever earlier tests left in the environment.
  struct Env {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void set(const std::string& name, const std::string& value) {
      const char* old = std::getenv(name.c_str());
      saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~Env() {
      for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else ::unsetenv(it->first.c_str());
      }
    }
  } env;
  for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    const std::string folder = dir.path() + "/" + name;
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    env.set(name, folder);
  }
  app::testing::KeyringSession session;
  remote.shared->keyring = std::make_shared<SecretServiceKeyring>();
  const uint32_t ch = next_channel();
  ASSERT_TRUE(start(ch));
  EXPECT_EQ(text_frame(0, 0), R"({"since":null,"token":"tok-1","type":"auth"})");
  const std::string first = app::testing::keyring_lookup("remote/main");
  auto record = saved_from_text(first);
  ASSERT_TRUE(record) << first;
  EXPECT_EQ(saved_to_text(*record), first);
  for (uint64_t n = 1; n <= 2; ++n) {
    ASSERT_EQ(call("remote_publish", {{"window", "main"}, {"event", n}}).text(), "true");
    EXPECT_EQ(saved_from_text(app::testing::keyring_lookup("remote/main"))->sealed, n);
  }
  ASSERT_TRUE(call("remote_stop", {{"window", "main"}, {"close", false}}));
  EXPECT_EQ(saved_from_text(app::testing::keyring_lookup("remote/main"))->session_id, "s-1");
  const uint32_t ch2 = next_channel();
  ASSERT_TRUE(start(ch2));
  EXPECT_EQ(hub.locked([&] { return hub.rest_seen().size(); }), 1u) << "resumed from the keyring";
  text_frame(1, 0);
  hub.send_close(1, 4004, "");
  ASSERT_TRUE(wait_event(ch2, status("closed")));
  EXPECT_EQ(app::testing::keyring_lookup("remote/main"), "(none)");
  // A record for another hub is replaced by a new session.
  Saved other = *record;
  other.hub = "https://other.example";
  other.session_id = "old";
  remote.shared->keyring->set("remote/main", saved_to_text(other));
  ASSERT_TRUE(start(next_channel()));
  EXPECT_EQ(saved_from_text(app::testing::keyring_lookup("remote/main"))->hub, hub.base());
  ASSERT_TRUE(call("remote_stop", {{"window", "main"}, {"close", true}}));
  EXPECT_EQ(app::testing::keyring_lookup("remote/main"), "(none)");
}

}  // namespace
}  // namespace app::remote
