#include "core/text/text_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "core/posix_io.h"

namespace core::text {

bool looks_binary(std::span<const uint8_t> bytes) {
  if (bytes.size() >= 2 && ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE)))
    return false;
  const size_t n = std::min(bytes.size(), kBinarySniffBytes);
  return n > 0 && std::memchr(bytes.data(), 0, n) != nullptr;
}

uint64_t longest_line(std::span<const uint8_t> bytes) {
  uint64_t longest = 0;
  if (bytes.empty()) return 0;
  const uint8_t* p = bytes.data();
  const uint8_t* end = p + bytes.size();
  while (p < end) {
    const auto* nl = static_cast<const uint8_t*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const uint8_t* stop = nl ? nl : end;
    longest = std::max<uint64_t>(longest, static_cast<uint64_t>(stop - p));
    if (!nl) break;
    p = nl + 1;
  }
  return longest;
}

TextBytesKind classify_text_bytes(std::span<const uint8_t> bytes, uint64_t max_bytes, uint64_t max_line) {
  if (bytes.size() > max_bytes) return LargeBytes{};
  if (looks_binary(bytes)) return BinaryBytes{};
  if (longest_line(bytes) > max_line) return LargeBytes{};
  return TextBytes{detect_text_encoding(bytes)};
}

std::expected<TextFileRead, CommandError> read_text_file(const std::filesystem::path& path, uint64_t max_bytes,
                                                         uint64_t max_line) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(io_error_to_command_error(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(io_error_text("is a folder"));
  const auto meta_size = static_cast<uint64_t>(st.st_size);
  if (meta_size > max_bytes) return LargeRead{meta_size};

  auto fp = file_fingerprint(path);
  if (!fp) return std::unexpected(io_error_to_command_error(fp.error()));
  auto data = read_file_bytes(path);
  if (!data) return std::unexpected(io_error_to_command_error(data.error()));

  if (looks_binary(*data)) return BinaryRead{meta_size};
  if (longest_line(*data) > max_line) return LargeRead{meta_size};
  TextRead t;
  t.fingerprint = *fp;
  t.detected = detect_text_encoding(*data);
  t.size = data->size();
  t.readonly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  return t;
}

}  // namespace core::text
