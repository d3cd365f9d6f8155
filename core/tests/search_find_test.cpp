// Find in files: shaping of matched lines, the line searcher (binary, BOM, UTF-16, long
// lines), the local job against ripgrep on the same tree, limits, cancel and the tally.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/tests/test_util.h"
#include "base/utf8.h"
#include "core/search/find.h"
#include "core/search/replace.h"
#include "core/search/searcher.h"

namespace core::search {
namespace {

namespace fs = std::filesystem;
using base::testing::TempDir;
using base::testing::write_file;
using json = nlohmann::ordered_json;
using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

LineMatcher matcher(std::string pattern, bool regex = false, bool cs = true, bool ww = false) {
  auto m = LineMatcher::build({std::move(pattern), regex, cs, ww});
  EXPECT_TRUE(m) << (m ? "" : m.error());
  return std::move(*m);
}

FindMatch shape(const std::string& line, const std::string& pattern) {
  auto m = matcher(pattern);
  LineMatcher::Scratch s;
  return match_for_line(m, s, "p", 1, line);
}

TEST(MatchLine, Windows) {
  auto m = shape("a\r\n", "a");
  EXPECT_EQ(m.text, "a");
  EXPECT_EQ(m.ranges, (Ranges{{0, 1}}));
  EXPECT_EQ(m.offset, 0u);

  std::string long_line(2000, 'x');
  long_line.replace(1000, 3, "abc");
  m = shape(long_line, "abc");
  EXPECT_EQ(m.text, long_line.substr(920, 600));
  EXPECT_EQ(m.ranges, (Ranges{{80, 83}}));
  EXPECT_EQ(m.offset, 920u);

  std::string early(2000, 'x');
  early.replace(30, 3, "abc");
  m = shape(early, "abc");
  EXPECT_EQ(m.offset, 0u);
  EXPECT_EQ(m.text.size(), 600u);
  EXPECT_EQ(m.ranges, (Ranges{{30, 33}}));

  std::string exactly300(300, 'x');
  exactly300.replace(290, 3, "abc");
  m = shape(exactly300, "abc");
  EXPECT_EQ(m.text, exactly300);
  EXPECT_EQ(m.offset, 0u);

  std::string over(301, 'x');
  over.replace(250, 3, "abc");
  m = shape(over + "\n", "abc");
  EXPECT_EQ(m.text, over.substr(170));
  EXPECT_EQ(m.offset, 170u);
  EXPECT_EQ(m.ranges, (Ranges{{80, 83}}));

  std::string many;
  for (int i = 0; i < 60; ++i) many += "ab ";
  m = shape(many, "ab");
  EXPECT_EQ(m.ranges.size(), 50u);
  EXPECT_EQ(m.ranges[49], (std::pair<std::uint32_t, std::uint32_t>{147, 149}));

  // Characters outside the BMP count two units; invalid bytes become U+FFFD first.
  m = shape("\xF0\x9F\x98\x80 x\n", "x");
  EXPECT_EQ(m.ranges, (Ranges{{3, 4}}));
  m = shape("\xFF\xFE x", "x");
  EXPECT_EQ(m.text, "\xEF\xBF\xBD\xEF\xBF\xBD x");
  EXPECT_EQ(m.ranges, (Ranges{{3, 4}}));
  // A long line of multi-byte characters is cut on character boundaries.
  std::string wide;
  for (int i = 0; i < 400; ++i) wide += "\xC3\xA9";
  wide += "abc";
  m = shape(wide, "abc");
  EXPECT_TRUE(base::is_valid_utf8(m.text));
  EXPECT_EQ(m.offset, (800u - 80u) / 2u);
}

TEST(LineMatcher, SpansEmptyMatchesAndWholeWords) {
  LineMatcher::Scratch s;
  std::vector<Span> spans;
  matcher("").line_spans("abc\n", 50, spans, s);
  EXPECT_EQ(spans.size(), 4u);  // before each byte and at the end: the "\n" is no part of the line
  matcher("a*", true).line_spans("baa", 50, spans, s);
  EXPECT_EQ(spans, (std::vector<Span>{{0, 0}, {1, 3}}));
  matcher("foo", false, true, true).line_spans("foo foobar _foo (foo)", 50, spans, s);
  EXPECT_EQ(spans, (std::vector<Span>{{0, 3}, {17, 20}}));
  // Neither neighbour may be a word character: "x-a" is not a whole-word "-a".
  matcher("-a", false, true, true).line_spans("x-a y -a", 50, spans, s);
  EXPECT_EQ(spans, (std::vector<Span>{{6, 8}}));
  // Whole words of a plain text: ASCII neighbours decide at once, others as Unicode classes do
  // ("é" is a word character, the dash is not).
  matcher("int", false, true, true).line_spans("\xC3\xA9int int\xE2\x80\x94int\xE2\x80\x94intx int", 50, spans, s);
  EXPECT_EQ(spans, (std::vector<Span>{{6, 9}, {12, 15}, {23, 26}}));
  matcher("INT", false, false, true).line_spans("xint Int int\xC3\xA9 _int", 50, spans, s);
  EXPECT_EQ(spans, (std::vector<Span>{{5, 8}}));
  matcher("\xC3\xA9t\xC3\xA9", false, false, false).line_spans("\xC3\x89T\xC3\x89", 50, spans, s);
  EXPECT_EQ(spans.size(), 1u);
  EXPECT_FALSE(LineMatcher::build({"a(", true, true, false}));
}

// Expressions found through a piece every match holds: the spans are those of the expression
// searched again and again along the line by itself, on lines in and out of ASCII and of valid
// UTF-8.
TEST(LineMatcher, SpansOfExpressionsWithAPieceAreTheExpressionsOwn) {
  struct Case {
    std::string pattern;
    bool case_sensitive;
  };
  const Case cases[] = {{"\\w+_MAX\\b", true},    {"\\w+_max", false},        {"foo\\Kbar", true},
                        {"_MAX(?=1)", true},       {"(?<=a)_MAX\\d*", true},    {"x*_MAX", true},
                        {"\\d+px", true},         {"caf\xC3\xA9\\w*", true},     {"\\w*_MAX", true},
                        {"\\w+\\K_MAX", true},     {"\\w+?_MAX", true},        {"\\w+(\\w)\\1_MAX", true},
                        {"\\w*(?<=E)_MAX\\d", true}, {"\\w+_MAX|INT", true}};
  const std::string lines[] = {"x SIZE_MAX y INT_MAX z", "SIZE_MAXIMUM_MAX", "foobar foobar foobaz", "_MAX1 _MAX2 _MAX1",
                               "a_MAX12 b_MAX a_MAX", "A_MAX b_Max c_mAx_MAX", "1px 22px 3p x4px",
                               "caf\xC3\xA9s caf\xC3\xA9 cafe", "no piece at all", "_MAX", "",
                               "\xC3\xA9SIZE_MAX \xC3\x89T\xC3\x89_MAX1 x\xE2\x80\x94_MAX", "AA_MAX ABB_MAX SIZEE_MAX2",
                               "\xFFSIZE_MAX \xC3(_MAX", "_MAX_MAX foobarfoobar"};
  for (const auto& c : cases) {
    auto m = LineMatcher::build({c.pattern, true, c.case_sensitive, false});
    ASSERT_TRUE(m) << c.pattern;
    auto re = Regex::compile(c.pattern, RegexOptions{!c.case_sensitive, true});
    ASSERT_TRUE(re) << c.pattern;
    LineMatcher::Scratch s;
    for (const auto& line : lines) {
      std::vector<Span> want;
      std::optional<std::size_t> last_end;
      for (std::size_t pos = 0; pos <= line.size();) {
        const auto found = re->find(line, pos, s);
        if (!found) break;
        if (found->start == found->end && last_end == found->start) {
          pos = base::next_char_boundary(line, found->start);
          continue;
        }
        want.push_back(*found);
        last_end = found->end;
        pos = found->end > found->start ? found->end : base::next_char_boundary(line, found->end);
      }
      std::vector<Span> got;
      m->line_spans(line, 50, got, s);
      EXPECT_EQ(got, want) << c.pattern << " on " << line;
      if (!want.empty()) {
        m->line_spans(line, want.front(), 50, got, s);
        EXPECT_EQ(got, want) << c.pattern << " from the first on " << line;
      }
    }
  }
}

struct Found {
  std::uint64_t line;
  std::string text;
};

std::vector<Found> search_text(const std::string& content, const std::string& pattern, SearchEnd* end = nullptr,
                               bool regex = false, std::size_t max_buffer = LineSearcher::kMaxBuffer) {
  TempDir t;
  write_file(t / "f", content);
  auto m = matcher(pattern, regex);
  LineSearcher searcher(max_buffer);
  std::vector<Found> out;
  const int fd = ::open((t / "f").c_str(), O_RDONLY);
  const SearchEnd e = searcher.search_fd(fd, m, [&](std::uint64_t n, std::string_view line) {
    out.push_back({n, std::string(line)});
    return true;
  });
  ::close(fd);
  if (end) *end = e;
  return out;
}

// The searcher hands over each line's first match so that its spans are not searched twice:
// spans from that first match are the spans of the whole search, for every kind of matcher.
TEST(LineSearcher, FirstMatchOfEachLineGivesTheSameSpans) {
  const std::string text =
      "int foo = 1; foo foo\nFOO bar\n\xC3\xA9int int\xE2\x80\x94int\nINT_MAX SIZE_MAX x_MAXy\n"
      "baa aab\n\nfoo at end foo\r\nprint(int) _int\nno match here\n";
  struct Case {
    std::string pattern;
    bool regex, case_sensitive, whole_word;
  };
  const Case cases[] = {{"foo", false, true, false},      {"foo", false, false, false},
                        {"int", false, true, true},       {"INT", false, false, true},
                        {"\\w+_MAX\\b", true, true, false}, {"a*", true, true, false},
                        {"", false, true, false},         {"o|int", true, false, false},
                        {"$", true, true, false},         {"(?<=f)oo", true, true, false}};
  for (const auto& c : cases) {
    auto m = LineMatcher::build({c.pattern, c.regex, c.case_sensitive, c.whole_word});
    ASSERT_TRUE(m) << c.pattern;
    LineSearcher searcher;
    LineMatcher::Scratch s;
    std::vector<Span> want, got;
    int lines = 0;
    searcher.search_bytes(text, *m, [&](std::uint64_t n, std::string_view line) {
      ++lines;
      const auto first = m->line_first(line, s);
      EXPECT_TRUE(first) << c.pattern << " line " << n;
      if (first) EXPECT_EQ(searcher.line_first(), *first) << c.pattern << " line " << n;
      m->line_spans(line, 50, want, s);
      m->line_spans(line, searcher.line_first(), 50, got, s);
      EXPECT_EQ(got, want) << c.pattern << " line " << n;
      return true;
    });
    EXPECT_GT(lines, 0) << c.pattern;
  }
}

TEST(LineSearcher, LinesTerminatorsAndEncodings) {
  auto r = search_text("one\ntwo a\r\nthree\nfour a", "a");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].line, 2u);
  EXPECT_EQ(r[0].text, "two a\r\n");
  EXPECT_EQ(r[1].line, 4u);
  EXPECT_EQ(r[1].text, "four a");
  // A lone CR does not end a line.
  r = search_text("x\ry\rz", "z");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].line, 1u);
  // A UTF-8 mark is dropped; UTF-16 with its mark is searched as UTF-8.
  r = search_text("\xEF\xBB\xBFhello\n", "^hello", nullptr, true);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].text, "hello\n");
  r = search_text(std::string("\xFF\xFEh\0i\0\n\0\xE9\0x\0", 12), "x");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].line, 2u);
  EXPECT_EQ(r[0].text, "\xC3\xA9x");
  r = search_text(std::string("\xFE\xFF\0h\0i\0\n\xD8\x3D\xDE\x00", 12), "\xF0\x9F\x98\x80");
  ASSERT_EQ(r.size(), 1u);
  // An empty pattern matches every line, a last line without terminator included.
  EXPECT_EQ(search_text("a\nb\n\nc", "").size(), 4u);
  EXPECT_TRUE(search_text("", "").empty());
  // A literal holding a line break never matches across lines.
  EXPECT_TRUE(search_text("a\nb\n", "a\nb").empty());
  EXPECT_TRUE(search_text("a\nb\n", "a\\sb", nullptr, true).empty());
  EXPECT_EQ(search_text("a b\na\nb\n", "a\\sb", nullptr, true).size(), 1u);
}

