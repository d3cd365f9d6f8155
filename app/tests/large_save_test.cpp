// Saving large documents through the dispatcher: the plain save and its new session, edits
// made while it runs, cancel, one save at a time, the conversion to UTF-8, UTF-16 write-back,
// replace-all against a reference replace, and the save of a range against dd.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "app/large/utf16.h"
#include "app/tests/large_fixture.h"
#include "core/strings.h"

namespace app::testing {
namespace {

using json = nlohmann::ordered_json;

// Shared helpers for the save tests. They drive the dispatcher's commands the way a client would
// and then compare the bytes on disk, so a test can check both the reply and the file it left.
class LargeSave : public LargeFixture {
 protected:
  // Replaces the bytes from start up to end with the text. Equal offsets make it a pure insertion,
  // and an empty text would make it a deletion. Offsets refer to the content as it stands after
  // earlier edits, so a sequence of calls has to account for the shifts it causes.
  json edit(std::uint64_t id, std::uint64_t start, std::uint64_t end, const std::string& text) {
    return ok("large_edit", {{"id", id}, {"start", start}, {"end", end}, {"text", text}, {"continues", false}});
  }
  // Runs `command` on a thread of its own while `during` runs once its save reports progress.
  Answered while_saving(const std::string& command, const json& args, std::uint64_t id, const std::function<void()>& during) {
    // Written by the thread and read only after the join, which is why it needs no lock. It must
    // be declared before the thread that captures it.
    Answered reply;
    std::thread t([&] { reply = call(command, args); });
    // Progress is null until the save has registered and shows 0 written until its first bytes, so
    // both states keep the loop going. The sleeps add up to 20000 times 200 microseconds, about 4
    // seconds, after which `during` runs anyway. Callers therefore use documents large enough that
    // the save is still under way at that point.
    for (int i = 0; i < 20000; ++i) {
      auto p = ok("large_save_progress", {{"id", id}});
      if (p.is_object() && p["written"].get<std::uint64_t>() > 0) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    during();
    t.join();
    return reply;
  }
  std::size_t artefacts() {
    // Counts the entries lying directly in the test directory whose name contains the marker of
    // the program's temporary files. A finished, refused or cancelled save has to leave this at
    // zero.
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.path().filename().string().find(".kiv-code-") != std::string::npos) ++n;
    return n;
  }
  // Numbered rows, the first mebibyte of them repeated up to the size.
  static std::string lines(std::size_t bytes) {
    std::string block;
    // The block ends with a whole row, so it is slightly longer than a mebibyte, and the result
    // holds whole blocks only. It can therefore exceed the requested size, and tests must work
    // with size() of the result. The row numbers start again with each block.
    for (std::size_t i = 0; block.size() < (1u << 20); ++i) block += "row " + std::to_string(i) + " of the file\n";
    std::string out;
    out.reserve(bytes + block.size());
    while (out.size() < bytes) out += block;
    return out;
  }
  // Returns what the command prints on standard output. Its exit status is dropped, so callers
  // that need it append "&& echo same" and compare the printed word.
  std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
  }
};

TEST_F(LargeSave, ANeverEditedDocumentWritesNothing) {
  auto id = doc("abc\n");
  // The inode number is compared because replacing the file by a freshly written one would change
  // it even if the bytes were equal.
  struct stat before {};
  ::stat((dir.path() + "/doc.txt").c_str(), &before);
  EXPECT_EQ(ok("large_save", {{"id", id}, {"utf8", nullptr}}), false);
  struct stat after {};
  ::stat((dir.path() + "/doc.txt").c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  // Null means no save is registered for the document, which is different from a registered one
  // that has written 0 bytes.
  EXPECT_TRUE(ok("large_save_progress", {{"id", id}}).is_null());
  EXPECT_EQ(ok("large_save", {{"id", id}, {"utf8", true}}), false);  // UTF-8 already
}

TEST_F(LargeSave, ASavedDocumentIsReopenedOnTheWrittenFileUnderItsId) {
  const std::string body = lines(3 << 20);
  auto id = doc(body);
  edit(id, 0, 3, "ROW");
  // The first edit swaps three bytes for three, so the length is unchanged and body.size() is
  // still the end of the document.
  edit(id, body.size(), body.size(), "tail");
  // Both edits share a single entry under the root folder. This count gives the later check for 0
  // its meaning: something was there to be removed.
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(root), {}), 1);
  EXPECT_EQ(ok("large_save", {{"id", id}}), true);
  const std::string expected = "ROW" + body.substr(3) + "tail";
  EXPECT_EQ(read(dir.path() + "/doc.txt"), expected);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), {}), 0) << "the journal goes with the save";
  // The new session knows every line at once, from the index built while writing.
  auto st = ok("large_status", {{"id", id}});
  EXPECT_EQ(st["complete"], true);
  // Text after the last line break counts as a line of its own, here the one holding "tail", hence
  // the number of breaks plus one.
  EXPECT_EQ(st["lineCount"], std::count(expected.begin(), expected.end(), '\n') + 1);
  auto es = ok("large_edit_state", {{"id", id}});
  EXPECT_EQ(es["modified"], false);
  // The version starts again at 0 with the new session, although two edits were made under the
  // same id before the save.
  EXPECT_EQ(es["version"], 0);
  EXPECT_EQ(es["saving"], false);
  EXPECT_EQ(text(id, 0, 8), "ROW 0 of");
  // Editing goes on in the new session, and so does the next save.
  edit(id, 0, 0, ">");
  EXPECT_EQ(ok("large_save", {{"id", id}}), true);
  EXPECT_EQ(read(dir.path() + "/doc.txt"), ">" + expected);
  EXPECT_EQ(artefacts(), 0u);
}

