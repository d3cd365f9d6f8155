/*
 * Compares two texts line by line and reports the differing stretches as hunks, with writers that
 * put them into JSON. Each line is reduced to a key under the chosen ignore options, keys are
 * hashed, and the sequence diff runs on the numbers instead of the strings. Because two different
 * keys can share a hash, the lines paired as equal are checked again, and exact numbering replaces
 * the hashes if one pair fails. Hashing, checking and numbering all walk the text with the same
 * line cursor and key builder, so their line indexes and keys agree.
 */
#include "core/diff/line_diff.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "base/utf8.h"
#include "core/diff/token_diff.h"

namespace core::diff {

namespace {

constexpr auto kLineBudget = std::chrono::seconds(5);

// The lines of a text one after another, as split_lines cuts them.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) {}
  // Cuts at line feeds and drops one carriage return before each: "a\r\n\nb" gives "a", "" and
  // "b", while "a\n" gives just "a". The lines are views into the text, which must outlive them.
  bool next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    const std::size_t lf = text_.find('\n', pos_);
    std::string_view piece = lf == std::string_view::npos ? text_.substr(pos_) : text_.substr(pos_, lf - pos_);
    pos_ = lf == std::string_view::npos ? text_.size() : lf + 1;
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    // The piece after the last line feed is a line only when something is left of it.
    if (lf == std::string_view::npos && piece.empty()) return false;
    line = piece;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// Builds keys into one reused buffer; lower-casing by ICU's full mapping with Final_Sigma.
class KeyMaker {
 public:
  explicit KeyMaker(const DiffOptions& options) : options_(options) {
    if (options.ignore_case) {
      UErrorCode err = U_ZERO_ERROR;
      // The empty locale name selects ICU's root locale, so keys do not depend on the user's
      // language; a Turkish setting would otherwise lower "I" differently.
      case_map_.reset(ucasemap_open("", 0, &err));
      // With no case map, lower() falls back to changing ASCII letters only.
      if (U_FAILURE(err)) case_map_.reset();
    }
  }

  // The key of `line`, valid until the next call.
  std::string_view key(std::string_view line) {
    // With no option set the line itself is the key, without a copy.
    if (!options_.any()) return line;
    spaced_.clear();
    if (options_.ignore_all_space) {
      for (std::size_t i = 0; i < line.size();) {
        std::size_t j = i;
        const char32_t c = base::next_code_point(line, j);
        // Copies the original bytes of the character, so text that is not white space enters the
        // key unchanged.
        if (!base::is_unicode_white_space(c)) spaced_.append(line.substr(i, j - i));
        i = j;
      }
    } else if (options_.ignore_trim) {
      spaced_.assign(trim(line));
    } else {
      spaced_.assign(line);
    }
    if (!options_.ignore_case) return spaced_;
    return lower(spaced_);
  }

 private:
  static std::string_view trim(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
      std::size_t j = start;
      if (!base::is_unicode_white_space(base::next_code_point(s, j))) break;
      start = j;
    }
    std::size_t end = s.size();
    while (end > start) {
      // Steps back over UTF-8 continuation bytes to the start of the last character. If decoding
      // from there does not end exactly at the end, the bytes are malformed and trimming stops.
      std::size_t back = end - 1;
      while (back > start && (static_cast<unsigned char>(s[back]) & 0xC0) == 0x80) --back;
      std::size_t j = back;
      const char32_t c = base::next_code_point(s, j);
      if (j != end || !base::is_unicode_white_space(c)) break;
      end = back;
    }
    return s.substr(start, end - start);
  }

  std::string_view lower(const std::string& s) {
    // Pure ASCII needs no ICU call, and the simple loop gives the same result for it.
    const bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii || !case_map_) {
      lowered_ = s;
      for (char& c : lowered_)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      return lowered_;
    }
    // A first guess that normally suffices, 46 bytes for a 10-byte line. On overflow ICU returns
    // the length it needs, and the second call uses exactly that.
    lowered_.resize(s.size() * 3 + 16);
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(case_map_.get(), lowered_.data(), static_cast<int32_t>(lowered_.size()), s.data(),
                                     static_cast<int32_t>(s.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      lowered_.resize(static_cast<std::size_t>(n));
      err = U_ZERO_ERROR;
      n = ucasemap_utf8ToLower(case_map_.get(), lowered_.data(), static_cast<int32_t>(lowered_.size()), s.data(),
                               static_cast<int32_t>(s.size()), &err);
    }
    // If the mapping fails the key keeps its case, so such a line matches only lines whose key has
    // the same bytes.
    if (U_FAILURE(err)) lowered_ = s;
    else lowered_.resize(static_cast<std::size_t>(n));
    return lowered_;
  }

