// Fuzzy matching of one path: the query's atoms, character classes and bonuses, the path's
// folded text, and the optimal or greedy alignment of each atom. Knows nothing of lists.

#include "core/project/fuzzy_match.h"

namespace core::project {

using namespace fuzzy_match;

namespace fuzzy_match {

namespace {

constexpr int kMatch = 16;
constexpr int kGapStart = -3;
constexpr int kGapExtension = -1;
constexpr int kBonusDelimiter = 9;  // after "/", and at the start of the path
constexpr int kBonusWhite = 8;      // after white space
constexpr int kBonusNonWord = 8;    // after other punctuation, and on punctuation itself
constexpr int kBonusCamel = 7;      // lower to upper, letter to digit
constexpr int kBonusConsecutive = 4;
constexpr int kBoundary = 8;
constexpr int kFirstCharMultiplier = 2;
constexpr int kNone = std::numeric_limits<int>::min() / 2;
constexpr std::size_t kMaxCells = 1u << 15;  // beyond this the greedy matcher scores the path

enum class CharClass { White, NonWord, Delimiter, Lower, Upper, Letter, Number };

constexpr CharClass ascii_class(unsigned c) {
  if (c >= 'a' && c <= 'z') return CharClass::Lower;
  if (c >= 'A' && c <= 'Z') return CharClass::Upper;
  if (c >= '0' && c <= '9') return CharClass::Number;
  if (c == '/') return CharClass::Delimiter;
  if (c == ' ' || (c >= '\t' && c <= '\r')) return CharClass::White;
  return CharClass::NonWord;
}

constexpr auto kAsciiClasses = [] {
  std::array<CharClass, 128> t{};
  for (unsigned c = 0; c < 128; ++c) t[c] = ascii_class(c);
  return t;
}();

CharClass class_of(char32_t c) {
  if (c < 0x80) return kAsciiClasses[c];
  const auto u = static_cast<UChar32>(c);
  if (u_isUWhiteSpace(u)) return CharClass::White;
  if (u_islower(u)) return CharClass::Lower;
  if (u_isupper(u)) return CharClass::Upper;
  if (u_isalpha(u)) return CharClass::Letter;
  if (u_isdigit(u)) return CharClass::Number;
  return CharClass::NonWord;
}

constexpr bool is_word(CharClass c) { return c >= CharClass::Lower; }

constexpr int bonus_for(CharClass prev, CharClass cur) {
  if (is_word(cur)) {
    switch (prev) {
      case CharClass::Delimiter: return kBonusDelimiter;
      case CharClass::White: return kBonusWhite;
      case CharClass::NonWord: return kBonusNonWord;
      default: break;
    }
    if (prev == CharClass::Lower && cur == CharClass::Upper) return kBonusCamel;
    if (prev != CharClass::Number && cur == CharClass::Number) return kBonusCamel;
    return 0;
  }
  if (cur == CharClass::White) return kBonusWhite;
  return kBonusNonWord;
}

// The bonus of each ASCII character after each other, looked up instead of classified twice.
constexpr auto kAsciiBonus = [] {
  std::array<std::array<std::int8_t, 128>, 128> t{};
  for (unsigned prev = 0; prev < 128; ++prev)
    for (unsigned cur = 0; cur < 128; ++cur)
      t[prev][cur] = static_cast<std::int8_t>(bonus_for(ascii_class(prev), ascii_class(cur)));
  return t;
}();

// The most one atom character can add: the first at most kMatch plus twice the delimiter
// bonus, each further one at most kMatch plus it (a gap only costs). A candidate whose
// bound cannot reach the kept results is not aligned at all.
constexpr int kMaxBonus = kBonusDelimiter;
static_assert(kMaxBonus >= kBonusWhite && kMaxBonus >= kBonusNonWord && kMaxBonus >= kBonusCamel &&
              kMaxBonus >= kBonusConsecutive && kMaxBonus >= kBoundary);
constexpr int kMaxFirst = kMatch + kMaxBonus * kFirstCharMultiplier;
constexpr int kMaxNext = kMatch + kMaxBonus;

}  // namespace

long atom_bound(const QueryAtom& a) {
  if (a.negative || a.text.empty()) return 0;
  return kMaxFirst + static_cast<long>(a.text.size() - 1) * kMaxNext;
}

namespace {

// Letters with diacritics of the Latin blocks, mapped to their base letters by decomposition.
struct BaseTable {
  std::array<char32_t, 0x250 - 0xC0> latin{};
  std::array<char32_t, 0x100> extended{};  // U+1E00..U+1EFF
  BaseTable() {
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(err);
    auto base = [&](char32_t c) -> char32_t {
      if (U_FAILURE(err) || !nfd) return c;
      icu::UnicodeString d;
      UErrorCode e = U_ZERO_ERROR;
      if (!nfd->getDecomposition(static_cast<UChar32>(c), d)) return c;
      (void)e;
      const UChar32 first = d.char32At(0);
      if (first > 0 && first < 0x80 && ((first | 0x20) >= 'a' && (first | 0x20) <= 'z')) return static_cast<char32_t>(first);
      return c;
    };
    for (char32_t c = 0xC0; c < 0x250; ++c) latin[c - 0xC0] = base(c);
    for (char32_t c = 0x1E00; c < 0x1F00; ++c) extended[c - 0x1E00] = base(c);
  }
};

const BaseTable& base_table() {
  static const BaseTable table;
  return table;
}

char32_t base_letter(char32_t c) {
  if (c >= 0xC0 && c < 0x250) return base_table().latin[c - 0xC0];
  if (c >= 0x1E00 && c < 0x1F00) return base_table().extended[c - 0x1E00];
  return c;
}

char32_t lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

// The bit of an ASCII character in a set of them, upper and lower case on the same bit.
constexpr std::uint64_t char_bit(unsigned c) {
  if (c >= 'A' && c <= 'Z') c += 32;
  return std::uint64_t{1} << (c % 64);
}

constexpr auto kCharBits = [] {
  std::array<std::uint64_t, 256> t{};
  for (unsigned c = 0; c < 256; ++c) t[c] = char_bit(c);
  return t;
}();

}  // namespace

std::uint64_t ascii_chars(std::string_view s) {
  // Two chains of or-s, so each byte does not wait for the one before.
  std::uint64_t a = 0, b = 0;
  std::size_t i = 0;
  for (; i + 2 <= s.size(); i += 2) {
    a |= kCharBits[static_cast<unsigned char>(s[i])];
    b |= kCharBits[static_cast<unsigned char>(s[i + 1])];
  }
  if (i < s.size()) a |= kCharBits[static_cast<unsigned char>(s[i])];
  return a | b;
}

// The bits a matching ASCII path must hold: the ASCII characters of the positive atoms (an
// ASCII path matches a query character only by that character, case folded or not).
std::uint64_t required_chars(std::span<const QueryAtom> atoms) {
  std::uint64_t bits = 0;
  for (const auto& a : atoms) {
    if (a.negative) continue;
    for (const char32_t c : a.text)
      if (c < 0x80) bits |= char_bit(static_cast<unsigned>(c));
  }
  return bits;
}

bool is_ascii(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ull) return false;
  }
  for (; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

void load_path(PathText& t, std::string_view path, bool ascii) {
  t.bytes = path;
  t.ascii = ascii;
  t.before = t.after = 0;
  if (t.ascii) return;
  t.chars.clear();
  thread_local std::unique_ptr<icu::BreakIterator> it;
  UErrorCode err = U_ZERO_ERROR;
  if (!it) it.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), err));
  std::string valid;
  std::string_view text = path;
  if (!base::is_valid_utf8(text)) {
    valid = base::utf8_lossy(text);
    text = valid;
  }
  UText ut = UTEXT_INITIALIZER;
  err = U_ZERO_ERROR;
  utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &err);
  if (U_FAILURE(err) || !it) {
    for (std::size_t i = 0; i < text.size();) t.chars.push_back(base::next_code_point(text, i));
    utext_close(&ut);
    return;
  }
  err = U_ZERO_ERROR;
  it->setText(&ut, err);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    std::size_t i = static_cast<std::size_t>(start);
    t.chars.push_back(base::next_code_point(text, i));
  }
  utext_close(&ut);
}

