/*
 * Gives records one exact text form and, on top of it, merges record lists from several devices.
 * content_hash hashes the canonical JSON, and merge_sync_records compares these hashes with those
 * in the state of the last pass to tell edited items from untouched ones. The merge returns the
 * records to write out, the changes to make locally and the state to pass in next time. Nothing is
 * kept between calls: the caller supplies time, state and device id.
 */
#include "core/sync/records.h"

#include <openssl/sha.h>

#include <charconv>
#include <cmath>
#include <set>

#include "core/sync/codec.h"

namespace core::sync {

std::string record_key(std::string_view kind, std::string_view id) {
  std::string key;
  key.reserve(kind.size() + 1 + id.size());
  key.append(kind);
  key.push_back(kRecordKeySeparator);
  key.append(id);
  return key;
}

namespace {

// The shortest digits that read back to the same double, laid out as 0.d1d2…dn × 10^e.
void append_float(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  if (std::signbit(v)) out.push_back('-');
  v = std::fabs(v);
  if (v == 0) {
    out += "0.0";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  const size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits.push_back(c);
  }
  int x = 0;
  std::string_view exp = sci.substr(epos + 1);
  // from_chars accepts no leading plus sign; with it left in, x would stay 0.
  if (!exp.empty() && exp[0] == '+') exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), x);
  // The value is now 0.digits × 10^e. 1234.5 arrives as 1.2345e+03, so e is 4, n is 5 and the
  // point goes after four digits. 1200.0 has digits 12 and e = 4, so two zeros are added; 0.00012
  // has e = -3 and gets three zeros after the point. 1e16 has e = 17 and takes the exponent form.
  const int e = x + 1;
  const int n = static_cast<int>(digits.size());
  if (n <= e && e <= 16) {
    out += digits;
    out.append(static_cast<size_t>(e - n), '0');
    out += ".0";
  } else if (e >= 1 && e <= 16) {
    out.append(digits, 0, static_cast<size_t>(e));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(e));
  } else if (e >= -4 && e <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-e), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(e - 1);
  }
}

}  // namespace

void append_json_scalar(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(value.get<int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(value.get<uint64_t>()); break;
    case Json::value_t::number_float: append_float(out, value.get<double>()); break;
    case Json::value_t::string: append_json_string(out, value.get_ref<const std::string&>()); break;
    default: out += "null"; break;
  }
}

void append_canonical_json(std::string& out, const Json& value) {
  if (value.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : value) {
      if (!first) out.push_back(',');
      first = false;
      append_canonical_json(out, e);
    }
    out.push_back(']');
  } else if (value.is_object()) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, v] : value.items()) {
      if (!first) out.push_back(',');
      first = false;
      append_json_string(out, k);
      out.push_back(':');
      append_canonical_json(out, v);
    }
    out.push_back('}');
  } else {
    append_json_scalar(out, value);
  }
}

std::string canonical_json(const Json& value) {
  std::string out;
  append_canonical_json(out, value);
  return out;
}

// Any change to the canonical text changes the hash, and the next merge then takes untouched items
// for edited ones. The integer 1 and the float 1.0 hash differently, as "1" and "1.0".
std::string content_hash(const Json& value) {
  const std::string text = canonical_json(value);
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest);
  return hex_encode(digest, 16);
}

bool json_deeper_than(const Json& value, size_t limit) {
  std::vector<std::pair<const Json*, size_t>> open{{&value, 1}};
  while (!open.empty()) {
    // The pair is copied out, since pop_back and the later emplace_back would invalidate a
    // reference into the vector.
    auto [v, depth] = open.back();
    open.pop_back();
    if (!v->is_structured()) continue;
    if (depth > limit) return true;
    for (const auto& child : *v) open.emplace_back(&child, depth + 1);
  }
  return false;
}

std::string payload_json(const std::vector<Record>& records) {
  std::string out;
  out += "{\"records\":[";
  bool first = true;
  for (const auto& r : records) {
    if (!first) out.push_back(',');
    first = false;
    out += "{\"kind\":";
    append_json_string(out, r.kind);
    out += ",\"id\":";
    append_json_string(out, r.id);
    out += ",\"updated\":";
    out += std::to_string(r.updated);
    out += ",\"device\":";
    append_json_string(out, r.device);
    if (r.deleted) out += ",\"deleted\":true";
    if (!r.data.is_null()) {
      out += ",\"data\":";
      append_canonical_json(out, r.data);
    }
    out.push_back('}');
  }
  out += "]}";
  return out;
}