TEST(LineSearcher, Utf16AcrossReadBlocks) {
  // "x", U+1F600, "y", LF: five code units a line, so surrogate pairs straddle the blocks.
  std::string content = "\xFF\xFE";
  const std::string line("x\0\x3D\xD8\x00\xDE" "y\0\n\0", 10);
  const int lines = 40000;
  for (int i = 0; i < lines; ++i) content += line;
  const auto r = search_text(content, "\xF0\x9F\x98\x80y");
  ASSERT_EQ(r.size(), static_cast<size_t>(lines));
  for (int i = 0; i < lines; ++i) {
    ASSERT_EQ(r[static_cast<size_t>(i)].line, static_cast<std::uint64_t>(i + 1));
    ASSERT_EQ(r[static_cast<size_t>(i)].text, "x\xF0\x9F\x98\x80y\n");
  }
}

TEST(LineSearcher, BinaryAndLongLines) {
  SearchEnd end;
  EXPECT_TRUE(search_text(std::string("match\n\0rest\n", 12), "match", &end).empty());
  EXPECT_EQ(end, SearchEnd::Binary);
  // A NUL after the first block keeps what the earlier blocks matched.
  std::string content = "match\n" + std::string(200 * 1024, 'x') + "\n";
  content += std::string("match\n\0", 7);
  auto r = search_text(content, "match", &end);
  EXPECT_EQ(end, SearchEnd::Binary);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].line, 1u);
  // Lines across block boundaries are whole and counted right.
  std::string many;
  for (int i = 1; i <= 30000; ++i) many += (i % 1000 == 0 ? "needle " : "hay ") + std::to_string(i) + "\n";
  r = search_text(many, "needle");
  ASSERT_EQ(r.size(), 30u);
  EXPECT_EQ(r[29].line, 30000u);
  EXPECT_EQ(r[29].text, "needle 30000\n");
  // A line over the memory limit ends the file; earlier lines stay.
  r = search_text("a\n" + std::string(3 << 20, 'b') + "a\n", "a", &end, false, 1 << 20);
  EXPECT_EQ(end, SearchEnd::TooLong);
  ASSERT_EQ(r.size(), 1u);
}

