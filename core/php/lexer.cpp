#include "core/php/lexer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

namespace core::php {

namespace {

// Interpolation inside interpolation recurses once per level; past this depth "{$", "${" and
// a bracketed index stay literal text, so no file can exhaust the stack.
constexpr int kMaxNesting = 256;

// Byte classes, looked up: bit 1 white space, 2 identifier start, 4 digit.
constexpr std::array<uint8_t, 256> kByteClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c : {9, 10, 11, 12, 13, 32}) t[c] = 1;
  for (int c = 0; c < 256; ++c)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80) t[c] = 2;
  for (int c = '0'; c <= '9'; ++c) t[c] = 4;
  return t;
}();
inline bool is_ws(unsigned char c) { return kByteClass[c] & 1; }
inline bool is_ident_start(unsigned char c) { return kByteClass[c] & 2; }
inline bool is_ident_byte(unsigned char c) { return kByteClass[c] & 6; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Offsets here never pass kMaxPhpTextBytes: every scan is clipped to it.
inline PhpToken token(uint64_t start, uint64_t end, PhpTokenKind kind) {
  return {static_cast<uint32_t>(start), static_cast<uint32_t>(end), kind};
}
inline std::string_view scanned_part(std::string_view text) { return text.substr(0, std::min<uint64_t>(text.size(), kMaxPhpTextBytes)); }

constexpr std::array<std::string_view, 34> kOperators = {
    "<<=", ">>=", "**=", "...", "<=>", "===", "!==", "??=", "?->", "->", "=>", "::", "==", "!=", "<>", "<=", ">=",
    "&&",  "||",  "??",  "++",  "--",  "+=",  "-=",  "*=",  "/=",  ".=", "%=", "&=", "|=", "^=", "<<", ">>", "**"};

// The operator table's entries by first byte, in table order (so a three-byte entry is tried
// before the two-byte one it starts with).
const std::array<std::vector<std::string_view>, 256>& operators_by_first_byte() {
  static const auto table = [] {
    std::array<std::vector<std::string_view>, 256> t;
    for (std::string_view op : kOperators) t[static_cast<unsigned char>(op[0])].push_back(op);
    return t;
  }();
  return table;
}

class Scanner {
 public:
  explicit Scanner(PhpLexer& lexer) : lx_(lexer), t_(lexer.text) {}

  void scan(uint64_t end, PhpScanMode mode, int nesting) {
    uint64_t depth = 0;
    uint64_t& pos = lx_.pos;
    while (pos < end) {
      const unsigned char c = byte(pos);
      if (is_ws(c)) {
        uint64_t p = pos + 1;
        while (p < end && is_ws(byte(p))) ++p;
        push(pos, p, PhpTokenKind::Whitespace);
      } else if (c == '"' || c == '`') {
        quoted(end, nesting);
      } else if (c == '\'') {
        uint64_t p = pos + 1;
        while (p < end) {
          if (byte(p) == '\\') {
            p += 2;
          } else if (byte(p++) == '\'') {
            break;
          }
        }
        push(pos, std::min(p, end), PhpTokenKind::String);
      } else if (c == '<' && pos + 3 <= t_.size() && t_.substr(pos, 3) == "<<<" && heredoc(end, nesting)) {
        // taken
      } else if (c == '/' && at(pos + 1, end) == '*') {
        const bool doc = at(pos + 2, end) == '*' && is_ws(at(pos + 3, end));
        const auto close = find_needle_in_span(t_, pos + 2, end, "*/");
        push(pos, close ? *close + 2 : end, doc ? PhpTokenKind::DocComment : PhpTokenKind::Comment);
      } else if (c == '/' && at(pos + 1, end) == '/') {
        line_comment(end, mode);
      } else if (c == '#') {
        if (at(pos + 1, end) == '[')
          push(pos, pos + 2, PhpTokenKind::Punct);
        else
          line_comment(end, mode);
      } else if (c == '$' && is_ident_start(at(pos + 1, end))) {
        push(pos, ident_end(pos + 1, end), PhpTokenKind::Variable);
      } else if (c == '?' && mode == PhpScanMode::Code && at(pos + 1, end) == '>') {
        uint64_t p = pos + 2;
        if (p < t_.size() && byte(p) == '\n')
          p += 1;
        else if (p + 1 < t_.size() && byte(p) == '\r' && byte(p + 1) == '\n')
          p += 2;
        push(pos, std::min(p, end), PhpTokenKind::CloseTag);
        return;
      } else if (is_ident_start(c) || (c == '\\' && is_ident_start(at(pos + 1, end)))) {
        push(pos, name_end(pos, end), PhpTokenKind::Name);
      } else if (is_digit(c) || (c == '.' && is_digit(at(pos + 1, end)))) {
        push(pos, number_end(pos, end), PhpTokenKind::Number);
      } else if (c == '{') {
        push(pos, pos + 1, PhpTokenKind::Punct);
        ++depth;
      } else if (c == '}') {
        push(pos, pos + 1, PhpTokenKind::Punct);
        if (mode == PhpScanMode::Interpolation && depth == 0) return;
        if (depth > 0) --depth;
      } else {
        uint64_t len = 1;
        for (std::string_view op : operators_by_first_byte()[c]) {
          if (pos + op.size() > end || byte(pos + 1) != static_cast<unsigned char>(op[1])) continue;
          if (op.size() == 3 && byte(pos + 2) != static_cast<unsigned char>(op[2])) continue;
          len = op.size();
          break;
        }
        push(pos, pos + len, PhpTokenKind::Punct);
      }
    }
  }

 private:
  unsigned char byte(uint64_t p) const { return static_cast<unsigned char>(t_[p]); }
  // The byte at p when it lies before `end`, else 0 (which no rule takes).
  unsigned char at(uint64_t p, uint64_t end) const { return p < end ? byte(p) : 0; }
  // Pushes and moves the position to the token's end.
  void push(uint64_t start, uint64_t end, PhpTokenKind kind) {
    lx_.tokens.push_back(token(start, end, kind));
    lx_.pos = end;
  }
  void push_only(uint64_t start, uint64_t end, PhpTokenKind kind) {
    if (start < end) lx_.tokens.push_back(token(start, end, kind));
  }
  uint64_t ident_end(uint64_t p, uint64_t end) const {
    while (p < end && is_ident_byte(byte(p))) ++p;
    return p;
  }
  uint64_t name_end(uint64_t p, uint64_t end) const {
    if (byte(p) == '\\') ++p;
    for (;;) {
      p = ident_end(p, end);
      if (p + 1 < end && byte(p) == '\\' && is_ident_start(byte(p + 1)))
        ++p;
      else
        return p;
    }
  }
  uint64_t number_end(uint64_t p, uint64_t end) const {
    while (p < end) {
      const unsigned char b = byte(p);
      if (is_alnum(b) || b == '_') {
        if ((b == 'e' || b == 'E') && p + 2 < end && (byte(p + 1) == '+' || byte(p + 1) == '-') && is_digit(byte(p + 2)))
          p += 3;
        else
          ++p;
      } else if (b == '.') {
        if (p + 1 < end && byte(p + 1) == '.') break;
        ++p;
      } else {
        break;
      }
    }
    return p;
  }
  void line_comment(uint64_t end, PhpScanMode mode) {
    uint64_t p = lx_.pos;
    while (p < end) {
      const unsigned char b = byte(p);
      if (b == '\n' || b == '\r') break;
      if (mode == PhpScanMode::Code && b == '?' && p + 1 < end && byte(p + 1) == '>') break;
      ++p;
    }
    push(lx_.pos, p, PhpTokenKind::Comment);
  }

  struct Literal {
    uint64_t piece_start;
    bool interpolated = false;
  };

  // The interpolation step at p; the offset to go on from when it took something.
  std::optional<uint64_t> interpolate(Literal& lit, uint64_t p, uint64_t limit, int nesting) {
    const unsigned char c = byte(p);
    if (c == '$' && p + 1 < limit && is_ident_start(byte(p + 1))) {
      push_only(lit.piece_start, p, PhpTokenKind::StringPart);
      lit.interpolated = true;
      uint64_t q = ident_end(p + 1, limit);
      push_only(p, q, PhpTokenKind::Variable);
      if (q < limit && byte(q) == '[') {
        const uint64_t look_end = std::min(limit, q + 1 + 199);
        uint64_t r = q + 1;
        while (r < look_end && byte(r) != '"' && byte(r) != '\'' && byte(r) != ']' && byte(r) != '\n') ++r;
        if (r < look_end && byte(r) == ']' && nesting < kMaxNesting) {
          push_only(q, q + 1, PhpTokenKind::Punct);
          lx_.pos = q + 1;
          scan(r, PhpScanMode::Bounded, nesting + 1);
          push_only(r, r + 1, PhpTokenKind::Punct);
          q = r + 1;
        }
      } else if (q + 2 < limit && byte(q) == '-' && byte(q + 1) == '>' && is_ident_start(byte(q + 2))) {
        push_only(q, q + 2, PhpTokenKind::Punct);
        const uint64_t n = ident_end(q + 2, limit);
        push_only(q + 2, n, PhpTokenKind::Name);
        q = n;
      } else if (q + 3 < limit && byte(q) == '?' && byte(q + 1) == '-' && byte(q + 2) == '>' && is_ident_start(byte(q + 3))) {
        push_only(q, q + 3, PhpTokenKind::Punct);
        const uint64_t n = ident_end(q + 3, limit);
        push_only(q + 3, n, PhpTokenKind::Name);
        q = n;
      }
      lit.piece_start = q;
      return q;
    }
    const bool dollar_brace = c == '$' && p + 1 < limit && byte(p + 1) == '{';
    const bool brace_dollar = c == '{' && p + 1 < limit && byte(p + 1) == '$';
    if ((dollar_brace || brace_dollar) && nesting < kMaxNesting) {
      push_only(lit.piece_start, p, PhpTokenKind::StringPart);
      lit.interpolated = true;
      const uint64_t open_end = p + (dollar_brace ? 2 : 1);
      push_only(p, open_end, PhpTokenKind::Punct);
      lx_.pos = open_end;
      scan(limit, PhpScanMode::Interpolation, nesting + 1);
      lit.piece_start = lx_.pos;
      return lx_.pos;
    }
    return std::nullopt;
  }

  // Walks a literal's body [from, to) for interpolation; with `quote`, a byte equal to it
  // closes the literal (included). The offset where the walk stopped.
  uint64_t walk_body(Literal& lit, uint64_t from, uint64_t to, int quote, int nesting) {
    uint64_t p = from;
    while (p < to) {
      const unsigned char b = byte(p);
      if (b == '\\') {
        p += 2;
      } else if (quote >= 0 && b == quote) {
        return p + 1;
      } else if (auto next = interpolate(lit, p, to, nesting)) {
        p = *next;
      } else {
        ++p;
      }
    }
    return std::min(p, to);
  }

  void finish_literal(const Literal& lit, uint64_t start, uint64_t end) {
    if (!lit.interpolated)
      lx_.tokens.push_back(token(start, end, PhpTokenKind::String));
    else
      push_only(lit.piece_start, end, PhpTokenKind::StringPart);
    lx_.pos = end;
  }

  void quoted(uint64_t end, int nesting) {
    const uint64_t start = lx_.pos;
    Literal lit{start};
    const uint64_t stop = walk_body(lit, start + 1, end, byte(start), nesting);
    finish_literal(lit, start, stop);
  }

  bool heredoc(uint64_t end, int nesting) {
    const uint64_t start = lx_.pos;
    uint64_t p = start + 3;
    while (p < end && (byte(p) == ' ' || byte(p) == '\t')) ++p;
    int quote = -1;
    if (p < end && (byte(p) == '\'' || byte(p) == '"')) quote = byte(p++);
    if (!(p < end && is_ident_start(byte(p)))) return false;
    const uint64_t label_start = p;
    p = ident_end(p, end);
    const std::string_view label = t_.substr(label_start, p - label_start);
    if (quote >= 0) {
      if (!(p < end && byte(p) == quote)) return false;
      ++p;
    }
    if (p < t_.size() && byte(p) == '\n')
      p += 1;
    else if (p + 1 < t_.size() && byte(p) == '\r' && byte(p + 1) == '\n')
      p += 2;
    else if (p < t_.size() && byte(p) == '\r')
      p += 1;
    else
      return false;
    const uint64_t body_start = std::min(p, end);
    uint64_t body_end = end;
    uint64_t token_end = end;
    for (uint64_t line = body_start; line < end;) {
      uint64_t q = line;
      while (q < end && (byte(q) == ' ' || byte(q) == '\t')) ++q;
      if (q + label.size() <= end && t_.compare(q, label.size(), label) == 0 &&
          (q + label.size() >= t_.size() || !is_ident_byte(byte(q + label.size())))) {
        body_end = q;
        token_end = q + label.size();
        break;
      }
      const void* nl = std::memchr(t_.data() + line, '\n', end - line);
      if (!nl) break;
      line = static_cast<uint64_t>(static_cast<const char*>(nl) - t_.data()) + 1;
    }
    Literal lit{start};
    if (quote != '\'') walk_body(lit, body_start, body_end, -1, nesting);
    finish_literal(lit, start, token_end);
    return true;
  }

  PhpLexer& lx_;
  std::string_view t_;
};

bool starts_caseless(std::string_view text, uint64_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (lower(text[at + k]) != word[k]) return false;
  return true;
}

}  // namespace