// Gathers local items, local deletions and incoming records in one list and keeps one winner per
// key. new_state describes this device once to_apply has been carried out: if it were saved
// without that, a record new to this device would look like a local deletion on the next pass.
MergeResult merge_sync_records(const std::vector<LocalItem>& local, const std::vector<std::string>& kinds,
                               const SyncStateItems& state, std::vector<Record> incoming, std::string_view device_id,
                               uint64_t now, bool joining) {
  const std::set<std::string, std::less<>> wanted(kinds.begin(), kinds.end());
  std::map<std::string, std::string> local_hash;
  std::vector<Record> working;
  working.reserve(local.size() + incoming.size());

  for (const auto& item : local) {
    if (!wanted.contains(item.kind)) continue;
    std::string key = record_key(item.kind, item.id);
    std::string hash = content_hash(item.data);
    Record r{item.kind, item.id, 0, std::string(device_id), false, item.data};
    auto seen = state.find(key);
    // An unchanged item keeps its old stamp, so a newer remote edit still beats it. A new or
    // changed one gets now, or 1 when joining, so that an incoming version with a higher stamp
    // wins.
    if (seen != state.end() && !seen->second.deleted && seen->second.hash == hash) {
      r.updated = seen->second.updated;
      r.device = seen->second.device;
    } else {
      r.updated = joining ? 1 : now;
    }
    local_hash[std::move(key)] = std::move(hash);
    working.push_back(std::move(r));
  }

  if (!state.empty() && !wanted.empty()) {
    for (const auto& [key, seen] : state) {
      const size_t sep = key.find(kRecordKeySeparator);
      std::string kind = key.substr(0, sep);
      std::string id = sep == std::string::npos ? std::string() : key.substr(sep + 1);
      // A key in the state but not held locally was deleted here. A new deletion is stamped now;
      // one already recorded keeps its stamp, or each pass would renew it and it would not expire.
      if (!wanted.contains(kind) || local_hash.contains(key)) continue;
      Record r{std::move(kind), std::move(id), now, std::string(device_id), true, nullptr};
      if (seen.deleted) {
        r.updated = seen.updated;
        r.device = seen.device;
      }
      working.push_back(std::move(r));
    }
  }

  for (auto& r : incoming) working.push_back(std::move(r));

  std::map<std::string, Record> winners;
  for (auto& r : working) {
    std::string key = record_key(r.kind, r.id);
    auto it = winners.find(key);
    if (it == winners.end()) {
      // Equal stamps go to the greater device string, which makes the choice independent of list
      // order. If that ties too, the earlier entry stays, and local entries come first.
      winners.emplace(std::move(key), std::move(r));
    } else if (r.updated > it->second.updated || (r.updated == it->second.updated && r.device > it->second.device)) {
      it->second = std::move(r);
    }
  }

  MergeResult result;
  for (auto& [key, r] : winners) {
    if (r.deleted) {
      // A stamp ahead of now would wrap the unsigned subtraction to a huge age, so it counts as 0.
      // The limit of 7,776,000,000 ms is 90 days; an expired deletion enters none of the three
      // results.
      const uint64_t age = now > r.updated ? now - r.updated : 0;
      if (age > kDeletionExpiryMs) continue;
    }
    // Local entries were filtered by kind, so these come from incoming; they are passed on without
    // being applied or remembered.
    if (!wanted.contains(r.kind)) {
      result.outgoing.push_back(std::move(r));
      continue;
    }
    auto lh = local_hash.find(key);
    std::string hash;
    if (r.deleted) {
      if (lh != local_hash.end()) result.to_apply.push_back(r);
    } else {
      hash = content_hash(r.data);
      if (lh == local_hash.end() || lh->second != hash) result.to_apply.push_back(r);
    }
    result.new_state.emplace(key, Seen{std::move(hash), r.updated, r.device, r.deleted});
    // Moved last, because to_apply and new_state copy from r.
    result.outgoing.push_back(std::move(r));
  }
  return result;
}

}  // namespace core::sync
