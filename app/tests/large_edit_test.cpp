// The large-file editing commands through the dispatcher: single edits and batches with the
// byte-order mark kept, undo and redo, the edit state, refusals while indexing or saving, line
// operations over many selections, and cursor motions.
#include <fcntl.h>
#include <unistd.h>

#include "app/tests/large_fixture.h"

namespace app::testing {
namespace {

using json = nlohmann::ordered_json;

// Runs the editing commands on small temporary files and checks both halves of each result: the
// JSON state a command returns and the text read back with large_text. Documents usually come from
// doc(), which returns only once the index is complete, because edits before that are refused.
// Offsets count bytes as the file stores them, the mark included, while typed and returned text is
// UTF-8. Cases that reuse one file name close their document with discard, so that no session
// folder of an earlier case meets the next open of that path.
class LargeEdit : public LargeFixture {
 protected:
  // Goes through ok(), so a refusal fails the test; tests that expect one call error() or code()
  // instead. With `continues` true the edit joins the undo step before it.
  json edit(std::uint64_t id, std::uint64_t start, std::uint64_t end, const std::string& text, bool continues = false) {
    return ok("large_edit", {{"id", id}, {"start", start}, {"end", end}, {"text", text}, {"continues", continues}});
  }
};

TEST_F(LargeEdit, OneEditItsRangeAndTheByteOrderMark) {
  struct Case {
    std::string name;
    // The literals are split after \xBF because a hex escape takes as many hex digits as follow,
    // so "\xBFabc" would read a, b and c as part of it.
    std::string before;
    std::uint64_t start, end;
    std::string text;
    std::string after;
    // The range that the new text fills after the edit, not the range that was replaced: putting
    // "Z" over [1,4) of "abcdef" gives [1,2].
    std::string change;
  } cases[] = {
      {"insert", "abcdef", 2, 2, "XY", "abXYcdef", "[2,4]"},
      {"replace", "abcdef", 1, 4, "Z", "aZef", "[1,2]"},
      {"end before start inserts", "abcdef", 4, 1, "_", "abcd_ef", "[4,5]"},
      {"beyond the end appends", "abc", 99, 120, "!", "abc!", "[3,4]"},
      {"empty edit", "abc", 2, 2, "", "abc", "[2,2]"},
      {"mark: insert at 0 lands at 3", "\xEF\xBB\xBF" "abc", 0, 0, "X", "\xEF\xBB\xBF" "Xabc", "[3,4]"},
      {"mark: [0,5) removes only [3,5)", "\xEF\xBB\xBF" "abc", 0, 5, "", "\xEF\xBB\xBF" "c", "[3,3]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = doc(c.before, "edit.txt");
    auto st = edit(id, c.start, c.end, c.text);
    EXPECT_EQ(st["change"].dump(), c.change);
    EXPECT_EQ(text(id), c.after);
    EXPECT_EQ(st["len"], c.after.size());
    // An edit with no text and an empty range is no edit and leaves the version at 0. The last
    // case also has no text, but its range removes bytes, so it counts.
    EXPECT_EQ(st["version"], c.text.empty() && c.start == c.end ? 0 : 1);
    ok("large_close", {{"id", id}, {"discard", true}});
  }
  // With the mark read as windows-1252 its bytes are ordinary text.
  auto id = doc("\xEF\xBB\xBF" "abc", "mark.txt");
  // The mark is protected only while it is read as one. After this call the same three bytes can
  // be removed by [0,3), which the UTF-8 cases above never allow.
  ok("large_set_encoding", {{"id", id}, {"encoding", "windows-1252"}});
  EXPECT_EQ(edit(id, 0, 3, "")["change"].dump(), "[0,0]");
  EXPECT_EQ(text(id), "abc");
}

TEST_F(LargeEdit, TheStatusReplyAndHistory) {
  auto id = doc("hello\n");
  auto first = ok("large_edit_state", {{"id", id}});
  EXPECT_EQ(first.dump(),
            R"({"version":0,"len":6,"modified":false,"canUndo":false,"canRedo":false,"editable":true,"saving":false,"change":null})");
  // Undo with an empty history succeeds with a null change and leaves the version alone, which is
  // why the two edits below end at version 2.
  EXPECT_TRUE(ok("large_undo", {{"id", id}})["change"].is_null());
  edit(id, 5, 5, " w");
  // " w" filled [5,7), so this edit starts exactly where the last one ended.
  auto joined = edit(id, 7, 7, "orld", true);
  EXPECT_EQ(joined["version"], 2);
  auto undone = ok("large_undo", {{"id", id}});
  EXPECT_EQ(text(id), "hello\n");  // one undo takes back the joined edits
  EXPECT_EQ(undone["modified"], false);
  EXPECT_EQ(undone["canRedo"], true);
  // Six bytes went away at 5, so the changed range is empty; the redo fills it again and reports
  // [5,11].
  EXPECT_EQ(undone["change"].dump(), "[5,5]");
  auto redone = ok("large_redo", {{"id", id}});
  EXPECT_EQ(redone["change"].dump(), "[5,11]");
  EXPECT_EQ(text(id), "hello world\n");
  // Undo and redo raise the version as edits do: two edits, one undo and one redo make 4. It never
  // returns to an earlier number, even when the text does.
  EXPECT_EQ(redone["version"], 4);
}

TEST_F(LargeEdit, BatchesApplyInOrderAsOneUndoStep) {
  auto id = doc("0123456789");
  // The targets run from the back to the front (8, 5, 1), so no operation shifts the place of a
  // later one. The unknown field `extra` is ignored.
  auto st = ok("large_apply", {{"id", id},
                               {"ops", {{{"kind", "replace"}, {"start", 8}, {"end", 9}, {"text", "X"}},
                                        {{"kind", "copy"}, {"start", 0}, {"end", 2}, {"to", 5}},
                                        {{"kind", "replace"}, {"start", 1}, {"end", 1}, {"text", "ab"}, {"extra", 0}}}},
                               {"continues", false}});
  // Step by step: "01234567X9", then "01" copied to 5 gives "0123401567X9", then "ab" goes in at
  // 1.
  EXPECT_EQ(text(id), "0ab123401567X9");
  // The range is that of the last operation alone, not one that spans the whole batch.
  EXPECT_EQ(st["change"].dump(), "[1,3]");
  ok("large_undo", {{"id", id}});
  EXPECT_EQ(text(id), "0123456789");
  // Nothing to do: no change, no session files.
  auto idle = doc("abc", "idle.txt");
  // A copy whose end is before its start copies nothing, whereas a replace with such a range still
  // inserts its text.
  auto none = ok("large_apply", {{"id", idle}, {"ops", {{{"kind", "copy"}, {"start", 2}, {"end", 1}, {"to", 0}}}}, {"continues", false}});
  EXPECT_TRUE(none["change"].is_null());
  EXPECT_EQ(ok("large_apply", {{"id", idle}, {"ops", json::array()}, {"continues", false}})["version"], 0);
  // The first document is still open and may own one folder under the root, so only a second one
  // would show that the idle document had started a session.
  EXPECT_FALSE(std::filesystem::exists(root) && std::distance(std::filesystem::directory_iterator(root), {}) > 1);
  // Malformed operations are refused before anything runs.
  EXPECT_EQ(call("large_apply", {{"id", idle}, {"ops", {{{"kind", "move"}}}}, {"continues", false}}).failure_text(),
            "invalid args `ops` for command `large_apply`: unknown variant `move`, expected `replace` or `copy`");
  EXPECT_EQ(call("large_apply", {{"id", idle}, {"ops", {{{"kind", "replace"}, {"start", 1}, {"end", 1}}}}, {"continues", false}}).failure_text(),
            "invalid args `ops` for command `large_apply`: missing field `text`");
}

TEST_F(LargeEdit, UnencodableCharactersChangeNothing) {
  // A lone E9 before a line feed is not valid UTF-8, so the file is read as windows-1252.
  auto id = doc("caf\xE9\n");  // windows-1252
  auto e = error("large_edit", {{"id", id}, {"start", 0}, {"end", 0}, {"text", "\xE4\xB8\xAD"}, {"continues", false}});
  EXPECT_EQ(sorted(e), sorted(R"({"zova":"edit.unencodable","message":"中","detail":"中"})"));
  // The euro sign fits the encoding and the snowman does not. The whole batch must be refused, so
  // the unchanged text below shows that the first operation was not applied either.
  e = error("large_apply", {{"id", id},
                            {"ops", {{{"kind", "replace"}, {"start", 0}, {"end", 0}, {"text", "\xE2\x82\xAC"}},
                                     {{"kind", "replace"}, {"start", 1}, {"end", 1}, {"text", "\xE2\x98\x83"}}}},
                            {"continues", false}});
  EXPECT_EQ(e["zova"], "edit.unencodable");
  EXPECT_EQ(e["detail"], "\xE2\x98\x83");
  EXPECT_EQ(text(id), "caf\xC3\xA9\n");
  edit(id, 0, 0, "\xE2\x82\xAC");  // the euro sign is one byte of windows-1252
  // One stored byte, [0,1), comes back as the three UTF-8 bytes of the euro sign.
  EXPECT_EQ(ok("large_text", {{"id", id}, {"start", 0}, {"end", 1}}), "\xE2\x82\xAC");
}

TEST_F(LargeEdit, EditsWaitForTheIndexAndForASaveThatForbidsThem) {
  // 5 GiB of holes take the scan a while.
  const std::string path = dir.path() + "/sparse.bin";
  {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Extending the file this way writes no data, so the test needs next to no disk space where
    // the file system supports holes.
    ASSERT_EQ(::ftruncate(fd, 5ll << 30), 0);
    ::close(fd);
  }
  auto o = open(path);
  const auto id = o["id"].get<std::uint64_t>();
  EXPECT_EQ(o["size"], 5ll << 30);
  auto st = ok("large_status", {{"id", id}});
  // Everything up to the close relies on the scan still running; had it finished, the refusals
  // would not occur.
  ASSERT_FALSE(st["complete"].get<bool>()) << "the scan finished too soon for this test";
  EXPECT_TRUE(st["lineCount"].is_null());
  EXPECT_EQ(ok("large_edit_state", {{"id", id}})["editable"], false);
  auto e = error("large_edit", {{"id", id}, {"start", 0}, {"end", 0}, {"text", "x"}, {"continues", false}});
  EXPECT_EQ(sorted(e),
            sorted(R"({"zova":"edit.notIndexed","message":"the file can be edited once indexing finishes","detail":"the file can be edited once indexing finishes"})"));
  // Text can be read before the index is complete. The offset is above 4 GiB, so it would not
  // survive being cut to 32 bits.
  EXPECT_EQ(text(id, 4ll << 30, (4ll << 30) + 2), std::string(2, '\0'));
  // Its one line of five gibibytes shows as a window of columns while the scan runs.
  auto v = ok("large_viewport", {{"id", id}, {"req", {{"firstLine", 0}, {"rows", 3}, {"firstCol", 100}, {"cols", 40}}}});
  // Three rows are asked for but one comes back, since zero bytes hold no line break. Each takes
  // one column here, so column 100 starts at byte 100.
  ASSERT_EQ(v["lines"].size(), 1u);
  EXPECT_EQ(v["lines"][0]["moreLeft"], true);
  EXPECT_EQ(v["lines"][0]["moreRight"], true);
  EXPECT_EQ(v["lines"][0]["textStart"], 100);
  EXPECT_EQ(v["status"]["complete"], false);
  ok("large_close", {{"id", id}});

  // A registered save that forbids edits refuses them; undo waits for any registered save.
  auto small = doc("abc\n", "s.txt");
  // Gives the document something to undo. Otherwise `canUndo` would be false below for lack of
  // history and not because of the save.
  edit(small, 0, 0, "x");
  // The last argument is what forbids edits while this save is registered.
  auto progress = large::register_running_save(sessions, small, false);
  ASSERT_TRUE(progress);
  EXPECT_EQ(sorted(error("large_edit", {{"id", small}, {"start", 0}, {"end", 0}, {"text", "y"}, {"continues", false}})),
            sorted(R"({"zova":"edit.saving","message":"the document is being saved","detail":null})"));
  EXPECT_EQ(code("large_line_op", {{"id", small}, {"op", "delete"}, {"selections", {{0, 0}}}}), "edit.saving");
  EXPECT_EQ(code("large_undo", {{"id", small}}), "edit.saving");
  auto during = ok("large_edit_state", {{"id", small}});
  EXPECT_EQ(during["editable"], false);
  EXPECT_EQ(during["saving"], true);
  EXPECT_EQ(during["canUndo"], false);
  (*progress)->finished = true;
  // A finished save that is still registered lets edits through again but still holds back undo.
  // Only removing it brings `canUndo` back.
  auto after = ok("large_edit_state", {{"id", small}});
  EXPECT_EQ(after["editable"], true);
  EXPECT_EQ(after["saving"], true);
  EXPECT_EQ(after["canUndo"], false);
  large::remove_running_save(sessions, small);
  EXPECT_EQ(ok("large_edit_state", {{"id", small}})["canUndo"], true);
}

struct LineCase {
  std::string name;
  std::string before;
  std::string op;
  // Pairs of byte offsets into `before`; a pair of equal offsets is a cursor. `moved` holds pairs
  // into `after`.
  json selections;
  std::string after;
  std::string moved;  // the new selections
};

// Where the cursors land is the subtle part. Two cursors at 0 and 1 of "ab\n" add two copies, and
// each goes into its own: 0+3 = 3 and 1+6 = 7. A duplicated selection stays on the original text
// instead. Deleting a last line without a break takes the break before it, so "a\nb" becomes "a"
// with the cursor at 1.
TEST_F(LargeEdit, LineOperations) {
  const LineCase cases[] = {
      {"delete two neighbouring lines", "a\nb\nc\n", "delete", {{0, 0}, {2, 2}}, "c\n", "[[0,0],[0,0]]"},
      {"delete the last line without a break", "a\nb", "delete", {{2, 2}}, "a", "[[1,1]]"},
      {"delete every line", "a\nb\n", "delete", {{0, 4}}, "", "[[0,0]]"},
      {"delete every line keeps the mark", "\xEF\xBB\xBF" "a\nb", "delete", {{3, 6}}, "\xEF\xBB\xBF", "[[3,3]]"},
      {"duplicate the last line", "a\nb", "duplicate", {{3, 3}}, "a\nb\nb", "[[5,5]]"},
      {"duplicate a selection", "abcd", "duplicate", {{1, 3}}, "abcbcd", "[[1,3]]"},
      {"two cursors on one line duplicate it twice", "ab\n", "duplicate", {{0, 0}, {1, 1}}, "ab\nab\nab\n", "[[3,3],[7,7]]"},
      {"move up the first line", "a\nb\n", "moveUp", {{0, 0}}, "a\nb\n", "[[0,0]]"},
      {"move down the last line", "a\nb", "moveDown", {{3, 3}}, "a\nb", "[[3,3]]"},
      {"move up the last line", "a\nb", "moveUp", {{2, 2}}, "b\na", "[[0,0]]"},
      {"move down into the empty last line", "a\nb\n", "moveDown", {{2, 2}}, "a\n\nb", "[[3,3]]"},
      {"CRLF breaks move as one", "a\r\nb\r\nc", "moveUp", {{6, 6}}, "a\r\nc\r\nb", "[[3,3]]"},
      {"a selection ending at a line start leaves that line", "a\nb\nc\n", "delete", {{0, 2}}, "b\nc\n", "[[0,0]]"},
      {"a selection across lines duplicates its text", "a\nb\n", "duplicate", {{0, 3}}, "a\nba\nb\n", "[[0,3]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = doc(c.before, "lines.txt");
    auto r = ok("large_line_op", {{"id", id}, {"op", c.op}, {"selections", c.selections}});
    EXPECT_EQ(text(id), c.after);
    EXPECT_EQ(r["selections"].dump(), c.moved);
    EXPECT_EQ(r["state"]["len"], c.after.size());
    // One undo step takes the whole operation back.
    ok("large_undo", {{"id", id}});
    // Cases that change nothing, such as moving the first line up, have no step to undo; the undo
    // call still succeeds there and the text stays.
    EXPECT_EQ(text(id), c.before);
    ok("large_close", {{"id", id}, {"discard", true}});
  }
}

TEST_F(LargeEdit, LineOperationLimitsAndRefusals) {
  auto id = doc("a\nb\n");
  // One selection beyond the end, 50 in a text of 4 bytes, voids the whole request: the reply is
  // null and the line of the valid cursor stays too.
  EXPECT_TRUE(ok("large_line_op", {{"id", id}, {"op", "delete"}, {"selections", {{0, 0}, {50, 50}}}}).is_null());
  EXPECT_EQ(text(id), "a\nb\n");
  json many = json::array();
  for (int i = 0; i < 10050; ++i) many.push_back({0, 0});
  auto r = ok("large_line_op", {{"id", id}, {"op", "moveUp"}, {"selections", many}});
  // Selections past the first 10000 are dropped without an error. The first line cannot move up,
  // so the change is null, yet the reply still carries a state and selections.
  EXPECT_EQ(r["selections"].size(), 10000u);
  EXPECT_TRUE(r["state"]["change"].is_null());
  EXPECT_EQ(call("large_line_op", {{"id", id}, {"op", "sort"}, {"selections", json::array()}}).failure_text(),
            "invalid args `op` for command `large_line_op`: unknown variant `sort`, expected one of `delete`, "
            "`duplicate`, `moveUp`, `moveDown`");
  EXPECT_EQ(call("large_line_op", {{"id", id}, {"op", "delete"}, {"selections", {{1, 2, 3}}}}).failure_text(),
            "invalid args `selections` for command `large_line_op`: invalid length 3, expected a tuple of size 2");
}

TEST_F(LargeEdit, CursorMotions) {
  // The rest of the offsets: "indented" 19-27, CR 27, LF 28, tab 29, "e" 30, its combining accent
  // 31-33, "x" 33, LF 34, end 35.
  auto id = doc("\xEF\xBB\xBF" "word.next  \n    indented\r\n\te\xCC\x81x\n");
  // Offsets: mark 0-3, "word" 3-7, "." 7, "next" 8-12, spaces 12-14, LF 14; line 1 at 15.
  struct Case {
    std::string name;
    std::uint64_t offset;
    std::string motion;
    std::uint64_t expect;
  } cases[] = {
      {"docStart stays after the mark", 9, "docStart", 3},
      {"left at the mark", 3, "left", 3},
      {"stay beyond the end", 999, "stay", 35},
      {"wordRight from a word stops before the stop", 3, "wordRight", 7},
      {"wordRight from the stop", 7, "wordRight", 8},
      {"wordRight over trailing blanks stops at the break", 12, "wordRight", 14},
      {"wordLeft from an indented line's text", 19, "wordLeft", 15},
      {"wordLeft from a line start", 15, "wordLeft", 14},
      {"home goes to the first letter", 23, "home", 19},
      {"home from the first letter goes to the start", 19, "home", 15},
      {"lineEnd stops before CR LF", 15, "lineEnd", 27},
      {"wordRight before CR LF passes it", 27, "wordRight", 29},
      {"stay between CR and LF", 28, "stay", 27},
      {"right passes a combining mark", 30, "right", 33},
      {"left lands before the letter", 33, "left", 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ok("large_move", {{"id", id}, {"offset", c.offset}, {"motion", c.motion}});
    EXPECT_EQ(r["offset"], c.expect) << r.dump();
  }
  auto p = ok("large_move", {{"id", id}, {"offset", 30}, {"motion", "stay"}, {"tabWidth", 4}});
  // The tab at 29 fills columns 0 to 3, so the letter after it is at column 4 although it is only
  // one byte into the line.
  EXPECT_EQ(p.dump(), R"({"offset":30,"line":2,"col":4,"row":0})");
  auto down = ok("large_move_many", {{"id", id}, {"offsets", {3, 19}}, {"motion", "down"}, {"goals", {10, nullptr}}});
  // A goal that is passed in is kept, while a null one is taken from the caret's own column:
  // offset 19 is four spaces into its line.
  EXPECT_EQ(down[0]["goal"], 10);
  EXPECT_EQ(down[1]["goal"], 4);
  // One caret moved alone lands where the many-caret move puts it, with the same goal.
  for (int i = 0; i < 2; ++i) {
    auto one = ok("large_move", {{"id", id}, {"offset", i == 0 ? 3 : 19}, {"motion", "down"}, {"goal", i == 0 ? json(10) : json(nullptr)}});
    EXPECT_EQ(one["offset"], down[i]["offset"]) << one.dump();
    EXPECT_EQ(one["goal"], down[i]["goal"]) << one.dump();
  }
  EXPECT_EQ(ok("large_move_many", {{"id", id}, {"offsets", json::array()}, {"motion", "left"}, {"goals", json::array()}}).dump(), "[]");
  json many = json::array();
  for (int i = 0; i < 12000; ++i) many.push_back(5);
  // An empty goal list is accepted for any number of offsets, and a sideways motion returns null
  // goals.
  auto capped = ok("large_move_many", {{"id", id}, {"offsets", many}, {"motion", "left"}, {"goals", json::array()}});
  EXPECT_EQ(capped.size(), 10000u);
  EXPECT_TRUE(capped[0]["goal"].is_null());
  auto e = call("large_move", {{"id", id}, {"offset", 0}, {"motion", "pageDown"}}).failure_text();
  EXPECT_EQ(e, "invalid args `motion` for command `large_move`: unknown variant `pageDown`, expected one of `stay`, "
               "`left`, `right`, `wordLeft`, `wordRight`, `home`, `lineStart`, `lineEnd`, `up`, `down`, `docStart`, "
               "`docEnd`");
  // A single negative offset refuses the whole call, the valid one included.
  EXPECT_EQ(call("large_move_many", {{"id", id}, {"offsets", {1, -2}}, {"motion", "left"}, {"goals", json::array()}}).failure_text(),
            "invalid args `offsets` for command `large_move_many`: invalid value: integer `-2`, expected u64");
}

TEST_F(LargeEdit, VerticalMotionsWithTabsAndWrapping) {
  auto id = doc("abcdefgh\n\txy\nab\n");
  // Column 3 in a line that starts with a tab of width 4 lands after the tab; column 2 before it.
  EXPECT_EQ(ok("large_move", {{"id", id}, {"offset", 3}, {"motion", "down"}})["offset"], 10);
  // No tab width is passed here, so the default applies. The tab is at 9 and "x" at 10.
  EXPECT_EQ(ok("large_move", {{"id", id}, {"offset", 2}, {"motion", "down"}})["offset"], 9);
  // Going up past the first line ends at the start of the document instead of keeping column 2.
  EXPECT_EQ(ok("large_move", {{"id", id}, {"offset", 2}, {"motion", "up"}, {"rows", 5}})["offset"], 0);
  // Only the empty last line lies below offset 14, so three rows down stop at the end, 16.
  EXPECT_EQ(ok("large_move", {{"id", id}, {"offset", 14}, {"motion", "down"}, {"rows", 3}})["offset"], 16);
  // A wrap of 4 shows the first line as "abcd" and "efgh". Offset 6 is in row 1, but `col` still
  // counts from the start of the line, not of the row.
  auto wrapped = ok("large_move", {{"id", id}, {"offset", 6}, {"motion", "stay"}, {"wrap", 4}});
  EXPECT_EQ(wrapped["row"], 1);
  EXPECT_EQ(wrapped["col"], 6);
  // With wrapping, up moves by rows within the line: from row 1 to row 0, where goal 2 is offset
  // 2.
  EXPECT_EQ(ok("large_move", {{"id", id}, {"offset", 6}, {"motion", "up"}, {"wrap", 4}, {"goal", 2}})["offset"], 2);
}

}  // namespace
}  // namespace app::testing
