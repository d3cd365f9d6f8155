/*
 * Finds the matches of a text line by line, turns them into edits with offsets into the whole
 * text, and splices the edits into a new text. `replace_in_files` does this for one file after
 * another: it reads, looks for matches, checks that the file may be rewritten, replaces, encodes
 * and writes. A file that fails a step is listed as skipped and the loop goes on. One matcher and
 * one scratch serve the whole call, so the scratch's limit flag has to be cleared per file.
 */
#include "core/search/replace.h"

#include <cstdint>
#include <variant>

#include "base/durable_write.h"
#include "base/utf8.h"
#include "core/text/text_file.h"

namespace core::search {

namespace {

// Calls `each(line_start, line)` for every line of the text, its "\n" left out; there is no
// line after a final "\n".
template <typename Each>
void for_each_line(std::string_view text, Each&& each) {
  // For "a\n\nb" the calls are (0, "a"), (2, "") and (3, "b"). An empty text gives no call, so
  // even a pattern that matches nothing but emptiness finds no place in it.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    each(start, text.substr(start, end - start));
    start = end + 1;
  }
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void append_group(std::string& out, const Regex& re, std::string_view name, std::string_view text,
                  const std::vector<std::optional<Span>>& groups) {
  std::optional<std::size_t> number;
  bool digits = !name.empty();
  for (char c : name) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    std::size_t n = 0;
    for (char c : name) {
      // Stops before a long number can overflow. With 3 entries in `groups`, "$99999" leaves the
      // loop at 9, which the range check below turns into nothing.
      if (n > groups.size()) break;  // far beyond any group
      n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    number = n;
  } else {
    number = re.group_number(name);
  }
  // Number 0 is the whole match. When `groups` is empty, a reference of any kind adds nothing.
  if (!number || *number >= groups.size() || !groups[*number]) return;
  const Span g = *groups[*number];
  out.append(text.substr(g.start, g.end - g.start));
}

void expand(std::string& out, const Regex& re, std::string_view rep, std::string_view text,
            const std::vector<std::optional<Span>>& groups) {
  for (std::size_t i = 0; i < rep.size(); ++i) {
    const char c = rep[i];
    if (c != '$' || i + 1 >= rep.size()) {
      out += c;
      continue;
    }
    const char next = rep[i + 1];
    if (next == '$') {
      out += '$';
      ++i;
    } else if (next == '{') {
      const std::size_t close = rep.find('}', i + 2);
      if (close == std::string_view::npos) {
        // An unclosed "${" is kept as text: the "$" is added here and the loop carries on with the
        // "{".
        out += '$';
        continue;
      }
      append_group(out, re, rep.substr(i + 2, close - i - 2), text, groups);
      i = close;
    } else {
      // Takes the longest name, so "$1_x" asks for a group called "1_x" and yields nothing, while
      // "${1}_x" gives group 1 followed by "_x".
      std::size_t j = i + 1;
      while (j < rep.size() && name_char(rep[j])) ++j;
      if (j == i + 1) {
        out += '$';
        continue;
      }
      append_group(out, re, rep.substr(i + 1, j - i - 1), text, groups);
      // Stops on the last character of the name because the loop's own `++i` steps past it.
      i = j - 1;
    }
  }
}

}  // namespace

std::vector<Span> replace_matches(const LineMatcher& matcher, std::string_view text, LineMatcher::Scratch& scratch) {
  std::vector<Span> out;
  std::vector<Span> spans;
  for_each_line(text, [&](std::size_t at, std::string_view line) {
    matcher.line_spans(line, SIZE_MAX, spans, scratch);
    // Spans are relative to the line; adding `at` makes them offsets into the text. They come out
    // ascending and without overlap.
    for (const auto& s : spans) out.push_back({at + s.start, at + s.end});
  });
  return out;
}

std::vector<TextEdit> replace_edits(const LineMatcher& matcher, std::string_view text, std::string_view replacement,
                                    bool expand_refs, LineMatcher::Scratch& scratch) {
  std::vector<TextEdit> out;
  std::vector<Span> spans;
  std::vector<std::optional<Span>> groups;
  for_each_line(text, [&](std::size_t at, std::string_view line) {
    matcher.line_spans(line, SIZE_MAX, spans, scratch);
    for (const auto& s : spans) {
      TextEdit e{at + s.start, at + s.end, {}};
      if (expand_refs) {
        // The expression matches at the span's start as it did when the span was found: the
        // same line, the same place.
        if (!matcher.regex().find_groups(line, s.start, scratch, groups)) groups.clear();
        // The groups hold offsets into `line`, so `line` and not `text` has to be passed along
        // with them.
        expand(e.insert, matcher.regex(), replacement, line, groups);
      } else {
        e.insert = replacement;
      }
      out.push_back(std::move(e));
    }
  });
  return out;
}

std::string replace_all(const LineMatcher& matcher, std::string_view text, std::string_view replacement,
                        bool expand_refs, LineMatcher::Scratch& scratch, std::uint64_t* count) {
  const auto edits = replace_edits(matcher, text, replacement, expand_refs, scratch);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const auto& e : edits) {
    // Copies the untouched stretch between two edits. This needs edits in ascending order without
    // overlap, or the subtraction would wrap. For "a-b" with [1, 2) becoming "+", it adds "a",
    // then "+", and the "b" follows after the loop.
    out.append(text.substr(copied, e.start - copied));
    out.append(e.insert);
    copied = e.end;
  }
  out.append(text.substr(copied));
  if (count) *count = edits.size();
  return out;
}

