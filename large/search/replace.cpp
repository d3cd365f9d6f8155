/*
 * Replaces matches in a stream handed over chunk by chunk, appending the result to the caller's
 * output. The state is built once, then chunks go in by order with the final one flagged, since
 * bytes that cannot be decided yet wait in the carry until more arrive or the text ends. Queries
 * compiled by lines wait for whole lines; others hold back a lookahead and keep a little already
 * written text for look-behind. A replacement is inserted raw or, when expanding, built from
 * parsed parts and the matcher's groups. Once the engine gives up, the error stays set and the
 * remaining bytes are copied unchanged.
 */
#include "large/search/replace.h"

#include <algorithm>

#include "base/utf8.h"

namespace large {
namespace {

bool is_name_byte(uint8_t b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
}

// All digits make a group number, anything else a name, so "1a" is a name. A number above
// 4,294,967,295 also becomes a name; checking after each digit keeps the 64-bit sum from
// overflowing.
ReplacementPart reference(std::string name) {
  if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    uint64_t n = 0;
    for (char c : name) {
      n = n * 10 + static_cast<uint64_t>(c - '0');
      if (n > UINT32_MAX) return GroupName{std::move(name)};  // no such group
    }
    return GroupNumber{static_cast<uint32_t>(n)};
  }
  return GroupName{std::move(name)};
}

// Extends a literal already at the end of the list, so "a$$b" gives one part, "a$b", instead of
// three.
void append_literal(std::vector<ReplacementPart>& parts, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  if (parts.empty() || !std::holds_alternative<std::vector<uint8_t>>(parts.back())) parts.emplace_back(std::vector<uint8_t>{});
  auto& lit = std::get<std::vector<uint8_t>>(parts.back());
  lit.insert(lit.end(), bytes.begin(), bytes.end());
}

// Reads the groups left in the matcher by the latest find_groups, so it must run before the next
// search and with the same bytes that search was given. A group that does not exist or took no
// part adds nothing.
void append_expanded(const ReplaceState& s, std::span<const uint8_t> hay, std::vector<uint8_t>& out) {
  for (const auto& part : s.parts) {
    if (const auto* lit = std::get_if<std::vector<uint8_t>>(&part)) {
      out.insert(out.end(), lit->begin(), lit->end());
      continue;
    }
    std::optional<MatchSpan> g = std::holds_alternative<GroupNumber>(part)
                                     ? s.matcher->group(std::get<GroupNumber>(part).number)
                                     : s.matcher->group(std::get<GroupName>(part).name);
    if (g) out.insert(out.end(), hay.begin() + static_cast<std::ptrdiff_t>(g->start),
                      hay.begin() + static_cast<std::ptrdiff_t>(g->end));
  }
}

void append_replacement(ReplaceState& s, std::span<const uint8_t> hay, std::vector<uint8_t>& out) {
  if (s.expand)
    append_expanded(s, hay, out);
  else
    out.insert(out.end(), s.replacement.begin(), s.replacement.end());
  ++s.count;
}

// One line without its "\n", every match in it replaced.
void replace_in_line(ReplaceState& s, std::span<const uint8_t> line, std::vector<uint8_t>& out) {
  size_t copied = 0;
  size_t pos = 0;
  std::optional<size_t> last_end;
  while (!s.error && pos <= line.size()) {
    auto m = s.expand ? s.matcher->find_groups(line, pos, true) : s.matcher->find(line, pos, true);
    if (!m) {
      s.error = "the regular expression gave up: " + m.error();
      break;
    }
    if (!*m) break;
    const MatchSpan span = **m;
    // An empty match right where the previous match ended is skipped. With "b*" replaced by "-",
    // "abc" becomes "-a-c-": the empty match at 2, just after "b", is dropped, while those at 0
    // and 3 count.
    if (span.start == span.end && last_end == span.start) {
      pos = base::next_char_boundary(base::as_chars(line), span.start);
      continue;
    }
    out.insert(out.end(), line.begin() + static_cast<std::ptrdiff_t>(copied),
               line.begin() + static_cast<std::ptrdiff_t>(span.start));
    append_replacement(s, line, out);
    copied = span.end;
    last_end = span.end;
    // Steps by a whole character after an empty match, so that no replacement lands inside a
    // multi-byte one. The character stepped over is still copied later, as `copied` has not moved
    // past it.
    pos = span.end > span.start ? span.end : base::next_char_boundary(base::as_chars(line), span.end);
  }
  out.insert(out.end(), line.begin() + static_cast<std::ptrdiff_t>(copied), line.end());
}

// Keeps the unfinished last line in the carry until its "\n" or the final chunk comes. A line
// longer than kReplaceMaxLine is copied unchanged, whether it arrives whole or in pieces, so the
// result does not depend on where chunks are cut. Text ending in "\n" has no further empty line
// after it to match.
void replace_lines_in_chunk(ReplaceState& s, std::span<const uint8_t> chunk, bool is_last, std::vector<uint8_t>& out) {
  s.carry.insert(s.carry.end(), chunk.begin(), chunk.end());
  const std::span<const uint8_t> hay(s.carry);
  size_t start = 0;
  while (start < hay.size()) {
    const auto nl = std::find(hay.begin() + static_cast<std::ptrdiff_t>(start), hay.end(), uint8_t{'\n'});
    if (nl == hay.end() && !is_last && !s.passing_long_line) break;
    const size_t end = static_cast<size_t>(nl - hay.begin());
    const auto line = hay.subspan(start, end - start);
    if (s.passing_long_line || s.error || line.size() > kReplaceMaxLine)
      out.insert(out.end(), line.begin(), line.end());
    else
      replace_in_line(s, line, out);
    // The text's last line, or a piece of an overlong one, has no "\n" and must not gain one.
    if (nl == hay.end()) {
      start = end;
      break;
    }
    out.push_back('\n');
    s.passing_long_line = false;
    start = end + 1;
  }
  s.carry.erase(s.carry.begin(), s.carry.begin() + static_cast<std::ptrdiff_t>(start));
  // The pending line is already too long: its bytes go out now, which bounds the carry, and the
  // flag lets the rest of that line through until its "\n".
  if (s.carry.size() > kReplaceMaxLine) {
    out.insert(out.end(), s.carry.begin(), s.carry.end());
    s.carry.clear();
    s.passing_long_line = true;
  }
  if (is_last) s.passing_long_line = false;
}

}  // namespace

