// The large-file document commands through the dispatcher: opening (paths, encodings, UTF-16
// working copies, leftover sessions), the index status, the viewport, the encoding switch,
// closing and the memory report.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/large/utf16.h"
#include "app/tests/large_fixture.h"

namespace app::testing {
namespace {

using json = nlohmann::ordered_json;

// Appends each char16_t as two bytes in the chosen order, so a surrogate pair goes through as its
// two separate units. The mark is just unit 0xFEFF sent through the same lambda: FF FE in
// little-endian, FE FF in big-endian.
std::string utf16(std::u16string_view text, bool big_endian, bool bom) {
  std::string out;
  auto unit = [&](char16_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    // The braces build a two-character string, so a zero byte is kept: 'a' in little-endian
    // becomes 61 00.
    out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
  };
  if (bom) unit(0xFEFF);
  for (char16_t u : text) unit(u);
  return out;
}

class LargeOpen : public LargeFixture {};

TEST_F(LargeOpen, AnswersTheRecordOfTheFile) {
  write("plain.txt", "one\ntwo\n");
  write("crlf.txt", "a\r\nb\r\n");
  write("bom.txt", "\xEF\xBB\xBFhi\n");
  // E9 would open a three-byte UTF-8 sequence, but a line break follows, so the file is not UTF-8
  // and is answered as windows-1252.
  write("latin.txt", "caf\xE9\n");
  write("flat.txt", "no break at all");
  write("empty.txt", "");
  struct Case {
    std::string name;
    std::string line_ending;
    std::string encoding;
    bool bom;
    // Bytes on disk, mark included: bom.txt is 3 bytes of mark plus "hi\n", 6 in all.
    std::uint64_t size;
  } cases[] = {
      {"plain.txt", "\n", "utf-8", false, 8},      {"crlf.txt", "\r\n", "utf-8", false, 6},
      {"bom.txt", "\n", "utf-8", true, 6},         {"latin.txt", "\n", "windows-1252", false, 5},
      {"flat.txt", "\n", "utf-8", false, 15},      {"empty.txt", "\n", "utf-8", false, 0},
  };
  // The two files without any line break, flat.txt and empty.txt, still answer "\n" as their line
  // ending, so the field is a usable string in all six cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = open(dir.path() + "/" + c.name);
    EXPECT_EQ(o["path"], dir.path() + "/" + c.name);
    EXPECT_EQ(o["name"], c.name);
    EXPECT_EQ(o["size"], c.size);
    EXPECT_EQ(o["lineEnding"], c.line_ending);
    EXPECT_EQ(o["encoding"], c.encoding);
    EXPECT_EQ(o["bom"], c.bom);
    EXPECT_EQ(o["recovered"], false);
    EXPECT_TRUE(o["pending"].is_null());
    EXPECT_EQ(o["readonly"], false);
    EXPECT_EQ(o["agent"], false);
    // Keys in the record's order.
    std::vector<std::string> keys;
    // ordered_json iterates in insertion order, which is what lets the sequence of keys be
    // compared and not just the set.
    for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "path", "name", "size", "lineEnding", "encoding", "bom", "recovered",
                                              "pending", "readonly", "agent"}));
  }
}

// "Lexically" means by text alone: the leading "./" is dropped but ".." stays in the path.
// Collapsing ".." by text could name another file if the folder before it were a symbolic link.
TEST_F(LargeOpen, MakesARelativePathAbsoluteLexically) {
  write("r.txt", "x\n");
  std::filesystem::create_directory(dir.path() + "/sub");
  // The working directory belongs to the whole process, so it is put back right after the open,
  // before the expectations and before later tests run.
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path() + "/sub");
  auto o = ok("large_open", {{"path", "./../r.txt"}});
  std::filesystem::current_path(before);
  EXPECT_EQ(o["path"], dir.path() + "/sub/../r.txt");
  EXPECT_EQ(o["name"], "r.txt");
}

