/*
 * Writes incoming sync records into the local files and the keyring, one kind after another. Keys
 * go first because they fill `gather.key_paths`, from which the connections step turns a key
 * reference into a path on this computer. Before a file is replaced or removed, its content is put
 * into the copies folder when the caller gave one. The connections, settings and keybindings files
 * go through a snapshot and a guarded write, and a refused write asks for a retry instead of
 * failing. Other file errors end the run, and what earlier steps wrote stays in place.
 */
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "app/ssh/commands.h"
#include "app/ssh/key_commands.h"
#include "app/sync/local_data.h"
#include "app/sync/local_files.h"
#include "base/durable_write.h"
#include "base/io.h"
#include "base/utf8.h"
#include "core/jsonc.h"
#include "core/ssh/keys/key_files.h"
#include "core/sync/temp_write.h"

namespace app::sync {

namespace fs = std::filesystem;
using core::sync::Json;
using core::sync::Record;

namespace {

// The pointers lead into `records`, which must stay alive and unchanged while they are used. The
// order of the records is kept.
std::vector<const Record*> records_of_kind(const std::vector<Record>& records, std::string_view kind) {
  std::vector<const Record*> out;
  for (const auto& r : records) {
    if (r.kind == kind) out.push_back(&r);
  }
  return out;
}

// A missing member, one that is not a string and data that is not an object all give an empty
// text, so callers cannot tell these from a text that is really empty.
std::string text_member(const Json& data, const char* name) {
  if (!data.is_object()) return {};
  auto it = data.find(name);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Indented JSON with sorted members and no final line break; text that is not UTF-8 never
// reaches here (every string came through the JSON reader or the payload).
std::string indented(const Json& doc) { return doc.dump(2, ' ', false, Json::error_handler_t::replace); }

// Whether `path` lies inside `folder`, component by component.
bool inside(const fs::path& path, const fs::path& folder) {
  // Works on the text of the paths alone and follows no links. "/a/b/../keys/k" is inside
  // "/a/keys", "/a/keys2/k" is not, and a folder counts as inside itself.
  const fs::path p = path.lexically_normal(), f = folder.lexically_normal();
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty() && std::next(fi) == f.end()) break;  // a trailing separator
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

// Makes one file name out of a synced key name: a slash becomes "_", so the result cannot lead
// into another folder. A character beyond ASCII gives one "_" however many bytes it has: "my key
// é" becomes "my_key__".
std::string clean_key_name(std::string_view name) {
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    // `isalnum` is undefined for negative values, which a plain char may hold.
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      out.push_back(std::isalnum(c) || c == '-' || c == '_' || c == '.' ? static_cast<char>(c) : '_');
      ++i;
    } else {
      out.push_back('_');
      i = base::next_char_boundary(name, i);
    }
  }
  return out;
}

// The id becomes a file name directly in the themes folder, so it has to be a single component;
// refusing a leading dot also refuses "..".
bool valid_theme_id(std::string_view id) {
  return !id.empty() && id[0] != '.' && id.find('/') == std::string_view::npos &&
         id.find('\\') == std::string_view::npos;
}

// Unlike a theme id, a batch id may name subfolders. "a/b" passes, while "/a", "a//b", "a/" and
// "../a" do not. The empty first part of "/a" matters most: joining an absolute path to a folder
// would drop the folder.
bool valid_batch_id(std::string_view id) {
  size_t start = 0;
  for (;;) {
    const size_t slash = id.find('/', start);
    std::string_view part = id.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// The state of one run. It holds references to the caller's arguments, so it must not outlive the
// call that made it.
struct Applier {
  const SyncContext& ctx;
  // Written to as well as read: each key stored by this run is added to `key_paths`.
  LocalGather& gather;
  const std::vector<Record>& records;
  const std::optional<fs::path>& copies;
  ApplyOutcome out;
  // Empty until `run` has resolved them; the other methods rely on that.
  fs::path config, data, keys_folder;
  bool copies_made = false;

  // Where a file's copy goes: its path inside the configuration folder, the data folder or
  // the folder above that (the known_hosts of "Kiv Zova").
  fs::path copy_path(const fs::path& file) const {
    // The data folder has to come before its parent, since whatever lies in it lies in the parent
    // too. With data at "/s/app", "/s/app/ssh/keys/k" is kept as "ssh/keys/k" and "/s/other/f" as
    // "other/f".
    for (const fs::path& base : {config, data, data.parent_path()}) {
      if (inside(file, base)) return *copies / file.lexically_normal().lexically_relative(base.lexically_normal());
    }
    // A file outside all three, as a batch in a scripts folder elsewhere may be, is kept under its
    // bare name.
    return *copies / file.filename();
  }

  // Keeps what `file` holds now before it is replaced by `next` (none: removed). Nothing to
  // keep when the file is not there or already holds `next`.
  std::expected<void, CommandError> keep(const fs::path& file, std::optional<std::string_view> next,
                                         std::optional<std::string_view> now = std::nullopt) {
    // Without a copies folder nothing is kept and the change goes ahead. `copy_path` relies on
    // this check, as it dereferences `copies`.
    if (!copies) return {};
    std::string held;
    if (now) {
      held = std::string(*now);
    } else {
      auto text = base::read_file_bytes(file, kLocalFileLimit);
      if (!text) {
        // A file that is not there has nothing to lose. Any other read error ends the run, because
        // the replacement would destroy content that was never copied.
        if (text.error().is_os(ENOENT) || text.error().is_os(ENOTDIR)) return {};
        return std::unexpected(local_io_error(file, text.error().display()));
      }
      held.assign(base::as_chars(*text));
    }
    if (next && held == *next) return {};
    // The folder is made with the first copy, so a run that changes nothing leaves no empty
    // folder.
    if (!copies_made) {
      std::error_code ec;
      fs::create_directories(copies->parent_path(), ec);
      // Made with `mkdir` to set the mode, since the copies may include private keys; only its
      // parents get the default mode. A folder that is already there is accepted.
      if (::mkdir(copies->c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(local_io_error(*copies, base::os_error_text(errno)));
      }
      copies_made = true;
    }
    return core::sync::write_file_via_temp(copy_path(file), held, 0600);
  }
  // The same for a user-edited file, from the text its snapshot read.
  std::expected<void, CommandError> keep(const ConfigFileSnapshot& snap, std::string_view next) {
    // The copy is the very text the new content was built from, not a second read that might see a
    // newer version.
    if (!snap.exists || !snap.text) return {};
    return keep(snap.path, next, *snap.text);
  }

  ConfigFileSnapshot snapshot(const fs::path& path) {
    ConfigFileSnapshot snap = snapshot_config_file(path);
    // Lets the caller act between the snapshot and the guarded write that depends on it.
    if (ctx.after_snapshot) ctx.after_snapshot(path);
    return snap;
  }

  std::expected<void, CommandError> keys() {
    for (const Record* r : records_of_kind(records, "key")) {
      auto known = gather.key_paths.find(r->id);
      // A key whose id already has a file here is not written again.
      if (!r->deleted && known == gather.key_paths.end()) {
        const std::string priv = text_member(r->data, "private");
        std::string name = text_member(r->data, "name");
        if (name.empty()) name = "id_kiv";
        name = clean_key_name(name);
        // The record's text goes without its final line break, which is added back here so that
        // the comparison and the write use the same bytes.
        const std::string pub = text_member(r->data, "public") + "\n";
        // A name is free when neither the key file nor its ".pub" file holds anything but
        // what this key would write there: two keys named "k" and "k.pub" never share a file.
        const auto free_for = [](const fs::path& path, const std::string& content) {
          std::error_code ec;
          if (!fs::exists(fs::symlink_status(path, ec))) return true;
          // An existing file that cannot be read is never taken.
          auto text = read_local_text(path);
          return text && *text && **text == content;
        };
        fs::path chosen;
        // When "k" holds something else, "k-2" is tried, then "k-3". A file that already holds
        // this very key counts as free, so repeating an interrupted run ends at the same name and
        // makes no second copy.
        for (int n = 1;; ++n) {
          fs::path candidate = keys_folder / (n == 1 ? name : name + "-" + std::to_string(n));
          if (free_for(candidate, priv) && free_for(core::ssh::public_key_path(candidate), pub)) {
            chosen = candidate;
            break;
          }
        }
        if (auto w = core::sync::write_file_via_temp(chosen, priv, 0600); !w) return std::unexpected(w.error());
        if (auto w = core::sync::write_file_via_temp(core::ssh::public_key_path(chosen), pub); !w) {
          return std::unexpected(w.error());
        }
        // Recorded at once, so that connections in this same run can find the path of a key that
        // has only just arrived.
        gather.key_paths[r->id] = chosen;
        out.groups.insert("keys");
      } else if (r->deleted && known != gather.key_paths.end() && inside(known->second, keys_folder)) {
        // Only keys in the app's own folder are deleted; a key file the user keeps elsewhere is
        // left alone. Both halves are copied before either is unlinked.
        for (const fs::path& f : {known->second, core::ssh::public_key_path(known->second)}) {
          if (auto k = keep(f, std::nullopt); !k) return k;
        }
        ::unlink(known->second.c_str());
        ::unlink(core::ssh::public_key_path(known->second).c_str());
      }
    }
    return {};
  }

  std::expected<void, CommandError> connections() {
    auto recs = records_of_kind(records, "connection");
    if (recs.empty()) return {};
    auto snap = snapshot(config / "connections.json");
    Json doc;
    if (!snap.exists) {
      doc = Json{{"connections", Json::array()}};
    } else {
      // Unreadable, not UTF-8 or not an object: never replaced with less than it holds.
      std::optional<Json> parsed;
      if (snap.text) parsed = core::sync::parse_jsonc_text(*snap.text);
      // A document that is just null holds nothing to lose and is taken as an empty object.
      if (parsed && parsed->is_null()) parsed = Json::object();
      if (!parsed || !parsed->is_object()) {
        out.retry = true;
        return {};
      }
      doc = std::move(*parsed);
    }
    Json list = Json::array();
    // Only this member is replaced; whatever else the document holds is written back with it.
    if (auto it = doc.find("connections"); it != doc.end() && it->is_array()) list = std::move(*it);
    for (const Record* r : recs) {
      auto found = std::find_if(list.begin(), list.end(), [&](const Json& e) {
        if (!e.is_object()) return false;
        auto id = e.find("id");
        return id != e.end() && id->is_string() && id->get_ref<const std::string&>() == r->id;
      });
      if (r->deleted) {
        if (found != list.end()) list.erase(found);
        continue;
      }
      Json copy = r->data;
      if (copy.is_object()) {
        if (auto ref = copy.find("keyRef"); ref != copy.end()) {
          // A key's path differs between computers, so records carry `keyRef`, the key's id, and
          // the local file gets `keyPath`. A key unknown here leaves the entry with no path from
          // this step. The value is copied out first because erasing it invalidates the iterator.
          Json removed = *ref;
          copy.erase(ref);
          if (removed.is_string()) {
            if (auto kp = gather.key_paths.find(removed.get<std::string>()); kp != gather.key_paths.end()) {
              copy["keyPath"] = base::utf8_lossy(kp->second.string());
            }
          }
        }
      }
      if (found != list.end()) {
        if (copy.is_object() && found->is_object()) {
          // `last` belongs to this computer: the local value wins over one in the record, while
          // all other members come from the record.
          if (auto last = found->find("last"); last != found->end()) copy["last"] = *last;
        }
        *found = std::move(copy);
      } else {
        list.push_back(std::move(copy));
      }
    }
    doc["connections"] = std::move(list);
    const std::string text = indented(doc);
    if (auto k = keep(snap, text); !k) return k;
    if (write_config_file_guarded(snap, text)) out.groups.insert("servers");
    else out.retry = true;
    return {};
  }

  void secrets() {
    for (const Record* r : records_of_kind(records, "secret")) {
      // The part after the last slash picks the entry: "c1/passphrase" goes to
      // "ssh/c1/passphrase", and any other ending, or none, to the password, so "c1" goes to
      // "ssh/c1/password".
      const size_t slash = r->id.rfind('/');
      const std::string conn = slash == std::string::npos ? r->id : r->id.substr(0, slash);
      const std::string suffix = slash == std::string::npos ? std::string() : r->id.substr(slash + 1);
      const std::string entry = "ssh/" + conn + (suffix == "passphrase" ? "/passphrase" : "/password");
      const Json* value = nullptr;
      if (!r->deleted && r->data.is_object()) {
        if (auto it = r->data.find("value"); it != r->data.end() && it->is_string()) value = &*it;
      }
      // A record that carries no string value removes the entry, just as a deleted one does.
      if (value) ctx.keyring.set(entry, value->get<std::string>());
      else ctx.keyring.remove(entry);
      out.groups.insert("secrets");
    }
  }

  std::expected<void, CommandError> hosts() {
    auto recs = records_of_kind(records, "host");
    if (recs.empty()) return {};
    auto path = ssh::app_known_hosts_path(ctx.env);
    if (!path) return std::unexpected(path.error());
    auto existing = read_local_text(*path);
    if (!existing) return std::unexpected(existing.error());
    // A host record's id is the hash of its trimmed line, so a deletion needs no text: each local
    // line is hashed and compared with these ids.
    std::set<std::string> removed;
    for (const Record* r : recs) {
      if (r->deleted) removed.insert(r->id);
    }
    std::vector<std::string> lines;
    if (*existing) {
      for (std::string_view line : split_lines(**existing)) {
        const Json trimmed(std::string(base::trim_unicode_white_space(line)));
        if (!removed.contains(core::sync::content_hash(trimmed))) lines.emplace_back(line);
      }
    }
    for (const Record* r : recs) {
      if (r->deleted || !r->data.is_string()) continue;
      const std::string& line = r->data.get_ref<const std::string&>();
      // Compared without the outer white space, so a local line that differs only there is not
      // added twice. Lines added by this loop are searched too, which drops repeats among the
      // records.
      const bool present = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return base::trim_unicode_white_space(l) == line;
      });
      if (!present) lines.push_back(line);
    }
    std::string text;
    for (const auto& l : lines) {
      text += l;
      text += '\n';
    }
    // Passes on the text read above, so the file is not read a second time for its copy.
    if (auto k = keep(*path, text, *existing ? std::optional<std::string_view>(**existing) : std::nullopt); !k) return k;
    if (auto w = core::sync::write_file_via_temp(*path, text); !w) return std::unexpected(w.error());
    out.groups.insert("servers");
    return {};
  }

  std::expected<void, CommandError> key_places() {
    auto recs = records_of_kind(records, "keyplace");
    if (recs.empty()) return {};
    auto path = ssh::key_places_path(ctx.env);
    if (!path) return std::unexpected(path.error());
    auto doc = read_local_jsonc_object(*path);
    if (!doc) return std::unexpected(doc.error());
    // A missing file starts as an empty object, while one that could not be read has already ended
    // the run.
    Json map = *doc ? std::move(**doc) : Json::object();
    for (const Record* r : recs) {
      if (r->deleted) map.erase(r->id);
      else map[r->id] = r->data;
    }
    const std::string text = indented(map);
    if (auto k = keep(*path, text); !k) return k;
    if (auto w = core::sync::write_file_via_temp(*path, text); !w) return std::unexpected(w.error());
    return {};
  }

  std::expected<void, CommandError> settings() {
    std::vector<const Record*> recs;
    for (const Record* r : records_of_kind(records, "setting")) {
      // Settings that are never synced are dropped on arrival too, so a record from another
      // computer cannot change them here.
      if (!is_never_synced_setting(r->id)) recs.push_back(r);
    }
    if (recs.empty()) return {};
    auto snap = snapshot(config / "settings.json");
    bool writable = true;
    std::string text;
    // A missing file starts as an empty object, which gives the edits below something to insert
    // into.
    if (!snap.exists) text = "{\n}\n";
    else if (snap.text) text = *snap.text;
    else writable = false;  // there, but not readable as UTF-8: left as it is
    for (const Record* r : recs) {
      if (!writable) break;
      // Each record edits the text left by the one before, rather than the file being parsed and
      // written anew, so that what the edits do not touch stays as the user wrote it.
      auto next = r->deleted ? core::jsonc_remove_key(text, r->id) : core::jsonc_set_key(text, r->id, r->data);
      if (!next) {
        // One edit that cannot be made gives up the whole file: it is left untouched and a retry
        // is asked for, never written with only some of the records.
        writable = false;
        continue;
      }
      text = std::move(*next);
    }
    if (writable) {
      if (auto k = keep(snap, text); !k) return k;
    }
    if (writable && write_config_file_guarded(snap, text)) out.groups.insert("settings");
    else out.retry = true;
    return {};
  }

  std::expected<void, CommandError> keybindings() {
    for (const Record* r : records_of_kind(records, "keybindings")) {
      // Taken anew for each record, since an earlier record's write changes the file and would
      // make an older fingerprint stale.
      auto snap = snapshot(config / "keybindings.json");
      // The record carries the file's whole text. A deleted one, or one without a text, resets the
      // file to an empty list.
      std::string content = "[]\n";
      if (!r->deleted && r->data.is_object()) {
        if (auto it = r->data.find("text"); it != r->data.end() && it->is_string()) content = it->get<std::string>();
      }
      if (auto k = keep(snap, content); !k) return k;
      if (write_config_file_guarded(snap, content)) out.groups.insert("settings");
      else out.retry = true;
    }
    return {};
  }

  std::expected<void, CommandError> files(std::string_view kind, const fs::path& folder, bool (*valid)(std::string_view),
                                          const char* group) {
    for (const Record* r : records_of_kind(records, kind)) {
      // The id comes from a record and is about to become a path, so it is checked before it is
      // joined to the folder. A bad one is passed over and the others go on.
      if (!valid(r->id)) continue;
      const fs::path path = folder / r->id;
      const std::string text = text_member(r->data, "text");
      // For a deletion `keep` gets no next content, so the file is copied whatever it holds.
      if (auto k = keep(path, r->deleted ? std::nullopt : std::optional<std::string_view>(text)); !k) return k;
      if (r->deleted) {
        ::unlink(path.c_str());
      } else if (auto w = core::sync::write_file_via_temp(path, text); !w) {
        return std::unexpected(w.error());
      }
      out.groups.insert(group);
    }
    return {};
  }

  std::expected<void, CommandError> run() {
    auto dirs = resolve_app_dirs_io(ctx.env);
    if (!dirs) return std::unexpected(dirs.error());
    config = dirs->config;
    data = dirs->data;
    keys_folder = data / "ssh" / "keys";
    // The first error ends the run, so the kinds after it are not touched.
    if (auto r = keys(); !r) return r;
    if (auto r = connections(); !r) return r;
    secrets();
    if (auto r = hosts(); !r) return r;
    if (auto r = key_places(); !r) return r;
    if (auto r = settings(); !r) return r;
    if (auto r = keybindings(); !r) return r;
    if (auto r = files("theme", config / "themes", valid_theme_id, "themes"); !r) return r;
    // Without a scripts folder on this computer the batch records are passed over without an
    // error.
    if (gather.scripts_folder) {
      if (auto r = files("batch", *gather.scripts_folder, valid_batch_id, "batches"); !r) return r;
    }
    return {};
  }
};

}  // namespace

ConfigFileSnapshot snapshot_config_file(const fs::path& path) {
  ConfigFileSnapshot snap;
  snap.path = path;
  // The fingerprint is taken before the text. A change between the two then leaves an old
  // fingerprint and the write is refused; the other way round, the newer file would be overwritten
  // with content built from the older text.
  if (auto fp = base::file_fingerprint(path)) snap.fingerprint = *fp;
  std::error_code ec;
  // The link itself is looked at, so one whose target is gone counts as existing. With no text
  // read, `settings` and `connections` then leave it alone instead of starting a new file.
  snap.exists = fs::exists(fs::symlink_status(path, ec));
  if (auto text = read_local_text(path); text && *text) snap.text = std::move(**text);
  return snap;
}

bool write_config_file_guarded(const ConfigFileSnapshot& snapshot, std::string_view content) {
  std::error_code ec;
  // An error here is not looked at: without the folder the write below fails and gives false.
  if (snapshot.path.has_parent_path()) fs::create_directories(snapshot.path.parent_path(), ec);
  // The write is tied to the snapshot's fingerprint. False covers a file changed since then as
  // well as any other failure, and the callers answer both with a retry.
  auto r = base::durable_write(snapshot.path, base::as_bytes(content), snapshot.fingerprint, base::DurableWriteMode::Auto);
  return r.has_value();
}

// The set makes the names unique and sorted, so "servers" and "keys" give
// {"groups":["keys","servers"]}, and no groups give an empty list.
std::string sync_applied_payload(const std::set<std::string>& groups) {
  std::string out = "{\"groups\":[";
  bool first = true;
  for (const auto& g : groups) {
    if (!first) out.push_back(',');
    first = false;
    core::sync::append_json_string(out, g);
  }
  return out + "]}";
}

std::expected<ApplyOutcome, CommandError> apply_sync_records(const SyncContext& ctx, LocalGather& gather,
                                                             const std::vector<Record>& records,
                                                             const std::optional<fs::path>& copies) {
  Applier a{ctx, gather, records, copies, {}, {}, {}, {}};
  // On an error the caller gets no outcome, so the groups collected up to then are not reported,
  // though `gather` keeps the key paths added to it.
  if (auto r = a.run(); !r) return std::unexpected(r.error());
  return std::move(a.out);
}

}  // namespace app::sync
