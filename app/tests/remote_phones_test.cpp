// Phones on a remote control session: pairing, sealed requests and their refusals, revocation,
// approvals of unusable keys, key rotation, and sealed image upload.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

#include "app/remote/executor.h"
#include "app/remote/hub_client.h"
#include "app/tests/remote_fixture.h"
#include "base/base64.h"

namespace app::remote {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using app::testing::HubReply;
using app::testing::HubRest;
using namespace app::remote::testing;

// Plays the phone and the hub against the editor's remote commands and checks three places: the
// events the page receives, the text frames the hub records and the session saved in the keyring.
// Frames are read by position on socket 0, where 0 is the auth frame, so one more or one fewer
// frame from the editor shifts every later index. To show that something was dropped, a test sends
// a harmless control frame after it and waits for that frame's event. This relies on the editor
// handling frames in the order they arrive.
std::string b64(std::span<const uint8_t> bytes) { return base::base64_encode(bytes); }

// Gives the time `ms` from now in UTC with milliseconds; a negative `ms` gives a past time. The
// whole seconds go through gmtime_r and the rest is printed apart: 1500 ms after the epoch reads
// 1970-01-01T00:00:01.500Z.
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

// One session carries the whole story, so the steps depend on each other. The editor's frames are:
// 0 auth, 1 approval of a, 2 to 6 refusals, 7 the published event, 8 approval of b, 9 revoke, 10
// rekey, 11 the event after it, 12 revoke_all, 13 rekey, 14 deny.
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
  // Opening needs the phone's secret key and the executor's public key, along with the same
  // session, device and key id that the editor wrapped under.
  const auto a_key = core::remote::open_wrapped_key(a.key, executor_public(), "s-1", a.id, 1, wrapped);
  ASSERT_TRUE(a_key);
  EXPECT_EQ(*a_key, session_key());
  EXPECT_EQ(saved().devices.at(a.id).name, "Phone phone-a");
  // Approving used up the pending request, so a second approval finds nothing and sends no frame.
  const auto again = call("remote_approve", {{"window", "main"}, {"requestId", "req-a"}});
  EXPECT_EQ(again.json()["zova"], "remote.gone");
  EXPECT_EQ(again.json()["message"], "the request is gone");

  // A pairing request with a key off the curve is dropped; the next frame still works.
  json bad_jwk = a.jwk;
  // The x of one key with the y of another makes a point that, for random keys, isn't on the
  // curve.
  bad_jwk["x"] = b.jwk["x"];
  hub.send_text(0, json{{"kind", "control"}, {"body", {{"type", "device_request"}, {"request_id", "req-bad"}, {"device_public_key", bad_jwk}}}}.dump());
  // Serves as the marker: once its event is on the page, the bad request before it has been
  // handled.
  hub.send_text(0, R"({"kind":"control","body":{"type":"device_joined","device_id":"phone-a","device_name":"ready"}})");
  ASSERT_TRUE(wait_event(ch, [](const ojson& e) { return e["kind"] == "deviceJoined"; }));
  // Events without a requestId yield an empty text here and pass.
  for (const auto& e : events(ch)) EXPECT_NE(e.value("requestId", ""), "req-bad");

  // Requests: forwarded once, replays dropped, malformed ones refused with a sealed answer.
  const json good = {{"id", "0123456789abcdef"}, {"expires_at", iso_in(60000)}, {"type", "message"}, {"text", "olá"}};
  const std::string frame = sealed_request(a, good, 1);
  hub.send_text(0, frame);
  // The very same frame again, with the same id and nonce; it gets neither an event nor an answer.
  hub.send_text(0, frame);
  struct Refused {
    json body;
    std::string code, request_id;
  };
  // In turn: an id of 15 characters, an expiry too far ahead, one already past, one that is a
  // number instead of text, and a body that isn't an object. The last has no id to quote, so its
  // answer carries an empty request_id.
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
  // Sealed under the real session key, so what stops it is that this device was never approved.
  hub.send_text(0, sealed_request(stranger, good, 1));
  hub.send_text(0, sealed_request(a, {{"id", "fedcba9876543210"}, {"expires_at", iso_in(60000)}}, 0));
  hub.send_text(0, sealed_request(a, {{"id", "fedcba9876543211"}, {"expires_at", iso_in(60000)}}, 1, std::array<uint8_t, 32>{}));
  hub.send_text(0, R"({"kind":"control","body":{"type":"error","zova":"marker","message":"end"}})");
  ASSERT_TRUE(wait_event(ch, [](const ojson& e) { return e["kind"] == "hubError"; }));
  std::vector<ojson> requests;
  for (const auto& e : events(ch)) {
    if (e["kind"] == "request") requests.push_back(e);
  }
  // One event for everything sent so far: the repeat, the refused bodies and the dropped frames
  // add none.
  ASSERT_EQ(requests.size(), 1u);
  // The texts are compared, so key order counts: the outer keys keep the order written here, while
  // the body comes from `good`, whose plain json type sorts its keys.
  const ojson expected = {{"kind", "request"}, {"deviceId", "phone-a"}, {"deviceName", "Phone phone-a"},
                          {"body", ojson::parse(good.dump())}};
  EXPECT_EQ(requests[0].dump(), expected.dump());
  for (size_t i = 0; i < std::size(refusals); ++i) {
    // Refusals are answered in the order sent, so case i is frame 2 + i.
    const auto opened = open_event(text_frame(0, 2 + i), *a_key);
    ASSERT_TRUE(opened) << i;
    EXPECT_EQ(opened->dump(), json({{"code", refusals[i].code}, {"message", "Pedido vencido ou inválido."},
                                    {"request_id", refusals[i].request_id}, {"type", "error"}}).dump());
  }
  EXPECT_EQ(saved().sealed, std::size(refusals)) << "every refusal is counted and saved";
  // Auth, approval and five refusals make 7; an answer to the repeat or to a dropped frame would
  // make it more.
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
  // A published event draws on the same count as the refusals: 5 + 1 = 6.
  EXPECT_EQ(saved().sealed, std::size(refusals) + 1);

