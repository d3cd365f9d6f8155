// Remote control sessions against a relay hub of the test's own: creation, pairing codes and
// resumption, starts that cannot use the hub, the hub's endings, stopping, and the saved form
// in the real keyring. Phones are in remote_phones_test.cpp, reconnection in remote_backoff_test.cpp.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/remote/executor.h"
#include "app/remote/hub_client.h"
#include "app/tests/remote_fixture.h"

namespace app::remote {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using app::testing::HubReply;
using app::testing::HubRest;
using namespace app::remote::testing;

// One session is taken through its whole life, so the steps depend on each other. Request 0
// creates the session and request 1 asks for a pairing code; socket 0 is the first connection and
// socket 1 the one after the pause.
TEST_F(RemoteHubTest, ASessionIsCreatedPairedAndResumed) {
  const uint32_t ch = next_channel();
  // The address is given with spaces and extra slashes, and the saved record must hold it without
  // them, or a later start would not recognise its own hub.
  const auto answer = start(ch, "main", "  " + hub.base() + "//  ");
  ASSERT_TRUE(answer) << answer.failure_text();
  EXPECT_EQ(answer.json().dump(),
            R"({"sessionId":"s-1","expiresAt":"2030-01-01T00:00:00Z","pairZova":"PAIR1","pairExpiresAt":"soon","devices":[],"pairUrl":")" +
                hub.origin() + R"(/remoto#PAIR1"})");
  // The hub got the executor's public key, and nothing else.
  const HubRest created = hub.locked([&] { return hub.rest_seen().at(0); });
  EXPECT_EQ(created.method, "POST");
  // The executor token arrives with the answer to this very request, so there is nothing yet to
  // authorise it with.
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
  // 44 base64 characters, one of them padding, are 32 bytes, the same size the session key is
  // checked for on the next line.
  EXPECT_EQ(first.executor_secret.size(), 44u);
  EXPECT_EQ(core::remote::decode_base64(first.session_key)->size(), 32u);
  EXPECT_EQ(executor_public(), *jwk_key);

  // The WebSocket: the upgrade at /remote/v1/ws, the auth frame's bytes, "ready", ping.
  EXPECT_EQ(text_frame(0, 0), R"({"since":null,"token":"tok-1","type":"auth"})");
  EXPECT_EQ(hub.locked([&] { return hub.sockets()[0]->upgrade[0]; }), "GET /remote/v1/ws HTTP/1.1");
  // This ping also carries the body that ends a session. It must be answered as a ping and nothing
  // more: the type is looked at before the kind, and the session goes on to come online below.
  hub.send_text(0, R"({"type":"ping","kind":"control","body":{"type":"session_closed"}})");
  EXPECT_EQ(text_frame(0, 1), R"({"type":"pong"})");
  hub.send_text(0, R"({"type":"ready"})");
  // The open socket alone does not count as online; the state changes once the hub has said
  // "ready". Until then the channel has seen "connecting".
  ASSERT_TRUE(wait_event(ch, status("online")));
  EXPECT_EQ(events(ch)[0].dump(), R"({"kind":"status","state":"connecting","message":null})");

  // A second start answers the running session without pairing or a hub call.
  const uint32_t ch2 = next_channel();
  // The other hub address is ignored while a session runs for this window. The request count below
  // stays at 1, which shows that neither hub was asked.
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
  // A pause leaves the record exactly as it was first written. Nothing was published in between,
  // so even the sealed count is still 0.
  EXPECT_EQ(saved_to_text(saved()), saved_to_text(first));
  const uint32_t ch3 = next_channel();
  const auto resumed = start(ch3);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed.json()["sessionId"], "s-1");
  // A resumed session brings no pairing code, because a code comes only from a hub request and
  // none is made here.
  EXPECT_TRUE(resumed.json()["pairZova"].is_null());
  EXPECT_EQ(text_frame(1, 0), R"({"since":null,"token":"tok-1","type":"auth"})");
  EXPECT_EQ(hub.locked([&] { return hub.rest_seen().size(); }), 2u);
  EXPECT_EQ(events(ch2).size(), 0u) << "the second start's channel is not used";

  // Closed: the hub is told, the record is gone, and a new start makes a new session.
  ASSERT_TRUE(call("remote_stop", {{"window", "main"}, {"close", true}}));
  // Frame 0 of this socket was the auth frame, so the close message is the first thing sent after
  // it, and it has to go out before the socket ends.
  EXPECT_EQ(text_frame(1, 1), R"({"body":{"type":"close"},"kind":"control","v":1})");
  ASSERT_TRUE(hub.wait([&] { return hub.sockets()[1]->ended; }));
  // Comparing the whole list also shows that the socket was closed just once.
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
  // The first four addresses fail before any request, and the error shows the address after
  // trimming: "  / / " is reported as "/ ". The scheme is matched in lower case only. The last
  // three reach the hub, whose answer has status 200 but lacks a usable session id or token.
  const Case cases[] = {
      {"http://127.0.0.1/x", "", "remote.badHub", "http://127.0.0.1/x"},
      {"HTTPS://h.io", "", "remote.badHub", "HTTPS://h.io"},
      {"  / / ", "", "remote.badHub", "/ "},
      {"   //", "", "remote.badHub", ""},
      {base, R"({"session_id":"","executor_token":"t"})", "remote.refused", "the hub sent no session"},
      {base, R"({"session_id":"s"})", "remote.refused", "the hub sent no session"},
      {base, "not json", "remote.refused", "the hub sent no session"},
  };
  // The handler holds this string by reference, so it is installed once and answers with whatever
  // the current case has put here. It has to be set before start is called.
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
  // Publishing without a session is not an error; it answers false, so a caller can go on sending
  // events without knowing whether remote control is on.
  EXPECT_EQ(call("remote_publish", {{"window", "main"}, {"event", 1}}).text(), "false");
  // Without pairing in the reply, the answer's pairing members are null.
  hub.on_rest([&](const HubRest&) { return HubReply{200, R"({"session_id":"s-1","executor_token":"t","pair_zova":""})"}; });
  const auto plain = start(next_channel());
  ASSERT_TRUE(plain);
  // An empty pair_zova counts the same as a missing one, and a missing expires_at becomes empty
  // text rather than null.
  EXPECT_TRUE(plain.json()["pairZova"].is_null());
  EXPECT_EQ(plain.json()["expiresAt"], "");
  // A refusal of the hub.
  ASSERT_TRUE(call("remote_stop", {{"window", "main"}, {"close", true}}));
  // The session had to be closed first: a running one would answer the start by itself, and this
  // refusal would never be asked for.
  hub.on_rest([&](const HubRest&) { return HubReply{429, R"({"error":{"zova":"busy","message":"later"}})"}; });
  const ojson refused = start(next_channel()).json();
  EXPECT_EQ(refused["zova"], "remote.refused");
  EXPECT_EQ(refused["detail"], "HTTP 429: busy: later");
}

