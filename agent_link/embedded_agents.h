// The agent programs the editor carries, one gzip stream per architecture, and their
// unpacking into memory. Knows nothing of connections or deployment.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace core::ssh {

// The compressed program for "x86_64" or "aarch64" (exact text); none for anything else.
std::optional<std::span<const uint8_t>> embedded_agent_stream(std::string_view arch);

// The whole program for "x86_64" or "aarch64"; none for any other text and for a stream
// that does not decode to its end.
std::optional<std::vector<uint8_t>> unpack_embedded_agent(std::string_view arch);

// A whole gzip stream decoded; none when it is damaged or cut short.
std::optional<std::vector<uint8_t>> gunzip(std::span<const uint8_t> stream);

}  // namespace core::ssh
