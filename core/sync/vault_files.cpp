/*
 * Writes and reads the vault header, walks the device files and keeps this computer's id. Header
 * text passes through nested readers that mirror the nested writers, down to the key derivation
 * settings. Functions that look at the device files share one walk, for_each_device_file, and
 * differ in what their visitor keeps: whole files, ids, list entries or opened records. Device
 * lists are gathered in a map by id and sorted at the end. Writes go through write_file_via_temp,
 * so a reader meets either the old file or the new one.
 */
#include "core/sync/vault_files.h"

#include <dirent.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "base/io.h"
#include "base/user_file.h"
#include "base/utf8.h"
#include "core/host_name.h"
#include "core/sync/codec.h"
#include "core/sync/strict_json.h"
#include "core/sync/temp_write.h"

namespace core::sync {

namespace fs = std::filesystem;

namespace {

using base::JsonReader;
using strict::Result;

// `indent` is that of the line on which the opening brace stands; the members get two blanks more
// and the closing brace lines up with `indent`.
void append_kdf(std::string& out, const Kdf& k, const char* indent) {
  out += "{\n";
  out += indent;
  out += "  \"m_kib\": " + std::to_string(k.m_kib) + ",\n";
  out += indent;
  out += "  \"t\": " + std::to_string(k.t) + ",\n";
  out += indent;
  out += "  \"p\": " + std::to_string(k.p) + ",\n";
  out += indent;
  out += "  \"salt\": ";
  append_json_string(out, k.salt);
  out += "\n";
  out += indent;
  out += "}";
}

// The indentation is fixed for a direct member of the header, as "password" and "recovery" are.
void append_wrapped(std::string& out, const Wrapped& w) {
  out += "{\n    \"kdf\": ";
  append_kdf(out, w.kdf, "    ");
  out += ",\n    \"key\": ";
  append_json_string(out, w.key);
  out += "\n  }";
}

// The costs are taken as any 32-bit numbers here; derive_wrapping_key checks their ranges before
// they are used.
Result<Kdf> read_kdf(JsonReader& r) {
  Kdf k;
  auto ok = strict::read_struct(r, "Kdf", {"m_kib", "t", "p", "salt"}, {}, [&](size_t i) -> Result<void> {
    if (i == 3) {
      auto v = strict::read_text(r);
      if (!v) return std::unexpected(v.error());
      k.salt = std::move(*v);
      return {};
    }
    auto v = strict::read_u32(r);
    if (!v) return std::unexpected(v.error());
    (i == 0 ? k.m_kib : i == 1 ? k.t : k.p) = static_cast<uint32_t>(*v);
    return {};
  });
  if (!ok) return std::unexpected(ok.error());
  return k;
}

Result<Wrapped> read_wrapped(JsonReader& r) {
  Wrapped w;
  auto ok = strict::read_struct(r, "Wrapped", {"kdf", "key"}, {}, [&](size_t i) -> Result<void> {
    if (i == 0) {
      auto v = read_kdf(r);
      if (!v) return std::unexpected(v.error());
      w.kdf = std::move(*v);
      return {};
    }
    auto v = strict::read_text(r);
    if (!v) return std::unexpected(v.error());
    w.key = std::move(*v);
    return {};
  });
  if (!ok) return std::unexpected(ok.error());
  return w;
}

// Regular files only, up to `limit` bytes, read straight into the text; none otherwise. A
// file whose size is already above the limit is not read at all.
std::optional<std::string> read_shared_file(const fs::path& path, uint64_t limit) {
  auto file = base::open_user_file(path);
  if (!file) return std::nullopt;
  const int fd = file->fd.get();
  const struct stat& st = file->status;
  if (static_cast<uint64_t>(st.st_size) > limit) return std::nullopt;
  std::string text;
  // The spare byte lets the end be seen without growing the buffer: a 100-byte file gets 101
  // bytes, the first read fills 100, and the next asks for one byte and gets none.
  text.resize(static_cast<size_t>(st.st_size) + 1);
  size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      // Grown since the stat: one more block, up to one byte past the limit.
      if (got > limit) return std::nullopt;
      // `got` is at most `limit` here, so the new size is larger than `got` by at least one byte
      // and the next read never asks for zero bytes, which would look like the end of the file.
      text.resize(static_cast<size_t>(std::min<uint64_t>(uint64_t(got) + 65536, limit + 1)));
    }
    // A short read is no end: the loop goes on from `got` until a read returns nothing.
    const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > limit) return std::nullopt;
  text.resize(got);
  return text;
}

