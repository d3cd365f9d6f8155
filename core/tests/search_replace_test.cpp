// Replace in files: the expression, match counting, "$" references, encodings and line endings
// kept, and every reason a file is skipped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/tests/test_util.h"
#include "core/search/replace.h"
#include "core/search/searcher.h"

namespace core::search {
namespace {

namespace fs = std::filesystem;
using base::testing::read_file;
using base::testing::TempDir;
using base::testing::write_file;

// Runs one replacement on text in memory. The replacement is read for "$" references only when the
// search is an expression and the replacement holds a "$", so a literal search inserts "$1" as
// typed.
std::string replaced(const std::string& text, const std::string& pattern, const std::string& rep, bool regex,
                     bool cs = true, bool ww = false, std::uint64_t* count = nullptr) {
  auto m = LineMatcher::build({pattern, regex, cs, ww});
  EXPECT_TRUE(m) << pattern;
  LineMatcher::Scratch s;
  return replace_all(*m, text, rep, regex && rep.find('$') != std::string::npos, s, count);
}

// A name after "$" runs as far as it can: "$1a" asks for a group "1a", finds none and inserts
// nothing, while "${1}a" ends the name at the brace and gives "aa". An unset group is empty too:
// with "<$2>" the first match, "a", leaves group 2 unset and gives "<>". A "$" that starts no
// reference stays as text, as in "x$" and "${1".
TEST(ReplaceText, References) {
  struct Case {
    const char* text;
    const char* pattern;
    const char* rep;
    bool regex;
    const char* want;
  } cases[] = {
      {"ab ab", "(a)(b)", "$2$1", true, "ba ba"},
      {"ab", "(a)b", "$$1", true, "$1"},
      {"ab", "(a)b", "$1a", true, ""},
      {"ab", "(a)b", "${1}a", true, "aa"},
      {"ab", "(?<x>a)b", "[$x]", true, "[a]"},
      {"ab", "(?<x>a)b", "[${x}]", true, "[a]"},
      {"ab", "(a)b", "$9", true, ""},
      {"ab", "(a)|(b)", "<$2>", true, "<><b>"},
      {"ab", "(a)b", "${1", true, "${1"},
      {"ab", "(a)b", "x$", true, "x$"},
      {"ab", "(a)b", "$ x", true, "$ x"},
      {"ab", "(a)b", "$0$0", true, "abab"},
      {"ab", "(a)b", "$1", false, "ab"},
      {"a(b)", "(b)", "$1", false, "a$1"},
      {"ab", "(a)b", "plain", true, "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(replaced(c.text, c.pattern, c.rep, c.regex), c.want) << c.pattern << " " << c.rep;
}

TEST(ReplaceText, MatchesAnchorsAndWords) {
  std::uint64_t n = 0;
  // The count is one: the empty match at the end touches the match just made, so it is not taken
  // as a second.
  EXPECT_EQ(replaced("aaa", "a*", "-", true, true, false, &n), "-");
  EXPECT_EQ(n, 1u);
  // Three matches: the empty one before the first "b", "aa", and the empty one at the end. The
  // empty match right after "aa" is dropped, otherwise two dashes would stand there.
  EXPECT_EQ(replaced("baab", "a*", "-", true, true, false, &n), "-b-b-");
  EXPECT_EQ(n, 3u);
  // CR is an ordinary character: "$" does not match before CR LF.
  EXPECT_EQ(replaced("a\r\nb\n", "[ab]$", "!", true), "a\r\n!\n");
  EXPECT_EQ(replaced("A a", "a", "b", false, false), "b b");
  // Case folding reaches past ASCII: the accented capital and small letters, two bytes each in
  // UTF-8, match one another.
  EXPECT_EQ(replaced("\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", "x", false, false), "x");
  // Whole words as find in files lists them: no word character on either side, so a hyphen
  // and a letter match after a space, not after a letter.
  EXPECT_EQ(replaced("x-a y -a", "-a", "#", false, true, true), "x-a y #");
  // The first "$user" follows a space and matches; the second follows the word character "x" and
  // does not.
  EXPECT_EQ(replaced("echo $user;\nx$user", "$user", "R", false, true, true), "echo R;\nx$user");
  // Each line by itself: nothing joins two lines, and a line's "\n" is never matched.
  EXPECT_EQ(replaced("a \nb a  b\n", "a\\s+b", "R", true), "a \nb R\n");
  EXPECT_EQ(replaced("a.\nb\n", "\\W+", "_", true), "a_\nb\n");
  // Even with (?s), which lets the dot take a line break, "a." finds nothing, because the line
  // handed to the matcher ends before its "\n".
  EXPECT_EQ(replaced("a\nb\n", "(?s)a.", "R", true), "a\nb\n");
  EXPECT_EQ(replaced("cat concat", "cat", "dog", false, true, true), "dog concat");
  // The dot is a literal here; read as an expression it would replace all three characters.
  EXPECT_EQ(replaced("a.b", ".", "-", false), "a-b");
}

// Anchors and empty matches replace exactly on the lines find shows: none on the empty end
// after a final line break, which is no line.
TEST(ReplaceText, AnchorsCountTheLinesFindShows) {
  struct Case {
    const char* text;
    const char* pattern;
    const char* want;  // with "// " as the replacement
  };
  const Case cases[] = {
      {"x\nfoo\n", "^", "// x\n// foo\n"},
      {"x\nfoo\n", "$", "x// \nfoo// \n"},
      {"x\nfoo", "^", "// x\n// foo"},
      {"x\nfoo", "$", "x// \nfoo// "},
      {"x\n\ny\n", "^", "// x\n// \n// y\n"},
      {"x\n\n", "^$", "x\n// \n"},
      {"\n", "^", "// \n"},
      {"a\r\nb\r\n", "^", "// a\r\n// b\r\n"},
      {"ab\n", "x*", "// a// b// \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " /" + c.pattern + "/");
    std::uint64_t n = 0;
    EXPECT_EQ(replaced(c.text, c.pattern, "// ", true, true, false, &n), c.want);
    auto matcher = LineMatcher::build({c.pattern, true, true, false});
    ASSERT_TRUE(matcher);
    std::uint64_t lines = 0;
    LineSearcher searcher;
    // The callback runs for a line that find shows, and returning true asks the search to go on,
    // so the count covers the whole text.
    searcher.search_bytes(c.text, *matcher, [&](std::uint64_t, std::string_view) {
      ++lines;
      return true;
    });
    LineMatcher::Scratch scratch;
    // "x*" matches three times on the single line "ab", so its replacements outnumber the lines.
    // The other patterns match at most once a line, which makes the counts comparable.
    if (std::string_view(c.pattern) != "x*") {
      EXPECT_EQ(n, lines);
      EXPECT_EQ(replace_matches(*matcher, c.text, scratch).size(), lines);
    }
  }
}

TEST(ReplaceInFiles, RewritesAndSkips) {
  TempDir t;
  const auto p = [&](const char* name) { return (t / name).string(); };
  write_file(t / "crlf.txt", "foo\r\nbar foo\r\n");
  write_file(t / "none.txt", "nothing\n");
  write_file(t / "same.txt", "foo\n");
  // The length is given because the text holds NUL bytes, which would end a plain C string: 2
  // bytes of mark and 4 units of 2 bytes make 10. The literal is split after \xFE since the "f"
  // would otherwise be read as another hex digit.
  write_file(t / "utf16.txt", std::string("\xFF\xFE" "f\0o\0o\0\n\0", 10));
  write_file(t / "latin.txt", "caf\xE9 foo\n");  // windows-1252 by the detector
  // UTF-16 with a lone surrogate: its text holds U+FFFD where the file holds other bytes.
  const std::string bad(std::string("\xFF\xFE" "f\0o\0o\0\0\xD8\n\0", 12));
  write_file(t / "bad.txt", bad);
  // The NUL is at offset 8191, the last byte of the first 8192, and the file is skipped as binary.
  std::string binary = std::string(8191, 'a') + std::string(1, '\0') + "foo";
  write_file(t / "binary.bin", binary);
  // Here the NUL is at offset 8192, one byte further on (3 + 8189), and the file is still
  // rewritten.
  std::string late_nul = "foo" + std::string(8189, 'a') + std::string(1, '\0');
  write_file(t / "late_nul.bin", late_nul);
  // One character over the longest accepted line. The file has no "foo" at all, yet it must be
  // reported as skipped.
  write_file(t / "long_line.txt", std::string(50001, 'f') + "\n");
  // 49997 + 3 gives a line of exactly 50000 characters, which is still accepted.
  write_file(t / "line_ok.txt", std::string(49997, 'x') + "foo\n");
  fs::create_directories(t / "dir");

  // crlf.txt is listed twice on purpose: a repeated path is processed and counted again.
  auto r = replace_in_files({p("crlf.txt"), p("none.txt"), p("same.txt"), p("utf16.txt"), p("latin.txt"), p("bad.txt"),
                             p("binary.bin"), p("late_nul.bin"), p("long_line.txt"), p("line_ok.txt"), p("dir"),
                             p("missing"), p("crlf.txt")},
                            {"foo", false, true, false}, "foo");
  ASSERT_TRUE(r);
  EXPECT_EQ(read_file(t / "crlf.txt"), "foo\r\nbar foo\r\n");
  auto r2 = replace_in_files({p("crlf.txt"), p("utf16.txt"), p("latin.txt")}, {"foo", false, true, false}, "\xE2\x82\xAC$1");
  ASSERT_TRUE(r2);
  EXPECT_EQ(read_file(t / "crlf.txt"), "\xE2\x82\xAC$1\r\nbar \xE2\x82\xAC$1\r\n");
  // The euro sign is U+20AC, stored low byte first as AC 20. The literal is split before "1" so
  // that "\0" does not take the digit as part of an octal escape.
  EXPECT_EQ(read_file(t / "utf16.txt"), std::string("\xFF\xFE\xAC\x20$\0" "1\0\n\0", 10));
  // The euro sign is 0x80 in windows-1252.
  EXPECT_EQ(read_file(t / "latin.txt"), "caf\xE9 \x80$1\n");
  EXPECT_EQ(r2->files, 3u);
  // Two matches in crlf.txt and one in each of the other two files.
  EXPECT_EQ(r2->replacements, 4u);

  // The first run: files rewritten even when the text stays the same, each skip with its reason.
  EXPECT_EQ(r->replacements, 2u + 1 + 1 + 1 + 1 + 1 + 2);
  std::map<std::string, std::string> reasons;
  for (const auto& s : r->skipped) reasons[fs::path(s.path).filename().string()] = s.reason;
  EXPECT_EQ(reasons["binary.bin"], "large or binary");
  EXPECT_EQ(reasons["long_line.txt"], "large or binary");
  EXPECT_EQ(reasons["dir"], "is a folder");
  EXPECT_EQ(reasons["missing"], "No such file or directory (os error 2)");
  EXPECT_TRUE(reasons["bad.txt"].find("left unchanged") != std::string::npos) << reasons["bad.txt"];
  // count() is used for files that must not be skipped, since operator[] would insert an empty
  // entry for a missing name.
  EXPECT_EQ(reasons.count("late_nul.bin"), 0u);
  EXPECT_EQ(reasons.count("line_ok.txt"), 0u);
  EXPECT_EQ(reasons.count("none.txt"), 0u);
  EXPECT_EQ(read_file(t / "bad.txt"), bad);
  // Seven counts crlf.txt twice, plus same, utf16, latin, late_nul and line_ok. A file without a
  // match, none.txt, is neither counted nor listed as skipped.
  EXPECT_EQ(r->files, 7u);
}

TEST(ReplaceInFiles, EncodeFailuresPatternErrorsAndEmptyLists) {
  TempDir t;
  write_file(t / "latin.txt", "caf\xE9 foo\n");
  write_file(t / "utf8.txt", "foo\n");
  // The replacement exists in UTF-8 but not in windows-1252, so the first file fails to encode and
  // keeps its bytes, while the run carries on to the second.
  auto r = replace_in_files({(t / "latin.txt").string(), (t / "utf8.txt").string()}, {"foo", false, true, false},
                            "\xE4\xB8\xAD");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->skipped.size(), 1u);
  EXPECT_EQ(r->skipped[0].reason, "the character '\xE4\xB8\xAD' does not exist in this encoding");
  EXPECT_EQ(read_file(t / "latin.txt"), "caf\xE9 foo\n");
  EXPECT_EQ(read_file(t / "utf8.txt"), "\xE4\xB8\xAD\n");
  EXPECT_EQ(r->files, 1u);

  // A bad expression is an error of the whole call, reported even when there is no file to work
  // on.
  auto bad = replace_in_files({}, {"(", true, true, false}, "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().zova, "search.pattern");
  EXPECT_EQ(bad.error().detail, bad.error().message);
  auto empty = replace_in_files({}, {"x", false, true, false}, "y");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->files, 0u);
  EXPECT_TRUE(empty->skipped.empty());
}

TEST(ReplaceInFiles, SizeLimitIsInclusive) {
  TempDir t;
  // Leaves room for "foo\n", so at.txt is exactly kReplaceMaxBytes long and over.txt one byte
  // longer.
  std::string at_limit(kReplaceMaxBytes - 4, 'a');
  // Line breaks keep each line near 40000 characters, under the line length limit. Without them
  // at.txt would be skipped for its long line, with the same reason text as for its size.
  for (size_t i = 40000; i < at_limit.size(); i += 40000) at_limit[i] = '\n';
  write_file(t / "at.txt", at_limit + "foo\n");
  write_file(t / "over.txt", at_limit + "foo\n\n");
  auto r = replace_in_files({(t / "at.txt").string(), (t / "over.txt").string()}, {"foo", false, true, false}, "bar");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->files, 1u);
  ASSERT_EQ(r->skipped.size(), 1u);
  EXPECT_EQ(r->skipped[0].reason, "large or binary");
}

}  // namespace
}  // namespace core::search
