// UTF-16 files: recognising one from its first bytes, and converting a file between UTF-16 and
// UTF-8 block by block. Knows nothing of documents or where the converted files go.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "large/io.h"

namespace large {

// Writes `to` (created exclusively, private) as the UTF-16 form of the UTF-8 file `from`,
// with a byte-order mark when asked; each invalid UTF-8 sequence becomes U+FFFD. Memory stays
// bounded by the 1 MiB blocks whatever the input holds.
IoResult<void> transcode_file_to_utf16(const std::filesystem::path& from, const std::filesystem::path& to,
                                       bool big_endian, bool with_bom);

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
