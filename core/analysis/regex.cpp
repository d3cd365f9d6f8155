/*
 * Compiles patterns into RE2 programs under fixed limits, finds their matches and fills templates
 * from them. Both compile functions go through build, which returns an error text or stores the
 * program, its group count and its size. A search first looks for the literal prefix, if there is
 * one; locate then asks the engine, in one call or, once a step function is bound, in overlapping
 * pieces for long texts. replace_all joins the successive search with expand. Matches hold views
 * into the searched text, so that text must outlive them.
 */
#include "core/analysis/regex.h"

#include <re2/re2.h>

#include <fmt/format.h>

#include "base/utf8.h"

namespace core::analysis {

// The offset is a difference of pointers, so group 0 must be set and `text` must be the very
// buffer searched. "82" found in "php82" starts at 3 and ends at 5.
size_t RegexMatch::start() const { return static_cast<size_t>(groups[0]->data() - text.data()); }
size_t RegexMatch::end() const { return start() + groups[0]->size(); }

std::string rewrite_named_groups(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 8);
  bool in_class = false;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    // An escape is copied as a pair, so "\(" and "\[" open nothing.
    if (c == '\\' && i + 1 < p.size()) {
      out += c;
      out += p[++i];
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      out += c;
      continue;
    }
    if (c == '[') {
      in_class = true;
      out += c;
      // A "]" right after the opening (or after "^") is a member, not the end.
      if (i + 1 < p.size() && p[i + 1] == '^') out += p[++i];
      if (i + 1 < p.size() && p[i + 1] == ']') out += p[++i];
      continue;
    }
    // Lookbehind, "(?<=" and "(?<!", keeps its spelling, and RE2 then refuses it. In "(?<v>a)" two
    // characters are skipped here and the third by the loop, which gives "(?P<v>a)".
    if (c == '(' && p.substr(i, 3) == "(?<" && i + 3 < p.size() && p[i + 3] != '=' && p[i + 3] != '!') {
      out += "(?P<";
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

// The first pass gives up on a top-level "|"; the second collects characters up to the first that
// is not plain. "php-\d+" gives "php-", "ab?c" gives "a" and "ab|c" gives nothing.
std::string regex_literal_prefix(std::string_view p) {
  // A top-level alternative anywhere lets a match start otherwise.
  int depth = 0;
  bool in_class = false;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\') {
      ++i;
    } else if (in_class) {
      if (c == ']') in_class = false;
    } else if (c == '[') {
      in_class = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == '|' && depth == 0) {
      return {};
    }
  }
  std::string out;
  size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    size_t len = 1;
    char lit = c;
    if (c == '\\') {
      if (i + 1 >= p.size()) break;
      char e = p[i + 1];
      // Only escaped punctuation stands for itself; \d, \b and the like do not.
      if (std::isalnum(static_cast<unsigned char>(e)) || static_cast<unsigned char>(e) >= 0x80) break;
      lit = e;
      len = 2;
    } else if (std::string_view(".[]()*+?{}|^$").find(c) != std::string_view::npos || static_cast<unsigned char>(c) >= 0x80) {
      // Bytes beyond ASCII end the prefix because the quantifier test below sees one byte at a
      // time: in "é?" the first byte is not followed by "?", so half of an optional character
      // would be demanded.
      break;
    }
    // A quantified character is not required.
    char next = i + len < p.size() ? p[i + len] : '\0';
    if (next == '*' || next == '?' || next == '{' || next == '+') break;
    out += lit;
    i += len;
  }
  return out;
}