void scan_php_tokens(PhpLexer& lexer, uint64_t end, PhpScanMode mode) {
  end = std::min<uint64_t>(end, scanned_part(lexer.text).size());
  Scanner(lexer).scan(end, mode, 0);
}

std::optional<uint64_t> find_needle_in_span(std::string_view text, uint64_t from, uint64_t to, std::string_view needle) {
  to = std::min<uint64_t>(to, text.size());
  if (from >= to || needle.size() > to - from) return std::nullopt;
  const size_t at = text.substr(from, to - from).find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  return from + at;
}

std::vector<PhpToken> cover_text_with_regions(PhpLexer& lexer) {
  auto& tokens = lexer.tokens;
  const uint64_t n = scanned_part(lexer.text).size();
  // One pass asks both questions: already a cover (the usual case for a plain PHP file, which
  // needs nothing built), and else already sorted (the drivers push in text order almost
  // always).
  bool cover = true, sorted = true;
  uint64_t at = 0;
  for (size_t k = 0; k < tokens.size(); ++k) {
    const PhpToken& t = tokens[k];
    if (cover && (t.start != at || t.end <= t.start)) cover = false;
    at = t.end;
    if (!cover && k > 0 && tokens[k - 1].start > t.start) {
      sorted = false;
      break;
    }
  }
  if (cover && at == n) return std::move(tokens);
  const auto by_start = [](const PhpToken& a, const PhpToken& b) { return a.start < b.start; };
  if (!sorted) std::stable_sort(tokens.begin(), tokens.end(), by_start);
  std::vector<PhpToken> out;
  out.reserve(tokens.size() + 8);
  uint64_t covered = 0;
  for (const auto& t : tokens) {
    if (t.start < covered) continue;
    if (t.start > covered) out.push_back(token(covered, t.start, PhpTokenKind::Text));
    out.push_back(t);
    covered = t.end;
  }
  if (covered < n) out.push_back(token(covered, n, PhpTokenKind::Text));
  return out;
}

