// Bitvise client profiles (".tlp", ".bscp") read only as far as the import needs: the header,
// the section table and, from section 1, host, port, obfuscation flag and user. Every length
// is checked against what is left before it is used. Nothing else is read or decoded.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.h"

namespace core::ssh {

struct BitviseProfile {
  std::string host;
  std::string user;
  std::uint16_t port = 22;
  bool obfuscated = false;
  bool operator==(const BitviseProfile&) const = default;
};

inline constexpr std::uint64_t kBitviseProfileLimit = 16u << 20;

// "ssh.bitvise" with the first failing check's text.
std::expected<BitviseProfile, CommandError> parse_bitvise_profile(std::span<const std::uint8_t> bytes);
// The file (at most 16 MiB); "io" when it cannot be read.
std::expected<BitviseProfile, CommandError> read_bitvise_profile(const std::filesystem::path& path);
// U+0000–U+001F or U+007F–U+009F.
bool has_control_char(std::string_view text);

// Every ".tlp"/".bscp" regular file of the folder as {path, name, host, port, user, problem},
// sorted by lower-cased name; "io" when the folder cannot be listed.
std::expected<nlohmann::ordered_json, CommandError> bitvise_profiles(const std::string& directory);

}  // namespace core::ssh
