// The raw-body text protocol of the text commands: a text reply (u32 length, compact JSON
// metadata, the text), a text request (the text as the body and its metadata in a header, or
// the JSON form of both), and the wire form of a file fingerprint.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/lib/args.h"
#include "app/lib/error_json.h"
#include "base/fingerprint.h"

namespace app::text {

inline constexpr std::string_view kMetaHeader = "x-meta";
inline constexpr std::string_view kBufferHeader = "x-buffer";

struct TextRequestParts {
  std::vector<uint8_t> text;  // the text's bytes, not yet checked
  std::string header;         // the header's value, decoded when asked
};

// Raw form: `header` is the request's value of the named header, none when absent. Fails
// "missing {name}" when absent or not visible ASCII; percent-decodes when `decode` is set.
std::expected<TextRequestParts, CommandError> request_text_bytes(std::span<const uint8_t> body,
                                                                 std::optional<std::string_view> header,
                                                                 std::string_view name, bool decode);
// JSON form: {"text": ..., "<name>": ...}; the value is never percent-decoded.
std::expected<TextRequestParts, CommandError> request_text_bytes_json(const nlohmann::json& args,
                                                                      std::string_view name);

// The value of a header, names compared without regard to ASCII case.
std::optional<std::string_view> find_header(std::span<const std::pair<std::string, std::string>> headers,
                                            std::string_view name);

// "%" and two hex digits become that byte; everything else is copied; then lossy UTF-8.
std::string percent_decode(std::string_view s);

// u32 little-endian length of the compact metadata, the metadata, the text.
std::vector<uint8_t> encode_text_reply(const nlohmann::ordered_json& meta, std::string_view text);

struct FingerprintDto {
  uint64_t size = 0;
  std::optional<std::string> modified;  // decimal nanoseconds since the epoch
  std::optional<std::string> file_id;   // decimal device * 2^64 + inode
  uint32_t samples = 0;
  bool operator==(const FingerprintDto&) const = default;
};

// {size, modified, fileId, samples} in that order, absent texts as null.
nlohmann::ordered_json fingerprint_dto_json(const FingerprintDto& dto);

FingerprintDto fingerprint_to_dto(const base::Fingerprint& fp);
// Unreadable texts give absent fields; nothing fails.
base::Fingerprint dto_to_fingerprint(const FingerprintDto& dto);

// An optional "+" and decimal digits only, at most 2^128 - 1.
std::optional<unsigned __int128> parse_u128(std::string_view s);
std::string u128_to_string(unsigned __int128 v);

}  // namespace app::text

namespace app {

// `size` and `samples` required; `modified`, `fileId` strings or null.
template <>
struct ArgReader<text::FingerprintDto> {
  static std::expected<text::FingerprintDto, std::string> read(const nlohmann::json& v);
};

}  // namespace app
