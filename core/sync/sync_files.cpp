/*
 * Builds the indented JSON of the sync configuration and the export file by string appends, and
 * reads both back through a strict pull reader. One JsonReader is passed down through the field
 * helpers, so its position is the shared state and each helper must consume exactly one value. The
 * first error goes up unchanged and the half-filled struct is dropped. Both parsers finish with
 * r.end(), which makes text after the value an error. The header inside an export file is written
 * and read by the functions that also serve the vault's own header.
 */
#include "core/sync/sync_files.h"

#include "core/sync/records.h"
#include "core/sync/strict_json.h"
#include "core/sync/vault_files.h"

namespace core::sync {

namespace {

using base::JsonReader;
using strict::Result;

// Peeks first so that a wrong kind is reported as a type error naming "a sequence". One element
// that is not text fails the whole list; an empty array gives an empty vector.
Result<std::vector<std::string>> read_text_list(JsonReader& r) {
  auto k = r.peek();
  if (!k) return std::unexpected(k.error());
  if (*k != base::JsonKind::Array) return strict::type_error(r, "a sequence");
  if (auto b = r.begin_array(); !b) return std::unexpected(b.error());
  std::vector<std::string> out;
  for (;;) {
    auto more = r.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto v = strict::read_text(r);
    if (!v) return std::unexpected(v.error());
    out.push_back(std::move(*v));
  }
  if (auto e = r.end_array(); !e) return std::unexpected(e.error());
  return out;
}

// `i` is the place in the order folder, groups, deviceName, keyId. Both the array and the object
// form of parse_sync_config rely on it, so a change of order has to be made in the name list there
// and here together.
Result<void> read_config_field(JsonReader& r, Config& c, size_t i) {
  if (i == 1) {
    auto v = read_text_list(r);
    if (!v) return std::unexpected(v.error());
    c.groups = std::move(*v);
    return {};
  }
  auto v = strict::read_text(r);
  if (!v) return std::unexpected(v.error());
  (i == 0 ? c.folder : i == 2 ? c.device_name : c.key_id) = std::move(*v);
  return {};
}

// The first line gets no indent because the caller has already written the member name in front of
// it: "{\n}" with two blanks becomes "{\n  }".
void indent_lines(std::string& out, std::string_view text, std::string_view indent) {
  for (char ch : text) {
    out += ch;
    if (ch == '\n') out += indent;
  }
}

}  // namespace

std::string sync_config_json(const Config& c) {
  std::string out = "{\n  \"folder\": ";
  append_json_string(out, c.folder);
  out += ",\n  \"groups\": ";
  if (c.groups.empty()) {
    out += "[]";
  } else {
    out += "[";
    for (size_t i = 0; i < c.groups.size(); ++i) {
      // The comma goes before each element but the first, so none trails the last one.
      out += i ? ",\n    " : "\n    ";
      append_json_string(out, c.groups[i]);
    }
    out += "\n  ]";
  }
  out += ",\n  \"deviceName\": ";
  append_json_string(out, c.device_name);
  out += ",\n  \"keyId\": ";
  append_json_string(out, c.key_id);
  out += "\n}";
  return out;
}

std::expected<Config, base::JsonTextError> parse_sync_config(std::string_view text) {
  JsonReader r(text);
  Config c;
  auto k = r.peek();
  if (!k) return std::unexpected(k.error());
  if (*k == base::JsonKind::Array) {
    if (auto b = r.begin_array(); !b) return std::unexpected(b.error());
    // The array form must hold all four values: after two of them next_element reports the end at
    // i = 2, and the error says "invalid length 2".
    for (size_t i = 0; i < 4; ++i) {
      auto more = r.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) return std::unexpected(r.error_here("invalid length " + std::to_string(i) + ", expected struct Config"));
      if (auto f = read_config_field(r, c, i); !f) return std::unexpected(f.error());
    }
    // A fifth call is needed to see that the array really ends after the fourth value.
    auto more = r.next_element();
    if (!more) return std::unexpected(more.error());
    if (*more) return std::unexpected(r.error_here("trailing elements, expected struct Config with 4 elements"));
    if (auto e = r.end_array(); !e) return std::unexpected(e.error());
  } else {
    // Anything that is not an array lands here, a bare number too, so a wrong kind is left to
    // read_struct to judge.
    auto ok = strict::read_struct(r, "Config", {"folder", "groups", "deviceName", "keyId"}, {},
                                  [&](size_t i) { return read_config_field(r, c, i); });
    if (!ok) return std::unexpected(ok.error());
  }
  if (auto e = r.end(); !e) return std::unexpected(e.error());
  return c;
}

std::string export_file_json(const ExportFile& f) {
  std::string out = "{\n  \"kiv_zova_sync\": " + std::to_string(f.version) + ",\n  \"header\": ";
  // The header text starts at column zero; shifting its later lines by two blanks puts it one
  // level deep.
  indent_lines(out, vault_header_json(f.header), "  ");
  out += ",\n  \"device\": {\n    \"format\": " + std::to_string(f.device.format) + ",\n    \"key_id\": ";
  append_json_string(out, f.device.key_id);
  out += ",\n    \"device\": {\n      \"id\": ";
  append_json_string(out, f.device.device.id);
  out += ",\n      \"name\": ";
  append_json_string(out, f.device.device.name);
  out += ",\n      \"os\": ";
  append_json_string(out, f.device.device.os);
  out += ",\n      \"app\": ";
  append_json_string(out, f.device.device.app);
  out += ",\n      \"seen\": " + std::to_string(f.device.device.seen) + "\n    },\n    \"data\": ";
  append_json_string(out, f.device.data);
  out += "\n  }\n}";
  return out;
}

std::expected<ExportFile, base::JsonTextError> parse_export_file(std::string_view text) {
  JsonReader r(text);
  ExportFile f;
  auto ok = strict::read_struct(r, "ExportFile", {"kiv_zova_sync", "header", "device"}, {}, [&](size_t i) -> Result<void> {
    if (i == 0) {
      auto v = strict::read_u32(r);
      if (!v) return std::unexpected(v.error());
      // The version is stored as read and compared with nothing, so a successful parse does not
      // mean that the version is a known one.
      f.version = static_cast<uint32_t>(*v);
      return {};
    }
    if (i == 1) {
      auto v = read_vault_header_value(r);
      if (!v) return std::unexpected(v.error());
      f.header = std::move(*v);
      return {};
    }
    auto v = read_device_file_value(r);
    if (!v) return std::unexpected(v.error());
    f.device = std::move(*v);
    return {};
  });
  if (!ok) return std::unexpected(ok.error());
  if (auto e = r.end(); !e) return std::unexpected(e.error());
  return f;
}

}  // namespace core::sync