TEST_F(LargeOpen, AMissingFileIsNotOpenedAndNothingIsRegistered) {
  auto e = error("large_open", {{"path", dir.path() + "/gone.txt"}});
  EXPECT_EQ(e["zova"], "doc.open");
  EXPECT_TRUE(e["message"].get<std::string>().starts_with("could not open " + dir.path() + "/gone.txt: "));
  // The message is a fixed prefix followed by the detail, so checking its start and its end ties
  // both fields to the same system error text.
  EXPECT_TRUE(e["message"].get<std::string>().ends_with(e["detail"].get<std::string>()));
  EXPECT_NE(e["detail"].get<std::string>().find("No such file"), std::string::npos);
  EXPECT_TRUE(sessions.documents.empty());
  // A missing argument fails differently from a missing file: the answer is a plain text naming
  // the command and the key, not a record with a code.
  EXPECT_EQ(call("large_open", json::object()).failure_text(),
            "invalid args `path` for command `large_open`: command large_open missing required key path");
}

TEST_F(LargeOpen, UnknownIdsAreNotOpenAndMalformedIdsAreRefused) {
  for (const char* name : {"large_status", "large_edit_state", "large_undo", "large_redo"}) {
    auto e = error(name, {{"id", 77}});
    EXPECT_EQ(sorted(e), sorted(R"({"zova":"doc.notOpen","message":"document 77 is not open","detail":null})")) << name;
  }
  // A string, a fraction and a negative number cannot be a document id. The answer is then a bare
  // string, unlike the error object that a well-formed but unknown id gets above.
  for (json bad : {json("7"), json(7.5), json(-1)}) {
    auto r = call("large_status", {{"id", bad}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.json().is_string()) << r.text();
  }
}

TEST_F(LargeOpen, Utf16FilesOpenThroughAWorkingCopyThatIsReusedWhileUnchanged) {
  struct Case {
    std::string name;
    bool big_endian;
    bool bom;
  } cases[] = {{"le-bom.txt", false, true}, {"be-bom.txt", true, true}, {"le.txt", false, false}, {"be.txt", true, false}};
  // Long enough to be recognised without a mark; an accented letter and a pair of surrogates.
  const std::u16string content = u"h\u00e9llo \U0001F600 world, this line is long enough to sniff\nsecond line\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = utf16(content, c.big_endian, c.bom);
    const std::string path = write(c.name, bytes);
    auto o = open(path);
    EXPECT_EQ(o["encoding"], c.big_endian ? "utf-16be" : "utf-16le");
    EXPECT_EQ(o["bom"], c.bom);
    // The size is that of the file on disk, not of the converted text: 62 units make 124 bytes, or
    // 126 with the mark, while the text read back below is 65 bytes of UTF-8.
    EXPECT_EQ(o["size"], bytes.size());
    EXPECT_EQ(o["path"], path);
    const auto id = o["id"].get<std::uint64_t>();
    wait_indexed(id);
    EXPECT_EQ(text(id), "h\xC3\xA9llo \xF0\x9F\x98\x80 world, this line is long enough to sniff\nsecond line\n");
    // The copy's name is derived from the original's path, so the test can find it without asking
    // the document, and a second open of the same path arrives at the same name.
    const std::string working = large::working_copy_folder(root).string() + "/" + large::working_copy_stem(path) + ".txt";
    struct stat first {};
    ASSERT_EQ(::stat(working.c_str(), &first), 0);
    // The copy holds the content of the user's file, so only the owner may read or write it.
    EXPECT_EQ(first.st_mode & 0777, 0600u);
    // Reopening the unchanged file converts nothing.
    auto again = open(path);
    struct stat second {};
    ASSERT_EQ(::stat(working.c_str(), &second), 0);
    // A newly created copy put in place of the first would have another inode.
    EXPECT_EQ(first.st_ino, second.st_ino);
    // Both documents were opened from the one copy, and neither close asks for a discard: plain
    // closes are enough to remove it.
    ok("large_close", {{"id", again["id"]}});
    ok("large_close", {{"id", id}});
    EXPECT_NE(::access(working.c_str(), F_OK), 0) << "the working copy goes with the last close";
  }
}

