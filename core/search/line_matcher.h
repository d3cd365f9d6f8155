// The line matcher of find in files and of its replace: the pattern taken literally or as an
// expression, case folded or not, whole words or not, every line matched by itself without
// its "\n". A plain text is searched without the expression engine; otherwise candidates are
// the places of a piece that every match holds (when the pattern has one), and the expression
// decides on their lines. Knows nothing of files.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/substring.h"
#include "core/search/regex.h"
#include "core/search/required_literal.h"

namespace core::search {

struct FindPattern {
  std::string pattern;
  bool regex = false;
  bool case_sensitive = false;
  bool whole_word = false;
};

class LineMatcher {
 public:
  using Scratch = Regex::Scratch;

  // Fails with the engine's description of the error.
  static std::expected<LineMatcher, std::string> build(const FindPattern& pattern);

  // A candidate match in a block of whole lines, at or after `from` (a line start). The
  // caller confirms it with `line_matches` when `must_confirm` says so.
  std::optional<Span> find(std::string_view block, std::size_t from, Scratch& scratch) const;
  // Whether a candidate of `block` that lies in a line whose content ends at `content_end`
  // (before its "\n") needs the line matched by itself.
  bool must_confirm(std::string_view block, const Span& candidate, std::size_t content_end) const {
    if (word_literal_) return candidate.end > content_end || word_edges(block, candidate) == Edges::Unsure;
    return !literal_ || candidate.end > content_end;
  }
  // The expression itself, for the groups of a match the line functions found.
  const Regex& regex() const { return regex_; }
  // The piece every match holds, when candidates are found through it (for tests).
  const std::optional<RequiredLiteral>& required() const { return required_; }
  // The line functions take one line with or without its "\n"; the "\n" is never part of a
  // match, so no match runs into the next line, and "$" matches before it.
  // Whether the line alone holds a match.
  bool line_matches(std::string_view line, Scratch& scratch) const;
  // The line's first match (the first of `line_spans`), if any.
  std::optional<Span> line_first(std::string_view line, Scratch& scratch) const;
  // The successive matches of one line: each next search from the end of the previous match
  // (one character past an empty one); an empty match where the previous recorded match
  // ended is not recorded; at most `max`.
  void line_spans(std::string_view line, std::size_t max, std::vector<Span>& out, Scratch& scratch) const;
  // The same when the first match is known already (`line_first` of this line).
  void line_spans(std::string_view line, const Span& first, std::size_t max, std::vector<Span>& out,
                  Scratch& scratch) const;

 private:
  std::optional<Span> find_in(std::string_view text, std::size_t from, Scratch& scratch) const;
  void spans_from(std::string_view line, std::size_t pos, std::optional<std::size_t> last_end, std::size_t max,
                  std::vector<Span>& out, Scratch& scratch) const;
  // Whole words of a plain text: an ASCII neighbour decides the word rule at once; a
  // neighbour outside ASCII is left to the expression (its Unicode classes).
  enum class Edges { Words, NotWords, Unsure };
  static Edges word_edges(std::string_view text, const Span& at);
  // The first place of the piece from `from` that is not plainly inside a word.
  std::optional<Span> find_word_piece(std::string_view text, std::size_t from) const;

  Regex regex_;
  // The same expression with ASCII classes, for ASCII lines (case folding does not depend on
  // the classes: a caseless "k" still matches the Kelvin sign elsewhere).
  std::optional<Regex> ascii_regex_;
  std::optional<RequiredLiteral> required_;
  std::optional<base::SubstringSearcher> piece_;  // searches required_'s text
  bool literal_ = false;  // matches are exactly the piece's places
  bool word_literal_ = false;  // matches are the piece's places that stand as whole words
};

}  // namespace core::search