bool is_blade_path(std::string_view path) {
  constexpr std::string_view kSuffix = ".blade.php";
  return path.size() >= kSuffix.size() && starts_caseless(path, path.size() - kSuffix.size(), kSuffix);
}

std::vector<PhpToken> tokenize_php_text(std::string_view text) {
  text = scanned_part(text);
  PhpLexer lx;
  lx.text = text;
  lx.tokens.reserve(text.size() / 4 + 16);
  uint64_t gap = 0;
  uint64_t search = 0;
  for (;;) {
    const size_t lt = text.find('<', search);
    if (lt == std::string_view::npos) {
      if (gap < text.size()) lx.tokens.push_back(token(gap, text.size(), PhpTokenKind::Text));
      break;
    }
    uint64_t len = 0;
    if (starts_caseless(text, lt, "<?php")) {
      if (lt + 5 == text.size() || text[lt + 5] == '\0' || is_ws(static_cast<unsigned char>(text[lt + 5]))) len = 5;
    } else if (lt + 2 < text.size() && text[lt + 1] == '?') {
      const unsigned char third = static_cast<unsigned char>(text[lt + 2]);
      if (is_ws(third)) len = 2;
      else if (third == '=') len = 3;
    }
    if (len == 0) {
      search = lt + 1;
      continue;
    }
    if (gap < lt) lx.tokens.push_back(token(gap, lt, PhpTokenKind::Text));
    lx.tokens.push_back(token(lt, lt + len, PhpTokenKind::OpenTag));
    lx.pos = lt + len;
    scan_php_tokens(lx, text.size(), PhpScanMode::Code);
    gap = search = lx.pos;
  }
  return cover_text_with_regions(lx);
}

