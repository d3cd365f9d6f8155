/*
 * Checks the line diff from its parts up to its JSON form: cutting text into lines, the keys by
 * which lines are compared, hunks, edit scripts and the written arrays. Small cases pin exact
 * results. Larger generated inputs are judged by a property instead, that the hunks or operations
 * rebuild one side from the other, or by the totals that GNU diff and git report for the same
 * files. Random inputs use fixed seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "base/tests/test_util.h"
#include "core/diff/line_diff.h"
#include "core/diff/sequence_diff.h"
#include "core/diff/token_diff.h"
#include "core/tests/diff_test_util.h"

namespace core::diff {
namespace {

using testing::join_lines;
using testing::run_output;
using Hunks = std::vector<Hunk>;

// The hunks are ordered, apart, and every line outside them pairs with an equal line: the
// hunks turn the left text into the right one.
void expect_hunks_turn_left_into_right(std::string_view left, std::string_view right, const Hunks& hunks,
                                       const DiffOptions& options = {}) {
  const auto a = split_lines(left);
  const auto b = split_lines(right);
  // The ends of the previous hunk on each side. What lies between them and the next hunk has to be
  // the same number of equal lines left and right.
  size_t la = 0, lb = 0;
  for (size_t k = 0; k < hunks.size(); ++k) {
    const Hunk& h = hunks[k];
    // These two checks come before the subtractions below, which would wrap around for unsigned
    // values if a hunk started too early.
    ASSERT_GE(h.left_start, la);
    ASSERT_GE(h.right_start, lb);
    ASSERT_EQ(h.left_start - la, h.right_start - lb) << "unequal stretch before hunk " << k;
    if (k > 0) ASSERT_GT(h.left_start, la) << "hunks " << k - 1 << " and " << k << " touch";
    ASSERT_TRUE(h.left_count || h.right_count);
    // Keys are compared, not raw lines, since the options may make different lines count as equal.
    for (size_t i = la; i < h.left_start; ++i)
      ASSERT_EQ(line_key(a[i], options), line_key(b[lb + i - la], options)) << "line " << i;
    la = h.left_start + h.left_count;
    lb = h.right_start + h.right_count;
    ASSERT_LE(la, a.size());
    ASSERT_LE(lb, b.size());
  }
  // The lines after the last hunk must pair up too. With no hunks at all, this and the next check
  // compare the whole texts.
  ASSERT_EQ(a.size() - la, b.size() - lb);
  for (size_t i = la; i < a.size(); ++i) ASSERT_EQ(line_key(a[i], options), line_key(b[lb + i - la], options));
}

TEST(SplitLines, CutsAtLineFeedsAndDropsOneCarriageReturn) {
  using V = std::vector<std::string_view>;
  // A line feed ends a line and does not start another, so a final one adds nothing, while "a\n\n"
  // does hold an empty second line.
  EXPECT_EQ(split_lines("a\nb"), (V{"a", "b"}));
  EXPECT_EQ(split_lines("a\nb\n"), (V{"a", "b"}));
  EXPECT_EQ(split_lines("a\r\nb\r\n"), (V{"a", "b"}));
  EXPECT_EQ(split_lines("a\n\n"), (V{"a", ""}));
  EXPECT_EQ(split_lines("\n"), (V{""}));
  // At the end of the text a lone carriage return is dropped as well, and the empty rest is no
  // line. The last case below works the same way.
  EXPECT_EQ(split_lines("\r"), V{});
  EXPECT_EQ(split_lines(""), V{});
  // Only the carriage return right before the line feed goes; a second one, or one inside a line,
  // is content.
  EXPECT_EQ(split_lines("a\r\r\nb\rc"), (V{"a\r", "b\rc"}));
  EXPECT_EQ(split_lines("a\n\r"), (V{"a"}));
}

TEST(LineKey, OptionsShapeTheKey) {
  // The three flags are, in order: trim the ends, ignore white space everywhere, ignore case.
  const DiffOptions all{false, true, false}, trim{true, false, false}, lower{false, false, true};
  EXPECT_EQ(line_key("a b", all), "ab");
  EXPECT_EQ(line_key("\ta", all), "a");
  EXPECT_EQ(line_key("  a ", trim), "a");
  EXPECT_EQ(line_key("a b", trim), "a b");
  EXPECT_EQ(line_key("\xC2\xA0 x\xE3\x80\x80", trim), "x");  // no-break and ideographic spaces
  // The literal is split because B is a hexadecimal digit and would otherwise be read as part of
  // the escape.
  EXPECT_EQ(line_key("\xC3\x84" "B", lower), "\xC3\xA4" "b");
  // Two bytes become three, so a key can be longer than its line.
  EXPECT_EQ(line_key("\xC4\xB0", lower), "i\xCC\x87");  // İ: two characters
  // Final sigma: a capital sigma at the end of a word lowers to ς.
  EXPECT_EQ(line_key("\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x9F", lower), "\xCE\xBF\xCF\x82 \xCF\x83\xCE\xBF");
  EXPECT_EQ(line_key(" A\tB ", {true, true, true}), "ab");
}

TEST(LineHunks, ThePartsExamples) {
  // A hunk reads left start, left count, right start, right count, from zero. A side with count 0
  // still has a start, the place where the other side's lines belong. For a, b, c against a, c, d
  // the first hunk, 1 1 1 0, drops b; then c pairs with c, and 3 0 2 1 adds d after the left
  // text's end.
  struct Case {
    const char* left;
    const char* right;
    DiffOptions options;
    Hunks hunks;
  } cases[] = {
      {"", "", {}, {}},
      {"", "a\nb\n", {}, {{0, 0, 0, 2}}},
      {"a\nb\n", "", {}, {{0, 2, 0, 0}}},
      {"a", "a\n", {}, {}},
      {"a\r\n", "a\n", {}, {}},
      {"a\n\n", "a\n", {}, {{1, 1, 1, 0}}},
      {"a\nb\nc", "a\nb", {}, {{2, 1, 2, 0}}},
      {"b", "a\nb", {}, {{0, 0, 0, 1}}},
      {"a\nx\nc", "a\ny\nc", {}, {{1, 1, 1, 1}}},
      {"a\nb\nc\n", "a\nc\nd\n", {}, {{1, 1, 1, 0}, {3, 0, 2, 1}}},
      {"a b\n", "ab\n", {false, true, false}, {}},
      {"\ta\n", "a\n", {false, true, false}, {}},
      {"  a \n", "a\n", {true, false, false}, {}},
      {"a b\n", "ab\n", {true, false, false}, {{0, 1, 0, 1}}},
      {"\xC3\x84" "B\n", "\xC3\xA4" "b\n", {false, false, true}, {}},
      {"a\rb\n", "ab\n", {}, {{0, 1, 0, 1}}},
      {"x\n  A\ny\n", "x\na\nq\ny\n", {true, false, true}, {{2, 0, 2, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("left «") + c.left + "» right «" + c.right + "»");
    const Hunks got = line_hunks(c.left, c.right, c.options);
    EXPECT_EQ(got, c.hunks);
    // The exact hunks above are written by hand, so this guards the table as well as the code.
    expect_hunks_turn_left_into_right(c.left, c.right, got, c.options);
  }
}

// A C-like source: functions of a few lines, each closed by "}" and followed by a blank line.
std::vector<std::string> source(int functions, int seed) {
  // The seed enters only the header lines; sources with different seeds share every other line at
  // the same place. A function takes 5 to 8 lines, and many of them repeat from one function to
  // the next.
  std::vector<std::string> out;
  for (int f = 0; f < functions; ++f) {
    out.push_back("int f" + std::to_string(seed) + "_" + std::to_string(f) + "(int x) {");
    for (int k = 0; k < 1 + f % 4; ++k) out.push_back("  x += " + std::to_string(f * 7 + k) + ";");
    out.push_back("  return x;");
    out.push_back("}");
    out.push_back("");
  }
  return out;
}

TEST(LineHunks, HunksTurnLeftIntoRight) {
  const auto base = source(40, 1);
  std::vector<std::pair<std::string, std::string>> pairs;
  const auto text = [](const std::vector<std::string>& lines) { return join_lines(lines); };
  auto moved = base;  // a block of functions moved to the end
  std::rotate(moved.begin() + 10, moved.begin() + 30, moved.end());
  pairs.emplace_back(text(base), text(moved));
  auto repeated = base;  // a block repeated twice more
  repeated.insert(repeated.begin() + 50, base.begin() + 20, base.begin() + 40);
  repeated.insert(repeated.begin() + 90, base.begin() + 20, base.begin() + 40);
  pairs.emplace_back(text(base), text(repeated));
  auto braces = base;  // a function inserted between two: "}" and "" on either side
  braces.insert(braces.begin() + 6, {"int g(void) {", "  return 0;", "}", ""});
  pairs.emplace_back(text(base), text(braces));
  auto blanks = base;  // blank lines added and removed
  for (size_t i = 0; i < blanks.size(); i += 9) blanks.insert(blanks.begin() + i, "");
  std::erase_if(blanks, [n = 0](const std::string& l) mutable { return l.empty() && ++n % 3 == 0; });
  pairs.emplace_back(text(base), text(blanks));
  std::string crlf;  // the same text with CR LF line ends, and one line changed
  // The line ends must not count as a difference, because split_lines drops the carriage return.
  // Only return lines reached while the new text is between 400 and 600 bytes long are changed.
  for (const auto& l : base) crlf += (l == "  return x;" && crlf.size() > 400 && crlf.size() < 600 ? "  return -x;" : l) + "\r\n";
  pairs.emplace_back(text(base), crlf);
  pairs.emplace_back(text(base), "");
  pairs.emplace_back("", text(base));
  pairs.emplace_back(text(base), text(source(40, 2)));        // nearly everything differs
  pairs.emplace_back("}\n}\n}\n\n}\n", "}\n\n}\n}\n\n\n}\n");  // nothing but braces and blanks
  std::vector<std::string> reversed(base.rbegin(), base.rend());
  pairs.emplace_back(text(base), text(reversed));
  for (size_t k = 0; k < pairs.size(); ++k) {
    SCOPED_TRACE("pair " + std::to_string(k));
    // No exact hunks are expected: repeated lines allow several correct answers, so only the
    // property is checked.
    expect_hunks_turn_left_into_right(pairs[k].first, pairs[k].second, line_hunks(pairs[k].first, pairs[k].second, {}));
  }
}

TEST(LineHunks, PastTheDeadlineTheHunksAreStillComplete) {
  std::mt19937 rng(5);
  std::vector<std::string> a, b;
  // 20000 lines drawn from 30 values repeat heavily, which leaves a search many possible matches
  // to weigh and makes the budget matter.
  for (int i = 0; i < 20000; ++i) a.push_back(std::to_string(rng() % 30));
  for (int i = 0; i < 20000; ++i) b.push_back(std::to_string(rng() % 30));
  const std::string left = join_lines(a), right = join_lines(b);
  // Zero stops the search at its start and 20 milliseconds allows it a little work. Running out
  // may cost precision, but never correctness.
  for (auto budget : {Clock::duration::zero(), Clock::duration(std::chrono::milliseconds(20))}) {
    const Hunks got = line_hunks(left, right, {}, budget);
    expect_hunks_turn_left_into_right(left, right, got);
  }
  // Even without any time the equal lines at both ends are left out, so a small change stays a
  // small hunk.
  EXPECT_EQ(line_hunks("a\nb\nc\n", "a\nx\nc\n", {}, Clock::duration::zero()), (Hunks{{1, 1, 1, 1}}));
  // Neither the first nor the last items are equal here, so nothing can be cut off the ends. The
  // result is one replacement of all four items, although 2, 3 and 4 occur on both sides, and the
  // flag tells the caller so.
  const auto coarse = diff_sequences(std::vector<uint64_t>{1, 2, 3, 4}, std::vector<uint64_t>{9, 4, 3, 2},
                                     Algorithm::Myers, Clock::now());
  EXPECT_TRUE(coarse.coarse);
  EXPECT_EQ(coarse.ops, (std::vector<Op>{{OpKind::Replace, 0, 4, 0, 4}}));
}

// Numbers standing for lines, as ids; the lines themselves for the peers.
std::vector<uint64_t> ids_of(const std::vector<std::string>& lines) {
  // Equal lines get equal ids, which is what diff_sequences compares.
  std::vector<uint64_t> out;
  for (const auto& l : lines) out.push_back(hash_text(l));
  return out;
}

std::vector<std::string> edited(const std::vector<std::string>& base, std::mt19937& rng, int edits, int alphabet) {
  auto out = base;
  for (int e = 0; e < edits; ++e) {
    // Deletions can empty the list, and a remainder by zero is undefined.
    const size_t at = out.empty() ? 0 : rng() % out.size();
    // An edit covers 1 to 6 lines; deleting and overwriting stop at the end of the list, which the
    // minimum below ensures.
    const size_t len = 1 + rng() % 6;
    switch (rng() % 3) {
      case 0: out.erase(out.begin() + at, out.begin() + std::min(out.size(), at + len)); break;
      case 1:
        // Every new line goes in at the same position, so a run ends up in the reverse of the
        // order in which it was drawn.
        for (size_t k = 0; k < len; ++k) out.insert(out.begin() + at, "x" + std::to_string(rng() % alphabet));
        break;
      default:
        // With a small alphabet the drawn value can equal the old one, so an edit may change less
        // than its length, or nothing.
        for (size_t k = at; k < std::min(out.size(), at + len); ++k) out[k] = "x" + std::to_string(rng() % alphabet);
    }
  }
  return out;
}

// Myers gives a shortest script: the same totals as GNU diff --minimal.
TEST(SequenceDiff, MyersHasTheTotalsOfDiffMinimal) {
  base::testing::TempDir dir;
  std::mt19937 rng(11);
  // Few distinct values give many equal lines and many competing scripts, while 1000 values make
  // most matches clear.
  struct Shape {
    int size, alphabet, edits;
  } shapes[] = {{3000, 8, 200}, {2500, 40, 60}, {4000, 1000, 300}, {2000, 3, 500}};
  for (const auto& s : shapes) {
    std::vector<std::string> base;
    for (int i = 0; i < s.size; ++i) base.push_back("x" + std::to_string(rng() % s.alphabet));
    const auto other = edited(base, rng, s.edits, s.alphabet);
    base::testing::write_file(dir / "a", join_lines(base));
    base::testing::write_file(dir / "b", join_lines(other));
    const std::string out = run_output("diff --minimal " + (dir / "a").string() + " " + (dir / "b").string());
    size_t removed = 0, added = 0;
    // In diff's plain format removed lines start with "< " and added ones with "> ". Its command
    // lines start with digits, so they are not counted.
    for (const auto line : split_lines(out)) {
      removed += line.starts_with("< ");
      added += line.starts_with("> ");
    }
    // The deadline is an hour away, so the search is not cut short and must find a shortest
    // script.
    const auto script = diff_sequences(ids_of(base), ids_of(other), Algorithm::Myers, Clock::now() + std::chrono::hours(1));
    const auto totals = script_totals(script.ops);
    // Totals are compared, not positions: several scripts can be equally short, and the two
    // programs may choose differently.
    EXPECT_EQ(totals.removed, removed) << s.size << " items of " << s.alphabet;
    EXPECT_EQ(totals.added, added) << s.size << " items of " << s.alphabet;
    EXPECT_FALSE(script.coarse);
  }
}

// Patience anchors on lines unique to both sides: the totals of git's --patience on pairs whose
// longest chain of anchors is the only one.
TEST(SequenceDiff, PatienceHasTheTotalsOfGitPatience) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no git";
  base::testing::TempDir dir;
  std::mt19937 rng(3);
  for (int round = 0; round < 6; ++round) {
    std::vector<std::string> base;
    for (int i = 0; i < 1500; ++i) {
      base.push_back("line " + std::to_string(i));
      // The braces and blank lines repeat through the text, so they cannot serve as anchors; the
      // numbered lines are unique in the base.
      if (i % 7 == 0) base.push_back("}");
      if (i % 11 == 0) base.push_back("");
    }
    auto other = edited(base, rng, 40, 50);
    // A block moved a long way past a shorter one, so one chain of anchors is the longest.
    const size_t from = 100 + rng() % 200;
    // Moves 12 lines past a stretch of 40 to 239. Keeping that stretch in place matches more
    // anchors than keeping the block, which settles the longest chain.
    std::rotate(other.begin() + from, other.begin() + from + 12, other.begin() + from + 12 + 40 + rng() % 200);
    // A repeated block: its lines are no anchors.
    other.insert(other.begin() + 900, base.begin() + 600, base.begin() + 630);
    base::testing::write_file(dir / "a", join_lines(base));
    base::testing::write_file(dir / "b", join_lines(other));
    // The two settings shut out the system's and the user's git configuration, which could change
    // the algorithm or the format. With no context lines, the output below the headers holds only
    // changes.
    const std::string out = run_output("GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git diff --no-index --no-color "
                                       "--patience -U0 " + (dir / "a").string() + " " + (dir / "b").string());
    size_t removed = 0, added = 0;
    // The file headers also begin with "---" and "+++". Counting starts at the first "@@" so that
    // they are not taken for changed lines.
    bool body = false;
    for (const auto line : split_lines(out)) {
      if (line.starts_with("@@")) body = true;
      else if (body) {
        removed += line.starts_with("-");
        added += line.starts_with("+");
      }
    }
    // A git run that failed and printed nothing would otherwise give totals of zero to compare
    // with.
    ASSERT_GT(removed + added, 0u);
    const auto script =
        diff_sequences(ids_of(base), ids_of(other), Algorithm::Patience, Clock::now() + std::chrono::hours(1));
    const auto totals = script_totals(script.ops);
    EXPECT_EQ(totals.removed, removed) << "round " << round;
    EXPECT_EQ(totals.added, added) << "round " << round;
    const std::string left = join_lines(base), right = join_lines(other);
    expect_hunks_turn_left_into_right(left, right, line_hunks(left, right, {}));
  }
}

TEST(SequenceDiff, ScriptsCoverBothSidesInOrder) {
  std::mt19937 rng(9);
  for (int round = 0; round < 200; ++round) {
    // Lengths run from 0 to 59, so an empty side occurs in the range, and five values make chance
    // matches frequent.
    std::vector<uint64_t> a(rng() % 60), b(rng() % 60);
    for (auto& x : a) x = rng() % 5;
    for (auto& x : b) x = rng() % 5;
    for (auto algorithm : {Algorithm::Myers, Algorithm::Patience}) {
      const auto script = diff_sequences(a, b, algorithm, Clock::now() + std::chrono::hours(1));
      size_t pa = 0, pb = 0;
      // Starts as something other than Equal, so a script may open with an equal run.
      OpKind last = OpKind::Replace;
      for (const Op& op : script.ops) {
        // Each operation starts exactly where the one before it ended, on both sides, which rules
        // out gaps and overlaps.
        ASSERT_EQ(op.left, pa);
        ASSERT_EQ(op.right, pb);
        ASSERT_TRUE(op.left_len || op.right_len);
        if (op.kind == OpKind::Equal) {
          // Two equal runs in a row should have been joined into one.
          ASSERT_NE(last, OpKind::Equal);
          ASSERT_EQ(op.left_len, op.right_len);
          for (size_t k = 0; k < op.left_len; ++k) ASSERT_EQ(a[pa + k], b[pb + k]);
        }
        last = op.kind;
        pa += op.left_len;
        pb += op.right_len;
      }
      // The script must reach the end of both inputs; without this a script that stops early would
      // pass.
      ASSERT_EQ(pa, a.size());
      ASSERT_EQ(pb, b.size());
    }
  }
}

TEST(HunkJson, ArraysAndCompareHunks) {
  std::string out;
  write_hunk_array({3, 0, 3, 2}, out);
  EXPECT_EQ(out, "[3,0,3,2]");
  // The function appends a member to an object that is still open: no comma after a bare brace,
  // one after an earlier member, and no closing brace, which is left to the caller.
  std::string object = "{";
  write_compare_hunks({}, object);
  EXPECT_EQ(object, "{\"hunks\":[]");
  object = "{\"kind\":\"large\"";
  std::vector<CompareHunk> hunks(2);
  hunks[0] = {{0, 1, 0, 1}, 0, 7, {"a \"q\"\t\\"}, {"\x01\xC3\xA9"}};
  // A side without lines is written as an empty array, not left out.
  hunks[1] = {{5, 0, 5, 1}, 30, 40, {}, {"x"}};
  write_compare_hunks(hunks, object);
  EXPECT_EQ(object,
            "{\"kind\":\"large\",\"hunks\":[{\"hunk\":[0,1,0,1],\"leftOffset\":0,\"rightOffset\":7,\"leftLines\":"
            "[\"a \\\"q\\\"\\t\\\\\"],\"rightLines\":[\"\\u0001\xC3\xA9\"]},{\"hunk\":[5,0,5,1],\"leftOffset\":30,"
            "\"rightOffset\":40,\"leftLines\":[],\"rightLines\":[\"x\"]}]");
}

}  // namespace
}  // namespace core::diff