TEST_F(RemoteHubTest, TheHubEndsTheSessionWithCloseOrControlMessage) {
  const uint32_t ch = online();
  // 1000 is a lost connection: offline, then a new attempt after a second.
  hub.send_close(0, 1000, "bye");
  // Close code 1000 does not end the session: the record stays in the keyring, and the new
  // connection authenticates with the same token.
  ASSERT_TRUE(wait_event(ch, status("offline")));
  EXPECT_EQ(text_frame(1, 0), R"({"since":null,"token":"tok-1","type":"auth"})");
  ASSERT_TRUE(keys->get("remote/main"));
  // 4004 ends it for good.
  hub.send_close(1, 4004, "expired session");
  auto closed = wait_event(ch, status("closed"));
  // The text after << is built only when the assertion fails; it then lists the channel's events
  // followed by what the hub saw on the socket.
  ASSERT_TRUE(closed) << [&] {
    std::string all;
    for (const auto& e : events(ch)) all += e.dump() + "\n";
    for (const auto& e : hub.locked([&] { return hub.sockets()[1]->events; })) all += e + "\n";
    return all;
  }();
  // The hub's close reason is handed on as the message of the closed event.
  EXPECT_EQ((*closed)["message"], "expired session");
  EXPECT_FALSE(keys->get("remote/main"));
  EXPECT_EQ(call("remote_publish", {{"window", "main"}, {"event", 1}}).text(), "false");

  // A new session, closed by the hub's control message.
  hub.on_rest([](const HubRest&) { return HubReply{200, R"({"session_id":"s-1","executor_token":"tok-1"})"}; });
  const uint32_t ch2 = next_channel();
  ASSERT_TRUE(start(ch2));
  EXPECT_EQ(text_frame(2, 0), R"({"since":null,"token":"tok-1","type":"auth"})");
  // The same body came inside a ping in the first test and was ignored there; with no ping type it
  // ends the session. It carries no reason, so the closed event's message is null.
  hub.send_text(2, R"({"kind":"control","body":{"type":"session_closed"}})");
  auto closed2 = wait_event(ch2, status("closed"));
  ASSERT_TRUE(closed2);
  EXPECT_TRUE((*closed2)["message"].is_null());
  EXPECT_FALSE(keys->get("remote/main"));
  ASSERT_TRUE(hub.wait([&] { return hub.sockets()[2]->ended; }));
  EXPECT_EQ(hub.locked([&] { return hub.sockets().size(); }), 3u) << "no reconnection";
}

