/*
 * Carries out the remote-control commands by reading the arguments, changing the window's
 * Connection and talking to the hub. All of them work on one Shared, whose connections are keyed
 * by window and guarded by its mutex. Commands that wait for the hub copy what they need under the
 * lock and release it before the request. Publish, approve, deny and revoke hold it to their end,
 * so frames are queued in the order in which the state changed.
 */
#include "app/remote/commands.h"

#include <openssl/crypto.h>

#include "app/remote/executor.h"
#include "app/remote/hub_client.h"
#include "app/remote/session.h"
#include "base/base64.h"
#include "base/utf8.h"
#include "core/remote/keys.h"

namespace app::remote {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

std::unexpected<Failure> fail(std::string_view code, const std::string& text) {
  return std::unexpected(Failure(CommandError::with_text(code, text)));
}

// The window's connection, or none; the caller holds shared.mutex.
Connection* connection_of(Shared& shared, const std::string& window) {
  auto it = shared.connections.find(window);
  return it == shared.connections.end() ? nullptr : &it->second;
}

// Looks for a session in three places: the window's live connection, the keyring record, and last
// a new session made at the hub. The lock is not held over the keyring and hub calls, so it is
// taken twice.
Result remote_start(Shared& shared, const std::shared_ptr<Shared>& owner, CommandContext& c) {
  auto window = c.args.required<std::string>("window");
  if (!window) return std::unexpected(window.error());
  auto hub_arg = c.args.required<std::string>("hub");
  if (!hub_arg) return std::unexpected(hub_arg.error());
  auto channel = c.args.channel("events");
  if (!channel) return std::unexpected(channel.error());
  const std::string hub = normalise_hub(*hub_arg);
  if (!hub.starts_with("https://")) return fail("remote.badHub", hub);
  {
    std::lock_guard lock(shared.mutex);
    // A live connection answers at once: no second hub session is started and the given channel is
    // not used.
    if (Connection* conn = connection_of(shared, *window)) return remote_session_info(conn->saved, std::nullopt);
  }
  std::optional<Saved> record;
  // Filled only for a new session, whose reply may carry a pairing code; a session resumed from
  // the keyring reports none.
  std::optional<Pairing> pairing;
  if (shared.keyring) {
    if (auto text = shared.keyring->get(keyring_entry(*window))) {
      // A record made for another hub does not count, and a new session is made instead.
      if (auto saved = saved_from_text(*text); saved && saved->hub == hub) record = std::move(*saved);
    }
  }
  if (!record) {
    const auto key = core::remote::generate_executor_key();
    auto reply = hub_post_json(shared, hub + "/sessions", std::nullopt,
                               json{{"executor_public_key", json::parse(core::remote::public_key_jwk(key).dump())}});
    if (!reply) return std::unexpected(Failure(reply.error()));
    const std::string session_id = json_str_field(*reply, "session_id");
    const std::string token = json_str_field(*reply, "executor_token");
    if (session_id.empty() || token.empty()) return fail("remote.refused", "the hub sent no session");
    Saved s;
    s.hub = hub;
    s.session_id = session_id;
    s.executor_token = token;
    auto secret = core::remote::secret_key_bytes(key);
    s.executor_secret = base::base64_encode(secret);
    // The raw bytes are wiped once their base64 copy is in the record; unlike a plain memset, this
    // call is not optimised away.
    OPENSSL_cleanse(secret.data(), secret.size());
    // Key ids start at 1 and each rekey adds one. `sealed` counts the events sealed under the
    // current key and goes back to 0 with a new one.
    s.key_id = 1;
    auto session_key = core::remote::random_bytes(32);
    s.session_key = base::base64_encode(session_key);
    OPENSSL_cleanse(session_key.data(), session_key.size());
    s.expires_at = json_str_field(*reply, "expires_at");
    s.sealed = 0;
    if (const std::string code = json_str_field(*reply, "pair_zova"); !code.empty()) {
      pairing = Pairing{code, json_str_field(*reply, "pair_expires_at")};
    }
    record = std::move(s);
  }
  save_remote_session(shared, *window, *record);
  auto outbox = std::make_shared<Outbox>();
  auto stop = std::make_shared<StopSignal>();
  // Built here because the record is moved into the connection below.
  const ojson info = remote_session_info(*record, pairing);
  {
    std::lock_guard lock(shared.mutex);
    // emplace leaves an existing entry as it is, so one that another call added since the first
    // check has to go first.
    shared.connections.erase(*window);
    shared.connections.emplace(*window, Connection{std::move(*record), Sender(outbox, stop), {}, {}});
  }
  framework::Channel events = std::move(*channel);
  // Started only after the connection is in the map, since the message handlers drop whatever
  // arrives for a window without one.
  start_hub_session(owner, *window, outbox, stop, [events](const ojson& e) { events.send(e); });
  return info;
}

// Asks the hub for another pairing code for the running session; the keys and the device list stay
// as they are.
Result remote_pair_zova(Shared& shared, CommandContext& c) {
  auto window = c.args.required<std::string>("window");
  if (!window) return std::unexpected(window.error());
  // Holds just the fields used after the lock is released. The executor secret and the session key
  // are not copied.
  Saved copy;
  {
    std::lock_guard lock(shared.mutex);
    Connection* conn = connection_of(shared, *window);
    if (!conn) return std::unexpected(Failure(CommandError("remote.off", "off", "off")));
    const Saved& s = conn->saved;
    copy.hub = s.hub;
    copy.session_id = s.session_id;
    copy.executor_token = s.executor_token;
    copy.expires_at = s.expires_at;
    copy.devices = s.devices;
  }
  auto reply = hub_post_json(shared, copy.hub + "/sessions/" + copy.session_id + "/pair-code",
                             "Bearer " + copy.executor_token, json::object());
  if (!reply) return std::unexpected(Failure(reply.error()));
  return remote_session_info(copy, Pairing{json_str_field(*reply, "pair_zova"), json_str_field(*reply, "pair_expires_at")});
}

// Seals an image with the session key, uploads the ciphertext and returns what a reader needs to
// fetch and open it: blob id, key id and nonce, with the type, size and hash.
Result remote_blob(Shared& shared, CommandContext& c) {
  auto window = c.args.required<std::string>("window");
  if (!window) return std::unexpected(window.error());
  auto data = c.args.required<std::string>("data");
  if (!data) return std::unexpected(data.error());
  auto mime = c.args.required<std::string>("mime");
  if (!mime) return std::unexpected(mime.error());
  // The type is only checked and handed back in the result; the upload itself is labelled as an
  // octet stream.
  if (*mime != "image/png" && *mime != "image/jpeg" && *mime != "image/webp") return fail("remote.refused", "type " + *mime);
  auto image = core::remote::decode_base64(*data);
  if (!image) return fail("remote.refused", "image data");
  // The key and its id are copied under one lock, so they belong together even if a rekey happens
  // during the upload.
  std::string hub, session_id, token, session_key;
  std::uint32_t key_id = 0;
  {
    std::lock_guard lock(shared.mutex);
    Connection* conn = connection_of(shared, *window);
    if (!conn) return fail("remote.off", "off");
    const Saved& s = conn->saved;
    hub = s.hub;
    session_id = s.session_id;
    token = s.executor_token;
    session_key = s.session_key;
    key_id = s.key_id;
  }
  auto key = core::remote::decode_session_key(session_key);
  OPENSSL_cleanse(session_key.data(), session_key.size());
  if (!key) return fail("remote.key", "session key");
  auto sealed = core::remote::seal_blob(*key, session_id, key_id, *image);
  OPENSSL_cleanse(key->data(), key->size());
  core::http::Request r = hub_request(shared, hub + "/blobs");
  r.body = std::string(sealed.ciphertext.begin(), sealed.ciphertext.end());
  r.headers.push_back("authorization: Bearer " + token);
  r.headers.push_back("content-type: application/octet-stream");
  // The reply is a short JSON text; the upload itself is only bounded by the time limit.
  auto answer = core::http::fetch(r);
  if (!answer) return fail("remote.network", answer.error().text());
  // With exceptions off, a body that is no JSON gives a discarded value. It fails the is_object()
  // tests and ends in the plain HTTP status error.
  const json reply = json::parse(base::utf8_lossy(answer->body), nullptr, false);
  if (answer->status >= 200 && answer->status <= 299 && reply.is_object()) {
    if (auto id = reply.find("blob_id"); id != reply.end() && id->is_string()) {
      ojson out;
      out["blob_id"] = id->get<std::string>();
      out["key_id"] = key_id;
      out["nonce"] = sealed.nonce;
      out["mime"] = *mime;
      // The size of the image before sealing, not of the uploaded ciphertext.
      out["bytes"] = image->size();
      out["sha256"] = sealed.sha256;
      return out;
    }
  }
  // The hub's own error text is preferred. Without it the status is reported, for example "HTTP
  // 502"; a 200 reply that lacks a blob id ends here too, as "HTTP 200".
  const json::json_pointer code_at("/error/zova");
  if (reply.is_object() && reply.contains(code_at) && reply.at(code_at).is_string()) {
    return fail("remote.refused", reply.at(code_at).get<std::string>());
  }
  return fail("remote.refused", "HTTP " + std::to_string(answer->status));
}

// Returns true when the event was queued. False means that the window has no connection, the
// session key did not decode or the sender did not take the frame; only bad arguments are errors.
Result remote_publish(Shared& shared, CommandContext& c) {
  auto window = c.args.required<std::string>("window");
  if (!window) return std::unexpected(window.error());
  auto event = c.args.required<json>("event");
  if (!event) return std::unexpected(event.error());
  std::lock_guard lock(shared.mutex);
  Connection* found = connection_of(shared, *window);
  if (!found) return ojson(false);
  Connection& conn = *found;
  auto frame = seal_executor_event(conn, *event);
  if (!frame) return ojson(false);
  const bool queued = conn.sender.send(std::move(*frame));
  // Checked after the event is queued, so the frame sealed under the old key goes out ahead of the
  // message that replaces that key.
  if (conn.saved.sealed > kRotateAfter) send_rekey(conn);
  // Saved even without a rekey, because sealing the event raised the counter in the record.
  save_remote_session(shared, *window, conn.saved);
  return ojson(queued);
}

// Gives a waiting device the current session key, wrapped for its public key, and adds it to the
// known devices. No new key is made, so the other devices are not affected.
Result remote_approve(Shared& shared, CommandContext& c) {
  auto window = c.args.required<std::string>("window");
  if (!window) return std::unexpected(window.error());
  auto request_id = c.args.required<std::string>("requestId");
  if (!request_id) return std::unexpected(request_id.error());
  std::lock_guard lock(shared.mutex);
  Connection* found = connection_of(shared, *window);
  if (!found) return fail("remote.off", "off");
  Connection& conn = *found;
  auto pending = conn.pending_devices.find(*request_id);
  if (pending == conn.pending_devices.end()) return fail("remote.gone", "the request is gone");
  // Copied because the erase destroys the entry. The request is used up here, so after a key error
  // below the device has to ask again.
  const PendingDevice device = pending->second;
  conn.pending_devices.erase(pending);
  auto secret = core::remote::decode_base64(conn.saved.executor_secret);
  std::optional<core::remote::SecretKey> executor;
  if (secret) {
    executor = core::remote::parse_secret_key(*secret);
    OPENSSL_cleanse(secret->data(), secret->size());
  }
  if (!executor) return fail("remote.key", "executor key");
  auto key = core::remote::decode_session_key(conn.saved.session_key);
  if (!key) return fail("remote.key", "session key");
  auto wrapped = core::remote::seal_for_device(*executor, device.public_key, conn.saved.session_id, device.device_id,
                                               conn.saved.key_id, *key);
  OPENSSL_cleanse(key->data(), key->size());
  if (!wrapped) return fail("remote.key", "device key");
  // From now on handle_device_request accepts this device and send_rekey wraps new keys for it.
  conn.saved.devices[device.device_id] = Device{device.name, base::base64_encode(device.public_key)};
  conn.sender.send(control_message(
      {{"request_id", *request_id},
       {"type", "device_approve"},
       {"wrapped_key", {{"ciphertext", wrapped->ciphertext}, {"key_id", conn.saved.key_id}, {"nonce", wrapped->nonce}}}}));
  save_remote_session(shared, *window, conn.saved);
  return null_result();
}

// Does nothing when the window has no connection. Otherwise the denial goes to the hub even if the
// request is no longer pending here.
Result remote_deny(Shared& shared, CommandContext& c) {
  auto window = c.args.required<std::string>("window");
  if (!window) return std::unexpected(window.error());
  auto request_id = c.args.required<std::string>("requestId");
  if (!request_id) return std::unexpected(request_id.error());
  std::lock_guard lock(shared.mutex);
  Connection* conn = connection_of(shared, *window);
  if (!conn) return null_result();
  conn->pending_devices.erase(*request_id);
  conn->sender.send(control_message({{"request_id", *request_id}, {"type", "device_deny"}}));
  return null_result();
}

// Removes one device, or every device when `deviceId` is absent, and then changes the session key.
Result remote_revoke(Shared& shared, CommandContext& c) {
  auto window = c.args.required<std::string>("window");
  if (!window) return std::unexpected(window.error());
  auto device_id = c.args.optional<std::string>("deviceId");
  if (!device_id) return std::unexpected(device_id.error());
  std::lock_guard lock(shared.mutex);
  Connection* found = connection_of(shared, *window);
  if (!found) return null_result();
  Connection& conn = *found;
  if (!*device_id) {
    conn.saved.devices.clear();
    conn.sender.send(control_message({{"type", "revoke_all"}}));
  } else {
    conn.saved.devices.erase(**device_id);
    conn.sender.send(control_message({{"device_id", **device_id}, {"type", "revoke"}}));
  }
  // Must follow the removal, because the new key is wrapped for the devices still listed. With
  // devices a and b under key 4, revoking a sends key 5 wrapped for b only.
  send_rekey(conn);
  save_remote_session(shared, *window, conn.saved);
  return null_result();
}

// Ends the window's connection. With `close` true the hub is told and the keyring entry is
// removed; with false the entry stays, and a later remote_start can resume the session from it.
Result remote_stop(Shared& shared, CommandContext& c) {
  auto window = c.args.required<std::string>("window");
  if (!window) return std::unexpected(window.error());
  auto close = c.args.required<bool>("close");
  if (!close) return std::unexpected(close.error());
  std::optional<Connection> taken;
  {
    std::lock_guard lock(shared.mutex);
    // Taken out of the map under the lock, then stopped and destroyed without it.
    taken = take_remote_connection(shared, *window);
  }
  if (taken) {
    // Has to be queued before stop().
    if (*close) taken->sender.send(control_message({{"type", "close"}}));
    taken->sender.stop();
    taken.reset();
  }
  // Done even when no connection was found, so a session left from an earlier run can be forgotten
  // too.
  if (*close && shared.keyring) shared.keyring->remove(keyring_entry(*window));
  return null_result();
}

}  // namespace

