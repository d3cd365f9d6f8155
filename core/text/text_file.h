// Local text files: sorting a file's bytes into text, too large for the ordinary editor, or
// binary; reading one with its fingerprint; opening it for the editor; saving edited text back
// in its encoding and line ending; noticing an outside change. Knows nothing of commands or of
// their wire forms.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/fingerprint.h"
#include "core/command_error.h"
#include "core/text/encoding.h"
#include "core/text/line_ending.h"

namespace core::text {

inline constexpr size_t kBinarySniffBytes = 8192;
inline constexpr uint64_t kDefaultMaxBytes = 33'554'432;
inline constexpr uint64_t kDefaultMaxLine = 50'000;

struct TextRead {
  base::Fingerprint fingerprint;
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

enum class OpenedKind { Text, Large, Binary };

// "text", "large", "binary".
std::string_view opened_kind_name(OpenedKind kind);

// A file as the editor opens it: its text for Text (and for Binary opened as text anyway),
// only its size otherwise.
struct OpenedText {
  OpenedKind kind = OpenedKind::Text;
  uint64_t size = 0;
  std::optional<std::string> encoding;
  bool bom = false;
  std::optional<LineEnding> line_ending;
  bool lossy = false;
  bool readonly = false;
  std::optional<base::Fingerprint> fingerprint;
  std::string text;  // UTF-8
};

// Opens `path` (absolute) within the limits. `encoding` decodes with that label instead of
// detecting; `force_text` opens a binary file as read-only windows-1252 text with U+0000
// shown as U+2400. "encoding.unknown" for a label that names no encoding.
std::expected<OpenedText, CommandError> open_text_file(const std::filesystem::path& path, uint64_t max_bytes,
                                                       uint64_t max_line, const std::optional<std::string>& encoding,
                                                       bool force_text);

// Every U+0000 becomes U+2400.
std::string mark_nul_characters(std::string_view text);

struct TextSave {
  std::filesystem::path path;  // absolute, links not resolved
  std::string encoding;        // a label
  bool bom = false;
  LineEnding line_ending = LineEnding::Lf;
  // The file as it was opened; without one, `overwrite` replaces whatever is there and
  // otherwise nothing may exist at the path.
  std::optional<base::Fingerprint> expected;
  bool overwrite = false;
  bool atomic = true;  // false rewrites in place behind a backup
};

// Writes UTF-8 `text` through the durable write; answers the written file's fingerprint.
// Text that is not UTF-8 fails "io" with the decoder's words; "encoding.unknown" and
// "edit.unencodable" for the encoding; the save's own codes otherwise.
std::expected<base::Fingerprint, CommandError> save_text_file(std::string_view text, const TextSave& save);

// True when the file differs from the fingerprint or is gone.
std::expected<bool, CommandError> text_file_changed(const std::filesystem::path& path,
                                                    const base::Fingerprint& expected);

}  // namespace core::text
