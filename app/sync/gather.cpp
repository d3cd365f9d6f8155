/*
 * Turns the files, keys and keyring entries on this computer into a flat list of items, each a
 * kind, an id and JSON data, for the kinds the caller asks for. A single gatherer walks the kinds
 * in a fixed order. Connections come first because private keys and secrets are found through
 * them, and settings are read before the batch scripts because one setting decides whether those
 * are taken. The first error ends the walk and the partly filled result is dropped. Besides the
 * items, the result records where each key file lies and which scripts folder was walked.
 */
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "app/ssh/commands.h"
#include "app/ssh/key_commands.h"
#include "app/sync/local_data.h"
#include "app/sync/local_files.h"
#include "base/utf8.h"
#include "core/ssh/keys/key_files.h"

namespace app::sync {

namespace fs = std::filesystem;
using core::sync::Json;
using core::sync::LocalItem;

namespace {

// The match is case-sensitive and looks at the last dot, so "a.tar.sh" has the extension "sh"
// while "run.SH" does not. A dot in first place marks a hidden file, so ".sh" has no extension.
bool has_extension(std::string_view name, std::string_view ext) {
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == ext;
}

std::string trimmed(std::string_view text) { return std::string(base::trim_unicode_white_space(text)); }

// The last component as text, "id_kiv" when the path has none.
std::string key_name_of(const std::string& path) {
  std::string_view p = path;
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  const size_t slash = p.rfind('/');
  std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  // "/home/u/id_rsa/" gives "id_rsa". A path of slashes alone is empty by now and ".." names no
  // file, so both take the fallback name.
  if (last.empty() || last == "..") return "id_kiv";
  return base::utf8_lossy(last);
}

// Data nested deeper than a device file's readers take would hide this computer's whole
// file from every other device: refused here, by name, so the status says why.
std::expected<void, CommandError> travels(const fs::path& file, std::string_view what, const Json& value) {
  if (!core::sync::json_deeper_than(value, core::sync::kMaxRecordDataDepth)) return {};
  return std::unexpected(local_io_error(file, std::string(what) + " is nested more than " +
                                                   std::to_string(core::sync::kMaxRecordDataDepth) +
                                                   " levels deep, deeper than sync can carry"));
}

// Working state of one gathering. The context is held by reference and must outlive it; `out` is
// complete only when run() has succeeded.
struct Gatherer {
  const SyncContext& ctx;
  // The transparent comparator lets wants() look up a string_view without building a string.
  std::set<std::string, std::less<>> kinds;
  LocalGather out;

  bool wants(std::string_view kind) const { return kinds.contains(kind); }
  // Appends without looking for duplicates: two connections with the same id give two items.
  // gather_key does its own check for keys.
  void add(std::string kind, std::string id, Json data) {
    out.local_items.push_back(LocalItem{std::move(kind), std::move(id), std::move(data)});
  }

  // Steps 3.3: the key a connection names, as {"name", "private", "public"}; none when it
  // cannot be read (the connection then keeps its path).
  void gather_key(Json& data) {
    auto kp = data.find("keyPath");
    if (kp == data.end() || !kp->is_string()) return;
    const std::string text = trimmed(kp->get_ref<const std::string&>());
    if (text.empty()) return;
    const std::string path = ssh::expand_tilde(text, ctx.env);
    // The public file beside the key is preferred. When it is missing or unreadable, the public
    // half is read from the key file itself, and only if that fails too does the connection keep
    // its path.
    std::optional<std::string> public_text;
    if (auto pub = read_local_text(core::ssh::public_key_path(path)); pub && *pub) public_text = **pub;
    if (!public_text) {
      auto derived = core::ssh::read_public_key_file(path, std::nullopt);
      if (!derived) return;
      public_text = *derived;
    }
    // Only the first line counts. "ssh-ed25519 AAAA me\r\nmore" becomes "ssh-ed25519 AAAA me", and
    // this trimmed line is both what is fingerprinted and what is put into the item.
    std::string_view first = *public_text;
    if (size_t lf = first.find('\n'); lf != std::string_view::npos) first = first.substr(0, lf);
    if (first.ends_with('\r')) first.remove_suffix(1);
    const std::string line = trimmed(first);
    if (line.empty()) return;
    // The private half must be readable before the connection is changed. Nothing has touched
    // `data` up to here, so each early return leaves `keyPath` in place.
    auto priv = read_local_text(path);
    if (!priv || !*priv) return;
    auto id = core::ssh::key_fingerprint(line);
    if (!id) return;
    // From here the connection names its key by fingerprint instead of by a path on this computer.
    data.erase("keyPath");
    data["keyRef"] = *id;
    // Connections sharing a key yield one key item. If the same key lies at two paths, the first
    // one met gives both the item's name and the recorded path.
    if (!out.key_paths.contains(*id)) {
      add("key", *id, Json{{"name", key_name_of(path)}, {"private", **priv}, {"public", line}});
      out.key_paths.emplace(*id, path);
    }
  }