// ---- The local job ------------------------------------------------------------------------

struct FindRun {
  std::vector<json> messages;
  std::vector<FindMatch> matches;
  json final;
};

FindSettings settings(std::string pattern, bool regex = false, bool cs = true, bool ww = false) {
  FindSettings s;
  s.pattern = std::move(pattern);
  s.regex = regex;
  s.case_sensitive = cs;
  s.whole_word = ww;
  s.max_results = 1000000;
  s.filters = project::build_path_filters({}, {}, false, true);
  return s;
}

FindRun run(const FindSettings& s, const std::vector<std::string>& roots, std::shared_ptr<std::atomic<bool>> cancel = {}) {
  FindRun out;
  std::mutex m;
  auto tally = std::make_shared<FindTally>();
  tally->pending = 1;
  if (!cancel) cancel = std::make_shared<std::atomic<bool>>(false);
  run_local_find(s, roots, [&](std::string text) {
    std::lock_guard lock(m);
    out.messages.push_back(json::parse(text));
    return true;
  }, cancel, tally);
  for (const auto& msg : out.messages) {
    if (msg["kind"] == "batch") {
      // A match without a path is in the file of the one before it, within the same message.
      std::string path;
      for (const auto& j : msg["matches"]) {
        FindMatch f;
        if (j.contains("path")) path = j["path"];
        else EXPECT_FALSE(path.empty()) << "a message's first match carries its path";
        f.path = path;
        f.line = j["line"];
        f.text = j["text"];
        for (const auto& r : j["ranges"]) f.ranges.emplace_back(r[0], r[1]);
        f.offset = j.value("offset", 0u);
        out.matches.push_back(std::move(f));
      }
    }
  }
  if (!out.messages.empty()) out.final = out.messages.back();
  return out;
}

