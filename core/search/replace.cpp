#include "core/search/replace.h"

#include <variant>

#include "base/durable_write.h"
#include "base/utf8.h"
#include "core/text/text_file.h"

namespace core::search {

namespace {

// After a final line break there is no line: find shows none, so nothing is replaced there
// ("^" would add a prefix to an empty last line that the file does not have).
bool past_last_line(const Span& m, std::string_view text) {
  return m.start == m.end && m.start == text.size() && !text.empty() && text.back() == '\n';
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
      if (n > groups.size()) break;  // far beyond any group
      n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    number = n;
  } else {
    number = re.group_number(name);
  }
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
        out += '$';
        continue;
      }
      append_group(out, re, rep.substr(i + 2, close - i - 2), text, groups);
      i = close;
    } else {
      std::size_t j = i + 1;
      while (j < rep.size() && name_char(rep[j])) ++j;
      if (j == i + 1) {
        out += '$';
        continue;
      }
      append_group(out, re, rep.substr(i + 1, j - i - 1), text, groups);
      i = j - 1;
    }
  }
}

}  // namespace

std::expected<Regex, std::string> build_replace_regex(const FindPattern& p) {
  std::string expr = p.regex ? p.pattern : escape_regex(p.pattern);
  if (p.whole_word) expr = "\\b(?:" + expr + ")\\b";
  // Multi-line anchors; the matches themselves stop before the empty end after a final "\n".
  return Regex::compile(expr, RegexOptions{!p.case_sensitive, true, false});
}

std::vector<Span> replace_matches(const Regex& regex, std::string_view text, Regex::Scratch& scratch) {
  std::vector<Span> out;
  std::size_t pos = 0;
  std::optional<std::size_t> last_end;
  while (pos <= text.size()) {
    auto m = regex.find(text, pos, scratch);
    if (!m || past_last_line(*m, text)) break;
    if (m->start == m->end && last_end && *last_end == m->start) {
      pos = base::next_char_boundary(text, m->start);
      continue;
    }
    out.push_back(*m);
    last_end = m->end;
    pos = m->end > m->start ? m->end : base::next_char_boundary(text, m->end);
  }
  return out;
}

std::vector<TextEdit> replace_edits(const Regex& regex, std::string_view text, std::string_view replacement,
                                    bool expand_refs, Regex::Scratch& scratch) {
  std::vector<TextEdit> out;
  std::vector<std::optional<Span>> groups;
  std::size_t pos = 0;
  std::optional<std::size_t> last_end;
  while (pos <= text.size()) {
    auto m = regex.find_groups(text, pos, scratch, groups);
    if (!m || past_last_line(*m, text)) break;
    if (m->start == m->end && last_end && *last_end == m->start) {
      pos = base::next_char_boundary(text, m->start);
      continue;
    }
    TextEdit e{m->start, m->end, {}};
    if (expand_refs) expand(e.insert, regex, replacement, text, groups);
    else e.insert = replacement;
    out.push_back(std::move(e));
    last_end = m->end;
    pos = m->end > m->start ? m->end : base::next_char_boundary(text, m->end);
  }
  return out;
}

std::string replace_all(const Regex& regex, std::string_view text, std::string_view replacement, bool expand_refs,
                        Regex::Scratch& scratch, std::uint64_t* count) {
  const auto edits = replace_edits(regex, text, replacement, expand_refs, scratch);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const auto& e : edits) {
    out.append(text.substr(copied, e.start - copied));
    out.append(e.insert);
    copied = e.end;
  }
  out.append(text.substr(copied));
  if (count) *count = edits.size();
  return out;
}

std::expected<ReplaceSummary, CommandError> replace_in_files(const std::vector<std::string>& paths,
                                                             const FindPattern& pattern, std::string_view replacement) {
  auto re = build_replace_regex(pattern);
  if (!re) return std::unexpected(CommandError("search.pattern", re.error(), re.error()));
  const bool expand_refs = pattern.regex && replacement.find('$') != std::string_view::npos;
  ReplaceSummary summary;
  Regex::Scratch scratch;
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
    if (replace_matches(*re, content, scratch).empty()) continue;
    if (t->detected.lossy) {
      // Writing the decoded text back would turn bytes no match touched into U+FFFD.
      summary.skipped.push_back(
          {path, "not all of its bytes are valid " + t->detected.encoding + "; it was left unchanged"});
      continue;
    }
    std::uint64_t count = 0;
    const std::string next = replace_all(*re, content, replacement, expand_refs, scratch, &count);
    auto bytes = text::encode_text_for_save(next, t->detected.encoding, t->detected.bom, text::LineEnding::Lf);
    if (!bytes) {
      summary.skipped.push_back({path, bytes.error().message()});
      continue;
    }
    auto written = base::durable_write(path, *bytes, t->fingerprint, base::DurableWriteMode::Auto);
    if (!written) {
      summary.skipped.push_back({path, written.error().message()});
      continue;
    }
    ++summary.files;
    summary.replacements += count;
  }
  return summary;
}

}  // namespace core::search
