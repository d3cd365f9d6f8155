/*
 * Does the executor's side of a session: seals outgoing events, changes the session key, acts on
 * the hub's control messages and opens the requests of paired devices. The state is the window's
 * Connection in Shared. The two handlers lock shared.mutex themselves and call the event sink
 * while holding it, whereas seal_executor_event and send_rekey expect the caller to hold it. Both
 * of these change the saved record without storing it, so the caller must call save_remote_session
 * afterwards.
 */
#include "app/remote/executor.h"

#include <openssl/crypto.h>

#include <charconv>
#include <chrono>

#include "app/lib/args.h"
#include "base/base64.h"
#include "core/remote/keys.h"

namespace app::remote {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// How far ahead a device request may say it expires.
constexpr std::uint64_t kRequestWindowMs = 90000;

// One line without spaces. Invalid UTF-8 is replaced, where a default dump() would throw.
std::string compact(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

std::optional<core::remote::SecretKey> executor_key(const Saved& saved) {
  auto bytes = core::remote::decode_base64(saved.executor_secret);
  if (!bytes) return std::nullopt;
  auto key = core::remote::parse_secret_key(*bytes);
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return key;
}

// Keeps "absent" apart from "empty", unlike json_str_field, so that the event can carry null.
std::optional<std::string> optional_text(const json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A signed 64-bit decimal with an optional sign; none when it is not one.
std::optional<std::int64_t> field_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Keeps the next step inside 64 bits: v is at most 922337203685477580 here, so v * 10 + 9
    // still fits in the unsigned type. The exact signed limit is checked after the loop.
    if (v > (std::uint64_t(1) << 63) / 10) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // The negative side reaches one further: "-9223372036854775808" is a number, the same digits
  // without the sign are not.
  if (negative ? v > (std::uint64_t(1) << 63) : v > std::uint64_t(INT64_MAX)) return std::nullopt;
  // Negated as unsigned, because the lowest value has no positive counterpart in int64.
  return negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

// The first three `sep`-separated fields, or none when one is missing.
std::optional<std::array<std::string_view, 3>> three_fields(std::string_view s, char sep) {
  // The third field also ends at a separator and what follows it is ignored: "1-2-3-4" gives 1, 2
  // and 3.
  std::array<std::string_view, 3> out;
  for (int i = 0; i < 3; ++i) {
    const size_t at = s.find(sep);
    if (i < 2 && at == std::string_view::npos) return std::nullopt;
    out[i] = s.substr(0, at);
    s = at == std::string_view::npos ? std::string_view() : s.substr(at + 1);
  }
  return out;
}

// Days from 1970-01-01 by the usual days-from-civil rule (the year counted from March);
// fields out of range carry over as the rule makes them.
__int128 days_from_civil(__int128 y, __int128 m, __int128 d) {
  // Worked for 1970-01-01: the year becomes 1969, so era is 4 and yoe 369; doy is 306 and doe
  // 135080. 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2 ? 1 : 0;
  const __int128 era = (y >= 0 ? y : y - 399) / 400;
  const __int128 yoe = y - era * 400;
  const __int128 doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const __int128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

// Returns the finished frame as text, or none when the session key does not decode; in that case
// the counter does not move.
std::optional<std::string> seal_executor_event(Connection& c, const json& event) {
  auto key = core::remote::decode_session_key(c.saved.session_key);
  if (!key) return std::nullopt;
  const auto sealed = core::remote::seal_event_body(*key, c.saved.session_id, c.saved.key_id, compact(event));
  OPENSSL_cleanse(key->data(), key->size());
  // Counts sealed frames, whether or not they are sent later. remote_publish compares it with
  // kRotateAfter.
  ++c.saved.sealed;
  const json frame = {{"body", sealed.body},  {"device", "executor"},         {"key_id", c.saved.key_id},
                      {"kind", "event"},      {"nonce", sealed.nonce},        {"session", c.saved.session_id},
                      {"v", 1}};
  return compact(frame);
}

// Makes a new session key, wraps it for each known device and switches the connection to it. When
// the executor secret cannot be read nothing changes and no message is sent.
void send_rekey(Connection& c) {
  auto executor = executor_key(c.saved);
  if (!executor) return;
  const core::remote::Bytes fresh = core::remote::random_bytes(32);
  std::array<std::uint8_t, 32> key{};
  std::copy(fresh.begin(), fresh.end(), key.begin());
  const std::uint32_t next = c.saved.key_id + 1;
  json wrapped = json::object();
  for (const auto& [id, device] : c.saved.devices) {
    auto pub = core::remote::decode_base64(device.public_key);
    // A device whose key cannot be used is left out of the message and stays listed; the others
    // still get the new key.
    if (!pub) continue;
    auto w = core::remote::seal_for_device(*executor, *pub, c.saved.session_id, id, next, key);
    if (!w) continue;
    wrapped[id] = {{"ciphertext", w->ciphertext}, {"nonce", w->nonce}};
  }
  // The key, its id and the counter change together. The message is queued under the same lock, so
  // no published event sealed with the new key gets ahead of it.
  c.saved.key_id = next;
  c.saved.session_key = base::base64_encode(key);
  c.saved.sealed = 0;
  OPENSSL_cleanse(key.data(), key.size());
  c.sender.send(control_message({{"key_id", next}, {"type", "rekey"}, {"wrapped", wrapped}}));
}

// An empty text stands for a missing member, one that is no string, or a value that is no object,
// so callers test with empty().
std::string json_str_field(const json& value, std::string_view name) {
  if (!value.is_object()) return {};
  auto it = value.find(std::string(name));
  if (it == value.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Reads "date T time Z" with an optional fraction into milliseconds since 1970; other forms and
// times before 1970 give none. "1970-01-02T00:00:01.5Z" is 86400000 + 1000 + 500 = 86401500.
std::optional<std::uint64_t> parse_utc_millis(std::string_view text) {
  if (!text.ends_with('Z')) return std::nullopt;
  text.remove_suffix(1);
  const size_t t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  const std::string_view date = text.substr(0, t);
  std::string_view time = text.substr(t + 1);
  std::string_view fraction = "0";
  if (const size_t dot = time.find('.'); dot != std::string_view::npos) {
    fraction = time.substr(dot + 1);
    time = time.substr(0, dot);
  }
  const auto d = three_fields(date, '-');
  const auto h = three_fields(time, ':');
  if (!d || !h) return std::nullopt;
  std::array<std::int64_t, 6> v{};
  const std::array<std::string_view, 6> parts = {(*d)[0], (*d)[1], (*d)[2], (*h)[0], (*h)[1], (*h)[2]};
  for (size_t i = 0; i < parts.size(); ++i) {
    auto n = field_number(parts[i]);
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  // Padded on the right and cut to three digits: "5" becomes 500 and "1239" becomes 123.
  std::string ms(fraction);
  while (ms.size() < 3) ms += '0';
  auto millis = field_number(std::string_view(ms).substr(0, 3));
  if (!millis) return std::nullopt;
  // Each field may be any 64-bit number, so the products are computed in 128 bits and the range is
  // checked at the end.
  const __int128 days = days_from_civil(v[0], v[1], v[2]);
  const __int128 total = days * 86400000 + (__int128(v[3]) * 3600 + __int128(v[4]) * 60 + v[5]) * 1000 + *millis;
  if (total < 0 || total > __int128(UINT64_MAX)) return std::nullopt;
  return static_cast<std::uint64_t>(total);
}

std::uint64_t unix_time_millis() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Acts on one message from the hub. Messages without an object body or a known type, or for a
// window without a connection, are dropped silently.
void handle_control_message(const json& message, const std::string& label, Shared& shared, const EventSink& events) {
  auto body_it = message.find("body");
  if (body_it == message.end()) return;
  const json& body = *body_it;
  std::lock_guard lock(shared.mutex);
  auto it = shared.connections.find(label);
  if (it == shared.connections.end()) return;
  Connection& c = it->second;
  if (!body.is_object()) return;
  auto type_it = body.find("type");
  if (type_it == body.end() || !type_it->is_string()) return;
  const std::string type = type_it->get<std::string>();
  if (type == "error") {
    emit_remote_event(events, hub_error_event(json_str_field(body, "zova"), json_str_field(body, "message")));
  } else if (type == "device_joined") {
    emit_remote_event(events, device_joined_event(json_str_field(body, "device_id"), json_str_field(body, "device_name")));
  } else if (type == "device_left" || type == "device_revoked") {
    emit_remote_event(events, device_left_event(json_str_field(body, "device_id")));
  } else if (type == "device_request") {
    auto jwk = body.find("device_public_key");
    if (jwk == body.end()) return;
    auto device_public = core::remote::import_public_jwk(*jwk);
    if (!device_public) return;
    auto executor = executor_key(c.saved);
    if (!executor) return;
    const std::string request_id = json_str_field(body, "request_id");
    const std::string device_id = json_str_field(body, "device_id");
    const std::string device_name = json_str_field(body, "device_name");
    // Computed here from the two public keys, not taken from the message.
    const std::string code = core::remote::comparison_zova(core::remote::public_key_bytes(*executor), *device_public);
    // Stored before the event goes out, so remote_approve can find the request by its id. A
    // repeated id replaces the earlier entry.
    c.pending_devices[request_id] = PendingDevice{device_id, device_name, *device_public};
    emit_remote_event(events, device_request_event(request_id, device_id, device_name, code,
                                                   optional_text(body, "ip"), optional_text(body, "user_agent")));
  } else if (type == "session_closed") {
    // The sender is stopped first, because the erase destroys the connection that `c` refers to.
    c.sender.stop();
    shared.connections.erase(it);
    // Otherwise the next remote_start would try to resume the closed session.
    if (shared.keyring) shared.keyring->remove(keyring_entry(label));
    emit_remote_event(events, status_event("closed", std::nullopt));
  }
}

// Opens a device's sealed request and passes it to the interface. The returned frame is a refusal
// for the caller to send; none is returned for an accepted request, a replay, or a message that
// cannot be tied to a known device and the current key.
std::optional<std::string> handle_device_request(const json& message, const std::string& label, Shared& shared,
                                                 const EventSink& events) {
  std::lock_guard lock(shared.mutex);
  auto it = shared.connections.find(label);
  if (it == shared.connections.end()) return std::nullopt;
  Connection& c = it->second;
  const std::string device_id = json_str_field(message, "device");
  auto device = c.saved.devices.find(device_id);
  if (device == c.saved.devices.end()) return std::nullopt;
  // The name comes from the saved record, not from the message.
  const std::string device_name = device->second.name;
  auto key_id = message.find("key_id");
  if (key_id == message.end() || !key_id->is_number_unsigned() ||
      static_cast<std::uint32_t>(key_id->get<std::uint64_t>()) != c.saved.key_id) {
    return std::nullopt;
  }
  auto key = core::remote::decode_session_key(c.saved.session_key);
  if (!key) return std::nullopt;
  auto plain = core::remote::open_device_request(*key, c.saved.session_id, device_id, c.saved.key_id,
                                                 json_str_field(message, "nonce"), json_str_field(message, "body"));
  OPENSSL_cleanse(key->data(), key->size());
  if (!plain) return std::nullopt;
  // A request is a few levels deep; one nested past what the page's calls may carry is dropped
  // like one that is no JSON, before a tree of it is built (building and copying such a tree
  // recurses per level).
  if (nesting_exceeds(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()), kMaxArgumentDepth))
    return std::nullopt;
  const ojson request = ojson::parse(plain->begin(), plain->end(), nullptr, false);
  if (request.is_discarded()) return std::nullopt;
  const std::uint64_t now = unix_time_millis();
  // An entry can be forgotten once its expiry has passed, because the window test below then
  // refuses the same request anyway. This keeps the map to requests of the last 90 seconds or so.
  std::erase_if(c.seen_requests, [now](const auto& entry) { return entry.second <= now; });
  std::string id;
  if (request.is_object()) {
    if (auto m = request.find("id"); m != request.end() && m->is_string()) id = m->get<std::string>();
  }
  // "invalid" means no readable expiry or an id under 16 bytes; "expired" also covers an expiry
  // too far ahead.
  std::string code = "invalid";
  std::optional<std::uint64_t> expiry;
  if (request.is_object()) {
    if (auto m = request.find("expires_at"); m != request.end() && m->is_string()) {
      expiry = parse_utc_millis(m->get<std::string>());
    }
  }
  if (expiry && id.size() >= 16) {
    code = "expired";
    // With now at 1000000, expiries from 1000001 to 1090000 pass; 1000000 and 1090001 are refused.
    if (*expiry > now && *expiry <= now + kRequestWindowMs) {
      if (c.seen_requests.count(id)) return std::nullopt;  // a replay
      // Recorded before the event is emitted, so a second copy is dropped even if the interface
      // never took the first.
      c.seen_requests[id] = *expiry;
      emit_remote_event(events, request_event(device_id, device_name, request));
      return std::nullopt;
    }
  }
  // Members sorted; `code` as in the interface's own error events to devices.
  const json refusal = {{"code", code}, {"message", "Pedido vencido ou inválido."}, {"request_id", id},
                        {"type", "error"}};
  auto frame = seal_executor_event(c, refusal);
  // Sealing the refusal raised the counter, so the record is stored again.
  save_remote_session(shared, label, c.saved);
  return frame;
}

}  // namespace app::remote
