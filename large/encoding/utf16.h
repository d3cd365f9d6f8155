// UTF-16 files: recognising one from its first bytes, and converting a file between UTF-16 and
// UTF-8 block by block. Knows nothing of documents or where the converted files go.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "large/io.h"

namespace large {

// Writes `to` (created exclusively, private) as the UTF-16 form of the UTF-8 file `from`,
// with a byte-order mark when asked; each invalid UTF-8 sequence becomes U+FFFD. Memory stays
// bounded by the 1 MiB blocks whatever the input holds.
IoResult<void> transcode_file_to_utf16(const std::filesystem::path& from, const std::filesystem::path& to,
                                       bool big_endian, bool with_bom);

// UTF-8 arriving in pieces, encoded as UTF-16: a character cut by the end of one piece waits
// for the next; each invalid sequence becomes U+FFFD. The first output starts with a
// byte-order mark when asked.
class Utf8ToUtf16 {
 public:
  Utf8ToUtf16(bool big_endian, bool with_bom) : big_endian_(big_endian), bom_due_(with_bom) {}
  // Appends the UTF-16 form of `bytes` to `out`; `last` ends the input, so that a character
  // still cut off becomes U+FFFD.
  void feed(std::span<const uint8_t> bytes, bool last, std::vector<uint8_t>& out);

 private:
  bool big_endian_;
  bool bom_due_;
  std::vector<uint8_t> pending_;  // a cut-off character of the last piece, at most 3 bytes
};

struct Utf16Kind {
  bool big_endian = false;
  bool bom = false;
  bool operator==(const Utf16Kind&) const = default;
};

// What the first bytes of a file say: a UTF-16 byte-order mark, or (from 64 bytes on) at least
// 70 % of the 16-bit units with a zero high byte and fewer than 10 % with a zero low byte.
std::optional<Utf16Kind> sniff_utf16_bytes(std::span<const uint8_t> head);
// The same over the first 64 KiB of the file; a file that cannot be read is not UTF-16.
std::optional<Utf16Kind> sniff_utf16(const std::filesystem::path& path);

// Writes `to` (created exclusively, private) as the UTF-8 form of the UTF-16 file `from`, leaving out
// its byte-order mark when `bom`; an unpaired surrogate and a last odd byte become U+FFFD. The
// output is forced to disk. Memory stays bounded by 1 MiB blocks.
IoResult<void> transcode_utf16_file_to_utf8(const std::filesystem::path& from, const std::filesystem::path& to,
                                            bool big_endian, bool bom);

}  // namespace large
