#include "core/search/required_literal.h"

#include <cstdint>
#include <cctype>
#include <cstring>
#include <vector>

namespace core::search {

namespace {

bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Bytes of the UTF-8 character that starts at `i`, 0 when it is not one.
size_t char_length(std::string_view p, size_t i) {
  const auto c = static_cast<unsigned char>(p[i]);
  const size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > p.size()) return 0;
  for (size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(p[i + k]) & 0xC0) != 0x80) return 0;
  return len;
}

// Whether a character stands only for its own bytes (without case: for itself in either
// case, which the searcher's ASCII folding covers).
bool plain_char(std::string_view ch, bool case_sensitive) {
  if (case_sensitive) return ch != "\n";
  const auto c = static_cast<unsigned char>(ch[0]);
  if (c >= 0x80 || c == '\n') return false;
  const unsigned lower = c | 0x20u;
  return lower != 'k' && lower != 's';
}

// The runs of text every match holds, in pattern order; none when the pattern holds
// something this reading does not know for sure.
class Reader {
 public:
  Reader(std::string_view p, bool case_sensitive) : p_(p), case_sensitive_(case_sensitive) {}

  std::optional<std::vector<std::string>> runs() {
    while (i_ < p_.size()) {
      const auto c = static_cast<unsigned char>(p_[i_]);
      if (c == '*' || c == '?' || c == '+' || c == '{') {
        if (!quantifier()) return std::nullopt;
        continue;
      }
      last_ = 0;
      switch (c) {
        case '|':
          return std::nullopt;  // a top-level alternative may hold none of it
        case '(':
          if (!skip_group()) return std::nullopt;
          cut();
          break;
        case ')':
          return std::nullopt;
        case '[':
          if (!skip_class()) return std::nullopt;
          cut();
          break;
        case '.':
        case '^':
        case '$':
          ++i_;
          cut();
          break;
        case '\\':
          if (!escape()) return std::nullopt;
          break;
        default: {
          const size_t len = char_length(p_, i_);
          if (len == 0) return std::nullopt;
          take(p_.substr(i_, len));
          i_ += len;
        }
      }
    }
    return runs_;
  }

 private:
  void cut() {
    if (!runs_.back().empty()) runs_.emplace_back();
  }

  void take(std::string_view ch) {
    if (!plain_char(ch, case_sensitive_)) {
      cut();
      return;
    }
    runs_.back() += ch;
    last_ = ch.size();
  }

  // A quantifier after the last atom: a character it applies to leaves the run (it may be
  // missing or repeated); one that must occur at least once stands as a run of its own.
  bool quantifier() {
    uint64_t min = 0;
    const char c = p_[i_];
    if (c == '{') {
      // {n}, {n,} or {n,m}; any other brace is a character to the engine, but not read here.
      size_t j = i_ + 1, digits = 0;
      while (j < p_.size() && p_[j] >= '0' && p_[j] <= '9') {
        min = min * 10 + static_cast<uint64_t>(p_[j] - '0');
        ++j;
        ++digits;
        if (digits > 6) return false;
      }
      if (digits == 0) return false;
      if (j < p_.size() && p_[j] == ',') {
        ++j;
        while (j < p_.size() && p_[j] >= '0' && p_[j] <= '9') ++j;
      }
      if (j >= p_.size() || p_[j] != '}') return false;
      i_ = j + 1;
    } else {
      min = c == '+' ? 1 : 0;
      ++i_;
    }
    if (i_ < p_.size() && (p_[i_] == '?' || p_[i_] == '+')) ++i_;  // lazy or possessive
    if (last_ > 0) {
      std::string& run = runs_.back();
      const std::string atom = run.substr(run.size() - last_);
      run.resize(run.size() - last_);
      cut();
      if (min >= 1) {
        runs_.back() = atom;
        cut();
      }
    }
    last_ = 0;
    return true;
  }

  bool escape() {
    if (i_ + 1 >= p_.size()) return false;
    const auto e = static_cast<unsigned char>(p_[i_ + 1]);
    if (e < 0x80 && !is_ascii_alnum(e) && e != '\n') {
      take(p_.substr(i_ + 1, 1));  // an escaped punctuation character or blank is itself
      i_ += 2;
      return true;
    }
    // One character of a class, or an assertion: no text, the run ends.
    if (e < 0x80 && std::strchr("dDwWsShHvVNRXCbBAzZGK", static_cast<int>(e)) && e != 0) {
      i_ += 2;
      cut();
      return true;
    }
    return false;  // escapes with arguments, references, quoting: not read here
  }