Scratch& thread_scratch() {
  thread_local Scratch scratch;
  return scratch;
}

namespace {

class AtomMatcher {
 public:
  AtomMatcher(const PathText& t, const QueryAtom& a, Scratch& s) : t_(t), a_(a), s_(s) {}

  char32_t folded(std::size_t i) const {
    char32_t c = t_.at(i);
    if (!a_.case_sensitive) c = lower(c);
    if (a_.normalize && c >= 0xC0) c = base_letter(c);
    return c;
  }
  int bonus(std::size_t i) const {
    if (t_.ascii) {
      const auto cur = static_cast<unsigned char>(t_.bytes[i]);
      return kAsciiBonus[i == 0 ? '/' : static_cast<unsigned char>(t_.bytes[i - 1])][cur];
    }
    const CharClass prev = i == 0 ? CharClass::Delimiter : class_of(t_.at(i - 1));
    return bonus_for(prev, class_of(t_.at(i)));
  }

  // The atom's score, or nothing when it does not match. An alignment that cannot reach
  // `need` may stop early and answer nothing.
  std::optional<int> score(std::vector<std::uint32_t>* pos, long need) const {
    switch (a_.kind) {
      case QueryAtom::Kind::Fuzzy: return fuzzy(pos, need);
      case QueryAtom::Kind::Prefix: return run_at(0, pos);
      case QueryAtom::Kind::Suffix:
        if (a_.text.size() > t_.size()) return std::nullopt;
        return run_at(t_.size() - a_.text.size(), pos);
      case QueryAtom::Kind::Exact:
        if (a_.text.size() != t_.size()) return std::nullopt;
        return run_at(0, pos);
      case QueryAtom::Kind::Substring: return substring(pos);
    }
    return std::nullopt;
  }