TEST_F(LargeSave, EditsMadeWhileSavingAreReplayedOntoTheNewSession) {
  // 160 MiB keeps the save busy long enough for the edits below to fall into it. A small body
  // would be written before the first progress poll.
  const std::string body = lines(160 << 20);
  auto id = doc(body);
  edit(id, 0, 0, "A");
  auto reply = while_saving("large_save", {{"id", id}}, id, [&] {
    // Edits go on: a typed character and a copy, in this order.
    edit(id, 1, 1, "B");
    // At this point the text begins with "AB" and then the body. Copying bytes 0 to 2 to offset 2
    // gives "ABAB". Replayed the other way round, the copy would take "A" and the first byte of
    // the body, so the final text also proves the order.
    ok("large_apply", {{"id", id}, {"ops", {{{"kind", "copy"}, {"start", 0}, {"end", 2}, {"to", 2}}}}, {"continues", false}});
    // Undo is refused during a save, while new edits are accepted.
    EXPECT_EQ(code("large_undo", {{"id", id}}), "edit.saving");
  });
  ASSERT_TRUE(reply) << reply.failure_text();
  EXPECT_EQ(text(id, 0, 8), "ABAB" + body.substr(0, 4));
  auto es = ok("large_edit_state", {{"id", id}});
  // The replayed edits are not in the written file, so the document counts as modified directly
  // after a successful save.
  EXPECT_EQ(es["modified"], true);
  EXPECT_EQ(es["canUndo"], true);
  // The file holds the content as the save began.
  EXPECT_EQ(read(dir.path() + "/doc.txt").substr(0, 5), "A" + body.substr(0, 4));
  // One undo takes back the copy and leaves the typed "B", so the replay keeps the edits as
  // separate undo steps.
  ok("large_undo", {{"id", id}});
  EXPECT_EQ(text(id, 0, 3), "AB" + body.substr(0, 1));
}

