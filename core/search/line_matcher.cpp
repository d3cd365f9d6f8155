#include "core/search/line_matcher.h"

#include <cstring>

#include "base/utf8.h"

namespace core::search {

std::expected<LineMatcher, std::string> LineMatcher::build(const FindPattern& p) {
  std::string expr = p.regex ? p.pattern : escape_regex(p.pattern);
  // Word characters may stand on neither side; the line's start and end count as non-word.
  if (p.whole_word) expr = "(?<!\\w)(?:" + expr + ")(?!\\w)";
  auto re = Regex::compile(expr, RegexOptions{!p.case_sensitive, true});
  if (!re) return std::unexpected(re.error());
  LineMatcher m;
  m.regex_ = std::move(*re);
  m.required_ = required_literal(p.pattern, p.regex, p.case_sensitive);
  if (m.required_) {
    m.piece_.emplace(std::span(reinterpret_cast<const std::uint8_t*>(m.required_->text.data()), m.required_->text.size()),
                     m.required_->caseless);
    m.literal_ = m.required_->whole && !p.whole_word;
  }
  return m;
}

namespace {

std::optional<Span> find_piece(const base::SubstringSearcher& piece, std::string_view text, std::size_t from) {
  const auto at = piece.find(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), from);
  if (!at) return std::nullopt;
  return Span{*at, *at + piece.needle_size()};
}

}  // namespace

std::optional<Span> LineMatcher::find_in(std::string_view text, std::size_t from, Scratch& scratch) const {
  if (literal_) return find_piece(*piece_, text, from);
  return regex_.find(text, from, scratch);
}

std::optional<Span> LineMatcher::find(std::string_view block, std::size_t from, Scratch& scratch) const {
  if (piece_) return find_piece(*piece_, block, from);
  return regex_.find(block, from, scratch);
}

bool LineMatcher::line_matches(std::string_view line, Scratch& scratch) const {
  return find_in(line, 0, scratch).has_value();
}

void LineMatcher::line_spans(std::string_view line, std::size_t max, std::vector<Span>& out, Scratch& scratch) const {
  out.clear();
  std::size_t pos = 0;
  std::optional<std::size_t> last_end;
  while (out.size() < max && pos <= line.size()) {
    auto m = find_in(line, pos, scratch);
    if (!m) break;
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