  // For the connection "a1" this looks up "ssh/a1/password" and "ssh/a1/passphrase" and makes
  // items with the ids "a1/password" and "a1/passphrase". An entry that is not there is skipped; a
  // lookup that fails stops the gathering.
  std::expected<void, CommandError> secrets(const std::string& id) {
    for (const char* field : {"password", "passphrase"}) {
      const std::string entry = "ssh/" + id + "/" + field;
      auto found = ctx.keyring.lookup(entry);
      if (!found) return std::unexpected(CommandError::with_text("io", "the keyring cannot be read: " + found.error()));
      if (*found) add("secret", id + "/" + field, Json{{"value", **found}});
    }
    return {};
  }

  // Walks the folder tree depth first. `folder` is the place on disk, while `rel` grows alongside
  // it from empty and becomes the item's id, so a script in a subfolder gets an id such as
  // "tools/run.sh".
  std::expected<void, CommandError> scripts(const fs::path& folder, const fs::path& rel,
                                            std::set<std::pair<dev_t, ino_t>>& seen) {
    struct stat st {};
    // Folders are told apart by device and inode, not by path, since stat follows links. Nothing
    // is removed from `seen`, so a folder reachable by two paths is also gathered just once. If
    // stat fails, the listing below decides whether that is an error.
    if (::stat(folder.c_str(), &st) == 0 && !seen.insert({st.st_dev, st.st_ino}).second) return {};  // a link cycle
    auto names = list_local_folder(folder);
    if (!names) return std::unexpected(names.error());
    for (const auto& name : *names) {
      const fs::path p = folder / name;
      struct stat es {};
      // Directories are tested before the extension, so a folder named "old.sh" is walked like the
      // others. A dangling link falls through and then reads as nothing there.
      if (::stat(p.c_str(), &es) == 0 && S_ISDIR(es.st_mode)) {
        if (auto r = scripts(p, rel / name, seen); !r) return r;
        continue;
      }
      if (!has_extension(name, "sh")) continue;
      auto text = read_local_text(p);
      if (!text) return std::unexpected(text.error());
      if (!*text) continue;
      std::string id = base::utf8_lossy((rel / name).string());
      std::replace(id.begin(), id.end(), '\\', '/');
      add("batch", std::move(id), Json{{"text", std::move(**text)}});
    }
    return {};
  }