  // A second phone pairs; revoking the first rotates the key for the second only.
  pair(0, ch, b, "req-b");
  const json approve_b = json::parse(text_frame(0, 8));
  // The key id is still 1: pairing another phone hands out the current key and doesn't rotate it.
  const auto b_key = core::remote::open_wrapped_key(
      b.key, executor_public(), "s-1", b.id, 1,
      {approve_b["body"]["wrapped_key"]["nonce"], approve_b["body"]["wrapped_key"]["ciphertext"]});
  ASSERT_TRUE(b_key);
  ASSERT_TRUE(call("remote_revoke", {{"window", "main"}, {"deviceId", a.id}}));
  // The revoke goes out before the new key.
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
  // The count belongs to a key, so it starts again at zero with the new one.
  EXPECT_EQ(saved().sealed, 0u);
  EXPECT_EQ(saved().devices.count(a.id), 0u);
  ASSERT_EQ(call("remote_publish", {{"window", "main"}, {"event", "after"}}).text(), "true");
  const std::string after = text_frame(0, 11);
  EXPECT_EQ(open_event(after, *b_key2), json("after"));
  EXPECT_FALSE(open_event(after, *a_key)) << "the revoked phone reads nothing that follows";
  // The revoked phone's requests are no longer taken.
  hub.send_text(0, sealed_request(a, {{"id", "aaaaaaaaaaaaaaaa"}, {"expires_at", iso_in(60000)}}, 2));
  // The request just before was sealed under the new key with its id 2, so it fails for its sender
  // and not for its key. This frame is the marker for it.
  hub.send_text(0, R"({"kind":"control","body":{"type":"device_revoked","device_id":"phone-a"}})");
  ASSERT_TRUE(wait_event(ch, [](const ojson& e) { return e["kind"] == "deviceLeft"; }));
  for (const auto& e : events(ch)) {
    if (e["kind"] == "request") {
      EXPECT_NE(e["body"]["id"], "aaaaaaaaaaaaaaaa");
    }
  }

  // Revoking everyone when nobody is left still rotates, with an empty wrap.
  ASSERT_TRUE(call("remote_revoke", {{"window", "main"}, {"deviceId", nullptr}}));
  // A null deviceId revokes every phone. That removes b too, so the rekey after it moves from key
  // id 2 to 3 with nobody to wrap for.
  EXPECT_EQ(text_frame(0, 12), R"({"body":{"type":"revoke_all"},"kind":"control","v":1})");
  EXPECT_EQ(json::parse(text_frame(0, 13))["body"], json({{"key_id", 3}, {"type", "rekey"}, {"wrapped", json::object()}}));
  ASSERT_TRUE(call("remote_deny", {{"window", "main"}, {"requestId", "nobody"}}));
  // Denying an id the editor doesn't know still tells the hub.
  EXPECT_EQ(text_frame(0, 14), R"({"body":{"request_id":"nobody","type":"device_deny"},"kind":"control","v":1})");
}

