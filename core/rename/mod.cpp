/*
 * Turns each edit into a byte range and checks it against the unchanged text before any output is
 * built, so one bad edit fails the whole plan; the ranges are then sorted and copied out with the
 * text between them.
 */
#include "core/rename/mod.h"

#include <algorithm>

#include "core/php/lexer.h"
#include "core/rename/lines.h"

namespace core::rename {

namespace {

bool on_boundary(std::string_view text, uint64_t at) {
  if (at >= text.size()) return at == text.size();
  return (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

}  // namespace

std::expected<std::string, std::string> rename_plan_edits(std::string_view text, const std::vector<Edit>& edits) {
  const auto starts = php::line_start_offsets(text);
  struct Placed {
    uint64_t start, end;
    const std::string* replacement;
  };
  std::vector<Placed> placed;
  placed.reserve(edits.size());
  for (const auto& e : edits) {
    const auto start = line_col_to_offset(starts, text, e.line, e.from);
    const auto end = line_col_to_offset(starts, text, e.line, e.to);
    if (!start || !end) return std::unexpected("line " + std::to_string(e.line) + " is gone");
    // The order test has to come first: with end below start the unsigned length given to substr
    // would wrap.
    if (*end < *start || *end > text.size() || !on_boundary(text, *start) || !on_boundary(text, *end) ||
        text.substr(*start, *end - *start) != e.old_text)
      return std::unexpected("line " + std::to_string(e.line) + " changed");
    placed.push_back({*start, *end, &e.new_text});
  }
  // Stability keeps edits of equal start in the order given, so unique drops the later ones, even
  // where their ends differ.
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.start < b.start; });
  placed.erase(std::unique(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.start == b.start; }),
               placed.end());
  std::string out;
  out.reserve(text.size() + 64);
  uint64_t cursor = 0;
  for (const auto& p : placed) {
    // Ranges 2 to 5 and 4 to 6 fail, as 4 is below the cursor 5; 2 to 5 and 5 to 6 only touch and
    // pass.
    if (p.start < cursor) return std::unexpected("overlapping changes");
    out.append(text.substr(cursor, p.start - cursor));
    out.append(*p.replacement);
    cursor = p.end;
  }
  out.append(text.substr(cursor));
  return out;
}

}  // namespace core::rename