TEST_F(LargeOpen, Utf16EdgeCases) {
  // A mark alone is an empty document; an odd last byte and an unpaired surrogate are U+FFFD.
  auto empty = doc(std::string("\xFF\xFE"), "mark.txt");
  EXPECT_EQ(text(empty), "");
  // The length is passed because the literal holds zero bytes, at which the one-argument
  // constructor would stop. The literal is split after \xFE because the letter a is a hex digit
  // and would be taken into the escape. The last byte, c, has no partner.
  auto odd = doc(std::string("\xFF\xFE" "a\0b\0c", 7), "odd.txt");
  EXPECT_EQ(text(odd), "ab\xEF\xBF\xBD");
  // The bytes 00 D8 are the unit D800, a high surrogate, and the next unit is 'b', not a low one.
  // Only the surrogate is replaced; 'b' must survive as its own character.
  auto lone = doc(std::string("\xFF\xFE" "a\0\x00\xD8" "b\0", 8), "lone.txt");
  EXPECT_EQ(text(lone), "a\xEF\xBF\xBD" "b");
  // 63 bytes without a mark are never UTF-16; 64 bytes of ASCII in UTF-16LE are.
  EXPECT_EQ(open(write("short.txt", std::string(63, 'a')))["encoding"], "utf-8");
  EXPECT_EQ(open(write("sixty-four.txt", utf16(std::u16string(32, u'a'), false, false)))["encoding"], "utf-16le");
}

TEST_F(LargeOpen, Utf16WithoutASessionRootGoesToTheEngineUnconverted) {
  // Unlike the fixture's sessions, this object is given no session root, so there is no place to
  // put a working copy. The open must still succeed.
  large::Sessions bare;
  large::Clipboard cb;
  Harness h(large::commands(bare, cb));
  auto r = h.json("large_open", {{"path", write("u.txt", utf16(u"hello", false, true))}});
  ASSERT_TRUE(r) << r.failure_text();
  EXPECT_NE(r.json()["encoding"], "utf-16le");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/Session/utf16"));
}

TEST_F(LargeOpen, StatusOfAnEmptyAndOfAnEditedDocument) {
  auto id = doc("");
  // Comparing the whole dump also pins the order of the keys and the null error. The index memory
  // has no fixed value, so it is taken from a second call. An empty document counts as one line,
  // not zero.
  EXPECT_EQ(ok("large_status", {{"id", id}}).dump(),
            R"({"totalBytes":0,"scannedBytes":0,"knownLines":1,"lineCount":1,"longestLine":0,"indexMemory":)" +
                std::to_string(ok("large_status", {{"id", id}})["indexMemory"].get<std::uint64_t>()) +
                R"(,"complete":true,"error":null})");
  auto edited = doc("a\nb\n", "e.txt");
  // Inserting at offset 4, the end of "a\nb\n", gives "a\nb\nc\nd": 7 bytes and three breaks,
  // hence four lines. The inserted bytes count as scanned too.
  ok("large_edit", {{"id", edited}, {"start", 4}, {"end", 4}, {"text", "c\nd"}, {"continues", false}});
  auto s = ok("large_status", {{"id", edited}});
  EXPECT_EQ(s["totalBytes"], 7);
  EXPECT_EQ(s["scannedBytes"], 7);
  EXPECT_EQ(s["knownLines"], 4);
  EXPECT_EQ(s["lineCount"], 4);
  EXPECT_EQ(s["complete"], true);
}