 private:
  bool equal_at(std::size_t s) const {
    for (std::size_t k = 0; k < a_.text.size(); ++k)
      if (!eq(s + k, a_.text[k])) return false;
    return true;
  }

  int run_score(std::size_t s) const {
    int b = bonus(s);
    int total = kMatch + b * kFirstCharMultiplier;
    int run = b;
    for (std::size_t k = 1; k < a_.text.size(); ++k) {
      b = bonus(s + k);
      if (b >= kBoundary && b > run) run = b;
      total += kMatch + std::max({b, run, kBonusConsecutive});
    }
    return total;
  }

  std::optional<int> run_at(std::size_t s, std::vector<std::uint32_t>* pos) const {
    if (s + a_.text.size() > t_.size() || !equal_at(s)) return std::nullopt;
    if (pos)
      for (std::size_t k = 0; k < a_.text.size(); ++k) pos->push_back(static_cast<std::uint32_t>(s + k));
    return run_score(s);
  }

  std::optional<int> substring(std::vector<std::uint32_t>* pos) const {
    const std::size_t m = a_.text.size(), n = t_.size();
    if (m > n) return std::nullopt;
    std::optional<int> best;
    std::size_t best_at = 0;
    for (std::size_t s = find_next(0, a_.text[0]); s + m <= n; s = find_next(s + 1, a_.text[0])) {
      if (!equal_at(s)) continue;
      const int sc = run_score(s);
      if (!best || sc > *best) {
        best = sc;
        best_at = s;
      }
    }
    if (best && pos)
      for (std::size_t k = 0; k < m; ++k) pos->push_back(static_cast<std::uint32_t>(best_at + k));
    return best;
  }

  // The score of a given alignment, as the optimal matcher would count it.
  int score_positions(const std::vector<std::size_t>& p) const {
    int b = bonus(p[0]);
    int total = kMatch + b * kFirstCharMultiplier;
    int run = b;
    for (std::size_t k = 1; k < p.size(); ++k) {
      b = bonus(p[k]);
      if (p[k] == p[k - 1] + 1) {
        if (b >= kBoundary && b > run) run = b;
        total += kMatch + std::max({b, run, kBonusConsecutive});
      } else {
        const int gap = static_cast<int>(p[k] - p[k - 1] - 1);
        total += kGapStart + kGapExtension * (gap - 1) + kMatch + b;
        run = b;
      }
    }
    return total;
  }

