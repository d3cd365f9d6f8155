// The standard 64-bit FNV-1a hash: short stable names for paths, programs and scripts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace base {

inline constexpr std::uint64_t kFnv1aOffset = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnv1aPrime = 0x100000001b3ull;

constexpr std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = kFnv1aOffset;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= kFnv1aPrime;
  }
  return h;
}

inline std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes) {
  return fnv1a64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// 16 lower-case hexadecimal digits, zero-padded.
std::string fnv1a64_hex(std::string_view bytes);

}  // namespace base
