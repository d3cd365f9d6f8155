/*
 * Runs sync passes and keeps the status that the application shows. A pass reads the configuration
 * and vault key, gathers local items, scans the other devices' files, merges, applies the result
 * here, writes this device's own file and saves the state, in that order. Passes run one at a time
 * under the pass mutex, whether called directly or by the background thread, which starts one on a
 * request, on a change in the devices folder or after a set period. The status, the emitter and
 * the wake-up time each have a lock of their own, so reading the status does not wait for a pass.
 */
#include "app/sync/sync.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <thread>

#include "app/sync/local_files.h"
#include "app/sync/paths.h"
#include "base/base64.h"
#include "core/sync/codec.h"
#include "core/sync/records.h"
#include "core/sync/temp_write.h"
#include "core/sync/vault_files.h"

namespace app::sync {

namespace fs = std::filesystem;
using core::sync::Record;

void Sync::set_emitter(SyncEmitter emitter) {
  std::lock_guard lock(emit_mutex_);
  emitter_ = std::move(emitter);
}

// Takes the lock that emit() holds while it calls the emitter, so it waits for an event in
// progress, and no later event gets through once it returns.
void Sync::shut_down() {
  std::lock_guard lock(emit_mutex_);
  shut_down_ = true;
}

void Sync::emit(std::string_view event, std::string payload_json) {
  // Under the lock, so that once shut down no event goes to an application going away.
  std::lock_guard lock(emit_mutex_);
  // Events without an emitter are dropped, not queued for one set later.
  if (shut_down_ || !emitter_) return;
  emitter_(event, std::move(payload_json));
}

std::expected<fs::path, CommandError> sync_config_path(const EnvLookup& env) {
  auto dirs = resolve_app_dirs_io(env);
  if (!dirs) return std::unexpected(dirs.error());
  return fs::path(dirs->config) / "sync.json";
}

// A missing, unreadable or unparsable file gives none alike, and the callers here then treat sync
// as turned off.
std::optional<Config> read_sync_config(const Sync& sync) {
  auto path = sync_config_path(sync.env);
  if (!path) return std::nullopt;
  auto text = read_local_text(*path);
  if (!text || !*text) return std::nullopt;
  auto config = core::sync::parse_sync_config(**text);
  if (!config) return std::nullopt;
  return std::move(*config);
}

std::expected<void, CommandError> save_sync_config(const Sync& sync, const std::optional<Config>& config) {
  auto path = sync_config_path(sync.env);
  if (!path) return std::unexpected(path.error());
  // No configuration means turning sync off: the file is removed, and one that is already gone
  // counts as success.
  if (!config) {
    std::error_code ec;
    fs::remove(*path, ec);
    return {};
  }
  return core::sync::write_file_via_temp(*path, core::sync::sync_config_json(*config));
}

fs::path vault_folder_path(std::string_view folder) { return fs::path(std::string(folder)) / kVaultSubfolder; }

namespace {

// Ties a group name, as the configuration lists it, to the record kinds it covers.
struct GroupKinds {
  std::string_view group;
  std::vector<std::string> kinds;
};

// Never destroyed: the sync thread may still run a pass while the process ends.
const std::vector<GroupKinds>& group_table() {
  static const auto* kTable = new std::vector<GroupKinds>{
      {"servers", {"connection", "host", "keyplace"}},
      {"keys", {"key"}},
      {"secrets", {"secret"}},
      {"settings", {"setting", "keybindings"}},
      {"themes", {"theme"}},
      {"batches", {"batch"}},
  };
  return *kTable;
}

}  // namespace

// The result follows the table's order, not the caller's: {"settings", "servers"} gives
// connection, host, keyplace, setting, keybindings. Unknown names are ignored and repeats add
// nothing.
std::vector<std::string> kinds_for_groups(const std::vector<std::string>& groups) {
  std::vector<std::string> out;
  for (const auto& row : group_table()) {
    if (std::find(groups.begin(), groups.end(), row.group) == groups.end()) continue;
    out.insert(out.end(), row.kinds.begin(), row.kinds.end());
  }
  return out;
}

// Built on first use from the group table and, like it, never destroyed.
const std::vector<std::string>& all_kinds() {
  static const auto* kAll = [] {
    std::vector<std::string> groups;
    for (const auto& row : group_table()) groups.emplace_back(row.group);
    return new std::vector<std::string>(kinds_for_groups(groups));
  }();
  return *kAll;
}

// None covers both a missing entry and one that does not decode to exactly 32 bytes; a pass
// reports either as locked.
std::optional<core::sync::VaultKey> read_vault_key(Sync& sync) {
  auto text = sync.keyring->get(std::string(kVaultKeyEntry));
  if (!text) return std::nullopt;
  auto bytes = core::sync::base64_decode_strict(*text);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  core::sync::VaultKey key;
  std::copy(bytes->begin(), bytes->end(), key.bytes.begin());
  std::fill(bytes->begin(), bytes->end(), 0);
  return key;
}

std::expected<void, CommandError> store_vault_key(Sync& sync, const core::sync::VaultKey& key) {
  auto stored = sync.keyring->store(std::string(kVaultKeyEntry), base::base64_encode(key.bytes));
  if (!stored) {
    return std::unexpected(
        CommandError("sync.keyring", "the desktop keyring did not store the vault key: " + stored.error(), stored.error()));
  }
  return {};
}

SyncStatus clone_sync_status(Sync& sync) {
  std::lock_guard lock(sync.status_mutex);
  return sync.status;
}

// Writes the JSON by hand with a fixed key order. Strings go through append_json_string, numbers
// and booleans are written directly, and a missing error becomes null.
std::string serialize_sync_status(const SyncStatus& s) {
  using core::sync::append_json_string;
  std::string out = "{\"state\":";
  append_json_string(out, s.state);
  out += ",\"last\":" + std::to_string(s.last) + ",\"error\":";
  if (s.error) append_json_string(out, *s.error);
  else out += "null";
  out += ",\"folder\":";
  append_json_string(out, s.folder);
  out += ",\"deviceId\":";
  append_json_string(out, s.device_id);
  out += ",\"deviceName\":";
  append_json_string(out, s.device_name);
  out += ",\"groups\":[";
  for (size_t i = 0; i < s.groups.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, s.groups[i]);
  }
  out += "],\"devices\":[";
  for (size_t i = 0; i < s.devices.size(); ++i) {
    const auto& d = s.devices[i];
    if (i) out += ',';
    out += "{\"id\":";
    append_json_string(out, d.id);
    out += ",\"name\":";
    append_json_string(out, d.name);
    out += ",\"os\":";
    append_json_string(out, d.os);
    out += ",\"app\":";
    append_json_string(out, d.app);
    out += ",\"seen\":" + std::to_string(d.seen);
    out += d.me ? ",\"me\":true" : ",\"me\":false";
    out += d.stale ? ",\"stale\":true}" : ",\"stale\":false}";
  }
  out += "]}";
  return out;
}