  // Whether the character at `i` folds to `want`.
  bool eq(std::size_t i, char32_t want) const {
    if (t_.ascii && want < 0x80) {
      const auto b = static_cast<unsigned char>(t_.bytes[i]);
      if (!a_.case_sensitive && want >= 'a' && want <= 'z') return (b | 0x20) == want;
      return b == want;
    }
    return folded(i) == want;
  }

  // The case bit an ASCII path's byte is or-ed with before it is compared with `want`.
  unsigned fold_of(char32_t want) const { return (!a_.case_sensitive && want >= 'a' && want <= 'z') ? 0x20u : 0u; }

  // The next position at or after `j` whose character folds to `want`, or n.
  std::size_t find_next(std::size_t j, char32_t want) const {
    const std::size_t n = t_.size();
    if (t_.ascii && want < 0x80) {
      const char* b = t_.bytes.data();
      const unsigned fold = fold_of(want);
#ifdef __SSE2__
      // Sixteen bytes at a time, the case bit set in each; past the end only where the bytes
      // after the path may be read, the matches there masked off.
      const __m128i f = _mm_set1_epi8(static_cast<char>(fold)), w = _mm_set1_epi8(static_cast<char>(want));
      for (; j < n && j + 16 <= n + t_.after; j += 16) {
        const __m128i v = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + j)), f);
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, w)));
        if (n - j < 16) mask &= (1u << (n - j)) - 1;
        if (mask) return j + static_cast<std::size_t>(std::countr_zero(mask));
      }
#endif
      while (j < n && (static_cast<unsigned char>(b[j]) | fold) != want) ++j;
      return std::min(j, n);
    }
    while (j < n && folded(j) != want) ++j;
    return j;
  }

  // The last position before `end` whose character folds to `want`; one must exist.
  std::size_t find_prev(std::size_t end, char32_t want) const {
    if (t_.ascii && want < 0x80) {
      const char* b = t_.bytes.data();
      const unsigned fold = fold_of(want);
      std::size_t j = end;
#ifdef __SSE2__
      // Sixteen bytes at a time from the end; before the start only where the bytes before
      // the path may be read, the matches there masked off.
      const __m128i f = _mm_set1_epi8(static_cast<char>(fold)), w = _mm_set1_epi8(static_cast<char>(want));
      for (; j > 0 && j + t_.before >= 16; j -= std::min<std::size_t>(j, 16)) {
        const __m128i v = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + j - 16)), f);
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, w)));
        if (j < 16) mask &= 0xFFFFu << (16 - j);
        if (mask) return j - 16 + static_cast<std::size_t>(31 - std::countl_zero(mask));
      }