TEST_F(LargeSave, ACancelledSaveLeavesTheFileAndTheSessionAsTheyWere) {
  const std::string body = lines(160 << 20);
  auto id = doc(body);
  edit(id, 0, 0, "X");
  auto reply = while_saving("large_save", {{"id", id}}, id, [&] { ok("large_save_cancel", {{"id", id}}); });
  ASSERT_FALSE(reply);
  EXPECT_EQ(sorted(reply.json()), sorted(R"({"zova":"save.cancelled","message":"save cancelled","detail":"save cancelled"})"));
  // Compared inside EXPECT_TRUE so that a failure prints the short message and not two strings of
  // 160 MiB.
  EXPECT_TRUE(read(dir.path() + "/doc.txt") == body) << "the original was touched";
  EXPECT_EQ(artefacts(), 0u);
  EXPECT_EQ(text(id, 0, 2), "X" + body.substr(0, 1));
  EXPECT_EQ(ok("large_edit_state", {{"id", id}})["modified"], true);
  // The registration has to go on cancellation as well. If it stayed, the save at the end of this
  // test would be refused with "save.running".
  EXPECT_TRUE(ok("large_save_progress", {{"id", id}}).is_null());
  // A cancel with no save running is lost.
  ok("large_save_cancel", {{"id", id}});
  EXPECT_EQ(ok("large_save", {{"id", id}}), true);
}

TEST_F(LargeSave, OneSaveOfADocumentAtATime) {
  auto id = doc("abc\n");
  edit(id, 0, 0, "x");
  // Registers a save by hand, with no thread behind it, so that the refusals below don't depend on
  // timing. Nothing else would remove the entry, so the test does so itself before it ends.
  auto held = large::register_running_save(sessions, id, false);
  ASSERT_TRUE(held);
  // Plain save, replace all and range save share the one registration per document, so each is
  // refused while any of them holds it. The query is given here as an array, whose values stand
  // for pattern, regex, caseSensitive and wholeWord in that order.
  for (const auto& [command, args] : {std::pair<const char*, json>{"large_save", {{"id", id}}},
                                      {"large_replace_all", {{"id", id}, {"query", {"a", false, true, false}}, {"replacement", "b"}}},
                                      {"large_save_range", {{"id", id}, {"start", 0}, {"end", 1}, {"path", dir.path() + "/r"}}}}) {
    EXPECT_EQ(sorted(error(command, args)), sorted(R"({"zova":"save.running","message":"already saving","detail":null})")) << command;
  }
  // A registered save that has not written yet answers with zeros, not with null.
  EXPECT_EQ(ok("large_save_progress", {{"id", id}}).dump(), R"({"written":0,"total":0})");
  large::remove_running_save(sessions, id);
  EXPECT_EQ(code("large_save", {{"id", 999}}), "doc.notOpen");
}

TEST_F(LargeSave, ConvertingToUtf8) {
  auto id = doc("caf\xE9\r\nna\xEFve\r\n");
  // One byte per character: 6 for the first line and 7 for the second, each with its two-byte line
  // break. The conversion turns the two accented letters into two bytes each, which gives the 15
  // expected after the save.
  ASSERT_EQ(ok("large_status", {{"id", id}})["totalBytes"], 13);
  EXPECT_EQ(ok("large_save", {{"id", id}, {"utf8", true}}), true);
  EXPECT_EQ(read(dir.path() + "/doc.txt"), "caf\xC3\xA9\r\nna\xC3\xAFve\r\n");
  EXPECT_EQ(ok("large_status", {{"id", id}})["totalBytes"], 15);
  EXPECT_EQ(text(id), "caf\xC3\xA9\r\nna\xC3\xAFve\r\n");
  EXPECT_EQ(ok("large_edit_state", {{"id", id}})["editable"], true);
}