  DiffOptions options_;
  std::unique_ptr<UCaseMap, CaseMapCloser> case_map_;
  std::string spaced_;
  std::string lowered_;
};

// An upper limit used to reserve memory: n line feeds separate at most n + 1 lines, and a text
// ending in one has fewer.
std::size_t line_count_bound(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

std::vector<std::uint64_t> key_hashes(std::string_view text, const DiffOptions& options) {
  std::vector<std::uint64_t> out;
  out.reserve(line_count_bound(text));
  KeyMaker keys(options);
  LineCursor lines(text);
  std::string_view line;
  while (lines.next(line)) out.push_back(hash_text(keys.key(line)));
  return out;
}

// Whether every pair of lines the script calls equal has equal keys.
bool pairs_hold(std::span<const Op> ops, std::string_view left, std::string_view right, const DiffOptions& options) {
  // Each side needs its own KeyMaker. key() returns a view into a reused buffer, so with a single
  // one the right key would overwrite the left before they are compared.
  KeyMaker left_keys(options), right_keys(options);
  LineCursor a(left), b(right);
  std::string_view la, lb;
  for (const Op& op : ops) {
    if (op.kind != OpKind::Equal) {
      // Lines outside equal stretches are not compared, but both cursors must still move past them
      // to stay in step with the script.
      for (std::size_t k = 0; k < op.left_len; ++k) a.next(la);
      for (std::size_t k = 0; k < op.right_len; ++k) b.next(lb);
      continue;
    }
    for (std::size_t k = 0; k < op.left_len; ++k) {
      if (!a.next(la) || !b.next(lb)) return false;
      if (left_keys.key(la) != right_keys.key(lb)) return false;
    }
  }
  return true;
}

// Exact numbers for the keys, when two of their hashes met.
std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>> key_ids(std::string_view left, std::string_view right,
                                                                          const DiffOptions& options) {
  // One map serves both texts, so equal keys get equal numbers on either side. A new key gets the
  // map's size before insertion: "x", "y", "x" become 0, 1, 0.
  std::unordered_map<std::string, std::uint64_t> ids;
  KeyMaker keys(options);
  const auto number = [&](std::string_view text) {
    std::vector<std::uint64_t> out;
    out.reserve(line_count_bound(text));
    LineCursor lines(text);
    std::string_view line;
    while (lines.next(line)) out.push_back(ids.try_emplace(std::string(keys.key(line)), ids.size()).first->second);
    return out;
  };
  auto a = number(left);
  auto b = number(right);
  return {std::move(a), std::move(b)};
}

void append_number(std::string& out, std::uint64_t n) { out += std::to_string(n); }

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  out.reserve(line_count_bound(text));
  LineCursor lines(text);
  std::string_view line;
  while (lines.next(line)) out.push_back(line);
  return out;
}

std::string line_key(std::string_view line, const DiffOptions& options) {
  KeyMaker keys(options);
  return std::string(keys.key(line));
}

std::vector<Hunk> line_hunks(std::string_view left, std::string_view right, const DiffOptions& options) {
  return line_hunks(left, right, options, kLineBudget);
}

std::vector<Hunk> line_hunks(std::string_view left, std::string_view right, const DiffOptions& options,
                             Clock::duration budget) {
  const auto a = key_hashes(left, options);
  const auto b = key_hashes(right, options);
  // Set once after hashing and shared by both runs below, so a repeated diff gets only the time
  // left over, not a fresh budget.
  const auto deadline = Clock::now() + budget;
  DiffResult result = diff_sequences(a, b, Algorithm::Patience, deadline);
  // A hash collision matters only if it paired lines that differ. Checking the pairs is cheaper
  // than building a string map for every comparison, so the exact numbering is kept for that rare
  // case.
  if (!pairs_hold(result.ops, left, right, options)) {
    const auto [ea, eb] = key_ids(left, right, options);
    result = diff_sequences(ea, eb, Algorithm::Patience, deadline);
  }
  return hunks_from_ops(result.ops);
}

std::vector<Hunk> hunks_from_ops(std::span<const Op> ops) {
  std::vector<Hunk> hunks;
  for (const Op& op : ops) {
    if (op.kind == OpKind::Equal) continue;
    if (!hunks.empty()) {
      Hunk& last = hunks.back();
      // Joins operations that touch on both sides. Deleting 2 lines at left 3, right 3 and then
      // inserting 1 at left 5, right 3 gives one hunk of 3, 2, 3, 1, because 3 + 2 is 5 and 3 + 0
      // is 3.
      if (last.left_start + last.left_count == op.left && last.right_start + last.right_count == op.right) {
        last.left_count += op.left_len;
        last.right_count += op.right_len;
        continue;
      }
    }
    hunks.push_back({op.left, op.left_len, op.right, op.right_len});
  }
  return hunks;
}

// The four numbers carry no names in the output, so a reader depends on their order: left start
// and count, then right start and count.
void write_hunk_array(const Hunk& hunk, std::string& out) {
  out += '[';
  append_number(out, hunk.left_start);
  out += ',';
  append_number(out, hunk.left_count);
  out += ',';
  append_number(out, hunk.right_start);
  out += ',';
  append_number(out, hunk.right_count);
  out += ']';
}

void write_compare_hunks(std::span<const CompareHunk> hunks, std::string& object) {
  // Appends a member to a JSON object that is still open. A comma is needed only if another member
  // precedes it, which the last character shows; the caller writes the closing brace.
  if (!object.empty() && object.back() != '{') object += ',';
  object += "\"hunks\":[";
  const auto lines = [&](const std::vector<std::string>& list) {
    object += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) object += ',';
      // Lines are arbitrary text, so they go through the JSON string writer, unlike the numbers
      // and fixed names around them.
      append_json_string(object, list[i]);
    }
    object += ']';
  };
  for (std::size_t i = 0; i < hunks.size(); ++i) {
    const CompareHunk& h = hunks[i];
    if (i) object += ',';
    object += "{\"hunk\":";
    write_hunk_array(h.hunk, object);
    object += ",\"leftOffset\":";
    append_number(object, h.left_offset);
    object += ",\"rightOffset\":";
    append_number(object, h.right_offset);
    object += ",\"leftLines\":";
    lines(h.left_lines);
    object += ",\"rightLines\":";
    lines(h.right_lines);
    object += '}';
  }
  object += ']';
}

}  // namespace core::diff
