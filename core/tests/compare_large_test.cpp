/*
 * Writes pairs of files to a temporary folder, runs the large-file compare on them and checks the
 * JSON messages it sends. run() collects the messages of one job, passes them through
 * check_shape() and returns them, so the result is the last element. Its default limits cut the
 * input into tiny chunks; tests about the hunk limit and the time budget pass limits of their own.
 * A hook in the limits, called with the phase, lets tests cancel or throw at a chosen point. A
 * hunk reads [left start, left count, right start, right count], with lines counted from 0.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <random>

#include "base/tests/test_util.h"
#include "core/compare/large_compare.h"
#include "core/tests/diff_test_util.h"

namespace core::compare {
namespace {

using json = nlohmann::json;
using core::diff::DiffOptions;

class LargeCompare : public ::testing::Test {
 protected:
  std::string p(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::string& text) const { base::testing::write_file(dir_ / name, text); }

  // Every message of one job, checked to be progress messages and then one final message.
  std::vector<json> run(const std::string& left, const std::string& right, DiffOptions options = {},
                        LargeCompareLimits limits = small()) {
    // left and right are full paths, not names in dir_, which lets a test pass a device. The
    // cancel flag is never set here.
    std::vector<json> messages;
    std::atomic<bool> cancel{false};
    run_large_compare(left, right, options, cancel, [&](std::string m) { messages.push_back(json::parse(m)); }, limits);
    check_shape(messages);
    return messages;
  }
  // ASSERT macros return from the function they stand in, which must therefore be void. A failure
  // marks the test as failed, but run() still returns the messages and the test goes on.
  static void check_shape(const std::vector<json>& messages) {
    ASSERT_FALSE(messages.empty());
    uint64_t last = 0;
    for (size_t i = 0; i + 1 < messages.size(); ++i) {
      ASSERT_EQ(messages[i]["kind"], "progress") << messages[i];
      // done may repeat between two messages but must not go back, nor pass total.
      ASSERT_GE(messages[i]["done"].get<uint64_t>(), last);
      ASSERT_LE(messages[i]["done"].get<uint64_t>(), messages[i]["total"].get<uint64_t>());
      last = messages[i]["done"];
    }
    ASSERT_NE(messages.back()["kind"], "progress");
  }
  static LargeCompareLimits small() {
    LargeCompareLimits l;
    l.chunk_bytes = 97;  // lines and characters cut between chunks everywhere
    return l;
  }

  base::testing::TempDir dir_;
};

std::string lines(int from, int to, const std::string& prefix = "line ") {
  std::string out;
  for (int i = from; i < to; ++i) out += prefix + std::to_string(i) + "\n";
  return out;
}

TEST_F(LargeCompare, EqualFilesAreIdentical) {
  write("a", lines(0, 500));
  write("b", lines(0, 500));
  auto m = run(p("a"), p("b"));
  // 500 lines are 4,390 bytes, some 46 chunks of 97, so more than one progress message has to
  // precede the result. The empty files below send none at all.
  EXPECT_GT(m.size(), 2u);
  EXPECT_EQ(m.back(), json::parse(R"({"kind":"large","identical":true,"leftLines":500,"rightLines":500,"truncated":false,"hunks":[]})"));
  write("e1", "");
  write("e2", "");
  m = run(p("e1"), p("e2"));
  EXPECT_EQ(m, std::vector<json>{json::parse(
                   R"({"kind":"large","identical":true,"leftLines":0,"rightLines":0,"truncated":false,"hunks":[]})")});
  // CR LF against LF, and indentation under ignoreAllSpace.
  std::string crlf = lines(0, 50);
  // The insertion moves the LF from i to i + 1, so the search resumes at i + 2. From i + 1 it
  // would find the same LF again and never end.
  for (size_t i = crlf.find('\n'); i != std::string::npos; i = crlf.find('\n', i + 2)) crlf.insert(i, "\r");
  write("crlf", crlf);
  write("lf", lines(0, 50));
  EXPECT_TRUE(run(p("crlf"), p("lf")).back()["identical"].get<bool>());
  write("indented", lines(0, 50, "\t  line "));
  EXPECT_FALSE(run(p("indented"), p("lf")).back()["identical"].get<bool>());
  EXPECT_TRUE(run(p("indented"), p("lf"), {false, true, false}).back()["identical"].get<bool>());
  EXPECT_TRUE(run(p("indented"), p("lf"), {true, false, false}).back()["identical"].get<bool>());
}

TEST_F(LargeCompare, HunksOffsetsAndTexts) {
  write("empty", "");
  write("three", "one\ntwo\nthree\n");
  EXPECT_EQ(run(p("empty"), p("three")).back(),
            json::parse(R"({"kind":"large","identical":false,"leftLines":0,"rightLines":3,"truncated":false,
              "hunks":[{"hunk":[0,0,0,3],"leftOffset":0,"rightOffset":0,"leftLines":[],"rightLines":["one","two","three"]}]})"));

  // Twelve changed lines in a row: one hunk, eight texts per side.
  write("a", lines(0, 10) + lines(10, 22, "old ") + lines(22, 30));
  write("b", lines(0, 10) + lines(10, 22, "new ") + lines(22, 30));
  auto last = run(p("a"), p("b")).back();
  ASSERT_EQ(last["hunks"].size(), 1u);
  EXPECT_EQ(last["hunks"][0]["hunk"], json::parse("[10,12,10,12]"));
  EXPECT_EQ(last["hunks"][0]["leftLines"].size(), 8u);
  EXPECT_EQ(last["hunks"][0]["rightLines"][7], "new 17");
  // Offsets count bytes: the ten unchanged lines of 7 bytes each put the hunk at byte 70.
  EXPECT_EQ(last["hunks"][0]["leftOffset"], lines(0, 10).size());

  // A line of 1,000 bytes keeps its first 400; a character cut there shows as U+FFFD; CR LF.
  const std::string long_line = std::string(399, 'x') + "\xC3\xA9" + std::string(599, 'y');
  // The character after the 399 x takes two bytes, so the cut at 400 keeps only its first byte,
  // which is no valid UTF-8 alone.
  write("long", "same\r\n" + long_line + "\r\nend");
  write("short", "same\r\nshort\r\nend");
  last = run(p("long"), p("short")).back();
  ASSERT_EQ(last["hunks"].size(), 1u);
  EXPECT_EQ(last["hunks"][0]["leftLines"][0], std::string(399, 'x') + "\xEF\xBF\xBD");
  EXPECT_EQ(last["hunks"][0]["rightLines"][0], "short");
  // "same" and its CR LF are 6 bytes: the CR counts in offsets although it is left out of the
  // texts.
  EXPECT_EQ(last["hunks"][0]["leftOffset"], 6);
  // "end" has no line end and still counts as a line.
  EXPECT_EQ(last["leftLines"], 3);

  // Lines appended at the end of the left side start at its end, where such a line would.
  write("short2", "a\nb\n");
  write("longer2", "a\nb\nc\n");
  last = run(p("short2"), p("longer2")).back();
  EXPECT_EQ(last["hunks"][0], json::parse(R"({"hunk":[2,0,2,1],"leftOffset":4,"rightOffset":4,"leftLines":[],"rightLines":["c"]})"));
}

// The texts and offsets of many scattered hunks, against sed -n of the same lines.
TEST_F(LargeCompare, HunkTextsAreTheFilesLines) {
  std::mt19937 rng(8);
  std::string a, b;
  for (int i = 0; i < 3000; ++i) {
    const std::string line = "row " + std::to_string(i) + std::string(rng() % 30, '.');
    // Of 40 values, 0 changes a line on the right, 1 adds one after it and 2 drops it. Over 3,000
    // lines that leaves well over 100 separate hunks to check.
    const int r = rng() % 40;
    a += line + "\n";
    if (r == 0) b += "changed " + std::to_string(i) + "\n";
    else if (r == 1) b += line + "\nadded " + std::to_string(i) + "\n";
    else if (r != 2) b += line + "\n";
  }
  write("a", a);
  write("b", b);
  const auto last = run(p("a"), p("b")).back();
  ASSERT_GT(last["hunks"].size(), 100u);
  for (const auto& h : last["hunks"]) {
    for (int side = 0; side < 2; ++side) {
      const std::string file = p(side ? "b" : "a");
      // Side 0 reads elements 0 and 1 of the hunk, side 1 reads 2 and 3.
      const uint64_t start = h["hunk"][side * 2], count = h["hunk"][side * 2 + 1];
      const auto& texts = h[side ? "rightLines" : "leftLines"];
      ASSERT_EQ(texts.size(), std::min<uint64_t>(count, 8));
      // A side without lines has no texts[0], and sed would still print one line for a range that
      // ends before it starts.
      if (!count) continue;
      // sed counts lines from 1: a start of 10 with 3 texts asks for "11,13p".
      const std::string sed = core::diff::testing::run_output("sed -n '" + std::to_string(start + 1) + "," +
                                                              std::to_string(start + texts.size()) + "p' " + file);
      std::string joined;
      for (const auto& t : texts) joined += t.get<std::string>() + "\n";
      EXPECT_EQ(joined, sed);
      const std::string& text = side ? b : a;
      const uint64_t offset = h[side ? "rightOffset" : "leftOffset"];
      EXPECT_EQ(text.substr(offset, texts[0].get<std::string>().size()), texts[0].get<std::string>());
      // An offset must point to the beginning of a line: the start of the file or just after an
      // LF.
      EXPECT_TRUE(offset == 0 || text[offset - 1] == '\n');
    }
  }
}

TEST_F(LargeCompare, AtMostTwentyThousandHunks) {
  std::string a, b;
  for (int i = 0; i < 20050; ++i) {
    a += "same " + std::to_string(i) + "\nleft " + std::to_string(i) + "\n";
    b += "same " + std::to_string(i) + "\nright " + std::to_string(i) + "\n";
  }
  write("a", a);
  write("b", b);
  LargeCompareLimits limits;
  const auto m = run(p("a"), p("b"), {}, limits);
  const auto& last = m.back();
  ASSERT_EQ(last["hunks"].size(), 20000u);
  // Leaving out the last 50 hunks does not set truncated, and leftLines still counts the whole
  // file.
  EXPECT_FALSE(last["truncated"].get<bool>());
  EXPECT_EQ(last["hunks"][19999]["hunk"], json::parse("[39999,1,39999,1]"));
  EXPECT_EQ(last["hunks"][19999]["rightLines"][0], "right 19999");
  EXPECT_EQ(last["leftLines"], 40100);
}

TEST_F(LargeCompare, FailuresEndWithOneErrorMessage) {
  write("a", "a\n");
  auto m = run(p("missing"), p("a"));
  EXPECT_EQ(m, std::vector<json>{json::parse(R"j({"kind":"error","message":"No such file or directory (os error 2)"})j")});
  m = run(p("a"), p("missing"));
  EXPECT_EQ(m.back()["message"], "No such file or directory (os error 2)");
  // Opening a pipe without a writer to read it would wait, so the job has to turn it down by its
  // file type.
  ASSERT_EQ(::mkfifo(p("pipe").c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  m = run(p("pipe"), p("a"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(m.back(), json::parse(R"({"kind":"error","message":"is a named pipe"})"));
  m = run(p("a"), "/dev/zero");
  EXPECT_EQ(m.back()["kind"], "error");
  // An empty name gives the path of the temporary folder itself, so this case is a folder in place
  // of a file.
  m = run(p("a"), p(""));
  EXPECT_EQ(m.back()["kind"], "error");
  m = run(p("a"), p("x") + std::string(1, '\0'));
  EXPECT_EQ(m.back(), json::parse(R"({"kind":"error","message":"the path holds a NUL character"})"));
}

TEST_F(LargeCompare, CancelInEachPhase) {
  write("a", lines(0, 2000));
  // One changed line in the middle gives the two later phases a difference to work on.
  write("b", lines(0, 1000) + "changed\n" + lines(1001, 2000));
  for (LargePhase when : {LargePhase::Reading, LargePhase::Diff, LargePhase::Collecting}) {
    std::vector<json> messages;
    std::atomic<bool> cancel{false};
    LargeCompareLimits limits = small();
    // Shows that the phase was reached; without it, an error for another reason could not be told
    // from a hook that never ran.
    bool told = false;
    // The parameter p hides the fixture's p() inside the lambda.
    limits.phase = [&](LargePhase p) {
      if (p == when) {
        told = true;
        cancel = true;
      }
    };
    run_large_compare(p("a"), p("b"), {}, cancel, [&](std::string m) { messages.push_back(json::parse(m)); }, limits);
    EXPECT_TRUE(told);
    check_shape(messages);
    EXPECT_EQ(messages.back(), json::parse(R"({"kind":"error","message":"cancelled"})"));
  }
  // Between two chunks of the reading: after the first progress message.
  std::vector<json> messages;
  std::atomic<bool> cancel{false};
  run_large_compare(p("a"), p("b"), {}, cancel,
                    [&](std::string m) {
                      messages.push_back(json::parse(m));
                      cancel = true;
                    },
                    small());
  // The flag is set from within the first progress message. A second progress message would mean
  // that the job went on reading after the cancel.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["kind"], "progress");
  EXPECT_EQ(messages[1]["message"], "cancelled");
}

// Memory that runs out (digests of billions of short lines) ends the job, not the program.
TEST_F(LargeCompare, MemoryRunningOutEndsTheJobWithOneError) {
  write("a", lines(0, 300));
  write("b", lines(0, 100) + "changed\n" + lines(101, 300));
  for (LargePhase when : {LargePhase::Reading, LargePhase::Diff, LargePhase::Collecting}) {
    LargeCompareLimits limits = small();
    limits.phase = [&](LargePhase p) {
      // Thrown from the hook, this takes the place of an allocation that fails in that phase.
      // Progress messages may come first, but the job must still end with exactly one error.
      if (p == when) throw std::bad_alloc();
    };
    std::vector<json> messages;
    std::atomic<bool> cancel{false};
    run_large_compare(p("a"), p("b"), {}, cancel, [&](std::string m) { messages.push_back(json::parse(m)); }, limits);
    check_shape(messages);
    EXPECT_EQ(messages.back(), json::parse(R"j({"kind":"error","message":"Cannot allocate memory (os error 12)"})j"));
  }
}

TEST_F(LargeCompare, PastTheDeadlineTheResultIsCoarseButComplete) {
  std::mt19937 rng(2);
  std::string a, b;
  // With only 20 different lines, each line has about a thousand possible partners on the other
  // side, which makes the diff costly.
  for (int i = 0; i < 20000; ++i) a += std::to_string(rng() % 20) + "\n";
  for (int i = 0; i < 20000; ++i) b += std::to_string(rng() % 20) + "\n";
  write("a", a);
  write("b", b);
  LargeCompareLimits limits;
  // A budget of zero is used up at once, so the coarse result does not depend on the speed of the
  // machine.
  limits.diff_budget = std::chrono::milliseconds(0);
  const auto last = run(p("a"), p("b"), {}, limits).back();
  EXPECT_TRUE(last["truncated"].get<bool>());
  uint64_t la = 0, lb = 0;
  for (const auto& h : last["hunks"]) {
    EXPECT_EQ(h["hunk"][0].get<uint64_t>() - la, h["hunk"][2].get<uint64_t>() - lb);
    la = h["hunk"][0].get<uint64_t>() + h["hunk"][1].get<uint64_t>();
    lb = h["hunk"][2].get<uint64_t>() + h["hunk"][3].get<uint64_t>();
  }
  // The same holds for the equal lines after the last hunk, up to the end of both files.
  EXPECT_EQ(20000 - la, 20000 - lb);
}

}  // namespace
}  // namespace core::compare