std::string capture(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  char buf[65536];
  size_t n;
  while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  if (f) ::pclose(f);
  return out;
}

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// (path, line) -> (trimmed text, byte spans) as ripgrep reports them.
using Key = std::pair<std::string, std::uint64_t>;
using Lines = std::map<Key, std::pair<std::string, Ranges>>;

Lines from_rg(const std::string& root, const FindSettings& s, bool pcre = true) {
  std::string cmd = "rg --json --no-ignore-global --no-ignore-dot --no-require-git --no-config -j2 ";
  cmd += s.regex ? (pcre ? "-P " : "") : "-F ";
  cmd += s.case_sensitive ? "-s " : "-i ";
  if (s.whole_word) cmd += "-w ";
  cmd += "-e " + quote(s.pattern) + " " + quote(root) + " 2>/dev/null";
  Lines out;
  const std::string text = capture(cmd);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    auto j = nlohmann::json::parse(text.substr(start, end - start));
    start = end + 1;
    if (j["type"] != "match") continue;
    const auto& d = j["data"];
    std::string line = d["lines"]["text"];
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // ripgrep counts bytes; the results count UTF-16 code units.
    auto units = [&](std::size_t bytes) {
      std::uint32_t n = 0;
      for (std::size_t i = 0; i < bytes && i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        n += ((c & 0xC0) != 0x80) + (c >= 0xF0);
      }
      return n;
    };
    Ranges spans;
    for (const auto& sm : d["submatches"]) {
      const std::uint32_t a = sm["start"], b = sm["end"];
      if (b <= line.size()) spans.emplace_back(units(a), units(b));
    }
    out[{d["path"]["text"], d["line_number"]}] = {line, spans};
  }
  return out;
}

