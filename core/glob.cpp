/*
 * Matches paths against sets of glob patterns, in two dialects. In the usual one a pattern's brace
 * alternatives are expanded, each is compiled to tokens, and the builder files it under a cheap
 * test where one decides it: a table keyed by whole path, last component or extension, or a
 * comparison of ends; the rest go to the token matcher. In the snapshot dialect a pattern becomes
 * one program of splits and jumps, run by a backtracking loop. A query tries the tables before the
 * remaining patterns and programs. Both matchers reuse scratch memory kept per thread.
 */
#include "core/glob.h"

#include <algorithm>

#include "base/utf8.h"

namespace core {

namespace {

using Token = GlobSet::Token;

// Splits top-level {a,b} alternatives into separate patterns (no nesting, as the usual dialect).
std::expected<std::vector<std::string>, std::string> expand_alternatives(std::string_view p) {
  // One empty string to begin with, so there is something to append to. Each group multiplies the
  // list: "a{b,c}d" goes from "a" to "ab" and "ac", then to "abd" and "acd", and two groups of two
  // give four patterns.
  std::vector<std::string> out{""};
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    // The backslash is copied along, because compile reads the result again and must still see the
    // next character as literal. "\{" therefore opens no group.
    if (c == '\\' && i + 1 < p.size()) {
      for (auto& o : out) o.append(p.substr(i, 2));
      ++i;
    } else if (c == '[') {
      // Copy a class whole: braces inside it are literal.
      size_t j = i + 1;
      if (j < p.size() && (p[j] == '!' || p[j] == '^')) ++j;
      // A "]" straight after the opening or the negation sign is a member, not the end: "[]a]"
      // holds "]" and "a".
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
        // The end of the body closes the last part as a comma would, so "{a,}" gives "a" and an
        // empty part.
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

// Decodes one character of a pattern; bytes that start no valid sequence stand for themselves.
char32_t pattern_char(std::string_view p, size_t& i) {
  const auto b = static_cast<unsigned char>(p[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  // The lead byte gives the length to try. If that many bytes are not there or are not valid, just
  // one byte is taken, so a caller's loop always moves on: C3 A9 gives U+00E9 in two bytes, a lone
  // FF gives 0xFF in one.
  size_t len = 1;
  if (b >= 0xF0) len = 4;
  else if (b >= 0xE0) len = 3;
  else if (b >= 0xC0) len = 2;
  if (i + len <= p.size() && base::is_valid_utf8(p.substr(i, len))) return base::next_code_point(p, i);
  ++i;
  return b;
}

// Literal tokens are single bytes, so a character of several bytes becomes several tokens; Any and
// Class work on whole characters. A backslash that ends the pattern stands for itself.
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
        // "**" spans folders only when it fills a whole component; in "a**" or "**b" it acts as
        // one star.
        const bool at_start = i == 0 || p[i - 1] == '/';
        const bool at_end = i + 2 == p.size() || p[i + 2] == '/';
        if (at_start && at_end) {
          if (i == 0 && i + 2 == p.size()) {
            toks.push_back(tok(Token::StarAll));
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
        char32_t lo = pattern_char(p, j);
        char32_t hi = lo;
        // A "-" just before the closing "]" makes no range: "[a-]" holds "a" and "-".
        if (j + 1 < p.size() && p[j] == '-' && p[j + 1] != ']') {
          ++j;
          hi = pattern_char(p, j);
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

// Characters of the path: valid UTF-8 sequences as code points, other bytes one by one.
char32_t path_char(std::string_view s, size_t& j) { return pattern_char(s, j); }

// Backtracks over pairs of token and byte offset and keeps the answer for each pair, so a pattern
// with several stars does not repeat work. The tokens are held by reference and the answers live
// in a buffer shared by the thread, so one run must end before another Matcher is built on that
// thread.
class Matcher {
 public:
  Matcher(const std::vector<Token>& t, std::string_view s, bool literal_separator)
      : t_(t), s_(s), sep_(literal_separator) {
    thread_local std::vector<char> memo;
    const size_t n = (t.size() + 1) * (s.size() + 1);
    if (memo.size() < n) memo.resize(n);
    // The buffer never shrinks, and only the part in use is cleared; leftovers from an earlier
    // path there would pass for answers.
    std::fill_n(memo.begin(), n, 0);
    memo_ = memo.data();
  }
  bool run() { return at(0, 0); }

 private:
  bool at(size_t ti, size_t si) {
    if (ti == t_.size()) return si == s_.size();
    // 0 means not tried, 1 a match, 2 no match. A row has one column more than the path has bytes,
    // since si may stand at its end.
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
        if (si >= s_.size() || (sep_ && s_[si] == '/')) return false;
        size_t j = si;
        path_char(s_, j);
        return at(ti + 1, j);
      }
      case Token::Star:
        for (size_t j = si; j <= s_.size(); ++j) {
          if (at(ti + 1, j)) return true;
          if (sep_ && j < s_.size() && s_[j] == '/') return false;
        }
        return false;
      case Token::StarAll: return true;  // only ever the whole pattern
      case Token::RecursivePrefix:
        if (at(ti + 1, si)) return true;
        for (size_t j = si; j < s_.size(); ++j)
          if (s_[j] == '/' && at(ti + 1, j + 1)) return true;
        return false;
      case Token::RecursiveSuffix: return si < s_.size() && s_[si] == '/';
      case Token::RecursiveMiddle:
        if (si >= s_.size() || s_[si] != '/') return false;
        for (size_t j = si; j < s_.size(); ++j)
          if (s_[j] == '/' && at(ti + 1, j + 1)) return true;
        return false;
      case Token::Class: {
        if (si >= s_.size() || (sep_ && s_[si] == '/')) return false;
        size_t j = si;
        const char32_t c = path_char(s_, j);
        bool in = false;
        for (auto [lo, hi] : t.ranges) in = in || (c >= lo && c <= hi);
        return in != t.negated && at(ti + 1, j);
      }
    }
    return false;
  }
  const std::vector<Token>& t_;
  std::string_view s_;
  bool sep_;
  char* memo_;
};

bool all_literal(const std::vector<Token>& t, size_t from, std::string& out) {
  // The builder passes the same string to one test after another, and a failed test leaves the
  // literals it had gathered so far.
  out.clear();
  for (size_t i = from; i < t.size(); ++i) {
    if (t[i].kind != Token::Literal) return false;
    out += t[i].ch;
  }
  return true;
}

// ".php": a dot, then at least one byte that is neither "." nor "/".
bool is_extension(std::string_view lit) {
  // extension_of starts at the last dot, so a key such as ".tar.gz" would never be found in the
  // extension tables; such endings are compared as suffixes instead.
  return lit.size() >= 2 && lit[0] == '.' && lit.find_first_of("./", 1) == std::string_view::npos;
}

std::string_view basename_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The extension of the last component ("a/b.txt" -> ".txt"), empty when it has none.
std::string_view extension_of(std::string_view path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string_view ext = path.substr(dot);
  // In "a.b/c" the last dot belongs to a folder, and in "a." nothing follows it; both count as
  // having no extension.
  if (ext.find('/') != std::string_view::npos || ext.size() < 2) return {};
  return ext;
}

template <typename Map>
void push_all(const Map& map, std::string_view key, std::vector<size_t>& out) {
  if (map.empty()) return;
  auto it = map.find(key);
  if (it != map.end()) out.insert(out.end(), it->second.begin(), it->second.end());
}

using Inst = GlobProgram::Inst;

// Snapshot-dialect patterns become a small program: groups are splits, stars loops, so no
// alternative is ever copied out.
class ProgramBuilder {
 public:
  explicit ProgramBuilder(std::string_view p) : p_(p) {}

  std::expected<GlobProgram, std::string> run() {
    std::vector<Group> groups;
    for (size_t i = 0; i < p_.size(); ++i) {
      const char c = p_[i];
      if (c == '\\') {
        if (i + 1 >= p_.size()) return fail("dangling '\\'");
        emit_byte(p_[++i]);
      } else if (c == '?') {
        emit({.op = Inst::AnyChar});
      } else if (c == '*') {
        if (i + 1 < p_.size() && p_[i + 1] == '*') {
          const bool at_start = i == 0 || p_[i - 1] == '/';
          const bool at_end = i + 2 == p_.size() || p_[i + 2] == '/';
          if (at_start && at_end) {
            if (i == 0 && i + 2 == p_.size()) {
              star(Inst::AnyAll);
            } else if (i + 2 == p_.size()) {
              // "/**": the "/" already written, then anything.
              star(Inst::AnyAll);
            } else {
              // "**/" at the start, or "/**/" after the "/" already written: nothing, or
              // anything ending in "/".
              folders();
              ++i;
            }
            ++i;
            continue;
          }
          ++i;
        }
        star(Inst::AnyChar);
      } else if (c == '[') {
        auto got = read_class(i);
        if (!got) return std::unexpected(got.error());
      } else if (c == '{') {
        // Split to the first alternative; the jumps out of each are patched at "}".
        Group g;
        // "{a,b}c" becomes: 0 Split to 1 or 3, 1 byte "a", 2 Jump to 5, 3 Split to 4 either way, 4
        // byte "b", 5 byte "c", 6 Match.
        g.split = emit({.op = Inst::Split});
        prog_.insts[g.split].x = here();
        groups.push_back(std::move(g));
      } else if (c == ',' && !groups.empty()) {
        Group& g = groups.back();
        g.exits.push_back(emit({.op = Inst::Jump}));
        // The entry of the next alternative. The split before it gets this as its second branch,
        // which chains the alternatives however many there are.
        uint32_t next = emit({.op = Inst::Split});
        prog_.insts[g.split].y = next;
        g.split = next;
        prog_.insts[next].x = here();
      } else if (c == '}') {
        if (groups.empty()) return fail("unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)");
        Group g = std::move(groups.back());
        groups.pop_back();
        // The last split's other branch leads nowhere: point it at the alternative itself.
        prog_.insts[g.split].y = prog_.insts[g.split].x;
        for (uint32_t e : g.exits) prog_.insts[e].x = here();
      } else {
        emit_byte(c);
      }
    }
    if (!groups.empty()) return fail("unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)");
    emit({.op = Inst::Match});
    // Nothing jumps back into the leading bytes, so every match starts with them.
    for (const auto& in : prog_.insts) {
      if (in.op != Inst::Byte) break;
      prog_.prefix += in.ch;
    }
    return std::move(prog_);
  }

 private:
  struct Group {
    uint32_t split = 0;
    std::vector<uint32_t> exits;
  };
  std::unexpected<std::string> fail(std::string_view why) const {
    return std::unexpected("error parsing glob '" + std::string(p_) + "': " + std::string(why));
  }
  uint32_t here() const { return static_cast<uint32_t>(prog_.insts.size()); }
  // Gives back an index rather than a pointer: insts may move as it grows, and split and jump
  // targets are filled in later.
  uint32_t emit(Inst in) {
    prog_.insts.push_back(std::move(in));
    return here() - 1;
  }
  uint32_t emit_byte(char c) { return emit({.op = Inst::Byte, .ch = c}); }
  // Nothing, or any run of characters ending in "/".
  void folders() {
    uint32_t split = emit({.op = Inst::Split});
    uint32_t loop = here();
    uint32_t inner = emit({.op = Inst::Split});
    uint32_t any = emit({.op = Inst::AnyAll});
    emit({.op = Inst::Jump, .x = inner});
    uint32_t slash = emit_byte('/');
    prog_.insts[inner].x = any;
    prog_.insts[inner].y = slash;
    prog_.insts[split].x = here();
    prog_.insts[split].y = loop;
  }
  // Any run of `what`: a split between one more and what follows.
  void star(Inst::Op what) {
    uint32_t split = emit({.op = Inst::Split});
    uint32_t one = emit({.op = what});
    emit({.op = Inst::Jump, .x = split});
    prog_.insts[split].x = one;
    prog_.insts[split].y = here();
  }
  std::expected<void, std::string> read_class(size_t& i) {
    Inst in{.op = Inst::Class};
    size_t j = i + 1;
    if (j < p_.size() && (p_[j] == '!' || p_[j] == '^')) {
      in.negated = true;
      ++j;
    }
    bool first = true;
    while (j < p_.size() && (p_[j] != ']' || first)) {
      first = false;
      char32_t lo = pattern_char(p_, j);
      char32_t hi = lo;
      if (j + 1 < p_.size() && p_[j] == '-' && p_[j + 1] != ']') {
        ++j;
        hi = pattern_char(p_, j);
        if (lo > hi) {
          std::string a, b;
          base::append_utf8(a, lo);
          base::append_utf8(b, hi);
          return fail("invalid range; '" + a + "' > '" + b + "'");
        }
      }
      in.ranges.emplace_back(lo, hi);
    }
    if (j >= p_.size()) return fail("unclosed character class; missing ']'");
    // Left on the "]", which the caller's own ++i steps over.
    i = j;
    emit(std::move(in));
    return {};
  }

  std::string_view p_;
  GlobProgram prog_;
};

}  // namespace

std::expected<GlobProgram, std::string> compile_snapshot_glob(std::string_view pattern) {
  auto prog = ProgramBuilder(pattern).run();
  if (!prog) return prog;
  auto literal = [](std::string_view t) { return t.find_first_of("*?[{}\\") == std::string_view::npos; };
  const size_t deep = pattern.find("**/*");
  const size_t star = pattern.find('*');
  if (deep != std::string_view::npos && (deep == 0 || pattern[deep - 1] == '/')) {
    std::string_view p = pattern.substr(0, deep), s = pattern.substr(deep + 4);
    if (literal(p) && literal(s) && s.find('/') == std::string_view::npos) {
      prog->shape = GlobProgram::Deep;
      prog->suffix = s;
    }
  } else if (star != std::string_view::npos) {
    std::string_view p = pattern.substr(0, star), s = pattern.substr(star + 1);
    if (literal(p) && literal(s) && s.find('/') == std::string_view::npos) {
      prog->shape = GlobProgram::Flat;
      prog->suffix = s;
    }
  }
  return prog;
}

bool GlobProgram::matches(std::string_view s) const {
  if (!s.starts_with(prefix)) return false;
  if (shape != General) {
    // The length test keeps prefix and suffix from sharing bytes: "ab*ba" must not match "aba",
    // which is 3 bytes long where 4 are needed.
    if (s.size() < prefix.size() + suffix.size() || !s.ends_with(suffix)) return false;
    if (shape == Deep) return true;
    return s.substr(prefix.size(), s.size() - prefix.size() - suffix.size()).find('/') == std::string_view::npos;
  }
  // Each (instruction, offset) pair is tried once: the work is bounded by their product.
  // Marks carry the call's number, so nothing is cleared between calls.
  const size_t width = s.size() + 1;
  const size_t n = insts.size() * width;
  thread_local std::vector<uint32_t> seen;
  thread_local uint32_t call = 0;
  if (seen.size() < n) seen.resize(n, 0);
  // Once the counter wraps to 0, the value of unused marks, old marks could pass for new ones, so
  // all are cleared and counting restarts at 1.
  if (++call == 0) {
    std::fill(seen.begin(), seen.end(), 0);
    call = 1;
  }
  thread_local std::vector<std::pair<uint32_t, size_t>> stack;
  stack.clear();
  stack.emplace_back(0, 0);
  while (!stack.empty()) {
    auto [pc, si] = stack.back();
    stack.pop_back();
    for (;;) {
      uint32_t& mark = seen[pc * width + si];
      // This pair was already followed in this call, and a match would have returned at once, so
      // coming here again can add nothing.
      if (mark == call) break;
      mark = call;
      const Inst& in = insts[pc];
      if (in.op == Inst::Match) {
        if (si == s.size()) return true;
        break;
      }
      if (in.op == Inst::Jump) {
        pc = in.x;
        continue;
      }
      if (in.op == Inst::Split) {
        // The second branch waits on the stack with the present offset while the loop follows the
        // first.
        stack.emplace_back(in.y, si);
        pc = in.x;
        continue;
      }
      if (si >= s.size()) break;
      if (in.op == Inst::Byte) {
        if (s[si] != in.ch) break;
        ++si;
        ++pc;
        continue;
      }
      if (in.op == Inst::AnyAll) {
        size_t j = si;
        path_char(s, j);
        si = j;
        ++pc;
        continue;
      }
      // Only AnyChar and Class get this far, and neither takes a "/", not even a negated class;
      // literal_separator plays no part here.
      if (s[si] == '/') break;
      size_t j = si;
      const char32_t c = path_char(s, j);
      if (in.op == Inst::Class) {
        bool inside = false;
        for (auto [lo, hi] : in.ranges) inside = inside || (c >= lo && c <= hi);
        if (inside == in.negated) break;
      }
      si = j;
      ++pc;
    }
  }
  return false;
}

bool GlobSet::match_one(const Compiled& c, std::string_view path) const {
  const bool sep = options_.literal_separator;
  switch (c.kind) {
    case Compiled::Suffix:
      return path.ends_with(c.literal) &&
             (!sep || path.substr(0, path.size() - c.literal.size()).find('/') == std::string_view::npos);
    case Compiled::Prefix:
      return path.starts_with(c.literal) && (!sep || path.substr(c.literal.size()).find('/') == std::string_view::npos);
    case Compiled::BasenameSuffix: return basename_of(path).ends_with(c.literal);
    case Compiled::Everything: return true;
    case Compiled::General: return Matcher(c.tokens, path, sep).run();
    case Compiled::Exact: return path == c.literal;
    case Compiled::BasenameExact: return basename_of(path) == c.literal;
  }
  return false;
}

bool GlobSet::matches(std::string_view path) const {
  if (count_ == 0) return false;
  if (!exact_.empty() && exact_.find(path) != exact_.end()) return true;
  if (!basename_.empty() && basename_.find(basename_of(path)) != basename_.end()) return true;
  if (!extension_any_.empty() || !extension_no_slash_.empty()) {
    const std::string_view ext = extension_of(path);
    if (!ext.empty()) {
      if (extension_any_.find(ext) != extension_any_.end()) return true;
      if (extension_no_slash_.find(ext) != extension_no_slash_.end() && path.find('/') == std::string_view::npos)
        return true;
    }
  }
  for (const auto& c : others_)
    if (match_one(c, path)) return true;
  for (const auto& [i, p] : programs_)
    if (p.matches(path)) return true;
  return false;
}

// Appends to `out` without clearing it. Indexes come in the order of the tables, not ascending,
// and one can appear twice when two alternatives of a pattern match, as with "{a,*}" and the path
// "a".
void GlobSet::matching(std::string_view path, std::vector<size_t>& out) const {
  if (count_ == 0) return;
  push_all(exact_, path, out);
  push_all(basename_, basename_of(path), out);
  if (!extension_any_.empty() || !extension_no_slash_.empty()) {
    const std::string_view ext = extension_of(path);
    if (!ext.empty()) {
      push_all(extension_any_, ext, out);
      if (path.find('/') == std::string_view::npos) push_all(extension_no_slash_, ext, out);
    }
  }
  for (const auto& c : others_)
    if (match_one(c, path)) out.push_back(c.index);
  for (const auto& [i, p] : programs_)
    if (p.matches(path)) out.push_back(i);
}

std::expected<void, std::string> GlobSetBuilder::add(std::string_view pattern) {
  if (set_.options_.snapshot) {
    auto prog = compile_snapshot_glob(pattern);
    if (!prog) return std::unexpected(prog.error());
    // The index is taken only after the pattern parsed, so a rejected one uses up no number.
    const size_t index = set_.count_++;
    std::string lit;
    bool literal = true;
    for (const auto& in : prog->insts) {
      if (in.op == GlobProgram::Inst::Byte) lit += in.ch;
      else if (in.op != GlobProgram::Inst::Match) literal = false;
    }
    // A program of nothing but bytes and the final Match accepts a single string, so a table
    // lookup replaces running it.
    if (literal) set_.exact_[lit].push_back(index);
    else set_.programs_.emplace_back(index, std::move(*prog));
    return {};
  }
  auto alts = expand_alternatives(pattern);
  if (!alts) return std::unexpected("error parsing glob '" + std::string(pattern) + "': " + alts.error());
  const size_t index = set_.count_++;
  const bool sep = set_.options_.literal_separator;
  for (const auto& a : *alts) {
    GlobSet::Compiled c;
    c.index = index;
    c.tokens = compile(a);
    const auto& t = c.tokens;
    std::string lit;
    // An empty alternative counts as all literal too and is filed under the empty path, so t[0]
    // and t.back() below have a token to read.
    if (all_literal(t, 0, lit)) {
      set_.exact_[lit].push_back(index);
      continue;
    }
    const auto kind0 = t[0].kind;
    // With literal_separator a lone "*" is not everything: it falls to the next branch as a Suffix
    // with an empty literal, which matches paths without a "/".
    if (t.size() == 1 && (kind0 == Token::StarAll || (kind0 == Token::Star && !sep))) {
      c.kind = GlobSet::Compiled::Everything;
    } else if (kind0 == Token::Star && all_literal(t, 1, lit)) {
      // Where "*" stops at "/", "*.php" may match only a path of one component, hence the separate
      // table that matches() and matching() consult after checking for a slash.
      if (is_extension(lit)) {
        (sep ? set_.extension_no_slash_ : set_.extension_any_)[lit].push_back(index);
        continue;
      }
      c.kind = GlobSet::Compiled::Suffix;
      c.literal = lit;
    } else if (t.back().kind == Token::Star && all_literal({t.begin(), t.end() - 1}, 0, lit)) {
      c.kind = GlobSet::Compiled::Prefix;
      c.literal = lit;
    } else if (kind0 == Token::RecursivePrefix && all_literal(t, 1, lit) && lit.find('/') == std::string::npos) {
      set_.basename_[lit].push_back(index);
      continue;
    } else if (kind0 == Token::RecursivePrefix && t.size() >= 2 && t[1].kind == Token::Star && all_literal(t, 2, lit) &&
               lit.find('/') == std::string::npos) {
      // "**/*.php": the last component ends so (or, where "*" crosses "/", the whole path).
      if (is_extension(lit)) {
        set_.extension_any_[lit].push_back(index);
        continue;
      }
      c.kind = sep ? GlobSet::Compiled::BasenameSuffix : GlobSet::Compiled::Suffix;
      c.literal = lit;
    }
    set_.others_.push_back(std::move(c));
  }
  return {};
}

std::expected<GlobSet, std::string> build_glob_set(const std::vector<std::string>& patterns) {
  GlobSetBuilder b;
  for (const auto& p : patterns)
    if (auto r = b.add(p); !r) return std::unexpected(r.error());
  return b.build();
}

GlobSet build_glob_set_skipping_bad(const std::vector<std::string>& patterns, GlobOptions options) {
  GlobSetBuilder b(options);
  // A pattern that fails to parse is dropped without a trace and the later ones close up: from "["
  // and "a", the pattern "a" gets index 0.
  for (const auto& p : patterns) (void)b.add(p);
  return b.build();
}

}  // namespace core
