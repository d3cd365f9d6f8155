// The rename sources (local disk, SSH shell commands through a recording runner), editor
// positions as byte offsets, and the edit plan of rename_apply.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "core/php/lexer.h"
#include "core/rename/lines.h"
#include "core/rename/mod.h"
#include "core/rename/source.h"

namespace core::rename {
namespace {

namespace fs = std::filesystem;

// Owns one fresh folder tree for a test and removes it, with everything below, when it goes out of
// scope. Don't copy a Dir: each destructor runs remove_all on the same path_.
class Dir {
 public:
  Dir() {
    // mkdtemp replaces the X's in place, so it needs this writable buffer and not a literal.
    std::string t = (fs::temp_directory_path() / "kiv-rename-XXXXXX").string();
    if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    // Tests build expected paths as path() plus a suffix, so symbolic links in the temporary
    // folder are resolved once here.
    path_ = fs::canonical(t).string();
  }
  ~Dir() { fs::remove_all(path_); }
  // Binary mode keeps NUL bytes and line ends as given. The stream is a temporary, so the file is
  // closed before the path is returned.
  std::string put(const std::string& rel, std::string_view text) const {
    const fs::path p = fs::path(path_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(LineColToOffset, EdgesOfLinesAndSurrogatePairs) {
  const std::string crlf = "ab\r\n";
  const std::vector<uint64_t> starts{0, 4};
  EXPECT_EQ(line_col_to_offset(starts, crlf, 1, 2), 2u);
  EXPECT_EQ(line_col_to_offset(starts, crlf, 1, 3), std::nullopt);
  EXPECT_EQ(line_col_to_offset(starts, crlf, 2, 0), 4u);
  EXPECT_EQ(line_col_to_offset(starts, crlf, 2, 1), std::nullopt);
  EXPECT_EQ(line_col_to_offset(starts, crlf, 3, 0), std::nullopt);
  EXPECT_EQ(line_col_to_offset(starts, crlf, 0, 0), std::nullopt);
  // Columns count UTF-16 units: "a" is column 0, the emoji 1 and 2, "b" 3 and the end 4. Column 2
  // falls inside the pair and moves forward to byte 5, the same offset as column 3. The literal is
  // split because "b" would otherwise be read as part of the \x80 escape.
  const std::string emoji = "a\xF0\x9F\x98\x80" "b";
  const std::vector<uint64_t> one{0};
  EXPECT_EQ(line_col_to_offset(one, emoji, 1, 1), 1u);
  EXPECT_EQ(line_col_to_offset(one, emoji, 1, 2), 5u);
  EXPECT_EQ(line_col_to_offset(one, emoji, 1, 3), 5u);
  EXPECT_EQ(line_col_to_offset(one, emoji, 1, 4), 6u);
  EXPECT_EQ(line_col_to_offset(one, emoji, 1, 5), std::nullopt);
}

TEST(RenamePlanEdits, ChecksEveryEditAndSplicesOnce) {
  const std::string text = "one Foo two\nFoo\r\nthree Foo\n";
  struct Row {
    const char* what;
    // An edit is the old text, the new text, the line, and the start and end columns: {"Foo",
    // "Bar", 3, 6, 9} replaces the last word of "three Foo".
    std::vector<Edit> edits;
    std::string expected;  // the new text, or "!" and the error
  };
  // Columns refer to the text before any edit: after "one" becomes "1", the blank is still at 3 to
  // 4. Touching ranges are fine, but 0 to 5 and 4 to 7 share a column and fail the whole plan. Two
  // edits with the same start are no error: the later one is dropped.
  const std::vector<Row> rows = {
      {"none", {}, text},
      {"unordered", {{"Foo", "Bar", 3, 6, 9}, {"Foo", "Baz", 1, 4, 7}}, "one Baz two\nFoo\r\nthree Bar\n"},
      {"same start: the first wins", {{"Foo", "A", 2, 0, 3}, {"Foo", "B", 2, 0, 3}}, "one Foo two\nA\r\nthree Foo\n"},
      {"adjacent", {{"one", "1", 1, 0, 3}, {" ", "_", 1, 3, 4}}, "1_Foo two\nFoo\r\nthree Foo\n"},
      {"overlapping", {{"one F", "x", 1, 0, 5}, {"Foo", "y", 1, 4, 7}}, "!overlapping changes"},
      {"end of line", {{"", "!", 2, 3, 3}}, "one Foo two\nFoo!\r\nthree Foo\n"},
      {"past the end of the line", {{"", "!", 2, 4, 4}}, "!line 2 is gone"},
      {"a line that is gone", {{"x", "y", 9, 0, 1}}, "!line 9 is gone"},
      {"changed old", {{"Fox", "Bar", 3, 6, 9}}, "!line 3 changed"},
      {"inverted", {{"", "Bar", 3, 9, 6}}, "!line 3 changed"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto got = rename_plan_edits(text, r.edits);
    // A leading "!" marks an expected error, so a row cannot expect a new text that itself begins
    // with "!".
    if (r.expected.starts_with("!")) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), r.expected.substr(1));
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, r.expected);
    }
  }
  // A column inside a surrogate pair is off a character boundary only for "to" before it.
  EXPECT_FALSE(rename_plan_edits("\xF0\x9F\x98\x80", {{"x", "y", 1, 0, 1}}));
}

TEST(LocalRenameSource, WholeWordsInAnyCaseOverTheListedFiles) {
  Dir d;
  // Apart from a.php and sub/c.php, each file has one reason to stay out: "axb" shows that the dot
  // is literal, "Foobar" that words are whole, e.txt fails the mask, vendor is filtered, and
  // big.php holds the word but is too large.
  d.put("a.php", "<?php a.b();");
  d.put("b.php", "<?php axb();");
  d.put("sub/c.php", "<?php new FOO;");
  d.put("sub/d.php", "<?php new Foobar;");
  d.put("e.txt", "Foo a.b");
  d.put("vendor/f.php", "Foo");
  d.put("big.php", std::string(9 * 1024 * 1024, 'x') + " Foo");
  LocalRenameSource s({d.path()}, project::build_path_filters({"vendor"}, {}, false, false), {"*.php"});
  // Empty words find nothing; they must not match every file.
  EXPECT_EQ(s.files_containing({"", ""}), std::vector<std::string>{});
  EXPECT_EQ(s.files_containing({"a.b"}), std::vector<std::string>{d.path() + "/a.php"});
  EXPECT_EQ(s.files_containing({"Foo"}), std::vector<std::string>{d.path() + "/sub/c.php"});
  // Several words are alternatives, and the paths come back sorted.
  EXPECT_EQ(s.files_containing({"foo", "a.b"}), (std::vector<std::string>{d.path() + "/a.php", d.path() + "/sub/c.php"}));
  // The same roots keep the list; another order drops it.
  ASSERT_TRUE(s.file_list());
  s.set_roots({d.path()});
  EXPECT_TRUE(s.file_list());
  s.set_roots({d.path(), d.path() + "/sub"});
  EXPECT_FALSE(s.file_list());
}

// After its first search (or when told that many follow) the source answers from its word
// index, and the index never changes an answer: whatever its bytes, every file gives what the
// search over the files gives.
TEST(LocalRenameSource, TheWordIndexGivesTheSearchsAnswers) {
  Dir d;
  const std::string big_head(300 * 1024, 'x');
  // Texts holding NUL bytes need their explicit length, or the string would end at the first one.
  // In cut.php the word straddles the 256 KiB offset, with "get" before it and "Name" after it.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"plain.php", "<?php $a->getName(); // Title"},
      {"upper.php", "<?php GETNAME();"},
      {"inside.php", "<?php getNames(); xgetName(); get_name();"},
      {"accent_before.php", "<?php \xC3\xA9getName();"},            // a letter: no word edge
      {"dash_before.php", "<?php \xE2\x80\x94getName \xE2\x80\x94"},  // punctuation: an edge
      {"kelvin.php", "<?php \xE2\x84\xAAind();"},                    // the Kelvin sign is a "k"
      {"long_s.php", "<?php fal\xC5\xBF" "e;"},                       // the long s is an "s"
      {"nul.php", std::string("<?php getName();\0 more", 22)},
      {"utf16.php", std::string("\xFF\xFEg\0e\0t\0N\0a\0m\0e\0", 16)},
      {"bom.php", "\xEF\xBB\xBFgetName"},
      {"big.php", big_head + " getName " + std::string(300 * 1024, 'y') + " Title"},
      {"cut.php", std::string(256 * 1024 - 3, ' ') + "getName " + std::string(100 * 1024, 'z') + " kind"},
      {"sub/title.php", "<?php class Title {}"},
  };
  for (const auto& [rel, text] : files) d.put(rel, text);
  const auto filters = project::build_path_filters({}, {}, false, false);
  // The checks below pick answers by position (0, 2, 3 and 4), so add new queries at the end.
  const std::vector<std::vector<std::string>> queries = {
      {"getName"}, {"GetName"}, {"Title"}, {"kind"}, {"false"}, {"more"}, {"Title", "getname"}, {"xxx"}, {"get_name"},
      {"nothing"}, {"a.b"}, {"z"}};
  // Each word searched by a source of its own reads the files: the answers to hold the index to.
  std::vector<std::vector<std::string>> plain;
  for (const auto& q : queries) {
    LocalRenameSource fresh({d.path()}, filters, {"*.php"});
    plain.push_back(fresh.files_containing(q));
    // If one search already built the index, the reference answers could come from the index they
    // are meant to check.
    EXPECT_FALSE(fresh.indexed());
  }
  // nul.php is absent although its word stands before the NUL: such a file is left out whole.
  // UTF-16 text is decoded first, so its zero bytes do no harm.
  EXPECT_EQ(plain[0], (std::vector<std::string>{d.path() + "/big.php", d.path() + "/bom.php", d.path() + "/cut.php",
                                                d.path() + "/dash_before.php", d.path() + "/plain.php",
                                                d.path() + "/upper.php", d.path() + "/utf16.php"}));
  EXPECT_EQ(plain[3], (std::vector<std::string>{d.path() + "/cut.php", d.path() + "/kelvin.php"}));
  EXPECT_EQ(plain[4], std::vector<std::string>{d.path() + "/long_s.php"});
  for (const bool told : {false, true}) {
    SCOPED_TRACE(told ? "told" : "after a first search");
    LocalRenameSource s({d.path()}, filters, {"*.php"});
    if (told) s.expect_many_searches();
    else EXPECT_EQ(s.files_containing({"Title"}), plain[2]);
    for (size_t i = 0; i < queries.size(); ++i) {
      SCOPED_TRACE(queries[i][0]);
      EXPECT_EQ(s.files_containing(queries[i]), plain[i]);
    }
    // Equal answers alone would also come from a source that never built its index.
    EXPECT_TRUE(s.indexed());
    // Other roots start over with the files.
    s.set_roots({d.path() + "/sub"});
    EXPECT_FALSE(s.indexed());
    EXPECT_EQ(s.files_containing({"title"}), std::vector<std::string>{d.path() + "/sub/title.php"});
  }
}

TEST(LocalRenameSource, ReadsFindsUpwardsAndPathArithmetic) {
  Dir d;
  d.put("composer.json", "{}");
  d.put("app/x/a.php", "<?php\n");
  d.put("bin.php", std::string("a\0b", 3));
  // Without roots, reading and climbing still work: they take the path they are given.
  LocalRenameSource s({}, {}, {"*.php"});
  EXPECT_EQ(s.read_text(d.path() + "/app/x/a.php"), "<?php\n");
  EXPECT_EQ(s.read_text(d.path() + "/bin.php"), std::nullopt);
  EXPECT_EQ(s.read_text(d.path() + "/app"), std::nullopt);
  // The result is the folder that holds the file, not the file's path.
  EXPECT_EQ(s.find_upwards(d.path() + "/app/x", "composer.json"), d.path());
  EXPECT_EQ(s.find_upwards(d.path() + "/app/x", "nothing.json"), std::nullopt);
  EXPECT_EQ(s.join_path("/a/", "b.php"), "/a/b.php");
  // An absolute second part replaces the first here, while the SSH source appends it. The parent
  // of a bare name differs too: an empty string here, none over SSH.
  EXPECT_EQ(s.join_path("/a", "/b.php"), "/b.php");
  EXPECT_EQ(s.parent_path("/a/b/"), "/a");
  EXPECT_EQ(s.parent_path("/a"), "/");
  EXPECT_EQ(s.parent_path("/"), std::nullopt);
  EXPECT_EQ(s.parent_path("a"), "");
}

// Stands in for the SSH connection: notes each command, then hands out the queued answers in
// order, and an empty success once they run out. The runner keeps a pointer to this object, which
// must outlive the source and stay in place.
struct Recorder {
  std::vector<std::string> commands;
  std::vector<std::expected<std::string, std::string>> answers;
  RemoteRunner runner() {
    return [this](const std::string& c) -> std::expected<std::string, std::string> {
      commands.push_back(c);
      if (answers.empty()) return std::string();
      auto a = answers.front();
      answers.erase(answers.begin());
      return a;
    };
  }
};

// Builds one dump record: byte 1, the size in bytes, a blank, the path, a newline, then the bytes.
// "/srv/a.php" with "<?php A" gives "7 /srv/a.php" after the marker.
std::string record(std::string_view path, std::string_view bytes) {
  return "\x01" + std::to_string(bytes.size()) + " " + std::string(path) + "\n" + std::string(bytes);
}

TEST(SshRenameSource, WordSearchIsOneQuotedCommandThatDumpsTheFiles) {
  Recorder rec;
  SshRenameSource s({"/srv/it's $(x)"}, {"vendor", ".git"}, {"*.min.php"}, {"*.php"}, rec.runner());
  EXPECT_EQ(s.files_containing({""}), std::vector<std::string>{});
  EXPECT_TRUE(rec.commands.empty());
  // Words are escaped for the expression first and quoted for the shell second: "x.y" becomes
  // x\.y, and a quote closes, escapes and reopens the string. find rounds sizes up to whole KiB,
  // so -8193k admits files up to 8 MiB.
  EXPECT_EQ(*s.word_search_command({"a'b", "x.y"}),
            "find '/srv/it'\\''s $(x)' \\( -type d \\( -name 'vendor' -o -name '.git' \\) -prune \\) -o \\( -type f "
            "\\( -name '*.php' \\) ! -name '*.min.php' -size -8193k -exec grep -l -i -w -E -e 'a'\\''b|x\\.y' {} + \\) "
            "2>/dev/null | " + std::string(kRemoteDumpScript));
  rec.answers.push_back(record("/srv/b.php", "<?php B") + record("/srv/a.php", "<?php A") + record("/srv/bin.php", std::string("\0", 1)));
  // b.php does not hold "A" but is listed: the remote grep decides, and dumped texts are not
  // searched again. bin.php is dropped for its NUL, yet remembered, so reading it below costs no
  // command.
  EXPECT_EQ(s.files_containing({"A"}), (std::vector<std::string>{"/srv/a.php", "/srv/b.php"}));
  // Later reads come from the dump.
  EXPECT_EQ(s.read_text("/srv/a.php"), "<?php A");
  EXPECT_EQ(s.read_text("/srv/bin.php"), std::nullopt);
  EXPECT_EQ(rec.commands.size(), 1u);
  SshRenameSource empty({}, {"vendor"}, {}, {"*.php"}, rec.runner());
  EXPECT_EQ(empty.files_containing({"A"}), std::vector<std::string>{});
  EXPECT_EQ(rec.commands.size(), 1u);
}

TEST(SshRenameSource, DumpDecoding) {
  Recorder rec;
  SshRenameSource s({"/"}, {"vendor"}, {}, {}, rec.runner());
  struct Row {
    const char* what;
    std::string dump;
    std::vector<std::string> texts;
  };
  // The rows share one source and its cache, so each uses its own path. A last record cut short
  // keeps what arrived: 10 bytes promised, "abcd" kept. The large file and the long line are each
  // one byte over their limit, 8 MiB and 1 MiB.
  const std::vector<Row> rows = {
      {"short last record", record("/a", "one") + "\x01" "10 /b\nabcd", {"/a", "/b"}},
      {"not a record", "x" + record("/c", "c"), {}},
      {"plus sign", "\x01+2 /d\nhi", {"/d"}},
      {"large", record("/big", std::string(8'388'609, 'a')), {}},
      {"nul", record("/nul", std::string("a\0", 2)), {}},
      {"long line", record("/line", std::string(1'048'577, 'a')), {}},
      {"utf-16 with zero bytes", record("/u16", std::string("\xFF\xFE" "a\0", 4)), {"/u16"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(s.decode_remote_dump(r.dump), r.texts);
  }
  EXPECT_EQ(s.text_cache().at("/b"), "abcd");
  EXPECT_EQ(s.text_cache().at("/u16"), "a");
  // A refused file is cached as having no text, whereas a record after stray bytes, like "/c",
  // leaves no entry at all.
  EXPECT_EQ(s.text_cache().at("/big"), std::nullopt);
  EXPECT_FALSE(s.text_cache().count("/c"));
}

TEST(SshRenameSource, TheFirstFailureStopsEveryLaterCommand) {
  Recorder rec;
  SshRenameSource s({"/srv"}, {"vendor"}, {}, {"*.php"}, rec.runner());
  rec.answers.push_back(record("/srv/a.php", "A"));
  EXPECT_EQ(s.read_text("/srv/a.php"), "A");
  EXPECT_EQ(rec.commands.back(), "printf '%s\\n' '/srv/a.php' | " + std::string(kRemoteDumpScript));
  // A success without a record means no readable file. That answer is cached too, so the second
  // read sends nothing.
  rec.answers.push_back(std::string());
  EXPECT_EQ(s.read_text("/srv/dir"), std::nullopt);
  EXPECT_EQ(s.read_text("/srv/dir"), std::nullopt);
  EXPECT_EQ(rec.commands.size(), 2u);
  rec.answers.push_back(std::unexpected(std::string("ssh: gone")));
  EXPECT_EQ(s.files_containing({"x"}), std::vector<std::string>{});
  EXPECT_EQ(s.first_error(), "ssh: gone");
  // After the failure cached texts still answer; whatever would need a command gives nothing, and
  // the count stays at 3.
  EXPECT_EQ(s.read_text("/srv/a.php"), "A");
  EXPECT_EQ(s.read_text("/srv/b.php"), std::nullopt);
  EXPECT_EQ(s.find_upwards("/srv", "composer.json"), std::nullopt);
  EXPECT_EQ(rec.commands.size(), 3u);
  EXPECT_EQ(s.join_path("/srv/app/", "/src/A.php"), "/srv/app/src/A.php");
  EXPECT_EQ(s.join_path("/", "a"), "/a");
  EXPECT_EQ(s.parent_path("/srv/app/"), "/srv");
  EXPECT_EQ(s.parent_path("/srv"), "/");
  EXPECT_EQ(s.parent_path("app"), std::nullopt);
}

TEST(SshRenameSource, FindUpwardsReadsThePrintedFolder) {
  Recorder rec;
  SshRenameSource s({"/"}, {"vendor"}, {}, {}, rec.runner());
  rec.answers = {std::string("/srv/app\n"), std::string("\n"), std::string()};
  EXPECT_EQ(s.find_upwards("/srv/app/x", "composer.json"), "/srv/app");
  // The script climbs at most 12 folders and gives up after testing "/".
  EXPECT_EQ(rec.commands[0],
            "d='/srv/app/x'; n=0; while [ $n -lt 12 ]; do if [ -f \"$d\"/'composer.json' ]; then printf '%s\\n' \"$d\"; "
            "exit 0; fi; [ \"$d\" = / ] && exit 1; d=$(dirname \"$d\"); n=$((n+1)); done; exit 1");
  // A bare newline reads as the root folder, while no output at all means not found.
  EXPECT_EQ(s.find_upwards("/", "composer.json"), "/");
  EXPECT_EQ(s.find_upwards("/x", "composer.json"), std::nullopt);
}

}  // namespace
}  // namespace core::rename