void emit_sync_status(Sync& sync, const SyncStatus& status) { sync.emit("sync-status", serialize_sync_status(status)); }

SyncStatus sync_status_snapshot(Sync& sync) {
  SyncStatus s = clone_sync_status(sync);
  // An empty state means that nothing has set the status yet. The configuration then decides
  // between "off" and a provisional "syncing", which is returned but not stored.
  if (!s.state.empty()) return s;
  auto config = read_sync_config(sync);
  if (!config) return off_status();
  SyncStatus made;
  made.state = "syncing";
  made.folder = config->folder;
  made.device_name = config->device_name;
  made.groups = config->groups;
  return made;
}

uint64_t unix_time_millis() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // Guards the cast: a negative count from a clock before 1970 would wrap to a huge number.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

size_t count_characters(std::string_view text) {
  size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "é" is C3 A9: C3 masks to
  // C0 and counts, A9 masks to 80 and does not, so the result is 1.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

namespace {

// Changes the status under its lock and emits the copy after releasing it.
template <typename Change>
void change_status(Sync& sync, Change&& change) {
  // The change runs with the status mutex held, so it should do no more than assign fields; slow
  // work belongs before the call.
  SyncStatus copy;
  {
    std::lock_guard lock(sync.status_mutex);
    change(sync.status);
    copy = sync.status;
  }
  emit_sync_status(sync, copy);
}

// The body of one pass; the caller holds the pass mutex. `joining` starts from an empty state, and
// `extra` adds records to those of the other devices. Returns the groups whose local data changed.
std::expected<std::set<std::string>, CommandError> pass_body(Sync& sync, bool joining,
                                                             const std::optional<std::vector<Record>>& extra) {
  // Without a configuration the pass succeeds with no groups and sets the status to off.
  auto config = read_sync_config(sync);
  if (!config) {
    change_status(sync, [](SyncStatus& s) { s = off_status(); });
    return std::set<std::string>{};
  }
  auto device_id = load_or_create_device_id(sync.env);
  if (!device_id) return std::unexpected(device_id.error());
  const fs::path vault = vault_folder_path(config->folder);
  auto header = core::sync::read_vault_header(vault);
  if (!header) return std::unexpected(header.error());

  // A missing key and a key id that differs from the vault header's both end in "locked". The
  // status is set here, which is why background_sync_pass does not record this error again.
  auto key = read_vault_key(sync);
  if (!key || config->key_id != header->key_id) {
    // Read before the status lock: the windows' status calls never wait for the vault folder.
    auto devices = core::sync::list_sync_devices(vault, header->key_id, *device_id);
    change_status(sync, [&](SyncStatus& s) {
      s.state = "locked";
      s.devices = std::move(devices);
    });
    return std::unexpected(CommandError("sync.locked", "the vault key changed: type the password again"));
  }
  change_status(sync, [](SyncStatus& s) { s.state = "syncing"; });

  const auto kinds = kinds_for_groups(config->groups);
  const SyncContext ctx = sync.context();
  auto gathered = collect_local_sync_records(ctx, kinds);
  if (!gathered) return std::unexpected(gathered.error());
  sync.step("gathered");
  // Each device file read once, one at a time: the records and the device list together.
  auto scan = core::sync::scan_device_files(vault, header->key_id, *key, *device_id,
                                            [&](const fs::path&) { sync.step("device file"); });
  // Added before the merge, so imported records are weighed together with those from the device
  // files.
  auto incoming = std::move(scan.records);
  if (extra) incoming.insert(incoming.end(), extra->begin(), extra->end());
  const core::sync::State state = joining ? core::sync::State{} : load_sync_state(sync.env);
  auto merged = core::sync::merge_sync_records(gathered->local_items, kinds, state.items, std::move(incoming), *device_id,
                                               unix_time_millis(), joining);
  // Joining and importing take other devices' versions over this computer's own: what they
  // replace is kept.
  std::optional<fs::path> copies;
  if (joining || extra) {
    auto folder = new_copies_folder(sync.env);
    if (!folder) return std::unexpected(folder.error());
    copies = std::move(*folder);
  }
  // Applying comes before publishing: if it fails, neither the device file nor the state is
  // written, and the next pass starts from the old state.
  auto applied = apply_sync_records(ctx, *gathered, merged.to_apply, copies);
  if (!applied) return std::unexpected(applied.error());
  sync.step("applied");
  const core::sync::DeviceInfo own = this_device_info(config->device_name, *device_id);
  if (auto w = core::sync::write_device_file(vault, header->key_id, *key, own, merged.outgoing); !w) {
    return std::unexpected(w.error());
  }
  sync.step("published");
  // When a user-edited file was left alone, the old state is kept so that the next pass merges
  // from the same base again. This device's file has been written all the same.
  if (!applied->retry) {
    if (auto s = save_sync_state(sync.env, core::sync::State{std::move(merged.new_state)}); !s) {
      return std::unexpected(s.error());
    }
  }
  if (!applied->groups.empty()) sync.emit("sync-applied", sync_applied_payload(applied->groups));
  auto devices = core::sync::with_own_device(std::move(scan.devices), own);
  change_status(sync, [&](SyncStatus& s) {
    s.state = "ok";
    s.last = unix_time_millis();
    // An earlier error stays in the status while the state is "syncing" and is cleared once the
    // pass succeeds.
    s.error.reset();
    s.folder = config->folder;
    s.device_id = *device_id;
    s.device_name = config->device_name;
    s.groups = config->groups;
    s.devices = std::move(devices);
  });
  // Comes back soon for the files that were left alone, without waiting for the regular period.
  if (applied->retry) schedule_sync_soon(sync);
  return std::move(applied->groups);
}

}  // namespace

std::expected<std::set<std::string>, CommandError> run_sync_pass(Sync& sync, bool joining,
                                                                 const std::optional<std::vector<Record>>& extra) {
  std::lock_guard pass(sync.pass_mutex);
  return pass_body(sync, joining, extra);
}

void background_sync_pass(Sync& sync) {
  std::expected<std::set<std::string>, CommandError> r = std::set<std::string>{};
  try {
    r = run_sync_pass(sync, false, std::nullopt);
  } catch (const std::exception& e) {
    // A fault in one pass must not end the thread: later passes still run.
    r = std::unexpected(CommandError("io", e.what()));
  }
  // For a locked vault the pass has already set the status; recording the error would replace
  // "locked" with "error".
  if (r || r.error().zova == "sync.locked") return;
  record_pass_failure(sync, r.error());
}

void record_pass_failure(Sync& sync, const CommandError& error) {
  // The other fields stay as they were, so the time of the last good pass and the device list
  // remain visible.
  change_status(sync, [&](SyncStatus& s) {
    s.state = "error";
    s.error = error.message;
  });
}

void schedule_sync_soon(Sync& sync) {
  {
    std::lock_guard lock(sync.wake_mutex);
    // Each call moves the time forward, so a burst of requests ends in one pass. With `soon` at 2
    // s, calls at 0 s and 1 s make it due at 3 s.
    sync.wake = std::chrono::steady_clock::now() + sync.times.soon;
  }
  sync.wake_signal.notify_all();
}

// The newest modification time among the other devices' entries; none without a configuration, a
// readable folder or any such entry. The loop only compares stamps for equality, so the devices'
// clocks need not agree.
std::optional<FolderStamp> devices_folder_stamp(const Sync& sync) {
  auto config = read_sync_config(sync);
  if (!config) return std::nullopt;
  const fs::path vault = vault_folder_path(config->folder);
  const fs::path devices = vault / "devices";
  // This device's own file changes with each of its passes; only the others' bring one.
  const auto own_id = load_or_create_device_id(sync.env);
  // Without a device id the name is empty and matches no entry, so no file is left out.
  const std::string own = own_id ? core::sync::device_file_path(vault, *own_id).filename().string() : std::string();
  DIR* dir = ::opendir(devices.c_str());
  if (!dir) return std::nullopt;
  std::optional<FolderStamp> newest;
  while (dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || name == own) continue;
    struct stat st{};
    // An entry that vanished since it was listed is skipped. Links are not followed.
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    FolderStamp t{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    // Seconds decide first and nanoseconds break a tie: 10 s + 5 ns is newer than 9 s + 900 ns.
    if (!newest || t.seconds > newest->seconds || (t.seconds == newest->seconds && t.nanoseconds > newest->nanoseconds)) {
      newest = t;
    }
  }
  ::closedir(dir);
  return newest;
}

// Waits out the first delay, runs a pass, then looks again at intervals until stopped. Without a
// `stop` flag it never returns.
void sync_thread_loop(Sync& sync, const std::atomic<bool>* stop) {
  using Clock = std::chrono::steady_clock;
  const auto stopped = [&] { return stop && stop->load(); };
  {
    // A wake-up by a request does not cut the first delay short.
    const auto until = Clock::now() + sync.times.first;
    std::unique_lock lock(sync.wake_mutex);
    while (Clock::now() < until && !stopped()) sync.wake_signal.wait_until(lock, until);
  }
  if (stopped()) return;
  // Each stamp is taken before its pass: a file another device writes while the pass runs
  // brings the next one.
  auto stamp = devices_folder_stamp(sync);
  background_sync_pass(sync);
  auto last_end = Clock::now();
  while (!stopped()) {
    bool due = false;
    {
      std::unique_lock lock(sync.wake_mutex);
      auto timeout = std::chrono::duration_cast<Clock::duration>(sync.times.look);
      // Sleeps for the look interval or until the requested time, whichever is sooner. With `look`
      // at 5 s and a request due in 2 s it waits 2 s; an overdue request gives zero instead of a
      // negative wait.
      if (sync.wake) timeout = std::min(timeout, std::max(Clock::duration::zero(), *sync.wake - Clock::now()));
      sync.wake_signal.wait_for(lock, timeout);
      // A new request ends the wait early, before its time has come. `due` is then false, and the
      // next round sleeps for the time that is left.
      due = sync.wake && Clock::now() >= *sync.wake;
    }
    if (stopped()) return;
    const auto fresh = devices_folder_stamp(sync);
    const bool changed = fresh != stamp;
    // A pass needs one of three reasons: a request that is due, a changed stamp, or a full period
    // since the last pass ended.
    if (!due && !changed && Clock::now() - last_end < sync.times.period) continue;
    {
      std::lock_guard lock(sync.wake_mutex);
      // Cleared before the pass, not after, so that a request made while it runs, such as the
      // pass's own retry, survives for the next round.
      sync.wake.reset();
    }
    stamp = fresh;
    background_sync_pass(sync);
    // The period counts from the end of a pass, so a slow one is not followed by another at once.
    last_end = Clock::now();
  }
}

// The flag is shared by the whole process, so only the first call starts a thread. It is detached
// and keeps a reference to `sync`, which must therefore live until the process ends.
void start_sync_thread(Sync& sync) {
  static std::once_flag once;
  std::call_once(once, [&sync] { std::thread([&sync] { sync_thread_loop(sync); }).detach(); });
}

}  // namespace app::sync