namespace {

bool is_directive_name_start(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; }
bool is_directive_byte(unsigned char c) { return is_directive_name_start(c) || is_digit(c); }
bool is_tag_name_byte(unsigned char c) { return is_alnum(c) || c == '_' || c == ':' || c == '.' || c == '-' || c >= 0x80; }
bool is_attr_byte(unsigned char c) { return is_alnum(c) || c == '_' || c == '-' || c == '.' || c >= 0x80; }

class BladeScanner {
 public:
  explicit BladeScanner(std::string_view text) : t_(scanned_part(text)) {
    lx_.text = t_;
    lx_.tokens.reserve(text.size() / 4 + 16);
  }

  std::vector<PhpToken> run() {
    const uint64_t n = t_.size();
    while (pos_ < n) {
      const unsigned char c = byte(pos_);
      if (c == '{' && t_.compare(pos_, 4, "{{--") == 0) {
        close_gap(pos_);
        const auto close = find_needle_in_span(t_, pos_ + 4, n, "--}}");
        const uint64_t end = close ? *close + 4 : n;
        push(pos_, end, PhpTokenKind::Comment);
        pos_ = gap_ = end;
      } else if (c == '{' && (t_.compare(pos_, 2, "{{") == 0 || t_.compare(pos_, 3, "{!!") == 0)) {
        const bool raw = t_.compare(pos_, 3, "{!!") == 0;
        const uint64_t open = raw ? 3 : 2;
        close_gap(pos_);
        push(pos_, pos_ + open, PhpTokenKind::Punct);
        const auto close = find_needle_in_span(t_, pos_ + open, n, raw ? "!!}" : "}}");
        lx_.pos = pos_ + open;
        scan_php_tokens(lx_, close ? *close : n, PhpScanMode::Bounded);
        uint64_t end = close ? *close : n;
        if (close) {
          push(*close, *close + open, PhpTokenKind::Punct);
          end = *close + open;
        }
        pos_ = gap_ = end;
      } else if (c == '@' && t_.compare(pos_, 3, "@{{") == 0) {
        const auto close = find_needle_in_span(t_, pos_ + 3, n, "}}");
        pos_ = close ? *close + 2 : n;
      } else if (c == '@' && t_.compare(pos_, 2, "@@") == 0) {
        pos_ += 2;
      } else if (c == '@' && (pos_ == 0 || !is_directive_byte(byte(pos_ - 1))) && pos_ + 1 < n &&
                 is_directive_name_start(byte(pos_ + 1))) {
        directive();
      } else if (c == '<' && (starts_caseless(t_, pos_, "<?php") || t_.compare(pos_, 3, "<?=") == 0)) {
        const uint64_t len = starts_caseless(t_, pos_, "<?php") ? 5 : 3;
        close_gap(pos_);
        push(pos_, pos_ + len, PhpTokenKind::OpenTag);
        lx_.pos = pos_ + len;
        scan_php_tokens(lx_, n, PhpScanMode::Code);
        pos_ = gap_ = lx_.pos;
      } else if (c == '<' && component_tag()) {
        // taken
      } else if (c == '>') {
        in_tag_ = false;
        ++pos_;
      } else if (c == ':' && in_tag_ && pos_ > 0 && is_ws(byte(pos_ - 1)) && bound_attribute()) {
        // taken
      } else {
        ++pos_;
      }
    }
    close_gap(n);
    return cover_text_with_regions(lx_);
  }

