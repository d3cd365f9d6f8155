// The vault folder's files and this computer's identity: "vault.json" (the header, indented),
// the device files in "devices" (compact, one per computer), the device list, and
// "device.json". Readers take only regular files of a bounded size; files of the shared
// folder that cannot be read, parsed or opened count as absent.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_reader.h"
#include "core/command_error.h"
#include "core/sync/payload.h"
#include "core/sync/vault_keys.h"

namespace core::sync {

inline constexpr uint64_t kVaultFileLimit = 1ull << 20;
inline constexpr uint64_t kDeviceFileLimit = 256ull << 20;

std::string vault_header_json(const Header& header);
std::expected<Header, base::JsonTextError> parse_vault_header(std::string_view text);
// The same for a header met inside a larger document (the export file).
base::JsonReader::Result<Header> read_vault_header_value(base::JsonReader& r);
// "sync.noVault" "no vault here" when "vault.json" cannot be read; "sync.corrupt" with the
// reader's text (line and column) when it is not a header.
std::expected<Header, CommandError> read_vault_header(const std::filesystem::path& vault);

struct DeviceEntry {
  std::string id, name, os, app;
  uint64_t seen = 0;
  bool me = false;
  bool stale = false;
  bool operator==(const DeviceEntry&) const = default;
};

DeviceInfo this_device_info(std::string_view name, std::string_view id, std::string_view app_version, uint64_t now_ms);
std::filesystem::path device_file_path(const std::filesystem::path& vault, std::string_view device_id);
std::expected<void, CommandError> write_device_file(const std::filesystem::path& vault, std::string_view key_id,
                                                    const VaultKey& key, const DeviceInfo& device,
                                                    const std::vector<Record>& records);
// Each readable, parsable "*.kcsync" of "devices" in listing order, one at a time: a file is
// read only after the one before was handed over and dropped, and one above
// kDeviceFileLimit is passed over unread. `before_read` (a test's seam) sees each path first.
using DeviceFileVisit = std::function<void(const std::filesystem::path&, DeviceFile&&)>;
void for_each_device_file(const std::filesystem::path& vault, const DeviceFileVisit& visit,
                          const std::function<void(const std::filesystem::path&)>& before_read = {});
// Every readable, parsable "*.kcsync" of "devices", in listing order.
std::vector<std::pair<std::filesystem::path, DeviceFile>> list_device_files(const std::filesystem::path& vault);
// The device ids the files of "devices" name, with their paths.
std::vector<std::pair<std::filesystem::path, std::string>> list_device_file_ids(const std::filesystem::path& vault);

// What one walk over "devices" gives a pass: the records of every file that opens under the
// key, file after file (a file that opens but is named after another device than it
// describes is a copy and is removed), and the device list; each file read once.
struct DeviceScan {
  std::vector<Record> records;
  std::vector<DeviceEntry> devices;
};
DeviceScan scan_device_files(const std::filesystem::path& vault, std::string_view key_id, const VaultKey& key,
                             std::string_view device_id,
                             const std::function<void(const std::filesystem::path&)>& before_read = {});
std::vector<Record> load_device_records(const std::filesystem::path& vault, std::string_view key_id, const VaultKey& key);
// One entry per device (the latest file wins), this computer first, then by `seen`.
std::vector<DeviceEntry> list_sync_devices(const std::filesystem::path& vault, std::string_view key_id,
                                           std::string_view device_id);
// The list with this computer's entry as the device file it has just written describes it.
std::vector<DeviceEntry> with_own_device(std::vector<DeviceEntry> devices, const DeviceInfo& own);

// data folder / "sync" / "device.json": its string `id` as it stands, else a new 32-digit id
// (from the time, the process id and the host name) written there.
std::expected<std::string, CommandError> load_or_create_device_id(const std::filesystem::path& data_folder);

}  // namespace core::sync