TEST_F(LargeSave, AUtf16DocumentIsWrittenBackInItsOwnForm) {
  // UTF-16BE without a mark, behind a symbolic link.
  std::string be;
  // Each ASCII character becomes a zero byte followed by itself, the big-endian order. The
  // initializer list is needed because a string literal would end at the zero.
  for (char c : std::string("hello world, a line long enough to be recognised as UTF-16\n")) be += std::string{'\0', c};
  const std::string real = write("real.txt", be);
  ::chmod(real.c_str(), 0640);
  const std::string link = dir.path() + "/link.txt";
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  auto o = open(link);
  EXPECT_EQ(o["encoding"], "utf-16be");
  const auto id = o["id"].get<std::uint64_t>();
  wait_indexed(id);
  // The offsets count the document's text as the editor holds it: 0 to 5 covers the five letters,
  // although they take ten bytes in the file.
  edit(id, 0, 5, "HELLO");
  EXPECT_EQ(ok("large_save", {{"id", id}}), true);
  std::string expected;
  for (char c : std::string("HELLO world, a line long enough to be recognised as UTF-16\n")) expected += std::string{'\0', c};
  EXPECT_EQ(read(real), expected);
  struct stat st {};
  // lstat looks at the link itself, while the stat further down follows it to the real file.
  // Writing the new file over the link's own path would fail the first check and leave the real
  // file with its old content.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, which must match those set by
  // chmod before the document was opened.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Another program rewrites the file: the next save is refused and the working copy kept.
  write("real.txt", be + std::string("\0x", 2));
  // Without this edit the save would have nothing to write, and the refusal would not be reached.
  edit(id, 0, 0, "!");
  auto e = error("large_save", {{"id", id}});
  EXPECT_EQ(e["zova"], "save.changedOutside");
  // The error names the path the document was opened by, the link, and not the file it resolves
  // to.
  EXPECT_EQ(e["detail"], link);
  const std::string working = large::working_copy_folder(root).string() + "/" + large::working_copy_stem(link) + ".txt";
  // Even a close that asks to discard keeps the working copy here, because the refused save left
  // its edits in no other place.
  ok("large_close", {{"id", id}, {"discard", true}});
  EXPECT_TRUE(std::filesystem::exists(working)) << "an unsynced working copy stays";
}