namespace {

// The parser's message: the pattern, carets under the fragment at fault, the reason.
std::string parse_error(std::string_view pattern, const re2::RE2& re) {
  const std::string& all = re.error();
  std::string arg = re.error_arg();
  std::string reason = all;
  if (!arg.empty() && all.size() >= arg.size() + 2 && all.compare(all.size() - arg.size() - 2, std::string::npos, ": " + arg) == 0)
    reason = all.substr(0, all.size() - arg.size() - 2);
  // Our own "(?m)" in front is not the author's.
  std::string_view frag = arg;
  if (frag.starts_with("(?m)")) frag.remove_prefix(4);
  // RE2 saw the rewritten text, so a fragment with "(?P<" may not occur in the author's pattern;
  // the caret then stands under the first column.
  size_t at = frag.empty() ? std::string_view::npos : pattern.rfind(frag);
  std::string caret;
  if (at != std::string_view::npos) {
    size_t col = 0;
    for (size_t i = 0; i < at;) {
      base::next_code_point(pattern, i);
      ++col;
    }
    size_t width = 0;
    for (size_t i = 0; i < frag.size();) {
      base::next_code_point(frag, i);
      ++width;
    }
    caret = std::string(col, ' ') + std::string(std::max<size_t>(width, 1), '^');
  } else {
    caret = "^";
  }
  return fmt::format("regex parse error:\n    {}\n    {}\nerror: {}", pattern, caret, reason);
}

std::expected<Regex, std::string> build(std::string_view pattern, const std::string& text, const RE2::Options& options,
                                        std::shared_ptr<const re2::RE2>& out, int& groups, size_t& program_steps) {
  auto re = std::make_shared<const re2::RE2>(text, options);
  if (!re->ok()) {
    if (re->error_code() == RE2::ErrorPatternTooLarge)
      return std::unexpected(fmt::format("Compiled regex exceeds size limit of {} bytes.", kRegexSizeLimit));
    return std::unexpected(parse_error(pattern, *re));
  }
  groups = re->NumberOfCapturingGroups();
  // At least 1, because piece_bytes divides by it.
  program_steps = static_cast<size_t>(std::max(re->ProgramSize(), 1));
  const size_t count = static_cast<size_t>(std::max(groups, 0));
  if (count > kRegexGroupLimit)
    return std::unexpected(fmt::format("Regex has {} capture groups; at most {} are allowed.", count, kRegexGroupLimit));
  const size_t program = static_cast<size_t>(std::max(re->ProgramSize(), 0));
  // With 99 groups, a program of 20000 steps gives 100 * 20000 = 2000000 and passes; one of 21000
  // gives 2100000 and is refused.
  if ((count + 1) * program > kRegexGroupWorkLimit)
    return std::unexpected(fmt::format(
        "Regex has {} capture groups in a program of {} steps; the two multiplied may not pass {}.", count, program,
        kRegexGroupWorkLimit));
  out = std::move(re);
  return {};
}

}  // namespace

std::expected<Regex, std::string> Regex::compile(std::string_view pattern, std::string_view flags) {
  RE2::Options o;
  o.set_log_errors(false);
  o.set_max_mem(static_cast<int64_t>(kRegexSizeLimit));
  o.set_case_sensitive(flags.find('i') == std::string_view::npos);
  o.set_dot_nl(flags.find('s') != std::string_view::npos);
  std::string text = "(?m)" + rewrite_named_groups(pattern);
  Regex r;
  if (auto b = build(pattern, text, o, r.re_, r.groups_, r.program_); !b) return std::unexpected(b.error());
  // The prefix is compared byte for byte, so with the flag "i" it would miss "PHP" for "php". It
  // is taken from the bare pattern, since the "(" of "(?m)" would end it at once.
  if (o.case_sensitive()) r.prefix_ = regex_literal_prefix(pattern);
  return r;
}

std::expected<Regex, std::string> Regex::compile_plain(std::string_view pattern) {
  RE2::Options o;
  o.set_log_errors(false);
  Regex r;
  if (auto b = build(pattern, rewrite_named_groups(pattern), o, r.re_, r.groups_, r.program_); !b) return std::unexpected(b.error());
  return r;
}

// Halved because locate searches windows of two pieces. A program of 1000 steps gives 33554432 /
// 2000 = 16777 bytes; one of 8192 steps would give 2048 and is raised to 4096.
size_t Regex::piece_bytes() const { return std::max(kRegexPieceWork / (2 * program_), kRegexPieceFloor); }