  std::expected<void, CommandError> run() {
    auto dirs = resolve_app_dirs_io(ctx.env);
    if (!dirs) return std::unexpected(dirs.error());
    const fs::path config = dirs->config, data = dirs->data;

    // Connections, their keys and secrets.
    Json connections = Json::array();
    // The file is needed even when only keys or secrets are wanted, because both are looked up
    // through the connections that use them.
    if (wants("connection") || wants("key") || wants("secret")) {
      auto doc = read_local_jsonc_object(config / "connections.json");
      if (!doc) return std::unexpected(doc.error());
      if (*doc) {
        auto list = (*doc)->find("connections");
        if (list != (*doc)->end() && list->is_array()) connections = std::move(*list);
      }
    }
    // Elements that are not objects or have no string id are passed over without an error, and
    // their keys and secrets with them.
    for (auto& element : connections) {
      if (!element.is_object()) continue;
      auto id_it = element.find("id");
      if (id_it == element.end() || !id_it->is_string()) continue;
      const std::string id = *id_it;
      // The depth is checked only when the connection itself is to be carried; key and secret
      // items are flat objects built here.
      if (wants("connection")) {
        if (auto t = travels(config / "connections.json", "the connection \"" + id + "\"", element); !t) {
          return std::unexpected(t.error());
        }
      }
      // Works on a copy without "last", so a connection in which only that field changed still
      // gives the same item.
      Json item = element;
      item.erase("last");
      // Must come before the connection is added, since it swaps `keyPath` for `keyRef` in the
      // item. When keys are not wanted, the connection goes out with its path.
      if (wants("key")) gather_key(item);
      if (wants("connection")) add("connection", id, std::move(item));
      if (wants("secret")) {
        if (auto r = secrets(id); !r) return r;
      }
    }

    if (wants("host")) {
      auto path = ssh::app_known_hosts_path(ctx.env);
      if (!path) return std::unexpected(path.error());
      auto text = read_local_text(*path);
      if (!text) return std::unexpected(text.error());
      // The set drops repeated lines and sorts them, so their order in the file does not matter.
      // The id is a hash of the line itself: the same line has the same id on each computer, and
      // an edited line counts as a new item.
      std::set<std::string> lines;
      if (*text) {
        for (std::string_view line : split_lines(**text)) {
          std::string t = trimmed(line);
          if (!t.empty() && t[0] != '#') lines.insert(std::move(t));
        }
      }
      for (const auto& line : lines) add("host", core::sync::content_hash(Json(line)), Json(line));
    }

    if (wants("keyplace")) {
      auto path = ssh::key_places_path(ctx.env);
      if (!path) return std::unexpected(path.error());
      auto doc = read_local_jsonc_object(*path);
      if (!doc) return std::unexpected(doc.error());
      if (*doc) {
        for (auto& [key, value] : (*doc)->items()) {
          if (auto t = travels(*path, "the entry \"" + key + "\"", value); !t) return std::unexpected(t.error());
          add("keyplace", key, value);
        }
      }
    }

    // Loaded for batch scripts too, because "batch_folder" is looked up in it below. It stays
    // empty when the file is missing, and the default scripts folder is then used.
    std::optional<Json> settings;
    if (wants("setting") || wants("batch")) {
      auto doc = read_local_jsonc_object(config / "settings.json");
      if (!doc) return std::unexpected(doc.error());
      settings = std::move(*doc);
    }
    if (wants("setting") && settings) {
      for (auto& [key, value] : settings->items()) {
        if (is_never_synced_setting(key)) continue;
        if (auto t = travels(config / "settings.json", "the setting \"" + key + "\"", value); !t) {
          return std::unexpected(t.error());
        }
        add("setting", key, value);
      }
    }

    // The text is taken whole and unparsed, so comments and layout travel with it.
    if (wants("keybindings")) {
      auto text = read_local_text(config / "keybindings.json");
      if (!text) return std::unexpected(text.error());
      if (*text) add("keybindings", "keybindings.json", Json{{"text", std::move(**text)}});
    }

    if (wants("theme")) {
      auto names = list_local_folder(config / "themes");
      if (!names) return std::unexpected(names.error());
      // Only the folder itself is looked at, not its subfolders. A directory named "x.json" reads
      // as no text and is skipped.
      for (const auto& name : *names) {
        if (!has_extension(name, "json")) continue;
        auto text = read_local_text(config / "themes" / name);
        if (!text) return std::unexpected(text.error());
        if (*text) add("theme", base::utf8_lossy(name), Json{{"text", std::move(**text)}});
      }
    }

    // Any non-blank "batch_folder" string leaves the scripts out and `scripts_folder` unset; "  "
    // counts as not set.
    bool custom_batch_folder = false;
    if (settings) {
      auto bf = settings->find("batch_folder");
      custom_batch_folder = bf != settings->end() && bf->is_string() && !trimmed(bf->get_ref<const std::string&>()).empty();
    }
    if (wants("batch") && !custom_batch_folder) {
      const fs::path s = data / "Batches" / "scripts";
      std::set<std::pair<dev_t, ino_t>> seen;
      if (auto r = scripts(s, fs::path(), seen); !r) return r;
      // Set once the walk has succeeded, even if the folder does not exist and gave no items.
      out.scripts_folder = s;
    }
    return {};
  }
};

}  // namespace

// Names match exactly apart from the "associations_" prefix, which covers whatever follows it.
bool is_never_synced_setting(std::string_view key) {
  static constexpr std::string_view kNever[] = {"proxy",          "node_path",        "font_face",
                                                "batch_folder",   "packages_source",  "terminal_profile",
                                                "terminal_font_face", "large_file_budget_mb",
                                                "terminal_custom_profiles"};
  return key.starts_with("associations_") || std::find(std::begin(kNever), std::end(kNever), key) != std::end(kNever);
}

std::expected<LocalGather, CommandError> collect_local_sync_records(const SyncContext& ctx,
                                                                    const std::vector<std::string>& kinds) {
  // Copying the kinds into a set makes their order and repeats irrelevant; a kind that run() does
  // not ask about has no effect.
  Gatherer g{ctx, {kinds.begin(), kinds.end()}, {}};
  if (auto r = g.run(); !r) return std::unexpected(r.error());
  return std::move(g.out);
}

}  // namespace app::sync