TEST_F(LargeSave, ReplaceAllMatchesAReferenceReplace) {
  // A quarter of a gibibyte of text, many of the save's chunks, replaced in one saving pass and
  // compared with sed's. Kept at that size: with the reference and the save's new file it needs
  // three times its size on disk.
  std::string block;
  // Rows with a number divisible by three say "failed" and match, the others stay as they are. The
  // changing entry numbers and codes make a misplaced or repeated chunk visible in the comparison.
  for (int i = 0; block.size() < (8u << 20); ++i)
    block += "entry " + std::to_string(i) + ": status=" + (i % 3 ? "ok" : "failed") + " code " + std::to_string(i % 97) + "\n";
  const std::string path = dir.path() + "/big.log";
  {
    // The block is written 32 times, 8 MiB each, so that the test never holds the whole quarter
    // gibibyte in memory.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    for (int i = 0; i < 32; ++i) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  run("sed 's/status=failed/state=broken!/g' " + path + " > " + dir.path() + "/reference.log");
  auto id = open(path)["id"].get<std::uint64_t>();
  wait_indexed(id);
  auto count = ok("large_replace_all", {{"id", id}, {"query", {{"pattern", "status=failed"}, {"regex", false}, {"caseSensitive", true}, {"wholeWord", false}}}, {"replacement", "state=broken!"}});
  EXPECT_GT(count.get<std::uint64_t>(), 0u);
  // cmp stays silent and exits with 0 only for identical files. Search text and replacement are
  // both 13 bytes long, so the size alone could not show a wrong result.
  EXPECT_EQ(run("cmp -s " + path + " " + dir.path() + "/reference.log && echo same"), "same\n");
  auto st = ok("large_status", {{"id", id}});
  EXPECT_EQ(st["complete"], true);
  EXPECT_EQ(st["totalBytes"], std::filesystem::file_size(path));
  // Replace all writes straight to the file and goes on with a new session, so there is no step
  // left to undo.
  EXPECT_EQ(ok("large_edit_state", {{"id", id}})["canUndo"], false);
}

TEST_F(LargeSave, ReplaceAllExpandsGroupsAndKeepsSingleByteEncodingsToAscii) {
  auto id = doc("a1 b22 c333\n");
  // The second group comes first, then the first group, and "$$" yields one dollar sign: "b22"
  // becomes "22b$". The braces separate the group number from what follows.
  EXPECT_EQ(ok("large_replace_all", {{"id", id}, {"query", {"([a-z])(\\d+)", true, true, false}}, {"replacement", "${2}$1$$"}}), 3);
  EXPECT_EQ(read(dir.path() + "/doc.txt"), "1a$ 22b$ 333c$\n");
  auto latin = doc("caf\xE9 caf\xE9\n", "latin.txt");
  // The pattern is the accented letter in UTF-8, but the document stores it as the single byte E9.
  // Such a pattern is refused and not converted. The next call shows that ASCII text is accepted
  // in the same document and leaves the E9 bytes alone.
  EXPECT_EQ(sorted(error("large_replace_all", {{"id", latin}, {"query", {"\xC3\xA9", false, true, false}}, {"replacement", "e"}})),
            sorted(R"({"zova":"io","message":"replace all needs UTF-8, or ASCII text in this encoding","detail":"replace all needs UTF-8, or ASCII text in this encoding"})"));
  EXPECT_EQ(ok("large_replace_all", {{"id", latin}, {"query", {"caf", false, true, false}}, {"replacement", "th"}}), 2);
  EXPECT_EQ(read(dir.path() + "/latin.txt"), "th\xE9 th\xE9\n");
  EXPECT_EQ(error("large_replace_all", {{"id", latin}, {"query", {"", false, true, false}}, {"replacement", "x"}})["message"],
            "empty search pattern");
  // The refused calls must not leave a registration behind, or later saves of this document would
  // be blocked.
  EXPECT_TRUE(ok("large_save_progress", {{"id", latin}}).is_null());
}

// Replace all of find in files in a large-file tab: each line by itself and whole words by
// their neighbours, as its list was made, and as ripgrep replaces in a copy of the file.
TEST_F(LargeSave, ReplaceAllByLinesChangesWhatRipgrepChanges) {
  struct Case {
    const char* name;
    std::string pattern;
    bool regex, whole_word;
    std::string replacement;
  };
  const Case cases[] = {
      {"a word that begins with a sign", "$user", false, true, "R"},
      {"a sign and a letter after a letter", "-a", false, true, "#"},
      {"white space that could join lines", "a\\s+b", true, false, "R"},
      {"non-word runs at line ends", "\\W+", true, false, "_"},
      {"every line start", "^", true, false, "> "},
  };
  // The rows hold places where rules could differ: "$user" after a blank and after a letter, "-a"
  // likewise, and "a" separated from "b" by a line break as well as by two blanks. Only the two
  // blanks may match "a\s+b" when each line is taken by itself.
  const std::string text = "echo $user;\nx$user y\na \nb a  b\nx-a y -a\none, two.\n";
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets its own file, since the replacement changes the one it works on.
    const std::string name = "case" + std::to_string(n++) + ".txt";
    auto id = doc(text, name);
    write("rg-" + name, text);
    // With --passthru the lines without a match are printed too, and without numbers, names and
    // colours the output is the complete replaced text. --no-config keeps a user's settings from
    // changing it.
    const std::string expected =
        run("rg --no-config --passthru --no-line-number --no-filename --color never" +
            std::string(c.regex ? "" : " --fixed-strings") + (c.whole_word ? " --word-regexp" : "") + " --replace " +
            core::shell_single_quote(c.replacement) + " --regexp " + core::shell_single_quote(c.pattern) + " " +
            core::shell_single_quote(dir.path() + "/rg-" + name));
    // Requires at least one replacement, so a case in which neither side changes anything cannot
    // pass unnoticed.
    EXPECT_GT(ok("large_replace_all", {{"id", id},
                                       {"query", {c.pattern, c.regex, true, c.whole_word}},
                                       {"replacement", c.replacement},
                                       {"lines", true}})
                  .get<std::uint64_t>(),
              0u);
    EXPECT_EQ(read(dir.path() + "/" + name), expected);
  }
  // The large-file view's own Replace all keeps its rules: "\s" takes line breaks there.
  auto id = doc("a \nb\n", "view.txt");
  // Without "lines" the text is searched across line breaks, so blank and break together match
  // "\s+" and both rows become one.
  EXPECT_EQ(ok("large_replace_all", {{"id", id}, {"query", {"a\\s+b", true, true, false}}, {"replacement", "R"}}), 1);
  EXPECT_EQ(read(dir.path() + "/view.txt"), "R\n");
}

