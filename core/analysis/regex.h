// Regular expressions of rule packages, on RE2: linear time whatever the pattern, a bound on
// the compiled program, successive matches and "$1" / "${name}" / "$$" templates. Rule
// patterns are compiled multi-line always, with the letters "i" and "s" of a flags text.
// RE2's \d, \w, \s and \b are ASCII only. RE2 gives every thread of a match its own copy
// of the group positions, so the groups of a pattern are bounded too: alone, and multiplied
// by the size of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/stringpiece.h>

namespace re2 {
class RE2;
}

namespace core::analysis {

inline constexpr size_t kRegexSizeLimit = 4194304;
inline constexpr size_t kRegexGroupLimit = 1000;
// Capture groups (plus one) times program instructions: what a match's copies can reach.
inline constexpr size_t kRegexGroupWorkLimit = 2097152;

// One match: the whole match and each group, none for a group that took no part.
struct RegexMatch {
  std::vector<std::optional<std::string_view>> groups;
  size_t start() const;
  size_t end() const;
  std::string_view text;  // what was searched
};

class Regex {
 public:
  // A rule pattern: multi-line, "i" and "s" from `flags`, at most 4 MiB compiled. Errors are
  // "regex parse error:" with the pattern, a caret and the reason, the size-limit text, or
  // the text of too many capture groups (more than 1000, or too many for the program).
  static std::expected<Regex, std::string> compile(std::string_view pattern, std::string_view flags);
  // The engine's defaults: one line, case-sensitive, "." stops at a line feed; the same
  // bounds on capture groups.
  static std::expected<Regex, std::string> compile_plain(std::string_view pattern);

  bool search(std::string_view text) const;
  std::optional<RegexMatch> first(std::string_view text) const;
  // Successive non-overlapping matches from the start; `each` answers false to stop.
  void each(std::string_view text, const std::function<bool(const RegexMatch&)>& each) const;
  // `tmpl` with "$1", "$name", "${1}", "${name}" and "$$" filled from `m`; none when the
  // result would pass `limit` bytes.
  std::string expand(std::string_view tmpl, const RegexMatch& m) const;
  std::optional<std::string> expand(std::string_view tmpl, const RegexMatch& m, size_t limit) const;
  // Every match replaced by `tmpl` expanded for it; none when the result would pass `limit`.
  std::string replace_all(std::string_view text, std::string_view tmpl) const;
  std::optional<std::string> replace_all(std::string_view text, std::string_view tmpl, size_t limit) const;

  // Every search from now on bounded in work: `step` runs before each call of the engine with
  // that call's worst case (bytes times program steps; it throws to stop the search), and a
  // text whose worst case would pass kRegexPieceWork is searched in overlapping pieces, so
  // that the stop and the clock are read at least that often. A match that reaches the end
  // of its piece is looked for again in a piece twice as long.
  void bound(std::function<void(uint64_t work)> step) { step_ = std::move(step); }
  // The bytes one piece of a bounded search covers: the engine's worst case is a byte times
  // the program, and a piece holds every match up to this long exactly.
  size_t piece_bytes() const;
  size_t program_steps() const { return program_; }

 private:
  // The first match in [from, text's end): whole when unbounded or short, else in pieces.
  // `pieces` of size 0 asks only whether there is one.
  bool locate(std::string_view text, size_t from, std::vector<re2::StringPiece>& pieces) const;
  bool engine(std::string_view text, size_t from, size_t to, re2::StringPiece* pieces, size_t count) const;
  // Fills `m` (its vectors reused) with the first match at or after `from`.
  bool find_at(std::string_view text, size_t from, RegexMatch& m, std::vector<re2::StringPiece>& scratch) const;
  std::shared_ptr<const re2::RE2> re_;
  int groups_ = 0;
  // Literal text every match starts with, looked for before the engine is asked.
  std::string prefix_;
  size_t program_ = 1;
  std::function<void(uint64_t)> step_;
};

// The engine's worst case per call of a bounded search: bytes times program steps.
inline constexpr size_t kRegexPieceWork = size_t{1} << 25;
// Pieces are never shorter than this, whatever the program.
inline constexpr size_t kRegexPieceFloor = 4096;

// The literal text every match of `pattern` starts with (empty when there is none to rely on).
std::string regex_literal_prefix(std::string_view pattern);

// "(?<name>" written as "(?P<name>", which RE2 needs; the rest unchanged.
std::string rewrite_named_groups(std::string_view pattern);

}  // namespace core::analysis