  // From '[' to its ']'.
  bool skip_class() {
    size_t j = i_ + 1;
    if (j < p_.size() && p_[j] == '^') ++j;
    if (j < p_.size() && p_[j] == ']') ++j;  // a ']' first is one of the class
    while (j < p_.size() && p_[j] != ']') {
      if (p_[j] == '\\') {
        if (j + 1 >= p_.size() || p_[j + 1] == 'Q' || p_[j + 1] == 'E') return false;
        j += 2;
      } else if (p_[j] == '[' && j + 1 < p_.size() && (p_[j + 1] == ':' || p_[j + 1] == '.' || p_[j + 1] == '=')) {
        const char kind = p_[j + 1];
        const size_t end = p_.find(std::string{kind, ']'}, j + 2);
        if (end == std::string_view::npos) return false;
        j = end + 2;
      } else {
        ++j;
      }
    }
    if (j >= p_.size()) return false;
    i_ = j + 1;
    return true;
  }

  // From '(' to its ')': the group is skipped whole (it may hold alternatives). An option
  // setting that reaches past its group ("(?i)") or a verb ("(*...)") changes what follows:
  // not read.
  bool skip_group() {
    if (p_.substr(i_, 2) == "(*") return false;
    if (p_.substr(i_, 2) == "(?") {
      size_t j = i_ + 2;
      while (j < p_.size() && (std::isalpha(static_cast<unsigned char>(p_[j])) || p_[j] == '-' || p_[j] == '^')) ++j;
      if (j < p_.size() && p_[j] == ')' && j > i_ + 2) return false;
    }
    int depth = 0;
    size_t j = i_;
    while (j < p_.size()) {
      const char c = p_[j];
      if (c == '\\') {
        if (j + 1 >= p_.size() || p_[j + 1] == 'Q') return false;
        j += 2;
        continue;
      }
      if (c == '[') {
        const size_t keep = i_;
        i_ = j;
        if (!skip_class()) return false;
        j = i_;
        i_ = keep;
        continue;
      }
      if (c == '(') {
        if (p_.substr(j, 3) == "(?#") {
          const size_t end = p_.find(')', j);
          if (end == std::string_view::npos) return false;
          j = end + 1;
          continue;
        }
        if (p_.substr(j, 2) == "(*") return false;
        ++depth;
      } else if (c == ')') {
        if (--depth == 0) {
          i_ = j + 1;
          return true;
        }
      }
      ++j;
    }
    return false;
  }

  std::string_view p_;
  bool case_sensitive_;
  size_t i_ = 0;
  size_t last_ = 0;  // bytes the last atom added to the current run
  std::vector<std::string> runs_{std::string()};
};

}  // namespace

std::optional<RequiredLiteral> required_literal(std::string_view pattern, bool regex, bool case_sensitive) {
  std::vector<std::string> runs;
  bool all_plain = true;
  if (regex) {
    // \Q…\E quotes anything; not read here.
    if (pattern.find("\\Q") != std::string_view::npos) return std::nullopt;
    auto r = Reader(pattern, case_sensitive).runs();
    if (!r) return std::nullopt;
    runs = std::move(*r);
  } else {
    runs.emplace_back();
    for (size_t i = 0; i < pattern.size();) {
      const size_t len = char_length(pattern, i);
      if (len == 0) return std::nullopt;
      const std::string_view ch = pattern.substr(i, len);
      if (plain_char(ch, case_sensitive)) {
        runs.back() += ch;
      } else {
        all_plain = false;
        if (!runs.back().empty()) runs.emplace_back();
      }
      i += len;
    }
  }
  const std::string* best = nullptr;
  for (const auto& r : runs)
    if (!best || r.size() > best->size()) best = &r;
  if (!best || best->empty()) return std::nullopt;
  return RequiredLiteral{*best, !case_sensitive, !regex && all_plain && best->size() == pattern.size()};
}

}  // namespace core::search