#endif
      do --j;
      while ((static_cast<unsigned char>(b[j]) | fold) != want);
      return j;
    }
    std::size_t e = end;
    do --e;
    while (!eq(e, want));
    return e;
  }

  // The optimal alignment, computed over the cells where the atom's characters occur only:
  // with linear gap costs the best gap into a cell is a running maximum over the row above.
  std::optional<int> fuzzy(std::vector<std::uint32_t>* pos, long need) const {
    const std::size_t m = a_.text.size(), n = t_.size();
    if (m > n) return std::nullopt;
    auto& lo = s_.lo;
    auto& hi = s_.hi;
    lo.resize(m);
    hi.resize(m);
    // Earliest place of each character (greedy from the start) and latest (from the end).
    std::size_t j = 0;
    for (std::size_t k = 0; k < m; ++k) {
      j = find_next(j, a_.text[k]);
      if (j >= n) return std::nullopt;
      lo[k] = j++;
    }
    std::size_t e = n;
    for (std::size_t k = m; k-- > 0;) hi[k] = e = find_prev(e, a_.text[k]);
    if ((hi[m - 1] - lo[0] + 1) * m > kMaxCells) return greedy(lo[0], pos);

    auto& cells = s_.cells;
    if (const std::size_t most = (hi[m - 1] - lo[0] + 1) * m; cells.size() < most) cells.resize(most);
    std::size_t used = 0;
    auto& row_start = s_.row_start;
    row_start.assign(1, 0);
    for (std::size_t i = 0; i < m; ++i) {
      const char32_t want = a_.text[i];
      const std::size_t prev_begin = i ? row_start[i - 1] : 0, prev_end = row_start[i];
      std::size_t ptr = prev_begin;
      int best = kNone, best_cell = -1;
      // Each further character adds at most kMaxNext: a cell below this cannot reach `need`
      // and is left out. The cells kept hold the same values as without it (a kept cell's
      // best way in never passes a left-out one), so a score that reaches `need` is exact.
      const long keep = need - static_cast<long>(m - 1 - i) * kMaxNext;
      const auto visit = [&](std::size_t x) {
        const int b = bonus(x);
        const int xi = static_cast<int>(x);
        if (i == 0) {
          const int h = kMatch + b * kFirstCharMultiplier;
          if (h >= keep) cells[used++] = {xi, h, b, -1};
          return;
        }
        // Cells of the row above at least two to the left can be reached with a gap.
        while (ptr < prev_end && cells[ptr].x <= xi - 2) {
          const int v = cells[ptr].h - kGapExtension * cells[ptr].x;
          if (v >= best) {
            best = v;
            best_cell = static_cast<int>(ptr);
          }
          ++ptr;
        }
        int diag = kNone, run = 0;
        if (ptr < prev_end && cells[ptr].x == xi - 1) {
          run = cells[ptr].run;
          if (b >= kBoundary && b > run) run = b;
          diag = cells[ptr].h + kMatch + std::max({b, run, kBonusConsecutive});
        }
        const int gap = best_cell >= 0 ? best + kGapStart + kGapExtension * (xi - 2) + kMatch + b : kNone;
        if (diag > kNone && diag >= gap) {
          if (diag >= keep) cells[used++] = {xi, diag, run, static_cast<int>(ptr)};
        } else if (gap > kNone && gap >= keep) {
          cells[used++] = {xi, gap, b, best_cell};
        }
      };
      if (t_.ascii && want < 0x80) {
        // ASCII against ASCII: one byte compare, the case bit folded in for letters, sixteen
        // places at a time.
        const unsigned fold = fold_of(want);
        const char* b = t_.bytes.data();
        std::size_t x = lo[i];
        const std::size_t end = hi[i] + 1;
#ifdef __SSE2__
        const __m128i f = _mm_set1_epi8(static_cast<char>(fold)), w = _mm_set1_epi8(static_cast<char>(want));
        for (; x < end && x + 16 <= n + t_.after; x += 16) {
          const __m128i v = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x)), f);
          auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, w)));
          if (end - x < 16) mask &= (1u << (end - x)) - 1;
          for (; mask; mask &= mask - 1) visit(x + static_cast<std::size_t>(std::countr_zero(mask)));
        }
#endif
        for (; x < end; ++x)
          if ((static_cast<unsigned char>(b[x]) | fold) == want) visit(x);
      } else {
        for (std::size_t x = lo[i]; x <= hi[i]; ++x)
          if (eq(x, want)) visit(x);
      }
      row_start.push_back(used);
      if (row_start[i + 1] == row_start[i]) return std::nullopt;
    }
    int best = kNone;
    std::size_t best_cell = 0;
    for (std::size_t c = row_start[m - 1]; c < row_start[m]; ++c)
      if (cells[c].h > best) {
        best = cells[c].h;
        best_cell = c;
      }
    if (pos) {
      std::vector<std::uint32_t> p(m);
      int c = static_cast<int>(best_cell);
      for (std::size_t i = m; i-- > 0;) {
        p[i] = static_cast<std::uint32_t>(cells[static_cast<std::size_t>(c)].x);
        c = cells[static_cast<std::size_t>(c)].from;
      }
      pos->insert(pos->end(), p.begin(), p.end());
    }
    return best;
  }

  // Long texts: the leftmost match, tightened from its end backwards.
  std::optional<int> greedy(std::size_t first, std::vector<std::uint32_t>* pos) const {
    const std::size_t m = a_.text.size();
    std::vector<std::size_t> p(m);
    std::size_t j = first;
    for (std::size_t k = 0; k < m; ++k) {
      while (folded(j) != a_.text[k]) ++j;
      p[k] = j++;
    }
    std::size_t back = p[m - 1];
    for (std::size_t k = m; k-- > 0;) {
      while (folded(back) != a_.text[k]) --back;
      p[k] = back;
      if (k) --back;
    }
    if (pos)
      for (auto x : p) pos->push_back(static_cast<std::uint32_t>(x));
    return score_positions(p);
  }

  const PathText& t_;
  const QueryAtom& a_;
  Scratch& s_;
};

}  // namespace

