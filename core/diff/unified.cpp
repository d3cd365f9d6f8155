/*
 * Cuts both texts into lines that keep their line feeds, diffs them as tokens, and prints the
 * script as a unified diff. group_ops first turns the script into hunks by trimming long equal
 * stretches to context; the printing loop then totals each group for its header and looks the
 * lines up by the step's indexes. Those lines are views into the two input texts, which must
 * outlive the call's work.
 */
#include "core/diff/unified.h"

#include <vector>

#include "core/diff/token_diff.h"

namespace core::diff {

namespace {

constexpr std::size_t kContext = 3;

// A group of steps that one hunk shows.
using Group = std::vector<Op>;

Op first_lines(Op op, std::size_t k) {
  op.left_len = op.right_len = std::min(op.left_len, k);
  return op;
}

// Both starts move by the amount cut off: an Equal step of 10 lines at left 20 keeps 3 and starts
// at 27.
Op last_lines(Op op, std::size_t k) {
  const std::size_t keep = std::min(op.left_len, k);
  op.left += op.left_len - keep;
  op.right += op.right_len - keep;
  op.left_len = op.right_len = keep;
  return op;
}

std::vector<Group> group_ops(std::vector<Op> ops) {
  std::vector<Group> groups;
  if (ops.empty()) return groups;
  // The ends of the script need context on one side only. After this a leading Equal step has at
  // most 3 lines, so it cannot trigger the split below with nothing before it.
  if (ops.front().kind == OpKind::Equal) ops.front() = last_lines(ops.front(), kContext);
  if (ops.back().kind == OpKind::Equal) ops.back() = first_lines(ops.back(), kContext);
  Group current;
  for (const Op& op : ops) {
    // Seven equal lines split: three close this hunk, three open the next and one is hidden. Six
    // stay whole, as the two contexts would meet.
    if (op.kind == OpKind::Equal && op.left_len > 2 * kContext) {
      current.push_back(first_lines(op, kContext));
      groups.push_back(std::move(current));
      current = {last_lines(op, kContext)};
      continue;
    }
    current.push_back(op);
  }
  // A lone Equal step is what identical texts leave, and it makes no hunk.
  if (!current.empty() && !(current.size() == 1 && current.front().kind == OpKind::Equal))
    groups.push_back(std::move(current));
  return groups;
}

// Takes a zero-based start and prints it one-based: start 4 gives "5" for one line and "5,3" for
// three. An empty range names the line before it, so an empty text gives "0,0".
void append_range(std::string& out, std::size_t start, std::size_t count) {
  if (count == 1) {
    out += std::to_string(start + 1);
  } else if (count == 0) {
    out += std::to_string(start) + ",0";
  } else {
    out += std::to_string(start + 1) + "," + std::to_string(count);
  }
}

void append_line(std::string& out, char mark, std::string_view line) {
  out += mark;
  out.append(line);
  // Only a text's last line can lack the line feed.
  if (!line.ends_with('\n')) out += "\n\\ No newline at end of file\n";
}

}  // namespace

// Because the line feed is part of the token, "a" and "a\n" differ, and a missing final newline
// shows up as a change.
std::vector<std::string_view> patch_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    out.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

std::string unified_diff_text(std::string_view left, std::string_view right, std::string_view left_name,
                              std::string_view right_name) {
  return unified_diff_text(left, right, left_name, right_name, std::chrono::seconds(5));
}

std::string unified_diff_text(std::string_view left, std::string_view right, std::string_view left_name,
                              std::string_view right_name, Clock::duration budget) {
  const auto a = patch_lines(left);
  const auto b = patch_lines(right);
  const auto deadline = Clock::now() + budget;
  const auto groups = group_ops(diff_tokens(a, b, Algorithm::Patience, deadline).ops);
  std::string out;
  if (groups.empty()) return out;
  out += "--- ";
  out.append(left_name);
  out += "\n+++ ";
  out.append(right_name);
  out += '\n';
  for (const Group& g : groups) {
    // Three context lines, one line replaced by two, and three more give counts of 7 and 8.
    std::size_t left_count = 0, right_count = 0;
    for (const Op& op : g) {
      left_count += op.left_len;
      right_count += op.right_len;
    }
    out += "@@ -";
    append_range(out, g.front().left, left_count);
    out += " +";
    append_range(out, g.front().right, right_count);
    out += " @@\n";
    for (const Op& op : g) {
      switch (op.kind) {
        case OpKind::Equal:
          for (std::size_t k = 0; k < op.left_len; ++k) append_line(out, ' ', a[op.left + k]);
          break;
        case OpKind::Delete:
          for (std::size_t k = 0; k < op.left_len; ++k) append_line(out, '-', a[op.left + k]);
          break;
        case OpKind::Insert:
          for (std::size_t k = 0; k < op.right_len; ++k) append_line(out, '+', b[op.right + k]);
          break;
        case OpKind::Replace:
          for (std::size_t k = 0; k < op.left_len; ++k) append_line(out, '-', a[op.left + k]);
          for (std::size_t k = 0; k < op.right_len; ++k) append_line(out, '+', b[op.right + k]);
          break;
      }
    }
  }
  return out;
}

}  // namespace core::diff