// Files are independent: those already written stay rewritten when a later one is skipped. An
// error is returned just for a pattern that does not compile.
std::expected<ReplaceSummary, CommandError> replace_in_files(const std::vector<std::string>& paths,
                                                             const FindPattern& pattern, std::string_view replacement) {
  auto matcher = LineMatcher::build(pattern);
  if (!matcher) return std::unexpected(CommandError("search.pattern", matcher.error(), matcher.error()));
  // Without a "$" expansion would reproduce the replacement as it is, so the second match per span
  // for the groups is saved.
  const bool expand_refs = pattern.regex && replacement.find('$') != std::string_view::npos;
  ReplaceSummary summary;
  LineMatcher::Scratch scratch;
  for (const auto& path : paths) {
    auto read = text::read_text_file(path, kReplaceMaxBytes, kReplaceMaxLine);
    if (!read) {
      summary.skipped.push_back({path, read.error().message});
      continue;
    }
    auto* t = std::get_if<text::TextRead>(&*read);
    if (!t) {
      summary.skipped.push_back({path, "large or binary"});
      continue;
    }
    const std::string& content = t->detected.text;
    // The flag outlasts a search, so without this one file that hit the limit would make the files
    // after it look unsearched too.
    scratch.clear_limit();
    const bool none = replace_matches(*matcher, content, scratch).empty();
    // Tested before `none`, because a line the engine gave up on looks the same as a line without
    // a match.
    if (scratch.limited()) {
      // Lines the engine gave up on hold matches nobody knows of: half a replace is worse.
      summary.skipped.push_back({path, std::string(kNotSearchedReason)});
      continue;
    }
    // A file without matches is neither counted nor listed as skipped. Leaving before the `lossy`
    // test keeps undecodable files that hold no match out of the skipped list.
    if (none) continue;
    if (t->detected.lossy) {
      // Writing the decoded text back would turn bytes no match touched into U+FFFD.
      summary.skipped.push_back(
          {path, "not all of its bytes are valid " + t->detected.encoding + "; it was left unchanged"});
      continue;
    }
    std::uint64_t count = 0;
    const std::string next = replace_all(*matcher, content, replacement, expand_refs, scratch, &count);
    auto bytes = text::encode_text_for_save(next, t->detected.encoding, t->detected.bom, text::LineEnding::Lf);
    if (!bytes) {
      summary.skipped.push_back({path, bytes.error().message()});
      continue;
    }
    // The fingerprint comes from the same read as `content`, which ties the write to the state of
    // the file the matches were found in.
    auto written = base::durable_write(path, *bytes, t->fingerprint, base::DurableWriteMode::Auto);
    if (!written) {
      summary.skipped.push_back({path, written.error().message()});
      continue;
    }
    // Both totals grow after a successful write, so replacements prepared for a file that could
    // not be encoded or written are not counted.
    ++summary.files;
    summary.replacements += count;
  }
  return summary;
}

}  // namespace core::search