// "a.kcsync" passes, while ".kcsync" fails because its dot comes first. The temporary siblings end
// in ".kiv-tmp", so a write under way is not listed. An accepted name has at least one byte before
// the seven of ".kcsync", which scan_device_files counts on when it cuts the ending off.
bool is_device_file_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "kcsync";
}


}  // namespace

// Laid out as a document of its own, from column zero; export_file_json shifts it when it nests
// it.
std::string vault_header_json(const Header& h) {
  std::string out = "{\n  \"format\": " + std::to_string(h.format) + ",\n  \"key_id\": ";
  append_json_string(out, h.key_id);
  out += ",\n  \"created\": " + std::to_string(h.created) + ",\n  \"created_by\": ";
  append_json_string(out, h.created_by);
  out += ",\n  \"password\": ";
  append_wrapped(out, h.password);
  out += ",\n  \"recovery\": ";
  append_wrapped(out, h.recovery);
  out += "\n}";
  return out;
}

// Stops right after the header's value and does not ask for the end of the text, which is what
// lets parse_export_file use it for a member. The case numbers are places in the name list, so the
// two must change together.
base::JsonReader::Result<Header> read_vault_header_value(base::JsonReader& r) {
  Header h;
  auto ok = strict::read_struct(
      r, "Header", {"format", "key_id", "created", "created_by", "password", "recovery"}, {}, [&](size_t i) -> Result<void> {
        switch (i) {
          case 0: {
            auto v = strict::read_u32(r);
            if (!v) return std::unexpected(v.error());
            h.format = static_cast<uint32_t>(*v);
            return {};
          }
          case 2: {
            auto v = strict::read_u64(r);
            if (!v) return std::unexpected(v.error());
            h.created = *v;
            return {};
          }
          case 4:
          case 5: {
            auto v = read_wrapped(r);
            if (!v) return std::unexpected(v.error());
            (i == 4 ? h.password : h.recovery) = std::move(*v);
            return {};
          }
          default: {
            auto v = strict::read_text(r);
            if (!v) return std::unexpected(v.error());
            (i == 1 ? h.key_id : h.created_by) = std::move(*v);
            return {};
          }
        }
      });
  if (!ok) return std::unexpected(ok.error());
  return h;
}

std::expected<Header, base::JsonTextError> parse_vault_header(std::string_view text) {
  JsonReader r(text);
  auto h = read_vault_header_value(r);
  if (!h) return std::unexpected(h.error());
  // Here the header is the whole document, so anything after it is an error.
  if (auto e = r.end(); !e) return std::unexpected(e.error());
  return std::move(*h);
}

std::expected<Header, CommandError> read_vault_header(const fs::path& vault) {
  auto text = read_shared_file(vault / "vault.json", kVaultFileLimit);
  if (!text) return std::unexpected(CommandError("sync.noVault", "no vault here"));
  auto h = parse_vault_header(*text);
  if (!h) return std::unexpected(CommandError::with_text("sync.corrupt", h.error().text()));
  return std::move(*h);
}

DeviceInfo this_device_info(std::string_view name, std::string_view id, std::string_view app_version, uint64_t now) {
  return DeviceInfo{std::string(id), std::string(name), "linux", std::string(app_version), now};
}

// scan_device_files compares the name before ".kcsync" with the id inside the file, so the writer
// has to name files exactly this way.
fs::path device_file_path(const fs::path& vault, std::string_view device_id) {
  return vault / "devices" / (std::string(device_id) + ".kcsync");
}

