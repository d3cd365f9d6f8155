// Line hunks: the changed regions between two texts, line by line, with no context, and the
// JSON forms of a hunk and of a large-compare hunk. The comparison options shape only the key a
// line is compared by; hunk indexes always count the lines of the texts given.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/diff/sequence_diff.h"

namespace core::diff {

// The compare options the user ticks; white space is Unicode's White_Space.
struct DiffOptions {
  bool ignore_trim = false;       // at both ends of a line
  bool ignore_all_space = false;  // everywhere (decides over ignore_trim)
  bool ignore_case = false;       // by the full lower-case mapping
  bool any() const { return ignore_trim || ignore_all_space || ignore_case; }
  bool operator==(const DiffOptions&) const = default;
};

// Cut at every line feed, one carriage return before it (or at the end) dropped, a last empty
// piece dropped: "a\nb", "a\nb\n" and "a\r\nb\r\n" are the lines "a" and "b"; "" has none.
std::vector<std::string_view> split_lines(std::string_view text);

// The text a line is compared by under the options.
std::string line_key(std::string_view line, const DiffOptions& options);

// One changed region: `left_count` lines from `left_start` became `right_count` lines from
// `right_start`. A pure insertion has left_count 0 and goes before left line `left_start`.
struct Hunk {
  std::uint64_t left_start = 0;
  std::uint64_t left_count = 0;
  std::uint64_t right_start = 0;
  std::uint64_t right_count = 0;
  bool operator==(const Hunk&) const = default;
};

// The hunks that turn `left` into `right`, ascending, never touching each other. Patience
// under a deadline of five seconds from when the keys are built; never fails.
std::vector<Hunk> line_hunks(std::string_view left, std::string_view right, const DiffOptions& options);
// The same with the deadline given (tests).
std::vector<Hunk> line_hunks(std::string_view left, std::string_view right, const DiffOptions& options,
                             Clock::duration budget);

// The changed steps of a script as hunks, a step that starts where the last hunk ends joining it.
std::vector<Hunk> hunks_from_ops(std::span<const Op> ops);

// "[left start,left count,right start,right count]".
void write_hunk_array(const Hunk& hunk, std::string& out);

// A hunk of the large-file compare with the offsets and first texts of both sides.
struct CompareHunk {
  Hunk hunk;
  std::uint64_t left_offset = 0;
  std::uint64_t right_offset = 0;
  std::vector<std::string> left_lines;   // valid UTF-8
  std::vector<std::string> right_lines;  // valid UTF-8
};

// Appends `"hunks":[{...},...]` to the JSON object being built in `object`, after a comma
// unless the object has no field yet.
void write_compare_hunks(std::span<const CompareHunk> hunks, std::string& object);

}  // namespace core::diff