TEST_F(LargeOpen, ViewportRowsTheirGeometryAndTheClamps) {
  auto id = doc("first\n\tsecond \xE4\xB8\xAD\nthird\n");
  auto v = ok("large_viewport", {{"id", id}, {"req", {{"firstLine", 1}, {"rows", 2}, {"firstCol", 0}, {"cols", 80}, {"before", 5}}}});
  ASSERT_EQ(v["lines"].size(), 3u);
  EXPECT_EQ(v["top"], 1);
  const auto& row = v["lines"][1];
  EXPECT_EQ(row["line"], 1);
  EXPECT_EQ(row["row"], 0);
  EXPECT_EQ(row["start"], 6);
  EXPECT_EQ(row["textStart"], 6);
  // The tab is 1 byte, "second " 7 and the Chinese character 3, which makes 11 without the line
  // break. In columns they take 4 + 7 + 2 = 13.
  EXPECT_EQ(row["byteLen"], 11);
  EXPECT_EQ(row["width"], 13);
  EXPECT_EQ(row["wide"].dump(), "[11]");  // in characters of the text: the tab shows as four
  std::vector<std::string> keys;
  for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"line", "row", "start", "text", "textStart", "startCol", "runs", "firstCol",
                                            "width", "byteLen", "moreLeft", "moreRight", "wide", "highlights"}));
  // Summing the runs from textStart and startCol gives the row's end.
  std::uint64_t bytes = row["textStart"].get<std::uint64_t>(), cols = row["startCol"].get<std::uint64_t>();
  // In each run, element 0 is a count, element 1 the bytes and element 3 the columns of one item.
  // The line starts at byte 6 and column 0, so the sums end at 6 + 11 = 17 and 0 + 13 = 13.
  for (const auto& r : row["runs"]) {
    bytes += r[0].get<std::uint64_t>() * r[1].get<std::uint64_t>();
    cols += r[0].get<std::uint64_t>() * r[3].get<std::uint64_t>();
  }
  EXPECT_EQ(bytes, 17u);
  EXPECT_EQ(cols, 13u);
  EXPECT_TRUE(v["status"]["complete"].get<bool>());

  // Zero rows is a valid request: no lines come back, but the top and the status still do.
  auto empty = ok("large_viewport", {{"id", id}, {"req", {{"firstLine", 0}, {"rows", 0}, {"firstCol", 0}, {"cols", 10}}}});
  EXPECT_EQ(empty["lines"].size(), 0u);
  EXPECT_EQ(empty["top"], 0);
  EXPECT_TRUE(empty["status"].is_object());
  // Clamps, never refusals: huge rows and margins, tab width 0 and 40, wrap 1, an unknown member.
  auto clamped = ok("large_viewport", {{"id", id},
                                       {"req", {{"firstLine", 0}, {"rows", 100000}, {"firstCol", 0}, {"cols", 99999},
                                                {"before", 900}, {"tabWidth", 0}, {"wrap", nullptr}, {"extra", 1}}}});
  // Three line breaks make four lines, the last one empty; asking for more rows than that adds
  // none.
  EXPECT_EQ(clamped["lines"].size(), 4u);
  EXPECT_EQ(clamped["lines"][1]["width"], 13 - 3);  // the tab takes one column
  auto wide_tab = ok("large_viewport", {{"id", id}, {"req", {{"firstLine", 1}, {"rows", 1}, {"firstCol", 0}, {"cols", 80}, {"tabWidth", 40}}}});
  EXPECT_EQ(wide_tab["lines"][0]["width"], 13 + 12);  // the tab runs to column 16
  auto wrapped = ok("large_viewport", {{"id", id}, {"req", {{"firstLine", 0}, {"rows", 6}, {"firstCol", 0}, {"cols", 2}, {"wrap", 1}}}});
  // A wrap of 1 still gives rows of two characters, enough for a wide character. "first" goes on
  // in the next entry as row 1 of the same line.
  EXPECT_EQ(wrapped["lines"][0]["text"], "fi");
  EXPECT_EQ(wrapped["lines"][1]["row"], 1);
  // Clamping covers only values of the right type. A missing required field or a negative number
  // is refused, with a text that names the problem.
  EXPECT_EQ(call("large_viewport", {{"id", id}, {"req", {{"firstLine", 0}, {"rows", 1}, {"firstCol", 0}}}}).failure_text(),
            "invalid args `req` for command `large_viewport`: missing field `cols`");
  EXPECT_EQ(call("large_viewport", {{"id", id}, {"req", {{"firstLine", -1}, {"rows", 1}, {"firstCol", 0}, {"cols", 1}}}}).failure_text(),
            "invalid args `req` for command `large_viewport`: invalid value: integer `-1`, expected u64");
}

TEST_F(LargeOpen, ALineOverOneMebibyteIsShownAsAWindowOfColumns) {
  std::string big(3 << 20, 'x');
  big[2 << 20] = 'Y';
  auto id = doc("head\n" + big + "\ntail\n");
  // The window starts two columns before the Y and is five wide, so the Y lands in the middle with
  // text cut off on both sides. The byte length below is still that of the whole line.
  auto v = ok("large_viewport", {{"id", id}, {"req", {{"firstLine", 1}, {"rows", 2}, {"firstCol", (2 << 20) - 2}, {"cols", 5}}}});
  ASSERT_EQ(v["lines"].size(), 2u);
  EXPECT_EQ(v["lines"][0]["text"], "xxYxx");
  EXPECT_EQ(v["lines"][0]["moreLeft"], true);
  EXPECT_EQ(v["lines"][0]["moreRight"], true);
  EXPECT_EQ(v["lines"][0]["byteLen"], 3 << 20);
  EXPECT_EQ(v["lines"][1]["line"], 2);
  // The long line starts at byte 5, after "head\n", so the Y is at 5 + 2 MiB in the document.
  EXPECT_EQ(text(id, 5 + (2 << 20), 6 + (2 << 20)), "Y");
}