TEST_F(LargeSave, ASavedRangeMatchesDd) {
  const std::string body = lines(20 << 20);
  auto id = doc(body);
  edit(id, 10, 10, "<edit>");
  // The range is taken from the edited content, although the edit has not been saved yet. Every
  // offset from 10 on is therefore shifted by the six inserted bytes.
  const std::string edited = body.substr(0, 10) + "<edit>" + body.substr(10);
  const std::string path = dir.path() + "/doc.txt";
  struct Case {
    std::uint64_t start, end;
    std::string name;
  } cases[] = {{5, 12345678, "middle"}, {(17u << 20) + 3, (1ull << 53) - 1, "to the end"}, {400, 400, "empty"},
               {UINT64_C(1) << 40, (1ull << 53) - 1, "beyond"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.path() + "/range-" + c.name;
    EXPECT_TRUE(ok("large_save_range", {{"id", id}, {"start", c.start}, {"end", c.end}, {"path", out}}).is_null());
    // An end past the document is cut to its size. For "beyond" the start, 2^40, lies behind that
    // stop, so the expected file is empty, as it is for the range 400 to 400.
    const std::uint64_t stop = std::min<std::uint64_t>(c.end, edited.size());
    EXPECT_EQ(read(out), c.start < stop ? edited.substr(c.start, stop - c.start) : "");
  }
  // The same bytes as dd takes from the file once it is saved.
  ok("large_save", {{"id", id}});
  ok("large_save_range", {{"id", id}, {"start", 1000}, {"end", 9001000}, {"path", dir.path() + "/mine"}});
  // The two iflag values make skip and count mean bytes, not blocks of 1M. 9000000 bytes from 1000
  // on are the range 1000 to 9001000 saved just above.
  run("dd if=" + path + " of=" + dir.path() + "/theirs iflag=skip_bytes,count_bytes skip=1000 count=9000000 bs=1M 2>/dev/null");
  EXPECT_EQ(run("cmp -s " + dir.path() + "/mine " + dir.path() + "/theirs && echo same"), "same\n");
  // Never over its own file, directly, through a link or with "..".
  ::symlink(path.c_str(), (dir.path() + "/alias").c_str());
  // The three spellings differ as strings but lead to one file, so a comparison of the path texts
  // would catch only the first.
  for (const std::string& own : {path, dir.path() + "/alias", dir.path() + "/../" + std::filesystem::path(dir.path()).filename().string() + "/doc.txt"})
    EXPECT_EQ(code("large_save_range", {{"id", id}, {"start", 0}, {"end", 10}, {"path", own}}), "save.sameFile") << own;
  // This path names a directory, so it fails as an ordinary input/output error and not as the
  // document's own file.
  EXPECT_EQ(code("large_save_range", {{"id", id}, {"start", 0}, {"end", 10}, {"path", dir.path() + "/.."}}), "io");
  EXPECT_EQ(artefacts(), 0u);
}

TEST_F(LargeSave, ACancelledRangeSaveLeavesNoTemporary) {
  auto id = doc(lines(160 << 20));
  const std::string out = write("existing", "keep me");
  // The end lies far past the document, so the range covers all 160 MiB and leaves time for the
  // cancel.
  auto reply = while_saving("large_save_range", {{"id", id}, {"start", 0}, {"end", 1ull << 40}, {"path", out}}, id,
                            [&] { ok("large_save_cancel", {{"id", id}}); });
  EXPECT_EQ(code_of(reply), "save.cancelled");
  // The target keeps its old content because it may only be replaced once the whole range has been
  // written.
  EXPECT_EQ(read(out), "keep me");
  EXPECT_EQ(artefacts(), 0u);
}

}  // namespace
}  // namespace app::testing
