/*
 * Turns requests about encrypted sync into work on a vault folder, the keyring, the saved
 * configuration and state, and the merge pass. The table built at the end binds the handlers to
 * one shared Sync object; a handler checks its arguments first and stops at the first error it has
 * to report. Joining a vault and importing a file are two-step flows: unlock or preview leaves the
 * decrypted result in sync.opened under opened_mutex, and join or import takes it out again.
 * Handlers that change the key or configuration save it before running a pass, so the pass sees
 * the new values.
 */
#include "app/sync/commands.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "app/sync/paths.h"
#include "base/io.h"
#include "base/utf8.h"
#include "core/host_name.h"
#include "core/sync/records.h"
#include "core/sync/state_file.h"
#include "core/sync/temp_write.h"

namespace app::sync {

namespace fs = std::filesystem;
using core::sync::Record;
using json = nlohmann::ordered_json;
using Groups = std::vector<std::string>;

namespace {

// 256 shifted left by 20 bits is 268435456 bytes, or 256 MiB.
inline constexpr uint64_t kExportFileLimit = 256ull << 20;

CommandError weak_password() { return CommandError("sync.weak", "the password needs 8 characters or more"); }
CommandError sync_off() { return CommandError("sync.off", "sync is off"); }
std::unexpected<CommandError> vault_failure(const core::sync::VaultError& e) {
  return std::unexpected(core::sync::vault_error_to_command_error(e));
}
std::string trimmed(std::string_view text) { return std::string(base::trim_unicode_white_space(text)); }

json device_entry_json(const core::sync::DeviceEntry& d) {
  return json{{"id", d.id}, {"name", d.name}, {"os", d.os}, {"app", d.app},
              {"seen", d.seen}, {"me", d.me}, {"stale", d.stale}};
}

// Goes through the serializer and back, so the fields of a status are listed in one place. The
// parse throws on malformed text, so the serializer has to yield valid JSON.
json status_value(const SyncStatus& s) { return json::parse(serialize_sync_status(s)); }

// A std::set iterates in sorted order, so the array is sorted and has no duplicates. Starting from
// json::array() makes an empty set come out as [] and not as null.
json groups_json(const std::set<std::string>& groups) {
  json out = json::array();
  for (const auto& g : groups) out.push_back(g);
  return out;
}

// The outgoing records of a merge with nothing applied: what this computer would publish.
std::vector<Record> merged_outgoing(const std::vector<core::sync::LocalItem>& local, const Groups& kinds,
                                    const core::sync::SyncStateItems& state, std::vector<Record> incoming,
                                    const std::string& device_id, bool joining) {
  // The merge's to_apply list is dropped here; apply_locally and build_sync_preview, which need
  // that list, call the merge directly.
  return core::sync::merge_sync_records(local, kinds, state, std::move(incoming), device_id, unix_time_millis(), joining)
      .outgoing;
}

// --- status and configuration -------------------------------------------------------------

Result sync_status(Sync& sync) { return status_value(sync_status_snapshot(sync)); }

// A failed pass becomes the command's error, so the status is returned only after a pass that
// succeeded.
Result sync_now(Sync& sync) {
  if (auto r = run_sync_pass(sync, false, std::nullopt); !r) return std::unexpected(r.error());
  return status_value(sync_status_snapshot(sync));
}

Result sync_configure(Sync& sync, CommandContext& c) {
  auto groups = c.args.required<Groups>("groups");
  if (!groups) return std::unexpected(groups.error());
  auto name = c.args.required<std::string>("deviceName");
  if (!name) return std::unexpected(name.error());
  auto config = read_sync_config(sync);
  if (!config) return std::unexpected(sync_off());
  // True when the new list has a group that the stored one lacks. Stored keys and themes with
  // requested keys and servers gives true because of servers; requested keys alone gives false. It
  // has to be worked out before config->groups is overwritten below.
  const bool joining = std::any_of(groups->begin(), groups->end(), [&](const std::string& g) {
    return std::find(config->groups.begin(), config->groups.end(), g) == config->groups.end();
  });
  config->groups = *groups;
  // A name that is blank after trimming leaves the stored device name in place.
  if (auto t = trimmed(*name); !t.empty()) config->device_name = t;
  // Saved before the pass so that the pass works with the new groups. If the pass then fails, the
  // new configuration stays saved.
  if (auto w = save_sync_config(sync, config); !w) return std::unexpected(w.error());
  if (auto r = run_sync_pass(sync, joining, std::nullopt); !r) return std::unexpected(r.error());
  return status_value(sync_status_snapshot(sync));
}

// --- vault setup ----------------------------------------------------------------------------

// The keyring's vault key before a command replaces it, put back when the command fails
// before the configuration names the new key.
class KeyringEntryBackup {
 public:
  // The old value is read at construction, so the object has to exist before store_vault_key
  // replaces the entry.
  explicit KeyringEntryBackup(Sync& sync) : sync_(sync), before_(sync.keyring->get(std::string(kVaultKeyEntry))) {}
  // Hands the error back ready to return, so a failing step can undo and leave in one statement.
  // With no earlier value the new entry is removed instead of being left behind.
  std::unexpected<CommandError> restored(CommandError error) {
    if (before_) sync_.keyring->set(std::string(kVaultKeyEntry), *before_);
    else sync_.keyring->remove(std::string(kVaultKeyEntry));
    return std::unexpected(std::move(error));
  }

