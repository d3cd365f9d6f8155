#include "core/search/line_matcher.h"

#include <cstring>

namespace core::search {

namespace {

std::size_t next_boundary(std::string_view s, std::size_t i) {
  ++i;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

}  // namespace

std::expected<LineMatcher, std::string> LineMatcher::build(const FindPattern& p) {
  std::string expr = p.regex ? p.pattern : escape_regex(p.pattern);
  // Word characters may stand on neither side; the line's start and end count as non-word.
  if (p.whole_word) expr = "(?<!\\w)(?:" + expr + ")(?!\\w)";
  auto re = Regex::compile(expr, RegexOptions{!p.case_sensitive, true});
  if (!re) return std::unexpected(re.error());
  LineMatcher m;
  m.regex_ = std::move(*re);
  if (!p.regex && p.case_sensitive && !p.whole_word && !p.pattern.empty()) {
    m.literal_ = true;
    m.needle_ = p.pattern;
  }
  return m;
}

std::optional<Span> LineMatcher::find_in(std::string_view text, std::size_t from, Scratch& scratch) const {
  if (!literal_) return regex_.find(text, from, scratch);
  if (from > text.size() || text.size() - from < needle_.size()) return std::nullopt;
  const void* hit = ::memmem(text.data() + from, text.size() - from, needle_.data(), needle_.size());
  if (!hit) return std::nullopt;
  const auto start = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
  return Span{start, start + needle_.size()};
}

std::optional<Span> LineMatcher::find(std::string_view block, std::size_t from, Scratch& scratch) const {
  return find_in(block, from, scratch);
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
      pos = next_boundary(line, m->start);
      continue;
    }
    out.push_back(*m);
    last_end = m->end;
    pos = m->end > m->start ? m->end : next_boundary(line, m->end);
  }
}

}  // namespace core::search
