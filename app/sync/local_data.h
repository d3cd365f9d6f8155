// Settings sync on this computer's own data: gathering the local files and keyring entries
// into items, and applying incoming records back into the same places. Blocking file and
// keyring work on the caller's thread; no state between calls.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/lib/app_dirs.h"
#include "app/lib/keyring.h"
#include "base/fingerprint.h"
#include "core/sync/records.h"

namespace app::sync {

// What the sync code reaches through the application: the environment (folders) and the
// keyring.
struct SyncContext {
  EnvLookup env;
  Keyring& keyring;
  // Called after applying took the snapshot of a user-edited file: where a test stands the
  // user's own save that lands meanwhile.
  std::function<void(const std::filesystem::path&)> after_snapshot = {};
};

struct LocalGather {
  std::vector<core::sync::LocalItem> local_items;
  std::optional<std::filesystem::path> scripts_folder;  // set when batch scripts were gathered
  std::map<std::string, std::filesystem::path> key_paths;  // key id → private key file
};

// Settings that belong to one computer: never gathered, never applied.
bool is_never_synced_setting(std::string_view key);

// The items of the listed kinds. A missing file or folder contributes nothing; one that is
// there but cannot be read, is not UTF-8, or (connections.json, settings.json,
// key-places.json) is not a JSON object stops with "io" naming it, as does a keyring that
// cannot be asked: leaving it out would publish the deletion of everything it holds.
std::expected<LocalGather, CommandError> collect_local_sync_records(const SyncContext& ctx,
                                                                    const std::vector<std::string>& kinds);

struct ApplyOutcome {
  std::set<std::string> groups;
  bool retry = false;
};

// Writes the records into the local files and the keyring, kind after kind. The three files
// the user edits go through the durable write behind the fingerprint taken when they were
// read; a change meanwhile (or a file that cannot be read or edited) leaves them and sets
// `retry`. Other failures end the call with their error; what came before stays applied.
// With `copies`, every file that applying replaces with other content or removes is first
// copied into that folder (made 0700 when the first copy is due), under its path inside the
// configuration or data folder; a copy that cannot be written stops the call before the file
// changes. Keyring entries are not copied.
std::expected<ApplyOutcome, CommandError> apply_sync_records(const SyncContext& ctx, LocalGather& gather,
                                                             const std::vector<core::sync::Record>& records,
                                                             const std::optional<std::filesystem::path>& copies = {});

// {"groups":[...]} compact, in the given order: the payload of "sync-applied".
std::string sync_applied_payload(const std::set<std::string>& groups);

struct ConfigFileSnapshot {
  std::filesystem::path path;
  std::optional<base::Fingerprint> fingerprint;
  std::optional<std::string> text;  // none when missing, unreadable or not UTF-8
  bool exists = false;
};
ConfigFileSnapshot snapshot_config_file(const std::filesystem::path& path);
// Creates the folder chain (failures ignored), then the durable write behind the snapshot's
// fingerprint (none: the file must not exist). False on any failure.
bool write_config_file_guarded(const ConfigFileSnapshot& snapshot, std::string_view content);

}  // namespace app::sync