std::expected<void, CommandError> write_device_file(const fs::path& vault, std::string_view key_id, const VaultKey& key,
                                                    const DeviceInfo& device, const std::vector<Record>& records) {
  // The file is replaced, not merged with what it held: `records` must be the full set this
  // computer wants to share.
  const DeviceFile file = seal_sync_records(key, key_id, device, records);
  return write_file_via_temp(device_file_path(vault, device.id), device_file_json(file));
}

void for_each_device_file(const fs::path& vault, const DeviceFileVisit& visit,
                          const std::function<void(const fs::path&)>& before_read) {
  const fs::path folder = vault / "devices";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  // Names are collected and the directory is closed before the first visit, because a visitor may
  // remove files, as the one in scan_device_files does.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    if (is_device_file_name(e->d_name)) names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  for (const auto& name : names) {
    const fs::path path = folder / name;
    if (before_read) before_read(path);
    // std::expected needs a value or an error from the start, so this holds a placeholder error
    // until the parse. The inner block frees the raw text, up to 256 MiB, before the visitor runs.
    std::expected<DeviceFile, base::JsonTextError> file = std::unexpected(base::JsonTextError{});
    {
      auto text = read_shared_file(path, kDeviceFileLimit);
      if (!text) continue;
      file = parse_device_file(*text);
    }
    if (!file) continue;
    visit(path, std::move(*file));
  }
}

// Holds every parsed file in memory at once, unlike a visitor that works on one and drops it.
std::vector<std::pair<fs::path, DeviceFile>> list_device_files(const fs::path& vault) {
  std::vector<std::pair<fs::path, DeviceFile>> out;
  for_each_device_file(vault, [&](const fs::path& path, DeviceFile&& file) { out.emplace_back(path, std::move(file)); });
  return out;
}

std::vector<std::pair<fs::path, std::string>> list_device_file_ids(const fs::path& vault) {
  std::vector<std::pair<fs::path, std::string>> out;
  // Moves only the id out; the rest of the file, its sealed data included, is freed before the
  // next one is read.
  for_each_device_file(vault, [&](const fs::path& path, DeviceFile&& file) { out.emplace_back(path, std::move(file.device.id)); });
  return out;
}

namespace {

// One entry per device id, the latest `seen` winning (the first listed on a tie).
void add_device_entry(std::map<std::string, DeviceEntry>& by_id, const DeviceFile& file, std::string_view key_id,
                      std::string_view device_id) {
  const DeviceInfo& d = file.device;
  // The last two values are `me` and `stale`: stale marks a file sealed under another key id than
  // the caller's, so such a computer still shows in the list.
  DeviceEntry e{d.id, d.name, d.os, d.app, d.seen, d.id == device_id, file.key_id != key_id};
  auto it = by_id.find(e.id);
  // The map's key is copied from e.id before the entry is moved, as a pair builds its first member
  // before its second.
  if (it == by_id.end()) by_id.emplace(e.id, std::move(e));
  else if (it->second.seen < e.seen) it->second = std::move(e);
}

// Ascending ids, then this computer first and the latest before the others.
std::vector<DeviceEntry> ordered_devices(std::map<std::string, DeviceEntry>& by_id) {
  std::vector<DeviceEntry> out;
  // Moves the entries out, so the map's values must not be used afterwards.
  for (auto& [id, e] : by_id) out.push_back(std::move(e));
  // The stable sort keeps the map's id order among equals. With a seen at 5, b (this computer) at
  // 5 and c at 9, the result is b, c, a.
  std::stable_sort(out.begin(), out.end(), [](const DeviceEntry& a, const DeviceEntry& b) {
    if (a.me != b.me) return a.me;
    return a.seen > b.seen;
  });
  return out;
}

}  // namespace

