/*
 * Finds the words that differ between two texts by cutting each into runs, diffing the runs and
 * turning the result back into positions. Each side keeps its own running position in UTF-16
 * units: equal runs only advance it, while changed ones go through record, which decides what
 * becomes a range. The script has to be walked in order, since a position is the sum of the units
 * before it.
 */
#include "core/diff/words.h"

#include "base/utf8.h"
#include "core/diff/token_diff.h"

namespace core::diff {

namespace {

struct Token {
  std::string_view text;
  std::uint64_t units = 0;  // UTF-16 code units
  bool space = false;
};

std::vector<Token> tokens_of(std::string_view text) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    const bool space = base::is_unicode_white_space(base::next_code_point(text, j));
    // A UTF-8 sequence of four bytes is a code point from 0x10000 up and takes two UTF-16 units; a
    // shorter one takes one.
    Token t{{}, j - i > 3 ? 2u : 1u, space};
    std::size_t end = j;
    while (end < text.size()) {
      std::size_t k = end;
      const char32_t c = base::next_code_point(text, k);
      if (base::is_unicode_white_space(c) != space) break;
      t.units += c >= 0x10000 ? 2 : 1;
      end = k;
    }
    t.text = text.substr(i, end - i);
    out.push_back(t);
    i = end;
  }
  return out;
}

// Records a one-sided token at `pos`; a range ending at most one unit before it grows instead.
void record(std::vector<WordRange>& list, std::uint64_t& pos, const Token& t) {
  if (!t.space) {
    // With "a b" against "c d" the first word leaves [0, 1) on the left; b starts at 2, so reach
    // is 1 and the range grows to [0, 3). Two spaces would put b at 3 and reach at 2, which starts
    // a second range.
    const std::uint64_t reach = pos == 0 ? 0 : pos - 1;
    if (!list.empty() && list.back().second >= reach) list.back().second = pos + t.units;
    else list.emplace_back(pos, pos + t.units);
  }
  pos += t.units;
}

}  // namespace

std::vector<std::string_view> word_tokens(std::string_view text) {
  std::vector<std::string_view> out;
  for (const Token& t : tokens_of(text)) out.push_back(t.text);
  return out;
}

WordRanges word_ranges(std::string_view left, std::string_view right) {
  return word_ranges(left, right, std::chrono::milliseconds(200));
}

WordRanges word_ranges(std::string_view left, std::string_view right, Clock::duration budget) {
  const auto deadline = Clock::now() + budget;
  const auto a = tokens_of(left);
  const auto b = tokens_of(right);
  std::vector<std::string_view> ta, tb;
  ta.reserve(a.size());
  tb.reserve(b.size());
  for (const Token& t : a) ta.push_back(t.text);
  for (const Token& t : b) tb.push_back(t.text);
  const DiffResult script = diff_tokens(ta, tb, Algorithm::Myers, deadline);
  WordRanges out;
  std::uint64_t lp = 0, rp = 0;
  for (const Op& op : script.ops) {
    if (op.kind == OpKind::Equal) {
      for (std::size_t k = 0; k < op.left_len; ++k) lp += a[op.left + k].units;
      for (std::size_t k = 0; k < op.right_len; ++k) rp += b[op.right + k].units;
      continue;
    }
    for (std::size_t k = 0; k < op.left_len; ++k) record(out.left, lp, a[op.left + k]);
    for (std::size_t k = 0; k < op.right_len; ++k) record(out.right, rp, b[op.right + k]);
  }
  return out;
}

}  // namespace core::diff
