// The sequence diff: an edit script that turns one sequence of items into another, by Myers'
// algorithm in linear space or by patience (items that occur once on each side as anchors,
// Myers between them), under a deadline. Items are 64-bit values compared for equality only:
// line ids, token ids, digests. Knows nothing of lines, texts or files.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace core::diff {

using Clock = std::chrono::steady_clock;

enum class OpKind : std::uint8_t { Equal, Delete, Insert, Replace };

// One step of a script. Equal has left_len == right_len; Delete has right_len 0 and `right`
// where the items are missing; Insert has left_len 0 and `left` before which they go.
struct Op {
  OpKind kind = OpKind::Equal;
  std::size_t left = 0;
  std::size_t left_len = 0;
  std::size_t right = 0;
  std::size_t right_len = 0;
  bool operator==(const Op&) const = default;
};

enum class Algorithm : std::uint8_t { Myers, Patience };

struct DiffResult {
  // Covers both sequences from start to end, each step starting where the one before ended,
  // no two Equal steps in a row and no empty step. Empty for two empty sequences.
  std::vector<Op> ops;
  // The deadline cut the search short: some stretches are coarser than they could be.
  bool coarse = false;
};

// Myers finds a shortest script (a longest common subsequence); very long inputs are first
// split at items that occur once on each side, which may cost minimality. Past `deadline` the
// stretches not yet resolved come back replaced whole: the script is complete, only coarser.
// Sequences of 2^32 items or more on a side come back as one replacement.
DiffResult diff_sequences(std::span<const std::uint64_t> left, std::span<const std::uint64_t> right,
                          Algorithm algorithm, Clock::time_point deadline);

// The number of items the script deletes and inserts (replacements counted on both sides).
struct ScriptTotals {
  std::size_t removed = 0;
  std::size_t added = 0;
};
ScriptTotals script_totals(std::span<const Op> ops);

}  // namespace core::diff