 private:
  // Held by reference: the Sync object must outlive the backup.
  Sync& sync_;
  std::optional<std::string> before_;
};

// Makes a new vault, turns sync on and returns the recovery key as a JSON string. The checks come
// first, then the keyring entry, the header file, the configuration, the cleared state and the
// first pass. A failure to create the folders or write the header puts the previous keyring entry
// back.
Result sync_create(Sync& sync, CommandContext& c) {
  auto folder = c.args.required<Path>("folder");
  if (!folder) return std::unexpected(folder.error());
  auto password = c.args.required<std::string>("password");
  if (!password) return std::unexpected(password.error());
  auto groups = c.args.required<Groups>("groups");
  if (!groups) return std::unexpected(groups.error());
  auto device_name = c.args.required<std::string>("deviceName");
  if (!device_name) return std::unexpected(device_name.error());

  const fs::path vault = vault_folder_path(*folder);
  std::error_code ec;
  // The test is for not_found and not for a regular file, so a directory named vault.json blocks
  // creation as well.
  if (fs::status(vault / "vault.json", ec).type() != fs::file_type::not_found && !ec) {
    return std::unexpected(CommandError("sync.exists", "there is a vault in this folder already"));
  }
  // Exactly 8 passes. The check comes before create_vault and the keyring, so a refused password
  // changes nothing.
  if (count_characters(*password) < 8) return std::unexpected(weak_password());
  const std::string name = trimmed(*device_name);
  auto made = core::sync::create_vault(*password, name, unix_time_millis());
  if (!made) return vault_failure(made.error());
  // The keyring first: a vault whose key this computer cannot keep would be written for
  // nothing, and its recovery key lost with the failed command.
  KeyringEntryBackup before(sync);
  if (auto k = store_vault_key(sync, made->vault_key); !k) return std::unexpected(k.error());
  // Creates the vault folder too, as the parent of devices; vault.json goes into it next.
  // Directories that exist already are no error.
  fs::create_directories(vault / "devices", ec);
  if (ec) return before.restored(core::io_error_to_command_error(ec));
  if (auto w = core::sync::write_file_via_temp(vault / "vault.json", core::sync::vault_header_json(made->header)); !w) {
    return before.restored(w.error());
  }
  // Comes after the header write, so the configuration does not name a vault whose header is not
  // on disk yet.
  if (auto w = save_sync_config(sync, Config{*folder, *groups, name, made->header.key_id}); !w) {
    return std::unexpected(w.error());
  }
  // Saving nullopt clears the state, as sync_stop does too, so the first pass does not start from
  // what an earlier vault left.
  if (auto s = save_sync_state(sync.env, std::nullopt); !s) return std::unexpected(s.error());
  // The vault stands and sync is on: the recovery key is its only chance to be seen, so a
  // failed first pass shows in the status instead of taking the key with it.
  if (auto r = run_sync_pass(sync, false, std::nullopt); !r && r.error().zova != "sync.locked") {
    record_pass_failure(sync, r.error());
  }
  return json(made->recovery_key);
}

// First step of joining: opens the vault and returns a preview of what joining would change. The
// keyring and the configuration are not written here; the header and key wait in sync.opened until
// sync_join takes them.
Result sync_unlock(Sync& sync, CommandContext& c) {
  auto folder = c.args.required<Path>("folder");
  if (!folder) return std::unexpected(folder.error());
  auto secret = c.args.required<std::string>("secret");
  if (!secret) return std::unexpected(secret.error());
  auto recovery = c.args.required<bool>("recovery");
  if (!recovery) return std::unexpected(recovery.error());

  const fs::path vault = vault_folder_path(*folder);
  auto header = core::sync::read_vault_header(vault);
  if (!header) return std::unexpected(header.error());
  // Tested before the key fields are used, so a vault of format 2 or more is reported as newer and
  // does not end in an unwrap error.
  if (header->format > 1) return vault_failure(core::sync::VaultError::newer());
  // The header holds the vault key wrapped twice, under the recovery key and under the password,
  // so the flag picks which copy to open. The recovery key is normalized first; the password is
  // used as given.
  auto key = *recovery ? core::sync::unwrap_vault_key(core::sync::normalize_recovery_key(*secret), header->recovery)
                       : core::sync::unwrap_vault_key(*secret, header->password);
  if (!key) return vault_failure(key.error());
  auto records = core::sync::load_device_records(vault, header->key_id, *key);
  auto preview = build_sync_preview(sync, records);
  if (!preview) return std::unexpected(preview.error());
  auto copies = sync_copies_path(sync.env);
  if (!copies) return std::unexpected(copies.error());
  {
    // Stored last, so a failed preview leaves an earlier opened item in place, while success
    // replaces it. The records field stays nullopt to mark a vault: sync_join needs it empty and
    // sync_import needs it set.
    std::lock_guard lock(sync.opened_mutex);
    sync.opened = Opened{*folder, std::move(*header), std::nullopt, *key};
  }
  return JsonText{preview_json(*preview, *copies)};
}

// Moves the opened item out under the lock, so of two joins or imports running at once just one
// gets it and the other sees nullopt.
std::optional<Opened> take_opened(Sync& sync) {
  std::lock_guard lock(sync.opened_mutex);
  std::optional<Opened> out = std::move(sync.opened);
  // Needed after the move: a moved-from optional still counts as holding a value.
  sync.opened.reset();
  return out;
}

// Second step of joining: uses the header and key that sync_unlock left, so the password is not
// asked for again. The key is stored first, then the configuration that names its key id, then the
// pass runs.
Result sync_join(Sync& sync, CommandContext& c) {
  auto groups = c.args.required<Groups>("groups");
  if (!groups) return std::unexpected(groups.error());
  auto device_name = c.args.required<std::string>("deviceName");
  if (!device_name) return std::unexpected(device_name.error());
  auto opened = take_opened(sync);
  // An item with records came from sync_import_preview and is no vault to join. It has been taken
  // out by now, so that file has to be previewed again before an import.
  if (!opened || opened->records) return std::unexpected(CommandError("sync.notUnlocked", "open the vault first"));
  if (auto k = store_vault_key(sync, opened->key); !k) {
    // Nothing happened: the vault stays open for a second try once the keyring answers.
    std::lock_guard lock(sync.opened_mutex);
    // Fills the slot only if it is empty: an unlock or preview that finished in the meantime put a
    // newer item there, and that one stays.
    if (!sync.opened) sync.opened = std::move(opened);
    return std::unexpected(k.error());
  }
  if (auto w = save_sync_config(sync, Config{opened->folder, *groups, trimmed(*device_name), opened->header.key_id}); !w) {
    return std::unexpected(w.error());
  }
  // The true asks for a joining pass, the same mode in which build_sync_preview did its counting.
  if (auto r = run_sync_pass(sync, true, std::nullopt); !r) return std::unexpected(r.error());
  return null_result();
}

// Opens the configured vault again and replaces the key kept on this computer. Unlike sync_unlock
// with sync_join, it needs sync to be on already, shows no preview and keeps the groups and device
// name.
Result sync_reenter(Sync& sync, CommandContext& c) {
  auto secret = c.args.required<std::string>("secret");
  if (!secret) return std::unexpected(secret.error());
  auto recovery = c.args.required<bool>("recovery");
  if (!recovery) return std::unexpected(recovery.error());
  auto config = read_sync_config(sync);
  if (!config) return std::unexpected(sync_off());
  auto header = core::sync::read_vault_header(vault_folder_path(config->folder));
  if (!header) return std::unexpected(header.error());
  std::expected<core::sync::VaultKey, core::sync::VaultError> key;
  if (*recovery) {
    key = core::sync::unwrap_vault_key_recovery(*header, *secret);
  } else {
    // Just the password field of the header is passed on below, so the format is tested here
    // before that field is used.
    if (header->format > 1) return vault_failure(core::sync::VaultError::newer());
    key = core::sync::unwrap_vault_key(*secret, header->password);
  }
  if (!key) return vault_failure(key.error());
  if (auto k = store_vault_key(sync, *key); !k) return std::unexpected(k.error());
  // The header may carry a new key id, since sync_remove_device on another computer replaces the
  // vault key. The configuration has to follow, or it would go on naming the old key.
  config->key_id = header->key_id;
  if (auto w = save_sync_config(sync, config); !w) return std::unexpected(w.error());
  if (auto r = run_sync_pass(sync, false, std::nullopt); !r) return std::unexpected(r.error());
  return null_result();
}

// --- password, removal, stop ----------------------------------------------------------------

Result sync_change_password(Sync& sync, CommandContext& c) {
  auto current = c.args.required<std::string>("current");
  if (!current) return std::unexpected(current.error());
  auto password = c.args.required<std::string>("password");
  if (!password) return std::unexpected(password.error());
  // The length rule applies to the new password; the current one merely has to open the vault.
  if (count_characters(*password) < 8) return std::unexpected(weak_password());
  auto config = read_sync_config(sync);
  if (!config) return std::unexpected(sync_off());
  const fs::path vault = vault_folder_path(config->folder);
  auto header = core::sync::read_vault_header(vault);
  if (!header) return std::unexpected(header.error());
  if (header->format > 1) return vault_failure(core::sync::VaultError::newer());
  // The key comes from the typed password and not from the keyring, so the caller has to know the
  // current password.
  auto key = core::sync::unwrap_vault_key(*current, header->password);
  if (!key) return vault_failure(key.error());
  // The same vault key is wrapped under the new password, so vault.json is the one file to write:
  // no keyring update, configuration change or pass follows.
  auto rewrapped = core::sync::rewrap_vault_password(*header, *key, *password);
  if (!rewrapped) return vault_failure(rewrapped.error());
  if (auto w = core::sync::write_file_via_temp(vault / "vault.json", core::sync::vault_header_json(*rewrapped)); !w) {
    return std::unexpected(w.error());
  }
  return null_result();
}

// Shuts a device out by giving the vault a new key. The records are read with the old key, the
// device's file is deleted, the header is replaced, and this computer's file is written under the
// new key. The password stays the same but the recovery key changes, so the new one is returned.
// Other computers still hold the old key until they go through sync_reenter.
Result sync_remove_device(Sync& sync, CommandContext& c) {
  auto device = c.args.required<std::string>("device");
  if (!device) return std::unexpected(device.error());
  auto password = c.args.required<std::string>("password");
  if (!password) return std::unexpected(password.error());
  auto config = read_sync_config(sync);
  if (!config) return std::unexpected(sync_off());
  auto device_id = load_or_create_device_id(sync.env);
  if (!device_id) return std::unexpected(device_id.error());
  // Leaving on this computer is the work of sync_stop, which also clears the keyring entry,
  // configuration and state.
  if (*device == *device_id) return std::unexpected(CommandError("sync.self", "use \"Stop on this computer\""));
  const fs::path vault = vault_folder_path(config->folder);
  auto header = core::sync::read_vault_header(vault);
  if (!header) return std::unexpected(header.error());
  if (header->format > 1) return vault_failure(core::sync::VaultError::newer());
  auto old_key = core::sync::unwrap_vault_key(*password, header->password);
  if (!old_key) return vault_failure(old_key.error());
  // Brings this computer and the vault up to date under the old key. If it fails, the command ends
  // before the key is replaced or a file deleted.
  if (auto r = run_sync_pass(sync, false, std::nullopt); !r) return std::unexpected(r.error());

  auto records = core::sync::load_device_records(vault, header->key_id, *old_key);
  // With no local items, kinds or state this merges the device files alone. The file of the device
  // being removed is still there when they are read, so records that it alone published can be
  // carried over.
  auto outgoing = merged_outgoing({}, {}, {}, std::move(records), *device_id, false);
  // Reuses the creator and creation time of the old header, so the vault still shows its origin;
  // the key and the recovery key are new.
  auto made = core::sync::create_vault(*password, header->created_by, header->created);
  if (!made) return vault_failure(made.error());
  // The new key into the keyring before the vault changes: a keyring that does not take it
  // leaves the vault, and the device, as they were.
  KeyringEntryBackup before(sync);
  if (auto k = store_vault_key(sync, made->vault_key); !k) return std::unexpected(k.error());
  // Does not stop at the first match, so several files with the same device id are handled.
  for (const auto& [path, id] : core::sync::list_device_file_ids(vault)) {
    if (id != *device) continue;
    std::error_code ec;
    fs::remove(path, ec);
  }
  // If the old header stays on disk, the old key has to return to the keyring, or this computer
  // could not open its own vault.
  if (auto w = core::sync::write_file_via_temp(vault / "vault.json", core::sync::vault_header_json(made->header)); !w) {
    return before.restored(w.error());
  }
  config->key_id = made->header.key_id;
  if (auto w = save_sync_config(sync, config); !w) return std::unexpected(w.error());
  // Written here and not left to the pass, so the merged records are stored under the new key even
  // if the last pass fails.
  if (auto w = core::sync::write_device_file(vault, made->header.key_id, made->vault_key,
                                             this_device_info(config->device_name, *device_id), outgoing);
      !w) {
    return std::unexpected(w.error());
  }
  // The vault is re-keyed: its new recovery key is returned whatever the last pass does.
  if (auto r = run_sync_pass(sync, false, std::nullopt); !r && r.error().zova != "sync.locked") {
    record_pass_failure(sync, r.error());
  }
  return json(made->recovery_key);
}

Result sync_stop(Sync& sync) {
  // A running pass would write this computer's device file and state back after they were
  // deleted: stop waits for it, and the passes after it find sync off.
  std::unique_lock pass(sync.pass_mutex, std::try_to_lock);
  // Trying first lets the wait be reported, and only when a pass is in fact running; the second
  // call then blocks until that pass ends.
  if (!pass.owns_lock()) {
    sync.step("stop waits");
    pass.lock();
  }
  // Without a configuration there is no folder to clean, but the steps after this block still run,
  // so stopping twice works.
  if (auto config = read_sync_config(sync)) {
    auto device_id = load_or_create_device_id(sync.env);
    if (!device_id) return std::unexpected(device_id.error());
    // Removes this computer's own file and leaves the header and the files of other devices, which
    // go on syncing.
    for (const auto& [path, id] : core::sync::list_device_file_ids(vault_folder_path(config->folder))) {
      if (id != *device_id) continue;
      std::error_code ec;
      fs::remove(path, ec);
    }
  }
  sync.keyring->remove(std::string(kVaultKeyEntry));
  (void)save_sync_config(sync, std::nullopt);
  if (auto s = save_sync_state(sync.env, std::nullopt); !s) return std::unexpected(s.error());
  SyncStatus copy;
  {
    // The status is copied under the mutex and sent after it is released, so a receiver that reads
    // the status does not wait on a lock held here.
    std::lock_guard lock(sync.status_mutex);
    sync.status = off_status();
    copy = sync.status;
  }
  emit_sync_status(sync, copy);
  return null_result();
}

// --- export and import ----------------------------------------------------------------------

Result sync_export(Sync& sync, CommandContext& c) {
  auto path = c.args.required<Path>("path");
  if (!path) return std::unexpected(path.error());
  auto password = c.args.required<std::string>("password");
  if (!password) return std::unexpected(password.error());
  auto groups = c.args.required<Groups>("groups");
  if (!groups) return std::unexpected(groups.error());
  if (count_characters(*password) < 8) return std::unexpected(weak_password());
  auto device_id = load_or_create_device_id(sync.env);
  if (!device_id) return std::unexpected(device_id.error());
  const auto kinds = kinds_for_groups(*groups);
  auto gathered = collect_local_sync_records(sync.context(), kinds);
  if (!gathered) return std::unexpected(gathered.error());
  const auto state = load_sync_state(sync.env);
  std::vector<Record> others;
  if (auto config = read_sync_config(sync)) {
    const fs::path vault = vault_folder_path(config->folder);
    auto header = core::sync::read_vault_header(vault);
    auto key = read_vault_key(sync);
    // With sync on, records of other devices join the merge, so the export can hold data not yet
    // applied here. If the header or the key cannot be read, the export goes on with local data.
    if (header && key) others = core::sync::load_device_records(vault, header->key_id, *key);
  }
  auto outgoing = merged_outgoing(gathered->local_items, kinds, state.items, std::move(others), *device_id, false);
  // The records of other devices were loaded without a filter. With just the themes group chosen,
  // a key record from another device is dropped here, before sealing.
  std::erase_if(outgoing, [&](const Record& r) { return std::find(kinds.begin(), kinds.end(), r.kind) == kinds.end(); });
  // The file gets a header and vault key of its own, so its password is independent of the synced
  // vault's. It carries the host name and not the configured device name, because export works
  // with sync off too.
  auto made = core::sync::create_vault(*password, core::host_name(), unix_time_millis());
  if (!made) return vault_failure(made.error());
  core::sync::ExportFile file;
  file.header = made->header;
  file.device = core::sync::seal_sync_records(made->vault_key, made->header.key_id,
                                              this_device_info(core::host_name(), *device_id), outgoing);
  auto w = core::sync::write_file_via_temp(fs::path(std::string(*path)), core::sync::export_file_json(file));
  if (!w) return std::unexpected(w.error());
  return null_result();
}

// First step of an import: opens the file, counts what it would change and leaves the records in
// sync.opened for sync_import. No record is applied here.
Result sync_import_preview(Sync& sync, CommandContext& c) {
  auto path = c.args.required<Path>("path");
  if (!path) return std::unexpected(path.error());
  auto password = c.args.required<std::string>("password");
  if (!password) return std::unexpected(password.error());
  auto bytes = base::read_file_bytes(fs::path(std::string(*path)), kExportFileLimit);
  if (!bytes) return core::io_failure(bytes.error());
  // The limit itself passes and one byte more gives EFBIG. Testing after the read covers a reader
  // that returns more than the limit without an error.
  if (bytes->size() > kExportFileLimit) return core::io_failure(EFBIG);
  auto file = core::sync::parse_export_file(base::as_chars(*bytes));
  if (!file) return std::unexpected(CommandError::with_text("sync.corrupt", file.error().text()));
  if (file->header.format > 1) return vault_failure(core::sync::VaultError::newer());
  auto key = core::sync::unwrap_vault_key(*password, file->header.password);
  if (!key) return vault_failure(key.error());
  auto records = core::sync::open_sync_records(*key, file->header.key_id, std::move(file->device));
  if (!records) return vault_failure(records.error());
  auto preview = build_sync_preview(sync, *records);
  if (!preview) return std::unexpected(preview.error());
  auto copies = sync_copies_path(sync.env);
  if (!copies) return std::unexpected(copies.error());
  {
    std::lock_guard lock(sync.opened_mutex);
    // Setting the records marks this item as an opened file, which sync_join refuses. It replaces
    // a vault that sync_unlock may have left waiting.
    sync.opened = Opened{"", std::move(file->header), std::move(*records), *key};
  }
  return JsonText{preview_json(*preview, *copies)};
}

// Records merged into this computer's own data only, as a joining device would take them:
// nothing goes to a vault or to the state file. The applied groups.
std::expected<std::set<std::string>, CommandError> apply_locally(Sync& sync, const Groups& kinds,
                                                                 std::vector<Record> records) {
  auto device_id = load_or_create_device_id(sync.env);
  if (!device_id) return std::unexpected(device_id.error());
  const SyncContext ctx = sync.context();
  auto gathered = collect_local_sync_records(ctx, kinds);
  if (!gathered) return std::unexpected(gathered.error());
  // Empty state and joining set to true are what build_sync_preview uses too, so the records are
  // applied by the rules the preview counted with.
  auto merged = core::sync::merge_sync_records(gathered->local_items, kinds, {}, std::move(records), *device_id,
                                               unix_time_millis(), true);
  // Asked for before anything is applied, so a failure here leaves the local data as it was.
  auto copies = new_copies_folder(sync.env);
  if (!copies) return std::unexpected(copies.error());
  auto applied = apply_sync_records(ctx, *gathered, merged.to_apply, *copies);
  if (!applied) return std::unexpected(applied.error());
  // Sent only after the records were applied. The payload has to be built before the groups are
  // moved out on the next line.
  sync.emit("sync-applied", sync_applied_payload(applied->groups));
  return std::move(applied->groups);
}

// Second step of an import: takes the opened file, keeps the records of the chosen groups and
// returns the groups that were applied. With sync off the records are applied locally; with sync
// on they are split between the pass and this computer alone.
Result sync_import(Sync& sync, CommandContext& c) {
  auto groups = c.args.required<Groups>("groups");
  if (!groups) return std::unexpected(groups.error());
  auto opened = take_opened(sync);
  if (!opened || !opened->records) return std::unexpected(CommandError("sync.notUnlocked", "open the file first"));
  const auto kinds = kinds_for_groups(*groups);
  const auto chosen = [&](const std::vector<std::string>& list, const std::string& kind) {
    return std::find(list.begin(), list.end(), kind) != list.end();
  };
  std::vector<Record> kept;
  // The records are moved out of an item that is not put back, so an import that fails later needs
  // a new preview.
  for (auto& r : *opened->records) {
    if (chosen(kinds, r.kind)) kept.push_back(std::move(r));
  }
  auto config = read_sync_config(sync);
  if (!config) {
    auto applied = apply_locally(sync, kinds, std::move(kept));
    if (!applied) return std::unexpected(applied.error());
    return groups_json(*applied);
  }
  // With sync on, only the groups this computer syncs go through the pass and so to the
  // vault; the others chosen in the file land here alone, never published for the devices
  // that sync them.
  const auto synced = kinds_for_groups(config->groups);
  std::vector<Record> published, local;
  // With keys and themes chosen and only keys synced, a key record goes to published and a theme
  // record to local.
  for (auto& r : kept) (chosen(synced, r.kind) ? published : local).push_back(std::move(r));
  // The pass goes first: if it fails, the command ends before the unsynced groups are applied.
  auto applied = run_sync_pass(sync, false, std::move(published));
  if (!applied) return std::unexpected(applied.error());
  Groups local_kinds;
  for (const auto& k : kinds) {
    if (!chosen(synced, k)) local_kinds.push_back(k);
  }
  // Looks at the kinds and not at the records, so a chosen unsynced group still goes through
  // apply_locally when the file has nothing for it.
  if (!local_kinds.empty()) {
    auto here = apply_locally(sync, local_kinds, std::move(local));
    if (!here) return std::unexpected(here.error());
    applied->insert(here->begin(), here->end());
  }
  return groups_json(*applied);
}

// --- folders and probe ----------------------------------------------------------------------

Result sync_probe(Sync& sync, CommandContext& c) {
  auto folder = c.args.required<Path>("folder");
  if (!folder) return std::unexpected(folder.error());
  const fs::path vault = vault_folder_path(*folder);
  auto device_id = load_or_create_device_id(sync.env);
  if (!device_id) return std::unexpected(device_id.error());
  auto config = read_sync_config(sync);
  // With sync off the host name stands in for the configured device name.
  const std::string computer = config ? config->device_name : core::host_name();
  auto header = core::sync::read_vault_header(vault);
  json out;
  if (!header) {
    // sync.noVault alone means that the folder is free. Other errors are passed on, so a vault
    // that cannot be read is not shown as absent.
    if (header.error().zova != "sync.noVault") return std::unexpected(header.error());
    out = json{{"exists", false}, {"created", 0}, {"createdBy", ""}, {"devices", json::array()}};
  } else {
    json devices = json::array();
    // Takes the key id but no key, so devices can be listed before a password is entered.
    for (const auto& d : core::sync::list_sync_devices(vault, header->key_id, *device_id)) {
      devices.push_back(device_entry_json(d));
    }
    out = json{{"exists", true}, {"created", header->created}, {"createdBy", header->created_by}, {"devices", devices}};
  }
  out["computerName"] = computer;
  return out;
}

Result sync_folders(Sync& sync) {
  json out = json::array();
  for (const auto& f : find_cloud_folders(sync.env)) {
    out.push_back(json{{"kind", f.kind}, {"label", f.label}, {"path", f.path}, {"hasVault", f.has_vault}});
  }
  return out;
}

}  // namespace

// --- preview --------------------------------------------------------------------------------

std::string group_of_kind(std::string_view kind) {
  // Kinds without a case of their own, connection among them, end up as servers. A caller that
  // counts has to filter with counted_kind first, or unknown kinds would inflate that group.
  if (kind == "key") return "keys";
  if (kind == "secret") return "secrets";
  if (kind == "setting" || kind == "keybindings") return "settings";
  if (kind == "theme") return "themes";
  if (kind == "batch") return "batches";
  return "servers";
}

namespace {

// Has to stay in step with group_of_kind: a new kind that is missing here is left out of the
// preview counts.
bool counted_kind(std::string_view kind) {
  for (std::string_view k : {"connection", "key", "secret", "setting", "keybindings", "theme", "batch"}) {
    if (k == kind) return true;
  }
  return false;
}

}  // namespace

// Rehearses a join: merges the incoming records with the local data and counts the outcome by
// group without applying it. Say the local keys are A and B, the incoming ones B and C, and the
// merge would apply both: B counts as replaced, C as incoming and A as local only, one each under
// keys.
std::expected<Preview, CommandError> build_sync_preview(Sync& sync, const std::vector<Record>& incoming) {
  auto gathered = collect_local_sync_records(sync.context(), all_kinds());
  if (!gathered) return std::unexpected(gathered.error());
  auto device_id = load_or_create_device_id(sync.env);
  if (!device_id) return std::unexpected(device_id.error());
  std::set<std::string> local_keys, incoming_keys;
  for (const auto& item : gathered->local_items) local_keys.insert(core::sync::record_key(item.kind, item.id));
  for (const auto& r : incoming) {
    // Deletion records are left out, so a local item that the other side has deleted counts as
    // local only.
    if (!r.deleted) incoming_keys.insert(core::sync::record_key(r.kind, r.id));
  }
  auto merged = core::sync::merge_sync_records(gathered->local_items, all_kinds(), {}, incoming, *device_id,
                                               unix_time_millis(), true);
  Preview p;
  for (const auto& r : merged.to_apply) {
    if (r.deleted || !counted_kind(r.kind)) continue;
    // Picks one of the two maps by reference. The increment creates a missing group at zero first,
    // so a group without records does not appear in the map.
    auto& counter = local_keys.contains(core::sync::record_key(r.kind, r.id)) ? p.replaced : p.incoming;
    ++counter[group_of_kind(r.kind)];
  }
  for (const auto& item : gathered->local_items) {
    if (!counted_kind(item.kind)) continue;
    // An item present on both sides that the merge leaves alone shows up in none of the three
    // counts.
    if (!incoming_keys.contains(core::sync::record_key(item.kind, item.id))) ++p.local_only[group_of_kind(item.kind)];
  }
  return p;
}

// Writes the JSON by hand, with groups in the sorted order of std::map. A single incoming key
// gives {"incoming":{"keys":1},"localOnly":{},"replaced":{}} followed by the copies path inside
// the same object.
std::string preview_json(const Preview& p, const fs::path& copies) {
  auto counter = [](const std::map<std::string, uint64_t>& m) {
    std::string out = "{";
    for (const auto& [group, count] : m) {
      // The text starts as one brace, so a size above 1 means that an entry is already there and a
      // comma is due.
      if (out.size() > 1) out += ',';
      core::sync::append_json_string(out, group);
      out += ':' + std::to_string(count);
    }
    return out + "}";
  };
  std::string out = "{\"incoming\":" + counter(p.incoming) + ",\"localOnly\":" + counter(p.local_only) +
                    ",\"replaced\":" + counter(p.replaced) + ",\"copies\":";
  // A path can hold bytes that are not valid UTF-8, which JSON text may not contain.
  core::sync::append_json_string(out, base::utf8_lossy(copies.string()));
  return out + "}";
}

// --- cloud folders --------------------------------------------------------------------------

std::vector<CloudFolder> find_cloud_folders(const EnvLookup& env) {
  // Candidates are gathered unchecked and filtered at the end. The order of the add calls matters:
  // when two of them lead to the same folder, the first one gives the label and path.
  const fs::path home = env("HOME").value_or("");
  std::vector<CloudFolder> candidates;
  auto add = [&](const char* kind, const char* label, const fs::path& path) {
    candidates.push_back(CloudFolder{kind, label, path.string(), false});
  };
  for (const char* name : {"Google Drive", "My Drive", "Meu Drive"}) add("gdrive", "Google Drive", home / name);
  for (const char* var : {"OneDrive", "OneDriveConsumer"}) {
    if (auto v = env(var)) add("onedrive", "OneDrive", *v);
  }
  if (auto v = env("OneDriveCommercial")) add("onedrive", "OneDrive (trabalho)", *v);
  add("onedrive", "OneDrive", home / "OneDrive");

  // Dropbox records its folder's place in info.json, so a folder that the user moved is found as
  // well. These entries come before the fixed guess under the home folder.
  std::vector<fs::path> infos{home / ".dropbox" / "info.json"};
  for (const char* var : {"APPDATA", "LOCALAPPDATA"}) {
    if (auto v = env(var)) infos.push_back(fs::path(*v) / "Dropbox" / "info.json");
  }
  for (const auto& info : infos) {
    auto doc = core::sync::read_jsonc_file(info);
    if (!doc || !doc->is_object()) continue;
    // nlohmann's object keeps its members sorted by their bytes.
    for (const auto& [name, account] : doc->items()) {
      // Accounts that are not objects or have no text path are skipped, so an unexpected layout
      // adds no candidate instead of throwing.
      if (!account.is_object()) continue;
      auto p = account.find("path");
      if (p != account.end() && p->is_string()) add("dropbox", "Dropbox", p->get<std::string>());
    }
  }
  add("dropbox", "Dropbox", home / "Dropbox");
  add("icloud", "iCloud Drive", home / "iCloudDrive");
  add("icloud", "iCloud Drive", home / "Library" / "Mobile Documents" / "com~apple~CloudDocs");

  std::error_code ec;
  const fs::path storage = home / "Library" / "CloudStorage";
  // The error_code forms keep a missing CloudStorage folder from throwing: ec is set and the body
  // does not run. increment(ec) does the same for a failure midway, which ++ would throw.
  for (fs::directory_iterator it(storage, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The sizes are the lengths of the prefixes. Matching the start lets folders with an account
    // suffix through, such as OneDrive-Personal. For Google Drive the candidate is a subfolder and
    // not the mount itself.
    if (name.size() >= 11 && name.starts_with("GoogleDrive")) {
      add("gdrive", "Google Drive", it->path() / "My Drive");
      add("gdrive", "Google Drive", it->path() / "Meu Drive");
    } else if (name.size() >= 8 && name.starts_with("OneDrive")) {
      add("onedrive", "OneDrive", it->path());
    } else if (name.size() >= 7 && name.starts_with("Dropbox")) {
      add("dropbox", "Dropbox", it->path());
    }
  }
  add("syncthing", "Syncthing", home / "Sync");

  std::vector<CloudFolder> out;
  std::set<std::string> seen;
  for (auto& c : candidates) {
    const fs::path p(c.path);
    std::error_code e;
    if (!fs::is_directory(p, e)) continue;
    auto canonical = fs::canonical(p, e);
    // Canonical paths resolve links, so a Dropbox folder in the home folder that links into
    // CloudStorage is listed once, under its home path. If the path cannot be resolved, its plain
    // form is compared instead.
    if (!seen.insert(e ? p.string() : canonical.string()).second) continue;
    c.has_vault = fs::is_regular_file(p / kVaultSubfolder / "vault.json", e);
    // Converted after the file system tests, because replacing invalid bytes could yield a path
    // that no longer leads to the folder.
    c.path = base::utf8_lossy(c.path);
    out.push_back(std::move(c));
  }
  return out;
}

// The commands hold a reference to sync, so it must outlive them. They go to the blocking pool
// because handlers do file work and may wait for a running pass.
std::vector<Command> commands(Sync& sync) {
  using K = CommandKind;
  using P = WorkPool;
  // The two adapters give handlers with and without arguments the same signature. The function
  // pointer is captured by value, since the parameter is gone by the time the command runs.
  auto with_args = [&sync](Result (*body)(Sync&, CommandContext&)) {
    return [&sync, body](CommandContext& c) { return body(sync, c); };
  };
  auto bare = [&sync](Result (*body)(Sync&)) { return [&sync, body](CommandContext&) { return body(sync); }; };
  return {
      {"sync_folders", K::Async, bare(sync_folders), P::Blocking},
      {"sync_probe", K::Async, with_args(sync_probe), P::Blocking},
      {"sync_create", K::Async, with_args(sync_create), P::Blocking},
      {"sync_unlock", K::Async, with_args(sync_unlock), P::Blocking},
      {"sync_join", K::Async, with_args(sync_join), P::Blocking},
      {"sync_reenter", K::Async, with_args(sync_reenter), P::Blocking},
      {"sync_status", K::Async, bare(sync_status), P::Blocking},
      {"sync_now", K::Async, bare(sync_now), P::Blocking},
      {"sync_configure", K::Async, with_args(sync_configure), P::Blocking},
      {"sync_change_password", K::Async, with_args(sync_change_password), P::Blocking},
      {"sync_remove_device", K::Async, with_args(sync_remove_device), P::Blocking},
      {"sync_stop", K::Async, bare(sync_stop), P::Blocking},
      {"sync_export", K::Async, with_args(sync_export), P::Blocking},
      {"sync_import_preview", K::Async, with_args(sync_import_preview), P::Blocking},
      {"sync_import", K::Async, with_args(sync_import), P::Blocking},
  };
}

}  // namespace app::sync
