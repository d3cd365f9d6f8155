// The record of where each key is installed: fingerprint → places {connection, host, user,
// since, checked}, kept in one JSON file replaced whole through "key-places.json.tmp". Updates
// are serialised by one lock of the process, so that an install and a check at the same time
// cannot lose a record. Knows nothing of connections.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::ssh {

struct KeyPlace {
  std::string connection;
  std::string host;
  std::string user;
  std::uint64_t since = 0;
  std::uint64_t checked = 0;
  bool operator==(const KeyPlace&) const = default;
};

using KeyPlaces = std::map<std::string, std::vector<KeyPlace>>;

// None for anything but an object of arrays of place objects (each with `connection`, no
// known member twice, numbers unsigned 64-bit) followed by nothing but white space.
std::optional<KeyPlaces> parse_key_places(std::string_view text);
// Two-space indented, ": " after names, no newline at the end; "{}" when empty.
std::string serialize_key_places(const KeyPlaces& places);
nlohmann::ordered_json key_places_json(const KeyPlaces& places);

// The store at `path`; empty when it is missing, unreadable or damaged.
KeyPlaces read_key_places(const std::filesystem::path& path);

// Adds or refreshes (`place` given) or removes the record of `connection` under `fingerprint`:
// a refresh keeps the earlier `since` (never 0) and, when the new host is empty, the old host
// and user. Empty lists disappear. Fails with the system's text when the file cannot be
// written; the old file then stays.
std::expected<void, std::string> record_key_place(const std::filesystem::path& path, const std::string& fingerprint,
                                                  const std::optional<KeyPlace>& place, const std::string& connection);

// The update rule alone.
void apply_key_place(KeyPlaces& places, const std::string& fingerprint, const std::optional<KeyPlace>& place,
                     const std::string& connection);

}  // namespace core::ssh
