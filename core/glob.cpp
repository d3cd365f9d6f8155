#include "core/glob.h"

#include "core/text/utf8.h"

namespace core {

namespace {

using Token = GlobSet::Token;

// Splits top-level {a,b} alternatives into separate patterns (no nesting, as the usual dialect).
std::expected<std::vector<std::string>, std::string> expand_alternatives(std::string_view p) {
  std::vector<std::string> out{""};
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      for (auto& o : out) o.append(p.substr(i, 2));
      ++i;
    } else if (c == '[') {
      // Copy a class whole: braces inside it are literal.
      size_t j = i + 1;
      if (j < p.size() && (p[j] == '!' || p[j] == '^')) ++j;
      if (j < p.size() && p[j] == ']') ++j;
      while (j < p.size() && p[j] != ']') ++j;
      if (j >= p.size()) return std::unexpected("unclosed character class");
      for (auto& o : out) o.append(p.substr(i, j - i + 1));
      i = j;
    } else if (c == '{') {
      const size_t close = p.find('}', i);
      if (close == std::string_view::npos) return std::unexpected("unclosed alternate group");
      std::vector<std::string> parts;
      std::string_view body = p.substr(i + 1, close - i - 1);
      size_t start = 0;
      for (size_t k = 0; k <= body.size(); ++k) {
        if (k == body.size() || body[k] == ',') {
          parts.emplace_back(body.substr(start, k - start));
          start = k + 1;
        }
      }
      std::vector<std::string> next;
      for (const auto& o : out)
        for (const auto& part : parts) next.push_back(o + part);
      out = std::move(next);
      i = close;
    } else {
      for (auto& o : out) o += c;
    }
  }
  return out;
}

Token tok(Token::Kind k, char ch = 0) {
  Token t;
  t.kind = k;
  t.ch = ch;
  return t;
}

std::vector<Token> compile(std::string_view p) {
  std::vector<Token> toks;
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      toks.push_back(tok(Token::Literal, p[++i]));
    } else if (c == '?') {
      toks.push_back(tok(Token::Any));
    } else if (c == '*') {
      if (i + 1 < p.size() && p[i + 1] == '*') {
        const bool at_start = i == 0 || p[i - 1] == '/';
        const bool at_end = i + 2 == p.size() || p[i + 2] == '/';
        if (at_start && at_end) {
          if (i == 0 && i + 2 == p.size()) {
            toks.push_back(tok(Token::Star));
          } else if (i == 0) {
            toks.push_back(tok(Token::RecursivePrefix));
            ++i;  // the "/" after "**" belongs to the token
          } else if (i + 2 == p.size()) {
            toks.pop_back();  // the "/" before "**"
            toks.push_back(tok(Token::RecursiveSuffix));
          } else {
            toks.pop_back();
            toks.push_back(tok(Token::RecursiveMiddle));
            ++i;
          }
          ++i;
          continue;
        }
        ++i;  // "**" elsewhere is a plain star
      }
      toks.push_back(tok(Token::Star));
    } else if (c == '[') {
      Token t = tok(Token::Class);
      size_t j = i + 1;
      if (p[j] == '!' || p[j] == '^') {
        t.negated = true;
        ++j;
      }
      bool first = true;
      while (j < p.size() && (p[j] != ']' || first)) {
        first = false;
        char32_t lo = text::next_code_point(p, j);
        char32_t hi = lo;
        if (j + 1 < p.size() && p[j] == '-' && p[j + 1] != ']') {
          ++j;
          hi = text::next_code_point(p, j);
        }
        t.ranges.emplace_back(lo, hi);
      }
      i = j;  // at "]"
      toks.push_back(std::move(t));
    } else {
      toks.push_back(tok(Token::Literal, c));
    }
  }
  return toks;
}

class Matcher {
 public:
  Matcher(const std::vector<Token>& t, std::string_view s) : t_(t), s_(s), memo_((t.size() + 1) * (s.size() + 1), 0) {}
  bool run() { return at(0, 0); }

 private:
  bool at(size_t ti, size_t si) {
    if (ti == t_.size()) return si == s_.size();
    char& m = memo_[ti * (s_.size() + 1) + si];
    if (m) return m == 1;
    const bool r = step(ti, si);
    m = r ? 1 : 2;
    return r;
  }
  bool step(size_t ti, size_t si) {
    const Token& t = t_[ti];
    switch (t.kind) {
      case Token::Literal: return si < s_.size() && s_[si] == t.ch && at(ti + 1, si + 1);
      case Token::Any: {
        if (si >= s_.size()) return false;
        size_t j = si;
        text::next_code_point(s_, j);
        return at(ti + 1, j);
      }
      case Token::Star:
        for (size_t j = si; j <= s_.size(); ++j)
          if (at(ti + 1, j)) return true;
        return false;
      case Token::RecursivePrefix:
        // Nothing, or anything ending in "/".
        if (at(ti + 1, si)) return true;
        for (size_t j = si; j < s_.size(); ++j)
          if (s_[j] == '/' && at(ti + 1, j + 1)) return true;
        return false;
      case Token::RecursiveSuffix: return si < s_.size() && s_[si] == '/';
      case Token::RecursiveMiddle:
        // "/" then nothing or anything ending in "/".
        if (si >= s_.size() || s_[si] != '/') return false;
        for (size_t j = si; j < s_.size(); ++j)
          if (s_[j] == '/' && at(ti + 1, j + 1)) return true;
        return false;
      case Token::Class: {
        if (si >= s_.size()) return false;
        size_t j = si;
        const char32_t c = text::next_code_point(s_, j);
        bool in = false;
        for (auto [lo, hi] : t.ranges) in = in || (c >= lo && c <= hi);
        return in != t.negated && at(ti + 1, j);
      }
    }
    return false;
  }
  const std::vector<Token>& t_;
  std::string_view s_;
  std::vector<char> memo_;
};

}  // namespace

bool GlobSet::matches(std::string_view path) const {
  for (const auto& g : globs_)
    if (Matcher(g, path).run()) return true;
  return false;
}

std::expected<void, std::string> GlobSetBuilder::add(std::string_view pattern) {
  auto alts = expand_alternatives(pattern);
  if (!alts) return std::unexpected("error parsing glob '" + std::string(pattern) + "': " + alts.error());
  for (const auto& a : *alts) set_.globs_.push_back(compile(a));
  return {};
}

std::expected<GlobSet, std::string> build_glob_set(const std::vector<std::string>& patterns) {
  GlobSetBuilder b;
  for (const auto& p : patterns)
    if (auto r = b.add(p); !r) return std::unexpected(r.error());
  return b.build();
}

}  // namespace core
