// The sealed record payload: the device file's fields, the payload's written and read forms,
// sealing a record list under the vault key and opening it again. Pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.h"
#include "core/sync/records.h"
#include "core/sync/vault_keys.h"

namespace core::sync {

struct DeviceInfo {
  std::string id;
  std::string name;
  std::string os;
  std::string app;
  uint64_t seen = 0;
  bool operator==(const DeviceInfo&) const = default;
};

struct DeviceFile {
  uint32_t format = 1;
  std::string key_id;
  DeviceInfo device;
  std::string data;  // sealed text of the payload
  bool operator==(const DeviceFile&) const = default;
};

// The payload's read form: any white space, keys in any order, unknown keys skipped, a
// repeated key, a missing required key or a wrong type an error.
std::expected<std::vector<Record>, base::JsonTextError> parse_payload(std::string_view text);

DeviceFile seal_sync_records(const VaultKey& key, std::string_view key_id, const DeviceInfo& device,
                             const std::vector<Record>& records);
// Newer above format 1, OtherKey for another key id (nothing decrypted), then Corrupt or
// WrongSecret as opening fails. The file's sealed text is dropped once decoded.
VaultResult<std::vector<Record>> open_sync_records(const VaultKey& key, std::string_view key_id, DeviceFile file);

// Compact: format, key_id, device {id, name, os, app, seen}, data.
std::string device_file_json(const DeviceFile& file);
std::expected<DeviceFile, base::JsonTextError> parse_device_file(std::string_view text);
// The same for a device file met inside a larger document (the export file).
base::JsonReader::Result<DeviceFile> read_device_file_value(base::JsonReader& r);

}  // namespace core::sync