DeviceScan scan_device_files(const fs::path& vault, std::string_view key_id, const VaultKey& key,
                             std::string_view device_id, const std::function<void(const fs::path&)>& before_read) {
  DeviceScan out;
  std::map<std::string, DeviceEntry> by_id;
  for_each_device_file(
      vault,
      [&](const fs::path& path, DeviceFile&& file) {
        // Entered before the opening is tried, so that a file which does not open under this key
        // is still listed.
        add_device_entry(by_id, file, key_id, device_id);
        // Copied because the next line gives the file away, and the id is needed for the name
        // check.
        const std::string id = file.device.id;
        auto records = open_sync_records(key, key_id, std::move(file));
        if (!records) return;
        std::move(records->begin(), records->end(), std::back_inserter(out.records));
        const std::string name = path.filename().string();
        // Seven is the length of ".kcsync": "abc.kcsync" leaves "abc". Only a file that has opened
        // gets this far, so one sealed with another key is never removed for its name. The records
        // of a removed copy have already been taken over.
        if (base::utf8_lossy(std::string_view(name).substr(0, name.size() - 7)) != id) ::unlink(path.c_str());
      },
      before_read);
  out.devices = ordered_devices(by_id);
  return out;
}

std::vector<Record> load_device_records(const fs::path& vault, std::string_view key_id, const VaultKey& key) {
  // Goes through the full scan, so this call too can remove a misnamed copy.
  return scan_device_files(vault, key_id, key, {}).records;
}

std::vector<DeviceEntry> list_sync_devices(const fs::path& vault, std::string_view key_id, std::string_view device_id) {
  std::map<std::string, DeviceEntry> by_id;
  // Reads only the plain part of each file and opens nothing, so it needs no vault key and removes
  // nothing.
  for_each_device_file(vault, [&](const fs::path&, DeviceFile&& file) { add_device_entry(by_id, file, key_id, device_id); });
  return ordered_devices(by_id);
}

std::vector<DeviceEntry> with_own_device(std::vector<DeviceEntry> devices, const DeviceInfo& own) {
  std::map<std::string, DeviceEntry> by_id;
  for (auto& e : devices) {
    // An older entry for this computer is dropped whatever its `seen`, so the one built from `own`
    // takes its place even if its time is earlier.
    if (e.id != own.id) by_id.emplace(e.id, std::move(e));
  }
  by_id.emplace(own.id, DeviceEntry{own.id, own.name, own.os, own.app, own.seen, true, false});
  return ordered_devices(by_id);
}

std::expected<std::string, CommandError> load_or_create_device_id(const fs::path& data_folder) {
  const fs::path path = data_folder / "sync" / "device.json";
  if (auto text = read_shared_file(path, kVaultFileLimit)) {
    try {
      auto doc = nlohmann::json::parse(*text);
      if (doc.is_object()) {
        // Any string is accepted as it stands, whatever its length or digits. A missing file,
        // broken JSON or an `id` of another type falls through to making a new one.
        if (auto it = doc.find("id"); it != doc.end() && it->is_string()) return it->get<std::string>();
      }
    } catch (const nlohmann::json::exception&) {
    }
  }
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  // What is left below a full second: 12.5 s since the epoch gives 12 and 500000000.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  const std::string seed = "SystemTime { tv_sec: " + std::to_string(secs.count()) +
                           ", tv_nsec: " + std::to_string(nanos.count()) + " }" + std::to_string(::getpid()) +
                           host_name();
  // The hash covers the canonical JSON text of the seed, not its raw bytes. JSON text has to be
  // valid Unicode, hence the lossy conversion first.
  const std::string canonical = canonical_json(Json(base::utf8_lossy(seed)));
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(canonical.data()), canonical.size(), digest);
  // Half of the 32-byte digest, which gives 32 hex digits.
  const std::string id = hex_encode(digest, 16);
  std::string text = "{\"id\":";
  append_json_string(text, id);
  text += "}";
  // The id is handed out only once it is stored; otherwise the next start would make another and
  // this computer would appear twice.
  if (auto w = write_file_via_temp(path, text); !w) return std::unexpected(w.error());
  return id;
}

}  // namespace core::sync