TEST_F(LargeOpen, EncodingSwitchesChangeOnlyHowBytesAreRead) {
  auto id = doc("\xEF\xBB\xBFx\x80\n");
  // Read as UTF-8, the mark stays in the text as its three bytes, and the lone 80 becomes U+FFFD.
  // Under windows-1252 the same bytes turn into four separate characters, with 80 as the euro
  // sign.
  EXPECT_EQ(text(id), "\xEF\xBB\xBFx\xEF\xBF\xBD\n");
  ok("large_set_encoding", {{"id", id}, {"encoding", "windows-1252"}});
  EXPECT_EQ(text(id), "\xC3\xAF\xC2\xBB\xC2\xBFx\xE2\x82\xAC\n");
  ok("large_set_encoding", {{"id", id}, {"encoding", "windows-1252"}});
  ok("large_set_encoding", {{"id", id}, {"encoding", "utf-8"}});
  // Names are matched exactly, so "UTF-8" in capitals is unknown. Document 9999 is not open
  // either, yet the answer is about the encoding: the name is checked before the id.
  for (auto [target, name] : {std::pair<std::uint64_t, const char*>{id, "UTF-8"}, {9999, "latin1"}}) {
    auto e = error("large_set_encoding", {{"id", target}, {"encoding", name}});
    EXPECT_EQ(sorted(e), sorted(std::string(R"({"zova":"io","message":"unknown encoding )") + name + R"(","detail":null})"));
  }
  EXPECT_EQ(code("large_set_encoding", {{"id", 9999}, {"encoding", "utf-8"}}), "doc.notOpen");
}

TEST_F(LargeOpen, ClosingTwiceAndClosingWithOrWithoutDiscard) {
  auto id = doc("abc\n");
  EXPECT_TRUE(ok("large_close", {{"id", id}}).is_null());
  // Closing an id that is no longer open succeeds with null, whereas asking for its status is an
  // error.
  EXPECT_TRUE(ok("large_close", {{"id", id}}).is_null());
  EXPECT_EQ(code("large_status", {{"id", id}}), "doc.notOpen");
  // Never edited: nothing to delete.
  auto plain = doc("abc\n", "p.txt");
  EXPECT_TRUE(ok("large_close", {{"id", plain}, {"discard", true}}).is_null());

  auto kept = doc("abc\n", "k.txt");
  ok("large_edit", {{"id", kept}, {"start", 0}, {"end", 0}, {"text", "X"}, {"continues", false}});
  ok("large_close", {{"id", kept}});
  // The one entry belongs to the edited document; the two unedited ones closed above left nothing
  // in the session root.
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(root), {}), 1);
  // The next open of the file finds the edits and replays them.
  auto again = open(dir.path() + "/k.txt");
  EXPECT_EQ(again["recovered"], true);
  const auto again_id = again["id"].get<std::uint64_t>();
  EXPECT_EQ(text(again_id), "Xabc\n");
  // Discarding also removes a folder that was taken over by recovery, not only one made by this
  // open.
  ok("large_close", {{"id", again_id}, {"discard", true}});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), {}), 0);
}

TEST_F(LargeOpen, MemoryReportAndBudget) {
  auto id = doc("abc\n");
  ok("large_edit", {{"id", id}, {"start", 0}, {"end", 0}, {"text", "hello"}, {"continues", false}});
  ok("large_set_budget", {{"mb", 256}});
  auto m = ok("large_memory", json::object());
  // The budget is given in units of 1,048,576 bytes and reported in bytes: 256 × 1,048,576 =
  // 268,435,456.
  EXPECT_EQ(m["budget"], 268435456);
  ASSERT_EQ(m["files"].size(), 1u);
  EXPECT_EQ(m["files"][0]["id"], id);
  EXPECT_EQ(m["files"][0]["path"], dir.path() + "/doc.txt");
  // Only the 5 inserted bytes of "hello" are counted, not the 4 bytes that are in the file.
  EXPECT_EQ(m["files"][0]["inUse"], 5);
  // With this one file open, its share is three quarters of the total: 192 of the 256 units.
  EXPECT_EQ(m["files"][0]["budget"], 201326592);
}

}  // namespace
}  // namespace app::testing
