// The large-file reading commands through the dispatcher: text of a range with its window,
// line spans, the text of multi-range selections with its limit, find-all with its cap and
// chunk borders, and the position lookups.
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/tests/large_fixture.h"

namespace app::testing {
namespace {

using json = nlohmann::ordered_json;

class LargeText : public LargeFixture {
 protected:
  json find_all(std::uint64_t id, const std::string& pattern, bool regex = false, bool case_sensitive = true,
                bool whole_word = false) {
    return ok("large_find_all", {{"id", id},
                                 {"query", {{"pattern", pattern}, {"regex", regex}, {"caseSensitive", case_sensitive},
                                            {"wholeWord", whole_word}}}});
  }
};

TEST_F(LargeText, TextOfARangeIsCutAtOneMebibyte) {
  auto id = doc("abc\xE4\xB8\xAD" "def");
  EXPECT_EQ(text(id, 1, 4), "bc\xEF\xBF\xBD");  // a character cut by the range's end
  EXPECT_EQ(text(id, 5, 2), "");
  EXPECT_EQ(text(id, 99, 120), "");
  // A valid UTF-8 file whose 1 MiB window ends one byte into a character.
  std::string big((1 << 20) - 1, 'a');
  big += "\xE4\xB8\xAD";
  auto bid = doc(big + "tail", "big.txt");
  auto t = text(bid, 0, UINT64_MAX);
  EXPECT_EQ(t.size(), (1u << 20) - 1 + 3);
  EXPECT_TRUE(t.ends_with("\xEF\xBF\xBD"));
}

TEST_F(LargeText, LineSpans) {
  auto id = doc("ab\r\n\ncd\nlast");
  struct Case {
    std::uint64_t start, end;
    std::string spans;
  } cases[] = {
      {0, 100, "[[0,2],[4,4],[5,7],[8,12]]"},
      {4, 4, "[[4,4]]"},    // start = end at a line start
      {0, 5, "[[0,2],[4,4]]"},  // a range ending at a line start leaves that line out
      {6, 2, "[[6,6]]"},    // end before start
      {13, 20, "null"},     // past the end
  };
  for (const auto& c : cases) EXPECT_EQ(ok("large_split_lines", {{"id", id}, {"start", c.start}, {"end", c.end}}).dump(), c.spans) << c.start;
  auto marked = doc("\xEF\xBB\xBF" "x\ny", "mark.txt");
  EXPECT_EQ(ok("large_split_lines", {{"id", marked}, {"start", 0}, {"end", 9}}).dump(), "[[3,4],[5,6]]");
}

TEST_F(LargeText, SelectionTextJoinsRangesWithTheDocumentsLineBreak) {
  auto crlf = doc("one\r\ntwo\r\n", "crlf.txt");
  EXPECT_EQ(ok("large_copy_text", {{"id", crlf}, {"ranges", {{0, 3}, {5, 8}, {4, 4}}}}), "one\r\ntwo\r\n");
  EXPECT_EQ(ok("large_copy_text", {{"id", crlf}, {"ranges", json::array()}}), "");
  auto latin = doc("caf\xE9 ok", "latin.txt");
  EXPECT_EQ(ok("large_copy_text", {{"id", latin}, {"ranges", {{0, 4}, {5, 7}}}}), "caf\xC3\xA9\nok");
  EXPECT_EQ(sorted(error("large_copy_text", {{"id", latin}, {"ranges", {{0, 300000000}}}})),
            sorted(R"({"zova":"copy.tooLarge","message":"the selection is too large to copy","detail":"256 MB"})"));
  EXPECT_EQ(ok("large_copy_text", {{"id", latin}, {"ranges", {{0, 134217728}, {0, 134217728}}}}), "caf\xC3\xA9 ok\ncaf\xC3\xA9 ok");
  EXPECT_EQ(code("large_copy_text", {{"id", 4242}, {"ranges", {{0, 300000000}}}}), "copy.tooLarge");
  EXPECT_EQ(call("large_copy_text", {{"id", latin}, {"ranges", {{0, 1.5}}}}).failure_text(),
            "invalid args `ranges` for command `large_copy_text`: invalid type: floating point `1.5`, expected u64");
}

TEST_F(LargeText, FindAllListsMatchesInOrderUpToTheCap) {
  auto empty = doc("", "empty.txt");
  EXPECT_EQ(find_all(empty, "x").dump(), "[]");
  EXPECT_EQ(sorted(error("large_find_all", {{"id", empty}, {"query", {{"pattern", ""}, {"regex", false}, {"caseSensitive", true}, {"wholeWord", false}}}})),
            sorted(R"({"zova":"search.emptyPattern","message":"empty search pattern","detail":null})"));
  auto e = error("large_find_all", {{"id", empty}, {"query", {"(", true, true, false}}});
  EXPECT_EQ(e["zova"], "search.invalidRegex");
  EXPECT_TRUE(e["message"].get<std::string>().starts_with("invalid regular expression: "));
  EXPECT_EQ(code("large_find_all", {{"id", empty}, {"query", {"a*", true, true, false}}}), "search.matchesEmpty");
  EXPECT_EQ(call("large_find_all", {{"id", empty}, {"query", {{"pattern", "x"}, {"regex", false}, {"caseSensitive", true}}}}).failure_text(),
            "invalid args `query` for command `large_find_all`: missing field `wholeWord`");
  EXPECT_EQ(call("large_find_all", {{"id", empty}, {"query", {"x", false, true}}}).failure_text(),
            "invalid args `query` for command `large_find_all`: invalid length 3, expected struct QueryDto with 4 elements");

  std::string many;
  for (int i = 0; i < 12000; ++i) many += "hit ";
  auto mid = doc(many, "many.txt");
  auto hits = find_all(mid, "HIT", false, false);
  ASSERT_EQ(hits.size(), 10000u);
  EXPECT_EQ(hits[0].dump(), R"({"offset":0,"len":3})");
  EXPECT_EQ(hits[9999]["offset"], 9999 * 4);
}

TEST_F(LargeText, FindAllFindsAMatchAcrossAChunkBorderOnceAndWhole) {
  std::string body(4 << 20, '.');
  body.replace((4 << 20) - 3, 6, "needle");
  body += "..needle";
  auto id = doc(body, "border.txt");
  EXPECT_EQ(find_all(id, "needle").dump(), "[{\"offset\":" + std::to_string((4 << 20) - 3) + ",\"len\":6},{\"offset\":" +
                                               std::to_string((4 << 20) + 5) + ",\"len\":6}]");
  EXPECT_EQ(find_all(id, "ne+dle", true).size(), 2u);
  // A windows-1252 document: the euro sign is its byte 0x80, and lengths count its bytes.
  auto latin = doc("a\x80 b \x80\xE9", "latin.txt");
  EXPECT_EQ(find_all(latin, "\xE2\x82\xAC").dump(), R"([{"offset":1,"len":1},{"offset":5,"len":1}])");
  EXPECT_EQ(find_all(latin, "\xE2\x82\xAC\xC3\xA9").dump(), R"([{"offset":5,"len":2}])");
}

TEST_F(LargeText, ANewerFindAllOrACloseStopsARunningScan) {
  // Enough text that the first scan is still running when the second starts.
  std::string body;
  body.reserve(128 << 20);
  while (body.size() < (128u << 20)) body += "lorem ipsum dolor sit amet ";
  auto id = doc(body, "long.txt");
  // No literal to look for and no match: the expression is tried at every position.
  const json slow = {{"id", id}, {"query", {"\\d{5}x", true, false, false}}};
  testing::Answered first;
  std::thread t([&] { first = call("large_find_all", slow); });
  // The second starts once the first scan runs: its thread carries the scan's name.
  const auto scanning = [] {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      if (std::getline(comm, name) && name == "kiv-code-findal") return true;
    }
    return false;
  };
  for (int i = 0; i < 1000 && !scanning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto second = ok("large_find_all", {{"id", id}, {"query", {"lorem", false, true, false}}});
  t.join();
  EXPECT_EQ(second.size(), 10000u);
  ASSERT_FALSE(first) << "the first scan ended before the second began";
  EXPECT_EQ(first.json()["zova"], "search.cancelled");
}

TEST_F(LargeText, WordsAroundAnOffset) {
  auto id = doc("  foo_bar9 ..x\n\ncaf\xC3\xA9");
  struct Case {
    std::uint64_t offset;
    std::string range;
  } cases[] = {
      {4, "[2,10]"},    // inside an identifier
      {1, "[0,2]"},     // on blanks
      {11, "[11,13]"},  // two punctuation marks
      {14, "[13,14]"},  // the end of a word before a line break
      {15, "[15,15]"},  // an empty line
      {99, "[16,21]"},  // beyond the end: the last word
      {20, "[16,21]"},  // inside a UTF-8 sequence
  };
  for (const auto& c : cases) EXPECT_EQ(ok("large_word_at", {{"id", id}, {"offset", c.offset}}).dump(), c.range) << c.offset;
  auto marked = doc("\xEF\xBB\xBF" "word", "m.txt");
  EXPECT_EQ(ok("large_word_at", {{"id", marked}, {"offset", 0}}).dump(), "[3,7]");
  auto only = doc("\xEF\xBB\xBF", "o.txt");
  EXPECT_EQ(ok("large_word_at", {{"id", only}, {"offset", 0}}).dump(), "[3,3]");
}

TEST_F(LargeText, LinesColumnsAndLineStarts) {
  auto id = doc("ab\tc\n\xE4\xB8\xAD" "e\xCC\x81\nlast");
  EXPECT_EQ(ok("large_locate_byte", {{"id", id}, {"offset", 0}}), 0);
  EXPECT_EQ(ok("large_locate_byte", {{"id", id}, {"offset", 16}}), 2);
  EXPECT_TRUE(ok("large_locate_byte", {{"id", id}, {"offset", 17}}).is_null());
  EXPECT_EQ(ok("large_position_of_offset", {{"id", id}, {"offset", 3}, {"tabWidth", 4}}).dump(), R"({"line":0,"col":4})");
  EXPECT_EQ(ok("large_position_of_offset", {{"id", id}, {"offset", 3}, {"tabWidth", 0}}).dump(), R"({"line":0,"col":3})");
  EXPECT_EQ(ok("large_position_of_offset", {{"id", id}, {"offset", 8}})["col"], 2);   // after a wide character
  EXPECT_EQ(ok("large_position_of_offset", {{"id", id}, {"offset", 11}})["col"], 3);  // after a combining mark
  EXPECT_EQ(ok("large_position_of_offset", {{"id", id}, {"offset", 6}})["col"], 1);   // inside a sequence
  EXPECT_EQ(ok("large_line_start", {{"id", id}, {"line", 0}}), 0);
  EXPECT_EQ(ok("large_line_start", {{"id", id}, {"line", 2}}), 12);
  EXPECT_TRUE(ok("large_line_start", {{"id", id}, {"line", 3}}).is_null());
}

}  // namespace
}  // namespace app::testing
