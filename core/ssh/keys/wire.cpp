#include "core/ssh/keys/wire.h"

#include "base/base64.h"

namespace core::ssh {

std::optional<std::uint32_t> WireReader::u32() {
  if (remaining() < 4) return std::nullopt;
  const auto* p = bytes_.data() + pos_;
  pos_ += 4;
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::optional<std::uint8_t> WireReader::byte() {
  if (remaining() < 1) return std::nullopt;
  return bytes_[pos_++];
}

std::optional<std::span<const std::uint8_t>> WireReader::raw(size_t n) {
  if (remaining() < n) return std::nullopt;
  auto s = bytes_.subspan(pos_, n);
  pos_ += n;
  return s;
}

std::optional<std::string> WireReader::string() {
  const size_t at = pos_;
  auto n = u32();
  if (!n) return std::nullopt;
  auto bytes = raw(*n);
  if (!bytes) {
    pos_ = at;
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

void write_ssh_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void write_ssh_string(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  write_ssh_u32(out, static_cast<std::uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void write_ssh_string(std::vector<std::uint8_t>& out, std::string_view text) {
  write_ssh_string(out, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void write_ssh_mpint(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> magnitude) {
  size_t first = 0;
  while (first < magnitude.size() && magnitude[first] == 0) ++first;
  const auto significant = magnitude.subspan(first);
  const bool pad = !significant.empty() && significant[0] >= 0x80;
  write_ssh_u32(out, static_cast<std::uint32_t>(significant.size() + (pad ? 1 : 0)));
  if (pad) out.push_back(0);
  out.insert(out.end(), significant.begin(), significant.end());
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 15]);
  }
  return s;
}

std::vector<std::string> base64_lines(std::span<const std::uint8_t> bytes) {
  const std::string text = base::base64_encode(bytes);
  std::vector<std::string> lines;
  for (size_t i = 0; i < text.size(); i += 64) lines.push_back(text.substr(i, 64));
  return lines;
}

}  // namespace core::ssh