// A paired phone's request nested past what the page's own calls may carry is dropped before a
// tree of it is built; the next request is served.
TEST_F(RemoteHubTest, ARequestNestedTooDeepIsDropped) {
  const uint32_t ch = online();
  Phone a{"phone-a"};
  pair(0, ch, a, "req-a");
  // Writes the JSON by hand, so the test never builds a deep tree either. The surrounding object
  // adds one level: `depth` brackets nest `depth` + 1 deep.
  const auto request = [&](size_t depth, const std::string& id) {
    return sealed_request_text(a,
                               R"({"deep":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"expires_at":")" +
                                   iso_in(60000) + R"(","id":")" + id + R"(","type":"message"})",
                               1);
  };
  hub.send_text(0, request(100000, "0123456789abcdef"));
  // Nests to `kMaxArgumentDepth` + 2 and is dropped.
  hub.send_text(0, request(kMaxArgumentDepth + 1, "0123456789abcdeg"));
  // With the object around it this reaches exactly `kMaxArgumentDepth`, the deepest body shown to
  // pass.
  hub.send_text(0, request(kMaxArgumentDepth - 1, "0123456789abcdeh"));
  ASSERT_TRUE(wait_event(ch, [](const ojson& e) { return e["kind"] == "request"; }));
  hub.send_text(0, R"({"kind":"control","body":{"type":"error","zova":"marker","message":"end"}})");
  ASSERT_TRUE(wait_event(ch, [](const ojson& e) { return e["kind"] == "hubError"; }));
  std::vector<std::string> ids;
  for (const auto& e : events(ch))
    if (e["kind"] == "request") ids.push_back(e["body"]["id"]);
  // The ids are all 16 characters long and the expiries alike, so depth is what tells the three
  // apart.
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
  // Compares the whole text, which fixes the order of the keys and the escaping of the quotes. The
  // ip and user agent are passed on here; `pair` covers the case where they are missing and come
  // out null.
  EXPECT_EQ(request->dump(), R"({"kind":"deviceRequest","requestId":"r1","deviceId":"phone-a","deviceName":"Zé \"phone\"","zova":")" +
                                 core::remote::comparison_zova(executor_public(), a.pub) +
                                 R"(","ip":"10.0.0.2","userAgent":"UA/1"})");
  {
    std::lock_guard lock(remote.shared->mutex);
    auto& c = remote.shared->connections.at("main");
    // The key is spoiled in memory, after the event, because a bad key in the frame itself would
    // be dropped before it became a pending request. The connection is shared with other threads,
    // hence the lock.
    c.pending_devices.at("r1").public_key[64] ^= 1;
  }
  const ojson failed = call("remote_approve", {{"window", "main"}, {"requestId", "r1"}}).json();
  EXPECT_EQ(failed["zova"], "remote.key");
  EXPECT_EQ(failed["message"], "device key");
  // The failed approval used the request up as well, so the phone has to ask again.
  EXPECT_EQ(call("remote_approve", {{"window", "main"}, {"requestId", "r1"}}).json()["zova"], "remote.gone");
  EXPECT_TRUE(saved().devices.empty());
  // In a window without a session, approving is an error, while denying and revoking quietly
  // answer null.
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
    // Sets the count in memory instead of publishing millions of events; the first publish then
    // writes it to the keyring, where `saved` reads it.
    remote.shared->connections.at("main").saved.sealed = kRotateAfter - 1;
  }
  const auto old_key = session_key();
  ASSERT_EQ(call("remote_publish", {{"window", "main"}, {"event", 1}}).text(), "true");
  // Reaching `kRotateAfter` doesn't rotate yet; the next publish seals one more event and then
  // does.
  EXPECT_EQ(saved().sealed, kRotateAfter) << "16,777,215 is left alone";
  ASSERT_EQ(call("remote_publish", {{"window", "main"}, {"event", 2}}).text(), "true");
  // Frame 1 was the first event, 2 is this one and 3 the rekey. Sending the event first lets
  // phones still holding the old key read it.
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
  // Copied under the lock, since the hub's threads add to this list; the upload is the latest
  // request.
  const HubRest sent = hub.locked([&] { return hub.rest_seen().back(); });
  EXPECT_EQ(sent.target, "/remote/v1/blobs");
  EXPECT_EQ(sent.headers.at("authorization"), "Bearer tok-1");
  EXPECT_EQ(sent.headers.at("content-type"), "application/octet-stream");
  // 9 bytes become 25: the seal adds a 16-byte tag. The nonce isn't in the body and comes back in
  // the command's answer.
  EXPECT_EQ(sent.body.size(), image.size() + 16);
  // The upload is raw bytes but `open_body` takes base64, so the body is encoded again first.
  auto plain = core::remote::open_body(session_key(), core::remote::blob_aad("s-1", 1), blob["nonce"].get<std::string>(),
                                       b64(std::vector<uint8_t>(sent.body.begin(), sent.body.end())));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, image);
  const auto empty = call("remote_blob", {{"window", "main"}, {"data", ""}, {"mime", "image/webp"}});
  ASSERT_TRUE(empty);
  // The well-known SHA-256 of no input, which shows that the hash covers the image and not the 16
  // sealed bytes sent.
  EXPECT_EQ(empty.json()["sha256"], "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hub.locked([&] { return hub.rest_seen().back().body.size(); }), 16u);

  struct Case {
    std::string window, data, mime, reply;
    std::string code, message;
  };
  // The cases also fix the order of the checks. The type must match exactly, without other case or
  // parameters. Bad data is reported even in a window without a session: "A" is too short to be
  // base64, while "AAAA" decodes to three bytes and gets as far as "off". A 200 reply without a
  // text blob_id is refused with the status, or with the hub's own error word if it gives one.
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
  // Replaces the fixture's handler and reads `reply` by reference, so it has to be set before each
  // call.
  hub.on_rest([&](const HubRest&) { return HubReply{200, reply}; });
  for (const auto& c : cases) {
    reply = c.reply;
    const ojson e = call("remote_blob", {{"window", c.window}, {"data", c.data}, {"mime", c.mime}}).json();
    EXPECT_EQ(e["zova"], c.code) << c.mime << " " << c.reply;
    EXPECT_EQ(e["message"], c.message) << c.mime << " " << c.reply;
  }
}

}  // namespace
}  // namespace app::remote
