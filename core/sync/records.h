// Synchronised records and their merge: the record and local-item types, the canonical JSON
// text and content hash, the payload's written form and merge_sync_records. Pure functions;
// no files, keys or clocks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "base/json_text.h"

namespace core::sync {

// Objects are held as maps sorted by key (std::map orders std::string byte-wise, unsigned).
using Json = nlohmann::json;

struct Record {
  std::string kind;
  std::string id;
  uint64_t updated = 0;
  std::string device;
  bool deleted = false;
  Json data;  // null when absent
  bool operator==(const Record&) const = default;
};

struct LocalItem {
  std::string kind;
  std::string id;
  Json data;
  bool operator==(const LocalItem&) const = default;
};

struct Seen {
  std::string hash;  // empty for a deletion
  uint64_t updated = 0;
  std::string device;
  bool deleted = false;
  bool operator==(const Seen&) const = default;
};

using SyncStateItems = std::map<std::string, Seen>;
struct State {
  SyncStateItems items;
  bool operator==(const State&) const = default;
};

inline constexpr char kRecordKeySeparator = '\x1f';
inline constexpr uint64_t kDeletionExpiryMs = 7'776'000'000ull;

// kind, U+001F, id.
std::string record_key(std::string_view kind, std::string_view id);

// A JSON string literal with the sync files' escapes: \" \\ \b \t \n \f \r, \u00xx for the
// other bytes below 0x20; every other byte as it stands.
using base::append_json_string;
// A number or other scalar as canonical text (integers plain; floats shortest, "1.0", "1e30").
void append_json_scalar(std::string& out, const Json& value);
// Compact JSON, object members in byte order of their keys.
void append_canonical_json(std::string& out, const Json& value);
std::string canonical_json(const Json& value);
// First 16 bytes of SHA-256 over the canonical text, as 32 lower-case hex digits.
std::string content_hash(const Json& value);

// The deepest nesting a record's data may have: the payload holds it inside three levels
// (its object, "records", the record), and every reader of device and export files refuses
// text nested kJsonNestingLimit levels.
inline constexpr size_t kMaxRecordDataDepth = base::kJsonNestingLimit - 4;
// Whether the value's arrays and objects nest more than `limit` levels (a scalar is 0, an
// empty array 1); walked without recursion, so any depth is measured safely.
bool json_deeper_than(const Json& value, size_t limit);

// {"records":[...]} without whitespace.
std::string payload_json(const std::vector<Record>& records);

struct MergeResult {
  std::vector<Record> outgoing;
  std::vector<Record> to_apply;
  SyncStateItems new_state;
};

MergeResult merge_sync_records(const std::vector<LocalItem>& local, const std::vector<std::string>& kinds,
                               const SyncStateItems& state, std::vector<Record> incoming, std::string_view device_id,
                               uint64_t now, bool joining);

}  // namespace core::sync