// A stop must not overtake events already accepted. Five entries are expected on the socket: the
// auth frame at 0, the events at 1 to 3 in the order they were published, and the close at 4.
TEST_F(RemoteHubTest, StoppingWritesWhatIsQueuedThenCloses) {
  online();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(call("remote_publish", {{"window", "main"}, {"event", i}}).text(), "true");
  ASSERT_TRUE(call("remote_stop", {{"window", "main"}, {"close", false}}));
  ASSERT_TRUE(hub.wait([&] { return hub.sockets()[0]->ended; }));
  const auto socket_events = hub.locked([&] { return hub.sockets()[0]->events; });
  ASSERT_EQ(socket_events.size(), 5u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(socket_events[1 + i].starts_with("text:"));
    // The five characters of "text:" are the record's own prefix. The rest is the frame as sent,
    // which has to open with the session key and give back the number published.
    EXPECT_EQ(open_event(socket_events[1 + i].substr(5), session_key()), json(i));
  }
  EXPECT_EQ(socket_events[4], "close:-1");
}

TEST_F(RemoteHubTest, TheDesktopKeyringHoldsTheSavedForm) {
  // The keyring daemon's folders are the test's own, whatever earlier tests left in the environment.
  struct Env {
    // An unset variable is kept as none, apart from one set to empty text, so that the destructor
    // can unset it again.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void set(const std::string& name, const std::string& value) {
      const char* old = std::getenv(name.c_str());
      saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Going backwards lets the oldest value win if a name was set more than once.
    ~Env() {
      for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else ::unsetenv(it->first.c_str());
      }
    }
  } env;
  // The variables are set before the keyring session is made. As env is also declared first, it is
  // destroyed last, so the session ends while they still point at the test's folders.
  for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    const std::string folder = dir.path() + "/" + name;
    std::filesystem::create_directories(folder);
    // A runtime directory must be open to its owner alone, so group and other rights are taken
    // away.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    env.set(name, folder);
  }
  app::testing::KeyringSession session;
  // The keyring has to be swapped before the first start, since that start already writes the
  // record.
  remote.shared->keyring = std::make_shared<SecretServiceKeyring>();
  const uint32_t ch = next_channel();
  ASSERT_TRUE(start(ch));
  EXPECT_EQ(text_frame(0, 0), R"({"since":null,"token":"tok-1","type":"auth"})");
  const std::string first = app::testing::keyring_lookup("remote/main");
  auto record = saved_from_text(first);
  ASSERT_TRUE(record) << first;
  EXPECT_EQ(saved_to_text(*record), first);
  for (uint64_t n = 1; n <= 2; ++n) {
    // Each publish raises the sealed count by one, and the new count is already in the keyring
    // when the call answers. The count therefore survives an end of the program right after a
    // publish.
    ASSERT_EQ(call("remote_publish", {{"window", "main"}, {"event", n}}).text(), "true");
    EXPECT_EQ(saved_from_text(app::testing::keyring_lookup("remote/main"))->sealed, n);
  }
  ASSERT_TRUE(call("remote_stop", {{"window", "main"}, {"close", false}}));
  EXPECT_EQ(saved_from_text(app::testing::keyring_lookup("remote/main"))->session_id, "s-1");
  const uint32_t ch2 = next_channel();
  ASSERT_TRUE(start(ch2));
  EXPECT_EQ(hub.locked([&] { return hub.rest_seen().size(); }), 1u) << "resumed from the keyring";
  // The frame itself does not matter here; reading it makes sure that socket 1 exists before the
  // hub closes it.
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
