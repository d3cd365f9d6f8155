// The fixed texts that the editor and every paired device mix into their keys, associated
// data and comparison codes. The devices read them from here too (the test device parses
// this file), so each stays on one line of the form `name = "value";`.
#pragma once

#include <cstdint>
#include <string_view>

namespace core::remote {

// 13 ASCII bytes.
inline constexpr std::string_view kLabel = "kiv-remote-v1";
inline constexpr std::string_view kWrapPurpose = "session-key";
inline constexpr std::string_view kImagePurpose = "image";
inline constexpr std::string_view kSeparator = "|";
// The comparison code: the first four bytes of the digest as a big-endian number, modulo
// this, written with six digits.
inline constexpr std::uint32_t kCodeModulus = 1000000;

static_assert(kLabel.size() == 13);

}  // namespace core::remote