 private:
  unsigned char byte(uint64_t p) const { return static_cast<unsigned char>(t_[p]); }
  void push(uint64_t start, uint64_t end, PhpTokenKind kind) {
    if (start < end) lx_.tokens.push_back(token(start, end, kind));
  }
  void close_gap(uint64_t at) {
    push(gap_, at, PhpTokenKind::Text);
    gap_ = std::max(gap_, at);
  }

  void directive() {
    const uint64_t n = t_.size();
    uint64_t name_end = pos_ + 1;
    while (name_end < n && is_directive_byte(byte(name_end))) ++name_end;
    close_gap(pos_);
    push(pos_, name_end, PhpTokenKind::Directive);
    const std::string_view name = t_.substr(pos_ + 1, name_end - pos_ - 1);
    uint64_t after = name_end;
    while (after < n && (byte(after) == ' ' || byte(after) == '\t')) ++after;
    if (name == "php" && !(after < n && byte(after) == '(')) {
      const auto close = find_needle_in_span(t_, name_end, n, "@endphp");
      const uint64_t end = close ? *close : n;
      lx_.pos = name_end;
      scan_php_tokens(lx_, end, PhpScanMode::Bounded);
      pos_ = gap_ = end;
      return;
    }
    if (name == "verbatim") {
      const auto close = find_needle_in_span(t_, name_end, n, "@endverbatim");
      const uint64_t end = close ? *close : n;
      push(name_end, end, PhpTokenKind::Text);
      pos_ = gap_ = end;
      return;
    }
    pos_ = gap_ = name_end;
    if (!(after < n && byte(after) == '(')) return;
    const auto close = closing_paren(after);
    if (!close) return;
    push(name_end, after, PhpTokenKind::Text);
    push(after, after + 1, PhpTokenKind::Punct);
    lx_.pos = after + 1;
    scan_php_tokens(lx_, *close, PhpScanMode::Bounded);
    push(*close, *close + 1, PhpTokenKind::Punct);
    pos_ = gap_ = *close + 1;
  }