bool Regex::engine(std::string_view text, size_t from, size_t to, re2::StringPiece* pieces, size_t count) const {
  // Called before the match, so an exception thrown here stops the search before the work is
  // spent.
  if (step_) step_(static_cast<uint64_t>(to - from) * program_);
  return re_->Match(re2::StringPiece(text.data(), text.size()), from, to, RE2::UNANCHORED, pieces, static_cast<int>(count));
}

bool Regex::locate(std::string_view text, size_t from, std::vector<re2::StringPiece>& pieces) const {
  const size_t n = text.size();
  re2::StringPiece* out = pieces.empty() ? nullptr : pieces.data();
  size_t piece = piece_bytes();
  if (!step_ || n - from <= 2 * piece) return engine(text, from, n, out, pieces.size());
  // A piece searched with the whole text around it: what it finds is a match of the whole,
  // and every match that starts in its first half and is at most `piece` long lies in it.
  size_t at = from;
  while (true) {
    // Windows are two pieces long and advance by one. With a piece of 4096 and 20000 bytes of
    // ASCII they are 0-8192, 4096-12288, 8192-16384 and 12288-20000. A match at 5000 lies in the
    // second half of the first window, so the second one decides it.
    const size_t to = n - at <= 2 * piece ? n : at + 2 * piece;
    if (!engine(text, at, to, out, pieces.size())) {
      if (to == n) return false;
      at += piece;
      while (at > from && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
      continue;
    }
    // Without positions to report, one hit in a window settles the question.
    if (!out) return true;
    const size_t start = static_cast<size_t>(pieces[0].data() - text.data());
    const size_t end = start + pieces[0].size();
    if (start == at && at > from) {
      // It may have begun before this piece: again from further back, with more room.
      piece *= 2;
      at = at - from > piece ? at - piece : from;
      while (at > from && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
      continue;
    }
    if (to == n) return true;
    if (start >= at + piece) {
      // An earlier match may start in the second half and end past this piece.
      at += piece;
      while (at > from && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
      continue;
    }
    if (end < to) return true;
    // It may go on past the piece: again from here with room for twice as much.
    piece *= 2;
  }
}

bool Regex::find_at(std::string_view text, size_t from, RegexMatch& m, std::vector<re2::StringPiece>& pieces) const {
  if (from > text.size()) return false;
  if (!prefix_.empty()) {
    // Every match starts at an occurrence of the prefix: none, no match; else start there.
    from = text.find(prefix_, from);
    if (from == std::string_view::npos) return false;
  }
  pieces.resize(static_cast<size_t>(groups_) + 1);
  if (!locate(text, from, pieces)) return false;
  m.text = text;
  m.groups.resize(pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    // RE2 gives a group that took no part a null pointer: "(a)?b" on "b" leaves group 1 unset,
    // while "(a*)b" gives it an empty text.
    if (pieces[i].data() == nullptr)
      m.groups[i].reset();
    else
      m.groups[i] = std::string_view(pieces[i].data(), pieces[i].size());
  }
  return true;
}

bool Regex::search(std::string_view text) const {
  size_t from = 0;
  if (!prefix_.empty()) {
    from = text.find(prefix_);
    if (from == std::string_view::npos) return false;
  }
  std::vector<re2::StringPiece> none;
  return locate(text, from, none);
}

std::optional<RegexMatch> Regex::first(std::string_view text) const {
  RegexMatch m;
  std::vector<re2::StringPiece> scratch;
  if (!find_at(text, 0, m, scratch)) return std::nullopt;
  return m;
}

void Regex::each(std::string_view text, const std::function<bool(const RegexMatch&)>& each) const {
  size_t at = 0;
  std::optional<size_t> last_end;
  RegexMatch m;
  std::vector<re2::StringPiece> scratch;
  // "a*" on "baac" reports an empty match at 0, "aa" at 1 and an empty one at 4; the empty one at
  // 3 is dropped because "aa" ended there. `m` is reused, so a callback must copy what it keeps.
  while (at <= text.size()) {
    if (!find_at(text, at, m, scratch)) return;
    size_t s = m.start(), e = m.end();
    if (s == e) {
      // An empty match moves one character on, and none may sit where a match just ended.
      at = e < text.size() ? base::next_char_boundary(text, e) : e + 1;
      if (last_end == e) continue;
    } else {
      at = e;
    }
    last_end = e;
    if (!each(m)) return;
  }
}

std::string Regex::expand(std::string_view t, const RegexMatch& m) const {
  return *expand(t, m, std::string::npos);
}

std::optional<std::string> Regex::expand(std::string_view t, const RegexMatch& m, size_t limit) const {
  std::string out;
  bool over = false;
  auto group = [&](std::string_view ref) {
    int index = -1;
    if (!ref.empty() && ref.find_first_not_of("0123456789") == std::string_view::npos) {
      // Nine digits fit an int, so std::stoi cannot overflow; a longer number adds nothing, like
      // an unknown name.
      if (ref.size() > 9) return;
      index = std::stoi(std::string(ref));
    } else {
      const auto& names = re_->NamedCapturingGroups();
      auto it = names.find(std::string(ref));
      if (it == names.end()) return;
      index = it->second;
    }
    if (index < 0 || static_cast<size_t>(index) >= m.groups.size() || !m.groups[index]) return;
    // Compared with the room left, not by a sum that could wrap: with a limit of 10 and 7 bytes
    // written, a group of 4 is too long.
    if (m.groups[index]->size() > limit - std::min(limit, out.size())) {
      over = true;
      return;
    }
    out += *m.groups[index];
  };
  for (size_t i = 0; i < t.size() && !over;) {
    if (out.size() > limit) {
      over = true;
      break;
    }
    if (t[i] != '$') {
      out += t[i++];
      continue;
    }
    if (i + 1 < t.size() && t[i + 1] == '$') {
      out += '$';
      i += 2;
      continue;
    }
    if (i + 1 < t.size() && t[i + 1] == '{') {
      size_t close = t.find('}', i + 2);
      if (close != std::string_view::npos && close > i + 2) {
        group(t.substr(i + 2, close - i - 2));
        i = close + 1;
        continue;
      }
      out += '$';
      ++i;
      continue;
    }
    // The longest run of letters, digits and "_" is the name, so "$1st" asks for a group "1st";
    // group 1 before "st" is written "${1}st".
    size_t j = i + 1;
    while (j < t.size() && (std::isalnum(static_cast<unsigned char>(t[j])) || t[j] == '_')) ++j;
    if (j == i + 1) {
      out += '$';
      ++i;
      continue;
    }
    group(t.substr(i + 1, j - i - 1));
    i = j;
  }
  if (over || out.size() > limit) return std::nullopt;
  return out;
}

std::string Regex::replace_all(std::string_view text, std::string_view tmpl) const {
  return *replace_all(text, tmpl, std::string::npos);
}

std::optional<std::string> Regex::replace_all(std::string_view text, std::string_view tmpl, size_t limit) const {
  std::string out;
  size_t last = 0;
  bool over = false;
  each(text, [&](const RegexMatch& m) {
    out.append(text.substr(last, m.start() - last));
    auto piece = expand(tmpl, m, limit - std::min(limit, out.size()));
    // The gap before the match was already appended and may have passed the limit by itself. An
    // expansion to nothing would still succeed with no room left, so the size is tested too.
    if (!piece || out.size() > limit) {
      over = true;
      return false;
    }
    out += *piece;
    last = m.end();
    return true;
  });
  if (over) return std::nullopt;
  // "a+" on "xaay" with "<$0>" and a limit of 5 writes "x<aa>", which just fits; the remaining "y"
  // does not, so the result is none.
  if (text.size() - last > limit - std::min(limit, out.size())) return std::nullopt;
  out.append(text.substr(last));
  return out;
}

}  // namespace core::analysis