Lines from_us(const std::vector<FindMatch>& matches) {
  Lines out;
  for (const auto& m : matches) out[{m.path, m.line}] = {m.text, m.ranges};
  return out;
}

TEST(LocalFind, AgreesWithRipgrep) {
  if (std::system("rg --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ripgrep is not installed";
  TempDir t;
  const fs::path root = t / "tree";
  fs::create_directories(root / "src/deep");
  fs::create_directories(root / "ignored");
  fs::create_directories(root / ".hidden");
  write_file(root / ".gitignore", "ignored/\n*.log\n");
  write_file(root / "src/a.c", "int foo = 1;\nFOO bar\nfoobar food\n// foo at end foo\n");
  write_file(root / "src/deep/b.txt", "nothing here\nfoo\r\nfo+o regex(chars)\n\nFoo_bar foo-bar\n");
  write_file(root / "src/c.md", "  foo\ntrailing foo  \n");
  write_file(root / "ignored/x.c", "foo\n");
  write_file(root / "skip.log", "foo\n");
  write_file(root / ".hidden/h.c", "foo\n");
  write_file(root / "bin.dat", std::string("foo\n\0foo\n", 9));
  write_file(root / "utf16le.txt", std::string("\xFF\xFE" "f\0o\0o\0\n\0b\0a\0r\0 \0f\0o\0o\0\n\0", 24));
  write_file(root / "utf16be.txt", std::string("\xFE\xFF" "\0f\0o\0o\0\n", 10));
  write_file(root / "bom8.txt", "\xEF\xBB\xBF" "foo first\n");
  write_file(root / "src/words.txt", "\xC3\xA9int int\xE2\x80\x94int\xE2\x80\x94\nintx\n(int)\nINT_MAX Int\n"
                                     "print int\xC3\xA9\n");
  std::string big;
  for (int i = 0; i < 20000; ++i) big += (i % 777 == 0) ? "the foo line " + std::to_string(i) + "\n" : "filler text\n";
  write_file(root / "src/big.txt", big);
  // Letters that Unicode folding joins to other bytes (the Kelvin sign, the long s), limits
  // and words around a piece that candidates are found through.
  write_file(root / "src/limits.h", "#define INT_MAX 1\nsize_t m = SIZE_MAX;\nx_MAXy\n_MAX\nint\tprint(int);\n"
                                    "\xE2\x84\xAA" "elvin kelvin KELVIN\nclass \xC5\xBF" "et Set\naab ab b\n"
                                    "ascii kelvin set 42 x_9\n");

  const FindSettings cases[] = {
      settings("foo"),
      settings("foo", false, false),
      settings("foo", false, true, true),
      settings("foo", false, false, true),
      settings("fo+o"),
      settings("regex(chars)"),
      settings("fo+o", true),
      settings("^foo", true),
      settings("foo$", true, false),
      settings("\\bbar\\b", true),
      settings("f[aeiou]{2}", true, false, true),
      settings("\\w+_MAX\\b", true),
      settings("int", false, true, true),
      settings("int", false, false, true),
      settings("kelvin", false, false),
      settings("set", false, false, true),
      settings("ELVIN", false, false),
      settings("foo|int", true),
      settings("(?i)FOO", true),
      settings("a{2}b|x", true),
      settings("a+b", true, false),
      settings("[^_]MAX\\b", true),
      // Classes and folding on lines of ASCII alone (searched with ASCII classes) and on others.
      settings("(?i)\\x{212a}elvin", true),
      settings("(?i)\\x{17f}et\\b", true),
      settings("\\d+\\s\\w|[[:alpha:]]+_\\d", true),
      settings("\\bk\\w+", true, false),
  };
  for (const auto& s : cases) {
    const auto ours = run(s, {root.string()});
    ASSERT_EQ(ours.final["kind"], "done") << s.pattern;
    const Lines want = from_rg(root.string(), s);
    const Lines got = from_us(ours.matches);
    EXPECT_EQ(got, want) << s.pattern << " regex " << s.regex << " case " << s.case_sensitive << " word "
                         << s.whole_word;
    std::set<std::string> files;
    for (const auto& [k, v] : want) files.insert(k.first);
    EXPECT_EQ(ours.final["files"], files.size()) << s.pattern;
    EXPECT_EQ(ours.final["lines"], want.size()) << s.pattern;
    EXPECT_EQ(ours.final["truncated"], false);
  }
}

// An expression the engine gives up on (its match limit) is never "no match": the lines it
// could decide come as ripgrep's own engine finds them, the file it gave up in is named in the
// search's error, and Replace all leaves that file as it was.
TEST(LocalFind, TheEnginesLimitIsReportedNotSearched) {
  if (std::system("rg --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ripgrep is not installed";
  TempDir t;
  std::string hard, easy;
  for (int i = 0; i < 10; ++i) {
    hard += "q " + std::to_string(i) + "\n" + std::string(40, 'a') + "\n";
    easy += "plain q " + std::to_string(i) + "\n";
  }
  write_file(t / "hard.txt", hard);
  write_file(t / "easy.txt", easy);
  const auto s = settings("(a|a)*b|q", true);
  const auto ours = run(s, {t.path().string()});
  ASSERT_EQ(ours.final["kind"], "error");
  EXPECT_EQ(ours.final["message"], not_searched_text((t / "hard.txt").string(), 1));
  const Lines want = from_rg(t.path().string(), s, false);
  EXPECT_EQ(want.size(), 20u);
  EXPECT_EQ(from_us(ours.matches), want);

  auto replaced = replace_in_files({(t / "hard.txt").string(), (t / "easy.txt").string()},
                                   {"(a|a)*b|q", true, true, false}, "Q");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->files, 1u);
  EXPECT_EQ(replaced->skipped, (std::vector<SkippedFile>{{(t / "hard.txt").string(), std::string(kNotSearchedReason)}}));
  EXPECT_EQ(base::testing::read_file(t / "hard.txt"), hard);
}

TEST(LocalFind, LimitsRootsAndInvalidPatterns) {
  TempDir t;
  write_file(t / "a", "x\nx\nx\n");
  write_file(t / "b", "x\n");
  const std::string r = t.path().string();
  auto s = settings("x");
  s.max_results = 4;  // exactly as many as there are: nothing was left out
  auto out = run(s, {r});
  EXPECT_EQ(out.final, done_message(2, 4, false, false));
  EXPECT_EQ(out.matches.size(), 4u);
  s.max_results = 3;
  out = run(s, {r});
  EXPECT_EQ(out.final["lines"], 3);
  EXPECT_EQ(out.final["truncated"], true);
  EXPECT_EQ(out.matches.size(), 3u);
  s.max_results = 0;
  out = run(s, {r});
  EXPECT_EQ(out.final["lines"], 0);
  EXPECT_EQ(out.final["truncated"], true);
  EXPECT_TRUE(out.matches.empty());

  out = run(settings("x"), {});
  EXPECT_EQ(out.messages, (std::vector<json>{done_message(0, 0, false, false)}));
  out = run(settings("x(", true), {});
  ASSERT_EQ(out.messages.size(), 1u);
  EXPECT_EQ(out.final["kind"], "error");
  EXPECT_TRUE(std::string(out.final["message"]).starts_with("invalid pattern: "));
  out = run(settings("(", true), {r});
  EXPECT_EQ(out.final["kind"], "error");

  // Masks and the size limit go to the walker.
  s = settings("x");
  s.masks = {"a"};
  EXPECT_EQ(run(s, {r}).final["files"], 1);
  s.masks = {};
  s.max_file_size = 2;
  EXPECT_EQ(run(s, {r}).final, done_message(1, 1, false, false));
}

// Files matching on nearly every line, with a receiver that is slow at first: results go out
// in pieces and wait for room, and still every line comes once, each file's in order.
TEST(LocalFind, ManyMatchesComeInPiecesWithoutLoss) {
  TempDir t;
  constexpr int kFilesMany = 4, kLines = 80000;
  for (int f = 0; f < kFilesMany; ++f) {
    std::string text;
    for (int i = 1; i <= kLines; ++i) text += "x " + std::to_string(i) + (i % 1000 == 0 ? " no\n" : " yes\n");
    write_file(t / ("f" + std::to_string(f)), text);
  }
  // Read without a JSON parser: tens of megabytes of it are slow in a sanitized build.
  std::vector<std::string> messages;
  auto tally = std::make_shared<FindTally>();
  tally->pending = 1;
  auto s = settings("yes");
  s.max_results = UINT64_MAX;
  run_local_find(s, {t.path().string()}, [&](std::string text) {
    if (messages.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    messages.push_back(std::move(text));
    return true;
  }, std::make_shared<std::atomic<bool>>(false), tally);
  ASSERT_FALSE(messages.empty());
  const json final = json::parse(messages.back());
  EXPECT_EQ(final["files"], kFilesMany);
  const std::uint64_t want = kFilesMany * (kLines - kLines / 1000);
  EXPECT_EQ(final["lines"], want);
  std::map<std::string, std::uint64_t> last;
  std::uint64_t seen = 0;
  const std::string_view path_key = "{\"path\":\"", line_key = "\"line\":";
  for (const std::string_view msg : messages) {
    if (!msg.starts_with("{\"kind\":\"batch\"")) continue;
    // A match without a path is in the file of the one before it, within the same message.
    std::string path;
    for (std::size_t at = msg.find(line_key); at != std::string_view::npos; at = msg.find(line_key, at + 1)) {
      if (msg[at - 1] != '{') {  // {"path":"…","line":
        const std::size_t open = msg.rfind(path_key, at);
        ASSERT_NE(open, std::string_view::npos);
        const std::size_t p = open + path_key.size();
        path = std::string(msg.substr(p, at - 2 - p));
      }
      ASSERT_FALSE(path.empty()) << "a message's first match carries its path";
      const std::uint64_t line = std::strtoull(msg.data() + at + line_key.size(), nullptr, 10);
      auto& prev = last[path];
      ASSERT_GT(line, prev) << path;
      prev = line;
      ++seen;
    }
  }
  EXPECT_EQ(seen, want);
  EXPECT_EQ(last.size(), static_cast<std::size_t>(kFilesMany));
}

TEST(LocalFind, CancelStopsALargeSearchQuickly) {
  TempDir t;
  // Many names for one file: 84 million matching lines to read, 8 MiB on disk.
  std::string block;
  while (block.size() < (8u << 20)) block += "the quick brown fox jumps over the lazy dog again and again\n";
  write_file(t / "base", block);
  for (int i = 0; i < 600; ++i) fs::create_hard_link(t / "base", t / ("link" + std::to_string(i)));
  // Cancelled as soon as the first results arrive: the searchers must stop at their next line,
  // long before the million-line limit would have stopped them.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto tally = std::make_shared<FindTally>();
  tally->pending = 1;
  std::mutex m;
  json final;
  run_local_find(settings("fox"), {t.path().string()}, [&](std::string text) {
    std::lock_guard lock(m);
    json msg = json::parse(text);
    if (msg["kind"] == "batch") cancel->store(true);
    else final = std::move(msg);
    return true;
  }, cancel, tally);
  EXPECT_EQ(final["kind"], "done");
  EXPECT_EQ(final["cancelled"], true);
  EXPECT_EQ(final["truncated"], false);
  EXPECT_LT(final["lines"].get<std::uint64_t>(), 500000u);
}

TEST(FindMessages, TextMatchesTheJsonWriter) {
  FindMatch m{"/p/a \"q\"\\x\x01.c", 7, "tab\there \xC3\xA9 \xF0\x9F\x98\x80", {{0, 3}, {4, 8}}, 12};
  const json j = json::parse(batch_message({m, m}));
  EXPECT_EQ(j.dump(), json({{"kind", "batch"},
                            {"matches", json::array({
                                            {{"path", m.path}, {"line", 7}, {"text", m.text}, {"ranges", {{0, 3}, {4, 8}}}, {"offset", 12}},
                                            {{"path", m.path}, {"line", 7}, {"text", m.text}, {"ranges", {{0, 3}, {4, 8}}}, {"offset", 12}},
                                        })}})
                          .dump());
  // A line shown from its start says no offset.
  m.offset = 0;
  EXPECT_FALSE(json::parse(batch_message({m}))["matches"][0].contains("offset"));
  std::string s;
  append_json_string(s, std::string("a\0b\x1f\"\\/", 7));
  EXPECT_EQ(s, json(std::string("a\0b\x1f\"\\/", 7)).dump());
  // Texts long enough to be read a word at a time: every character that needs escaping at
  // every place of a word, among ASCII and multi-byte text, and its neighbours that do not
  // (0x20, '!', '#', '[', ']', 0x7f and bytes above).
  for (const char special : {'\0', '\x01', '\n', '\x1f', '"', '\\', ' ', '!', '#', '[', ']', '\x7f'})
    for (std::size_t at = 0; at < 19; ++at) {
      if (at == 15) continue;  // inside the two bytes of "é"
      std::string text = "0123456789abcd\xC3\xA9fgh";
      text.insert(at, 1, special);
      s.clear();
      append_json_string(s, text);
      EXPECT_EQ(s, json(text).dump()) << int(special) << " at " << at;
    }
}

TEST(FindTally, OneFinalMessageAndTheFirstError) {
  std::vector<json> sent;
  auto send = [&](std::string text) {
    sent.push_back(json::parse(text));
    return true;
  };
  FindTally tally;
  tally.pending = 3;
  int finished = 0;
  tally.on_finished = [&] { ++finished; };
  report_find_job(tally, send, FindTotals{1, 2, false, false});
  report_find_job(tally, send, std::string("first"));
  EXPECT_TRUE(sent.empty());
  report_find_job(tally, send, std::string("second"));
  EXPECT_EQ(sent, (std::vector<json>{error_message("first")}));
  EXPECT_EQ(finished, 1);

  FindTally sums;
  sums.pending = 2;
  sent.clear();
  report_find_job(sums, send, FindTotals{1, 2, false, true});
  report_find_job(sums, send, FindTotals{3, 4, true, false});
  EXPECT_EQ(sent, (std::vector<json>{done_message(4, 6, true, true)}));
  EXPECT_EQ(sent[0].dump(), R"({"kind":"done","files":4,"lines":6,"truncated":true,"cancelled":true})");
}

}  // namespace
}  // namespace core::search