// The path's score against every atom, or nothing when it does not match; with a `need`,
// also nothing once the total can no longer reach it.
std::optional<std::uint32_t> score_loaded(const PathText& t, std::span<const QueryAtom> atoms,
                                          std::vector<std::uint32_t>* positions, long need, Scratch& scratch) {
  long total = 0, rest = 0;
  for (const auto& a : atoms) rest += atom_bound(a);
  for (const auto& a : atoms) {
    rest -= atom_bound(a);
    AtomMatcher m(t, a, scratch);
    auto s = m.score(a.negative ? nullptr : positions, need - total - rest);
    if (a.negative) {
      if (s) return std::nullopt;
      continue;
    }
    if (!s) return std::nullopt;
    total += *s;
    if (total + rest < need) return std::nullopt;
  }
  if (total < 0) total = 0;
  return static_cast<std::uint32_t>(std::min<long>(total, std::numeric_limits<std::uint32_t>::max()));
}

namespace {

std::u32string decode(std::string_view s) {
  std::string valid;
  if (!base::is_valid_utf8(s)) {
    valid = base::utf8_lossy(s);
    s = valid;
  }
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) out.push_back(base::next_code_point(s, i));
  return out;
}

}  // namespace

}  // namespace fuzzy_match

std::vector<QueryAtom> parse_query(std::string_view query) {
  // Split at spaces; a backslash before a space keeps it inside the atom.
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < query.size(); ++i) {
    if (query[i] == '\\' && i + 1 < query.size() && query[i + 1] == ' ') {
      parts.back() += ' ';
      ++i;
    } else if (query[i] == ' ') {
      parts.emplace_back();
    } else {
      parts.back() += query[i];
    }
  }
  std::vector<QueryAtom> atoms;
  for (std::string_view t : parts) {
    if (t.empty()) continue;
    QueryAtom a;
    bool literal_start = false;
    if (t.starts_with("!")) {
      a.negative = true;
      t.remove_prefix(1);
    } else if (t.starts_with("\\!")) {
      t.remove_prefix(1);
      literal_start = true;
    }
    if (!literal_start) {
      if (t.starts_with("^")) {
        a.kind = QueryAtom::Kind::Prefix;
        t.remove_prefix(1);
      } else if (t.starts_with("'")) {
        a.kind = QueryAtom::Kind::Substring;
        t.remove_prefix(1);
      } else if (t.starts_with("\\^") || t.starts_with("\\'")) {
        t.remove_prefix(1);
      }
    }
    std::string text(t);
    if (text.size() >= 2 && text.ends_with("\\$")) {
      text.erase(text.size() - 2, 1);
    } else if (text.ends_with("$")) {
      text.pop_back();
      a.kind = a.kind == QueryAtom::Kind::Fuzzy ? QueryAtom::Kind::Suffix : QueryAtom::Kind::Exact;
    }
    if (a.negative && a.kind == QueryAtom::Kind::Fuzzy) a.kind = QueryAtom::Kind::Substring;
    a.text = decode(text);
    if (a.text.empty()) continue;
    for (char32_t c : a.text) {
      if (c < 0x80 ? (c >= 'A' && c <= 'Z') : u_isupper(static_cast<UChar32>(c))) a.case_sensitive = true;
      if (base_letter(c) != c) a.normalize = false;
    }
    atoms.push_back(std::move(a));
  }
  return atoms;
}

std::optional<std::uint32_t> score_path(std::string_view path, std::span<const QueryAtom> atoms,
                                        std::vector<std::uint32_t>* positions) {
  PathText t;
  load_path(t, path, is_ascii(path));
  auto s = score_loaded(t, atoms, positions, kNoNeed, thread_scratch());
  if (s && positions) {
    std::sort(positions->begin(), positions->end());
    positions->erase(std::unique(positions->begin(), positions->end()), positions->end());
  }
  return s;
}

}  // namespace core::project