std::vector<ReplacementPart> parse_replacement(std::span<const uint8_t> r) {
  std::vector<ReplacementPart> parts;
  size_t i = 0;
  while (i < r.size()) {
    if (r[i] != '$') {
      size_t j = i;
      while (j < r.size() && r[j] != '$') ++j;
      append_literal(parts, r.subspan(i, j - i));
      i = j;
      continue;
    }
    const uint8_t dollar = '$';
    if (i + 1 < r.size() && r[i + 1] == '$') {
      append_literal(parts, std::span(&dollar, 1));
      i += 2;
    } else if (i + 1 < r.size() && r[i + 1] == '{') {
      auto close = std::find(r.begin() + static_cast<std::ptrdiff_t>(i + 2), r.end(), uint8_t{'}'});
      // Without a closing brace only the "$" is taken as text here; the "{" and what follows are
      // then read as ordinary text.
      if (close == r.end()) {
        append_literal(parts, std::span(&dollar, 1));
        i += 1;
      } else {
        const size_t end = static_cast<size_t>(close - r.begin());
        parts.push_back(reference(std::string(r.begin() + static_cast<std::ptrdiff_t>(i + 2), close)));
        i = end + 1;
      }
    } else if (i + 1 < r.size() && is_name_byte(r[i + 1])) {
      size_t j = i + 1;
      while (j < r.size() && is_name_byte(r[j])) ++j;
      parts.push_back(reference(std::string(r.begin() + static_cast<std::ptrdiff_t>(i + 1),
                                            r.begin() + static_cast<std::ptrdiff_t>(j))));
      i = j;
    } else {
      append_literal(parts, std::span(&dollar, 1));
      i += 1;
    }
  }
  return parts;
}

ReplaceState new_replace_state(const CompiledQuery& query, std::span<const uint8_t> replacement, bool expand,
                               uint64_t lookahead) {
  ReplaceState s{.replacement = {replacement.begin(), replacement.end()},
                 .parts = {},
                 .carry = {},
                 .context = 0,
                 .query = query,
                 .matcher = nullptr,
                 .lookahead = std::max<uint64_t>(lookahead, 1),
                 .count = 0,
                 .expand = expand,
                 .error = std::nullopt,
                 .passing_long_line = false};
  s.matcher = s.query.new_matcher();
  if (expand) s.parts = parse_replacement(s.replacement);
  return s;
}

void replace_matches_in_chunk(ReplaceState& s, std::span<const uint8_t> chunk, bool is_last,
                              std::vector<uint8_t>& out) {
  if (s.query.by_lines()) {
    replace_lines_in_chunk(s, chunk, is_last, out);
    return;
  }
  // The first `context` bytes of the carry were written out earlier and stay only for look-behind;
  // searching and copying start after them.
  s.carry.insert(s.carry.end(), chunk.begin(), chunk.end());
  const size_t len = s.carry.size();
  const size_t ctx = s.context;
  size_t safe = len;
  // Matches starting at or past `safe` wait for more bytes, as they might still grow. With 100
  // bytes carried, 4 of them context, and a lookahead of 16, `safe` is 84; with fewer than 16 new
  // bytes nothing is decided.
  if (!is_last) safe = len - ctx < s.lookahead ? ctx : len - static_cast<size_t>(s.lookahead);

  const std::span<const uint8_t> hay(s.carry);
  size_t last = ctx;
  size_t from = ctx;
  while (!s.error && from < safe) {
    auto m = s.expand ? s.matcher->find_groups(hay, from, is_last) : s.matcher->find(hay, from, is_last);
    if (!m) {
      s.error = "the regular expression gave up: " + m.error();
      break;
    }
    if (!*m || (*m)->start >= safe) break;
    const MatchSpan span = **m;
    out.insert(out.end(), hay.begin() + static_cast<std::ptrdiff_t>(last),
               hay.begin() + static_cast<std::ptrdiff_t>(span.start));
    append_replacement(s, hay, out);
    last = span.end;
    from = std::max(span.end, span.start + 1);
  }
  // A match may start before `safe` and end after it: one at 80 to 90 with `safe` at 84 moves the
  // flush point to 90, so its tail is not searched again or written twice.
  const size_t flush = std::min(len, std::max(last, safe));
  out.insert(out.end(), hay.begin() + static_cast<std::ptrdiff_t>(last),
             hay.begin() + static_cast<std::ptrdiff_t>(flush));
  if (is_last) {
    s.carry.clear();
    s.context = 0;
    return;
  }
  const size_t keep_from = flush >= kReplaceLookBehind ? flush - kReplaceLookBehind : 0;
  s.carry.erase(s.carry.begin(), s.carry.begin() + static_cast<std::ptrdiff_t>(keep_from));
  s.context = flush - keep_from;
}

}  // namespace large