  // The parenthesis that closes the one at `open`: nested ones counted, quoted text skipped.
  // One pass records the partner of every "(" it meets outside quotes, so a later argument
  // list that pass went through (an unclosed one, above all) is answered without a rescan.
  std::optional<uint64_t> closing_paren(uint64_t open) {
    if (auto known = partners_.find(open); known != partners_.end()) {
      if (known->second == kNoPartner) return std::nullopt;
      return known->second;
    }
    const uint64_t n = t_.size();
    std::vector<uint64_t> stack;
    for (uint64_t p = open; p < n;) {
      const unsigned char b = byte(p);
      if (b == '\'' || b == '"') {
        ++p;
        while (p < n && byte(p) != b) p += byte(p) == '\\' ? 2 : 1;
        ++p;
        continue;
      }
      if (b == '(') {
        stack.push_back(p);
      } else if (b == ')' && !stack.empty()) {
        partners_[stack.back()] = p;
        stack.pop_back();
        if (stack.empty()) return p;
      }
      ++p;
    }
    for (uint64_t o : stack) partners_[o] = kNoPartner;
    return std::nullopt;
  }

  bool component_tag() {
    const uint64_t n = t_.size();
    const bool closing = pos_ + 1 < n && byte(pos_ + 1) == '/';
    const uint64_t name = pos_ + (closing ? 2 : 1);
    if (!(t_.compare(name, 2, "x-") == 0 || t_.compare(name, 9, "livewire:") == 0)) return false;
    uint64_t end = name;
    while (end < n && is_tag_name_byte(byte(end))) ++end;
    close_gap(pos_);
    push(pos_, name, PhpTokenKind::Punct);
    push(name, end, PhpTokenKind::ComponentTag);
    pos_ = gap_ = end;
    in_tag_ = !closing;
    return true;
  }

  bool bound_attribute() {
    const uint64_t n = t_.size();
    uint64_t p = pos_ + 1;
    while (p < n && is_attr_byte(byte(p))) ++p;
    if (p == pos_ + 1 || p + 1 >= n || byte(p) != '=' || (byte(p + 1) != '"' && byte(p + 1) != '\'')) return false;
    const unsigned char quote = byte(p + 1);
    const uint64_t value = p + 2;
    const void* close = std::memchr(t_.data() + value, quote, n - value);
    const uint64_t end = close ? static_cast<uint64_t>(static_cast<const char*>(close) - t_.data()) : n;
    close_gap(value);
    lx_.pos = value;
    scan_php_tokens(lx_, end, PhpScanMode::Bounded);
    pos_ = gap_ = end;
    return true;
  }

  std::string_view t_;
  PhpLexer lx_;
  uint64_t pos_ = 0;
  uint64_t gap_ = 0;
  bool in_tag_ = false;
  static constexpr uint64_t kNoPartner = ~uint64_t{0};
  std::unordered_map<uint64_t, uint64_t> partners_;
};

}  // namespace

std::vector<PhpToken> tokenize_blade_text(std::string_view text) { return BladeScanner(text).run(); }

std::vector<PhpToken> tokenize_php_file(std::string_view path, std::string_view text) {
  return is_blade_path(path) ? tokenize_blade_text(text) : tokenize_php_text(text);
}

std::vector<uint64_t> line_start_offsets(std::string_view text) {
  std::vector<uint64_t> starts{0};
  for (uint64_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      starts.push_back(i + 1);
    } else if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      starts.push_back(i + 1);
    }
  }
  return starts;
}

}  // namespace core::php
