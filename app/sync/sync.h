// The settings-sync state of the process: the status the windows show, the pass lock, the
// vault or export file opened for the next command and the wake deadline of the sync thread;
// the configuration in "sync.json", the sync pass and the thread that runs passes on its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/app_dirs.h"
#include "app/lib/keyring.h"
#include "app/sync/local_data.h"
#include "core/sync/payload.h"
#include "core/sync/sync_files.h"
#include "core/sync/vault_files.h"
#include "core/sync/vault_keys.h"

namespace app::sync {

using core::sync::Config;

struct SyncStatus {
  std::string state;  // "", "off", "locked", "syncing", "ok", "error"
  uint64_t last = 0;
  std::optional<std::string> error;
  std::string folder;
  std::string device_id;
  std::string device_name;
  std::vector<std::string> groups;
  std::vector<core::sync::DeviceEntry> devices;
  bool operator==(const SyncStatus&) const = default;
};

// "off" with every other field empty.
inline SyncStatus off_status() {
  SyncStatus s;
  s.state = "off";
  return s;
}

// A vault opened by sync_unlock (no records) or an export file opened by the import preview.
struct Opened {
  std::string folder;
  core::sync::Header header;
  std::optional<std::vector<core::sync::Record>> records;
  core::sync::VaultKey key;
};

// The thread's intervals; tests shorten them.
struct SyncTimes {
  std::chrono::milliseconds first = std::chrono::seconds(3);
  std::chrono::milliseconds soon = std::chrono::seconds(4);
  std::chrono::milliseconds look = std::chrono::seconds(30);
  std::chrono::milliseconds period = std::chrono::seconds(180);
};

// Sends an event with its JSON text to every window.
using SyncEmitter = std::function<void(std::string_view event, std::string payload_json)>;

class Sync {
 public:
  Sync() = default;
  Sync(const Sync&) = delete;
  Sync& operator=(const Sync&) = delete;

  // What tests replace: the keyring, the environment, the thread's intervals, and the seam
  // handed to applying.
  std::shared_ptr<Keyring> keyring = std::make_shared<SecretServiceKeyring>();
  EnvLookup env = process_env();
  SyncTimes times;
  std::function<void(const std::filesystem::path&)> after_snapshot;
  // Called where a pass (or a command waiting for one) stands: "gathered", "device file"
  // (before each is read), "applied", "published" in a pass; "stop waits" when sync_stop
  // finds a pass running. Tests hold a pass there.
  std::function<void(std::string_view step)> at_step;
  void step(std::string_view name) const {
    if (at_step) at_step(name);
  }

  // Where events go; set once before the first command or pass.
  void set_emitter(SyncEmitter emitter);
  // At exit: no event leaves any more.
  void shut_down();
  void emit(std::string_view event, std::string payload_json);

  SyncContext context() { return SyncContext{env, *keyring, after_snapshot}; }

  std::mutex status_mutex;
  SyncStatus status;
  std::mutex pass_mutex;
  std::mutex opened_mutex;
  std::optional<Opened> opened;
  std::mutex wake_mutex;
  std::optional<std::chrono::steady_clock::time_point> wake;
  std::condition_variable wake_signal;

 private:
  std::mutex emit_mutex_;
  SyncEmitter emitter_;
  bool shut_down_ = false;
};

inline constexpr std::string_view kVaultSubfolder = "Kiv Zova Sync";
inline constexpr std::string_view kVaultKeyEntry = "sync/vault-key";

std::expected<std::filesystem::path, CommandError> sync_config_path(const EnvLookup& env);
// None on every failure.
std::optional<Config> read_sync_config(const Sync& sync);
// Without a configuration "sync.json" is removed (a missing file included).
std::expected<void, CommandError> save_sync_config(const Sync& sync, const std::optional<Config>& config);

std::filesystem::path vault_folder_path(std::string_view folder);
// The kinds of the named groups, in the table's order.
std::vector<std::string> kinds_for_groups(const std::vector<std::string>& groups);
// The record kinds of every group.
const std::vector<std::string>& all_kinds();

// The 32-byte key of "sync/vault-key"; none when missing, not base64 or of another length.
std::optional<core::sync::VaultKey> read_vault_key(Sync& sync);
// Stores the key in "sync/vault-key"; "sync.keyring" with the store's reason when the keyring
// does not take it (none answers, locked): the callers write nothing after that.
std::expected<void, CommandError> store_vault_key(Sync& sync, const core::sync::VaultKey& key);

SyncStatus clone_sync_status(Sync& sync);
std::string serialize_sync_status(const SyncStatus& status);
void emit_sync_status(Sync& sync, const SyncStatus& status);
// The status with the empty state replaced from the configuration.
SyncStatus sync_status_snapshot(Sync& sync);

uint64_t unix_time_millis();
// Unicode scalar values of UTF-8 text.
size_t count_characters(std::string_view text);

// One pass under the pass lock: the set of applied groups.
std::expected<std::set<std::string>, CommandError> run_sync_pass(Sync& sync, bool joining,
                                                                 const std::optional<std::vector<core::sync::Record>>& extra);
// A pass for the thread: failures other than "sync.locked" become the "error" status.
void background_sync_pass(Sync& sync);
// What a failed background pass leaves: the "error" status with the failure's message, sent.
void record_pass_failure(Sync& sync, const CommandError& error);
// Asks for a pass `times.soon` from now, moving an earlier request on.
void schedule_sync_soon(Sync& sync);

struct FolderStamp {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  bool operator==(const FolderStamp&) const = default;
};
// The newest modification time in the vault's "devices" but of this device's own file; none
// without configuration or other entries.
std::optional<FolderStamp> devices_folder_stamp(const Sync& sync);

// The body of the settings-sync thread; runs until `stop` (never set in the program) is true.
void sync_thread_loop(Sync& sync, const std::atomic<bool>* stop = nullptr);
// Starts the thread once; later calls do nothing.
void start_sync_thread(Sync& sync);

}  // namespace app::sync
