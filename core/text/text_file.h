// Sorting a file's bytes into text, too large for the ordinary editor, or binary, and reading
// a local text file with its fingerprint. Knows nothing of commands or replies.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <variant>

#include "core/command_error.h"
#include "core/fingerprint.h"
#include "core/text/encoding.h"

namespace core::text {

inline constexpr size_t kBinarySniffBytes = 8192;

struct TextRead {
  Fingerprint fingerprint;
  DetectedText detected;
  uint64_t size = 0;  // bytes read
  bool readonly = false;  // no write bit for anybody
};
struct LargeRead {
  uint64_t size = 0;  // from the metadata
};
struct BinaryRead {
  uint64_t size = 0;  // from the metadata
};
using TextFileRead = std::variant<TextRead, LargeRead, BinaryRead>;

struct TextBytes {
  DetectedText detected;
};
struct LargeBytes {};
struct BinaryBytes {};
using TextBytesKind = std::variant<TextBytes, LargeBytes, BinaryBytes>;

// A NUL in the first 8,192 bytes, unless a UTF-16 byte-order mark starts them.
bool looks_binary(std::span<const uint8_t> bytes);
// The longest run of bytes between LF bytes (CR counts as a byte of its line).
uint64_t longest_line(std::span<const uint8_t> bytes);

// Limits are inclusive.
TextBytesKind classify_text_bytes(std::span<const uint8_t> bytes, uint64_t max_bytes, uint64_t max_line);

// Metadata first (a file above the byte limit is not read), then the fingerprint, then the
// bytes. I/O failures come back as "io" errors with the system's text; a folder is "is a folder".
std::expected<TextFileRead, CommandError> read_text_file(const std::filesystem::path& path, uint64_t max_bytes,
                                                         uint64_t max_line);

}  // namespace core::text
