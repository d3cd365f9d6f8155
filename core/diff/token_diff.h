// The sequence diff over texts: each token (a line, a word) becomes a 64-bit hash, the script
// is found on the hashes, and every pair it calls equal is checked byte for byte; should two
// different tokens share a hash, the tokens are numbered exactly and the diff runs again.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/json_text.h"
#include "core/diff/sequence_diff.h"

namespace core::diff {

// A fast 64-bit hash of bytes (not for security: collisions are checked by the callers).
std::uint64_t hash_text(std::string_view text);

DiffResult diff_tokens(std::span<const std::string_view> left, std::span<const std::string_view> right,
                       Algorithm algorithm, Clock::time_point deadline);

// `text` as a JSON string literal appended to `out`; `text` must be valid UTF-8.
using base::append_json_string;

}  // namespace core::diff