// Each closure holds its own shared_ptr, so the state outlives the Remote if a command is still
// around. The commands that wait for the hub are Async. remote_start also takes the pointer
// itself, to pass it to start_hub_session.
std::vector<Command> commands(Remote& remote) {
  std::shared_ptr<Shared> s = remote.shared;
  return {
      {"remote_start", CommandKind::Async, [s](CommandContext& c) { return remote_start(*s, s, c); }},
      {"remote_pair_zova", CommandKind::Async, [s](CommandContext& c) { return remote_pair_zova(*s, c); }},
      {"remote_blob", CommandKind::Async, [s](CommandContext& c) { return remote_blob(*s, c); }},
      {"remote_publish", CommandKind::Sync, [s](CommandContext& c) { return remote_publish(*s, c); }},
      {"remote_approve", CommandKind::Sync, [s](CommandContext& c) { return remote_approve(*s, c); }},
      {"remote_deny", CommandKind::Sync, [s](CommandContext& c) { return remote_deny(*s, c); }},
      {"remote_revoke", CommandKind::Sync, [s](CommandContext& c) { return remote_revoke(*s, c); }},
      {"remote_stop", CommandKind::Sync, [s](CommandContext& c) { return remote_stop(*s, c); }},
  };
}

}  // namespace app::remote
