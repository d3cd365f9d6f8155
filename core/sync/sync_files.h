// This computer's sync configuration ("sync.json") and the export file: their written forms
// and their strict read forms. Knows nothing of where the files lie.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.h"
#include "core/sync/payload.h"
#include "core/sync/vault_keys.h"

namespace core::sync {

struct Config {
  std::string folder;  // the folder the user chose; the vault lies in its "Kiv Zova Sync"
  std::vector<std::string> groups;
  std::string device_name;
  std::string key_id;
  bool operator==(const Config&) const = default;
};

// Indented, members folder, groups, deviceName, keyId; no final line break.
std::string sync_config_json(const Config& config);
// An object with the four members once each (others skipped), or an array of the four in
// that order; nothing else after it.
std::expected<Config, base::JsonTextError> parse_sync_config(std::string_view text);

struct ExportFile {
  uint32_t version = 1;  // "kiv_zova_sync"
  Header header;
  DeviceFile device;
  bool operator==(const ExportFile&) const = default;
};

// Indented, two blanks a level, no final line break.
std::string export_file_json(const ExportFile& file);
std::expected<ExportFile, base::JsonTextError> parse_export_file(std::string_view text);

}  // namespace core::sync
