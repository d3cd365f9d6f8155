/*
 * Converts between the wire and the program's own types in both directions: requests into text
 * bytes plus a metadata string, replies into one byte block, and fingerprints to and from JSON.
 * Fingerprint times and file ids pass through 128-bit integers written as decimal text. Request
 * faults are reported as errors, whereas an unreadable time or id is only dropped. The functions
 * keep no state between calls.
 */
#include "app/text/wire.h"

#include "base/json_text.h"
#include "base/utf8.h"

namespace app::text {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

CommandError missing(std::string_view what) { return CommandError("io", "missing " + std::string(what)); }

}  // namespace

// Escapes are gathered as bytes and UTF-8 is checked only at the end, because one character may
// span several: "%C3%A9" gives C3 A9, which is "é". A "+" stays a "+".
std::string percent_decode(std::string_view s) {
  std::string raw;
  raw.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two more characters, so the "%" ending "100%" is copied as it is, as is one
    // followed by non-hex characters.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw += static_cast<char>(hi * 16 + lo);
        // Together with the loop's own step this passes the whole escape. Output is not scanned
        // again, so "%2541" gives "%41", not "A".
        i += 2;
        continue;
      }
    }
    raw += s[i];
  }
  return base::utf8_lossy(raw);
}

std::expected<TextRequestParts, CommandError> request_text_bytes(std::span<const uint8_t> body,
                                                                 std::optional<std::string_view> header,
                                                                 std::string_view name, bool decode) {
  if (!header) return std::unexpected(missing(name));
  for (char c : *header) {
    const auto b = static_cast<unsigned char>(c);
    // Tab and the range from space to "~" pass. Another byte gets the same refusal as an absent
    // header.
    if (!(b == 0x09 || (b >= 0x20 && b <= 0x7E))) return std::unexpected(missing(name));
  }
  TextRequestParts parts;
  parts.header = decode ? percent_decode(*header) : std::string(*header);
  parts.text.assign(body.begin(), body.end());
  return parts;
}

std::expected<TextRequestParts, CommandError> request_text_bytes_json(const nlohmann::json& args, std::string_view name) {
  // The contains() tests must come before the lookups: `args` is const, and operator[] on a const
  // object requires the key to exist.
  if (!args.is_object() || args.empty() || !args.contains("text") || !args["text"].is_string())
    return std::unexpected(missing("text"));
  const std::string key(name);
  if (!args.contains(key) || !args[key].is_string()) return std::unexpected(missing(name));
  TextRequestParts parts;
  const auto& t = args["text"].get_ref<const std::string&>();
  parts.text.assign(t.begin(), t.end());
  parts.header = args[key].get<std::string>();
  return parts;
}

std::optional<std::string_view> find_header(std::span<const std::pair<std::string, std::string>> headers,
                                            std::string_view name) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // With repeated headers the first match wins.
  for (const auto& [k, v] : headers) {
    if (k.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i) same = lower(k[i]) == lower(name[i]);
    if (same) return std::string_view(v);
  }
  return std::nullopt;
}

std::vector<uint8_t> encode_text_reply(const nlohmann::ordered_json& meta, std::string_view text) {
  const std::string json = base::dump_json(meta);
  const auto n = static_cast<uint32_t>(json.size());
  std::vector<uint8_t> out;
  out.reserve(4 + json.size() + text.size());
  // Lowest byte first: a length of 300 (0x012C) is sent as 2C 01 00 00. The text has no length of
  // its own and runs to the end of the block.
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>((n >> (8 * k)) & 0xFF));
  out.insert(out.end(), json.begin(), json.end());
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

nlohmann::ordered_json fingerprint_dto_json(const FingerprintDto& dto) {
  nlohmann::ordered_json j;
  j["size"] = dto.size;
  j["modified"] = dto.modified ? nlohmann::ordered_json(*dto.modified) : nlohmann::ordered_json(nullptr);
  j["fileId"] = dto.file_id ? nlohmann::ordered_json(*dto.file_id) : nlohmann::ordered_json(nullptr);
  j["samples"] = dto.samples;
  return j;
}

std::optional<unsigned __int128> parse_u128(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned __int128 v = 0;
  const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned d = static_cast<unsigned>(c - '0');
    // Checks before multiplying, as the sum would wrap silently. With a maximum of 255 and v = 25,
    // digit 5 passes (250 / 10 = 25) but digit 6 is refused (249 / 10 = 24).
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::string u128_to_string(unsigned __int128 v) {
  // The loop below would give an empty text for 0, which parse_u128 refuses.
  if (v == 0) return "0";
  std::string s;
  while (v > 0) {
    s += static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  }
  // Digits were collected from the lowest up, so they are reversed here.
  return {s.rbegin(), s.rend()};
}

FingerprintDto fingerprint_to_dto(const base::Fingerprint& fp) {
  FingerprintDto dto;
  dto.size = fp.size;
  dto.samples = fp.samples;
  // A time before the epoch is sent as absent, since a negative count would turn into a huge
  // number in the unsigned type.
  if (fp.modified && fp.modified->seconds >= 0) {
    // Widened before multiplying, because large second counts overflow 64 bits as nanoseconds. 2 s
    // and 5 ns become "2000000005".
    const auto n = static_cast<unsigned __int128>(fp.modified->seconds) * 1'000'000'000u + fp.modified->nanoseconds;
    dto.modified = u128_to_string(n);
  }
  // The device fills the upper 64 bits and the inode the lower: device 1, inode 2 gives
  // "18446744073709551618".
  if (fp.file_id)
    dto.file_id = u128_to_string((static_cast<unsigned __int128>(fp.file_id->device) << 64) | fp.file_id->inode);
  return dto;
}

// Undoes fingerprint_to_dto: "2000000005" splits into 2 s and a remainder of 5 ns.
base::Fingerprint dto_to_fingerprint(const FingerprintDto& dto) {
  base::Fingerprint fp;
  fp.size = dto.size;
  fp.samples = dto.samples;
  if (dto.modified) {
    if (auto n = parse_u128(*dto.modified)) {
      const unsigned __int128 secs = *n / 1'000'000'000u;
      // Beyond the time type's range: no usable time.
      if (secs <= static_cast<unsigned __int128>(INT64_MAX))
        fp.modified = base::FileTime{static_cast<int64_t>(secs), static_cast<uint32_t>(*n % 1'000'000'000u)};
    }
  }
  if (dto.file_id) {
    // The upper half is the device and the lower half the inode, matching the packing above.
    if (auto v = parse_u128(*dto.file_id))
      fp.file_id = base::FileId{static_cast<uint64_t>(*v >> 64), static_cast<uint64_t>(*v & UINT64_MAX)};
  }
  return fp;
}

}  // namespace app::text

namespace app {

std::expected<text::FingerprintDto, std::string> ArgReader<text::FingerprintDto>::read(const nlohmann::json& v) {
  RecordReader r(v, "FingerprintDto");
  text::FingerprintDto dto;
  dto.size = r.field<uint64_t>("size");
  dto.modified = r.field<std::optional<std::string>>("modified");
  dto.file_id = r.field<std::optional<std::string>>("fileId");
  dto.samples = r.field<uint32_t>("samples");
  // Checked once after the four reads, so a partly filled record is never returned.
  if (r.error()) return std::unexpected(*r.error());
  return dto;
}

}  // namespace app
