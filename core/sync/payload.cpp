/*
 * Carries a record list between memory and a device file's JSON text. On the way out
 * seal_sync_records encrypts the payload text and base64-codes it into a DeviceFile, which
 * device_file_json writes. On the way in parse_device_file reads the fields, then
 * open_sync_records checks them, decodes, decrypts and hands the plain text to parse_payload.
 * Since reading and opening are separate, a file's device and key id can be seen without the key.
 */
#include "core/sync/payload.h"

#include "base/base64.h"
#include "core/sync/codec.h"
#include "core/sync/strict_json.h"

namespace core::sync {

namespace {

using base::JsonReader;
using strict::Result;

// The case numbers are positions in the name list, so the list, the optional flags and the switch
// must change together. The two optional members keep their defaults when absent, deleted false
// and data null, which payload_json relies on when it omits them.
Result<Record> read_record(JsonReader& r) {
  Record rec;
  auto ok = strict::read_struct(
      r, "Record", {"kind", "id", "updated", "device", "deleted", "data"}, {false, false, false, false, true, true},
      [&](size_t i) -> Result<void> {
        switch (i) {
          case 0: {
            auto v = strict::read_text(r);
            if (!v) return std::unexpected(v.error());
            rec.kind = std::move(*v);
            return {};
          }
          case 1: {
            auto v = strict::read_text(r);
            if (!v) return std::unexpected(v.error());
            rec.id = std::move(*v);
            return {};
          }
          case 2: {
            auto v = strict::read_u64(r);
            if (!v) return std::unexpected(v.error());
            rec.updated = *v;
            return {};
          }
          case 3: {
            auto v = strict::read_text(r);
            if (!v) return std::unexpected(v.error());
            rec.device = std::move(*v);
            return {};
          }
          case 4: {
            auto v = strict::read_boolean(r);
            if (!v) return std::unexpected(v.error());
            rec.deleted = *v;
            return {};
          }
          default: {
            // Inside data a repeated key is settled by KeepLast, whereas a repeated member of the
            // record itself is an error from read_struct.
            auto v = r.read_value(base::JsonDuplicates::KeepLast);
            if (!v) return std::unexpected(v.error());
            rec.data = std::move(*v);
            return {};
          }
        }
      });
  if (!ok) return std::unexpected(ok.error());
  return rec;
}

Result<DeviceInfo> read_device_info(JsonReader& r) {
  DeviceInfo d;
  // The empty list of optional flags makes all five members required.
  auto ok = strict::read_struct(r, "DeviceInfo", {"id", "name", "os", "app", "seen"}, {}, [&](size_t i) -> Result<void> {
    if (i == 4) {
      auto v = strict::read_u64(r);
      if (!v) return std::unexpected(v.error());
      d.seen = *v;
      return {};
    }
    auto v = strict::read_text(r);
    if (!v) return std::unexpected(v.error());
    (i == 0 ? d.id : i == 1 ? d.name : i == 2 ? d.os : d.app) = std::move(*v);
    return {};
  });
  if (!ok) return std::unexpected(ok.error());
  return d;
}

}  // namespace

std::expected<std::vector<Record>, base::JsonTextError> parse_payload(std::string_view text) {
  JsonReader r(text);
  std::vector<Record> records;
  auto ok = strict::read_struct(r, "Payload", {"records"}, {}, [&](size_t) -> Result<void> {
    auto k = r.peek();
    if (!k) return std::unexpected(k.error());
    if (*k != base::JsonKind::Array) return strict::type_error(r, "a sequence");
    if (auto b = r.begin_array(); !b) return b;
    for (;;) {
      auto more = r.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto rec = read_record(r);
      if (!rec) return std::unexpected(rec.error());
      records.push_back(std::move(*rec));
    }
    return r.end_array();
  });
  if (!ok) return std::unexpected(ok.error());
  if (auto e = r.end(); !e) return std::unexpected(e.error());
  return records;
}

// Only the records are encrypted: format, key_id and device go into the file as they are, so
// open_sync_records can compare the key id before it uses the key.
DeviceFile seal_sync_records(const VaultKey& key, std::string_view key_id, const DeviceInfo& device,
                             const std::vector<Record>& records) {
  const std::string text = payload_json(records);
  auto sealed = seal_bytes(key.bytes, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  return DeviceFile{1, std::string(key_id), device, base::base64_encode(sealed)};
}

VaultResult<std::vector<Record>> open_sync_records(const VaultKey& key, std::string_view key_id, DeviceFile file) {
  // These checks come before any decoding, so a file in a later format or under another key gets
  // its own error and not one about its contents.
  if (file.format > 1) return std::unexpected(VaultError::newer());
  if (file.key_id != key_id) return std::unexpected(VaultError::other_key());
  auto sealed = base64_decode_strict(file.data);
  // clear() could keep the capacity; swapping with a temporary gives the memory back before
  // decryption starts. sealed already holds its own bytes, and file is a by-value parameter.
  std::string().swap(file.data);
  if (!sealed) return std::unexpected(VaultError::corrupt(sealed.error()));
  auto plain = open_sealed(key.bytes, *sealed);
  // Errors of open_sealed pass through unchanged, while bad base64 and bad payload text are
  // wrapped as Corrupt.
  if (!plain) return std::unexpected(plain.error());
  auto records = parse_payload(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
  if (!records) return std::unexpected(VaultError::corrupt(records.error().text()));
  return std::move(*records);
}

std::string device_file_json(const DeviceFile& f) {
  std::string out = "{\"format\":" + std::to_string(f.format) + ",\"key_id\":";
  append_json_string(out, f.key_id);
  out += ",\"device\":{\"id\":";
  append_json_string(out, f.device.id);
  out += ",\"name\":";
  append_json_string(out, f.device.name);
  out += ",\"os\":";
  append_json_string(out, f.device.os);
  out += ",\"app\":";
  append_json_string(out, f.device.app);
  out += ",\"seen\":" + std::to_string(f.device.seen) + "},\"data\":";
  append_json_string(out, f.data);
  out += "}";
  return out;
}

// Does not call r.end(), so the caller can read on in a larger document; parse_device_file adds
// that check for a text that holds one device file alone.
base::JsonReader::Result<DeviceFile> read_device_file_value(base::JsonReader& r) {
  DeviceFile f;
  auto ok = strict::read_struct(r, "DeviceFile", {"format", "key_id", "device", "data"}, {}, [&](size_t i) -> Result<void> {
    switch (i) {
      case 0: {
        auto v = strict::read_u32(r);
        if (!v) return std::unexpected(v.error());
        // read_u32 has refused values above 0xFFFFFFFF, so the cast loses nothing. A format of 2
        // is still read here and is refused when the file is opened.
        f.format = static_cast<uint32_t>(*v);
        return {};
      }
      case 2: {
        auto v = read_device_info(r);
        if (!v) return std::unexpected(v.error());
        f.device = std::move(*v);
        return {};
      }
      default: {
        auto v = strict::read_text(r);
        if (!v) return std::unexpected(v.error());
        (i == 1 ? f.key_id : f.data) = std::move(*v);
        return {};
      }
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return f;
}

std::expected<DeviceFile, base::JsonTextError> parse_device_file(std::string_view text) {
  JsonReader r(text);
  auto f = read_device_file_value(r);
  if (!f) return std::unexpected(f.error());
  if (auto e = r.end(); !e) return std::unexpected(e.error());
  return std::move(*f);
}

}  // namespace core::sync
