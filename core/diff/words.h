// Word differences of a pair of texts: the changed character ranges on each side, counted in
// UTF-16 code units as the interface indexes its strings. White space alone never counts.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/diff/sequence_diff.h"

namespace core::diff {

// [start, end) in UTF-16 code units, ascending, not overlapping.
using WordRange = std::pair<std::uint64_t, std::uint64_t>;

struct WordRanges {
  std::vector<WordRange> left;
  std::vector<WordRange> right;
  bool operator==(const WordRanges&) const = default;
};

// Alternating runs of white space and of other characters.
std::vector<std::string_view> word_tokens(std::string_view text);

// Myers over the tokens under a deadline of 200 ms from the call; changed words one white-space
// unit apart share a range.
WordRanges word_ranges(std::string_view left, std::string_view right);
WordRanges word_ranges(std::string_view left, std::string_view right, Clock::duration budget);

}  // namespace core::diff
