/*
 * Compiles a pattern once and then picks the cheapest search that can answer: a plain substring
 * search, a substring search with a look at the neighbouring bytes, or the expression itself.
 * `find` scans a block for candidates and may return just the required piece, so its caller goes
 * through `must_confirm` and the line functions. Those drop the "\n" and rely on `find_in`, which
 * `spans_from` repeats to collect successive matches. After `build` the matcher is not modified;
 * changing match state lives in the caller's `Scratch`.
 */
#include "core/search/line_matcher.h"

#include <cstring>

#include "base/find_expression.h"
#include "base/utf8.h"

namespace core::search {

std::expected<LineMatcher, std::string> LineMatcher::build(const FindPattern& p) {
  const std::string expr = base::find_expression(p.pattern, p.regex, p.whole_word);
  auto re = Regex::compile(expr, RegexOptions{!p.case_sensitive, true});
  if (!re) return std::unexpected(re.error());
  LineMatcher m;
  m.regex_ = std::move(*re);
  // An optional speed-up: if this variant does not compile, the error is dropped, `ascii_regex_`
  // stays empty and `find_in` uses `regex_` for ASCII lines too.
  if (auto ascii = Regex::compile(expr, RegexOptions{!p.case_sensitive, true, false, true})) m.ascii_regex_ = std::move(*ascii);
  m.required_ = required_literal(p.pattern, p.regex, p.case_sensitive);
  if (m.required_) {
    m.piece_.emplace(std::span(reinterpret_cast<const std::uint8_t*>(m.required_->text.data()), m.required_->text.size()),
                     m.required_->caseless);
    // At most one of the two flags gets set. With neither, the piece just narrows down where to
    // look and the expression decides.
    m.literal_ = m.required_->whole && !p.whole_word;
    m.word_literal_ = m.required_->whole && p.whole_word;
  }
  return m;
}

namespace {

std::optional<Span> find_piece(const base::SubstringSearcher& piece, std::string_view text, std::size_t from) {
  const auto at = piece.find(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), from);
  if (!at) return std::nullopt;
  return Span{*at, *at + piece.needle_size()};
}

// 1 for an ASCII word character, 0 for another ASCII character, -1 outside ASCII.
int ascii_word(unsigned char c) {
  if (c >= 0x80) return -1;
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

std::string_view without_terminator(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

// ORs the bytes together, eight at a time and then the tail, so a single byte of 0x80 or more
// leaves its top bit set in `any`. An empty text counts as ASCII.
bool is_ascii(std::string_view s) {
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, sizeof w);
    any |= w;
  }
  for (; i < s.size(); ++i) any |= static_cast<unsigned char>(s[i]);
  return (any & 0x8080808080808080ull) == 0;
}

}  // namespace

LineMatcher::Edges LineMatcher::word_edges(std::string_view text, const Span& at) {
  // The text's start and end count as non-word, as the expression's look-arounds see them.
  const int before = at.start == 0 ? 0 : ascii_word(static_cast<unsigned char>(text[at.start - 1]));
  const int after = at.end >= text.size() ? 0 : ascii_word(static_cast<unsigned char>(text[at.end]));
  // One ASCII word neighbour settles the question even if the other side is not ASCII, so this
  // test precedes `Unsure`. For "cat", the text "concat" gives `Words` because of the "n", and "a
  // cat." gives `NotWords`.
  if (before == 1 || after == 1) return Edges::Words;
  if (before < 0 || after < 0) return Edges::Unsure;
  return Edges::NotWords;
}

std::optional<Span> LineMatcher::find_word_piece(std::string_view text, std::size_t from) const {
  while (from <= text.size()) {
    auto m = find_piece(*piece_, text, from);
    if (!m || word_edges(text, *m) != Edges::Words) return m;
    // Moves on by one byte, not past the piece, because occurrences can overlap. For "a a" in "ba
    // a a", the place at 1 is rejected for the "b" before it; resuming at its end, 4, would miss
    // the whole-word place at 3.
    from = m->start + 1;
  }
  return std::nullopt;
}

std::optional<Span> LineMatcher::find_in(std::string_view text, std::size_t from, Scratch& scratch) const {
  if (literal_) return find_piece(*piece_, text, from);
  if (word_literal_) {
    auto m = find_word_piece(text, from);
    if (!m || word_edges(text, *m) == Edges::NotWords) return m;
    // A neighbour outside ASCII: the expression decides from this place on.
    return regex_.find(text, m->start, scratch);
  }
  if (ascii_regex_ && is_ascii(text)) return ascii_regex_->find(text, from, scratch);
  return regex_.find(text, from, scratch);
}

std::optional<Span> LineMatcher::find(std::string_view block, std::size_t from, Scratch& scratch) const {
  if (word_literal_) return find_word_piece(block, from);
  // The span is that of the piece, not of the match, which can begin earlier or end later.
  if (piece_) return find_piece(*piece_, block, from);
  return regex_.find(block, from, scratch);
}

bool LineMatcher::line_matches(std::string_view line, Scratch& scratch) const {
  return find_in(without_terminator(line), 0, scratch).has_value();
}

std::optional<Span> LineMatcher::line_first(std::string_view line, Scratch& scratch) const {
  return find_in(without_terminator(line), 0, scratch);
}

void LineMatcher::line_spans(std::string_view line, std::size_t max, std::vector<Span>& out, Scratch& scratch) const {
  out.clear();
  spans_from(without_terminator(line), 0, std::nullopt, max, out, scratch);
}

void LineMatcher::line_spans(std::string_view line, const Span& first, std::size_t max, std::vector<Span>& out,
                             Scratch& scratch) const {
  out.clear();
  if (max == 0) return;
  line = without_terminator(line);
  // The first search of the loop below, already done.
  out.push_back(first);
  spans_from(line, first.end > first.start ? first.end : base::next_char_boundary(line, first.end), first.end, max,
             out, scratch);
}

void LineMatcher::spans_from(std::string_view line, std::size_t pos, std::optional<std::size_t> last_end,
                             std::size_t max, std::vector<Span>& out, Scratch& scratch) const {
  // A match holds the piece at or after the place its attempt began, so once the rest of the
  // line lacks the piece, the expression need not look there.
  const bool piece_first = piece_ && !literal_ && !word_literal_;
  while (out.size() < max && pos <= line.size()) {
    if (piece_first && !find_piece(*piece_, line, pos)) break;
    auto m = find_in(line, pos, scratch);
    if (!m) break;
    // Without this check an empty match would be listed right behind the match it touches. With
    // "x*" on "xxa", the first match is 0..2, the empty one at 2 is dropped, and the search goes
    // on at 3, where the empty match at the line's end is recorded.
    if (m->start == m->end && last_end && *last_end == m->start) {
      pos = base::next_char_boundary(line, m->start);
      continue;
    }
    out.push_back(*m);
    last_end = m->end;
    pos = m->end > m->start ? m->end : base::next_char_boundary(line, m->end);
  }
}

}  // namespace core::search
