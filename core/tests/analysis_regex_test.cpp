// Rule-package expressions on RE2: error texts, the size cap, named groups, successive
// matches and templates.
#include "core/analysis/regex.h"

#include <gtest/gtest.h>

namespace core::analysis {
namespace {

std::vector<std::string> all_matches(const Regex& re, std::string_view text) {
  std::vector<std::string> out;
  re.each(text, [&](const RegexMatch& m) {
    out.push_back(std::to_string(m.start()) + ":" + std::string(*m.groups[0]));
    return true;
  });
  return out;
}

TEST(AnalysisRegex, ParseErrorsAndSizeLimit) {
  auto bad = Regex::compile("a(b", "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "regex parse error:\n    a(b\n    ^^^\nerror: missing )");
  auto klass = Regex::compile("x[b", "");
  ASSERT_FALSE(klass);
  EXPECT_EQ(klass.error(), "regex parse error:\n    x[b\n     ^^\nerror: missing ]");
  auto rep = Regex::compile("a{2,1}", "i");
  ASSERT_FALSE(rep);
  EXPECT_EQ(rep.error(), "regex parse error:\n    a{2,1}\n     ^^^^^\nerror: invalid repetition size");
  auto big = Regex::compile("\\pL{1000}", "");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "Compiled regex exceeds size limit of 4194304 bytes.");
}

TEST(AnalysisRegex, FlagsAndLines) {
  auto re = Regex::compile("^b.c$", "");
  ASSERT_TRUE(re);
  EXPECT_TRUE(re->search("a\nbxc\nd"));  // multi-line always
  EXPECT_FALSE(re->search("a\nB\nc"));
  auto is = Regex::compile("^b.c$", "xsi");
  EXPECT_TRUE(is->search("B\nc"));
  auto upper = Regex::compile("^b.c$", "IS");
  EXPECT_FALSE(upper->search("B\nc"));
  auto plain = Regex::compile_plain("^b");
  EXPECT_FALSE(plain->search("a\nb"));
  EXPECT_TRUE(Regex::compile_plain("(?i)^foo")->search("FOO"));
  EXPECT_FALSE(Regex::compile_plain("^Foo")->search("foo"));
}

TEST(AnalysisRegex, NamedGroupsAndTemplates) {
  EXPECT_EQ(rewrite_named_groups(R"((?<n>a)\(?<x>[(?<y>])(?=z))"), R"((?P<n>a)\(?<x>[(?<y>])(?=z))");
  auto re = Regex::compile(R"((?<verb>get|post)\('(?P<uri>[^']*)'\)(x)?)", "");
  ASSERT_TRUE(re) << re.error();
  auto m = re->first("Route::post('/users')");
  ASSERT_TRUE(m);
  const std::pair<std::string, std::string> cases[] = {
      {"$1", "post"},         {"${verb} ${uri}", "post /users"}, {"$verb-$2", "post-/users"},
      {"$$1", "$1"},          {"$3|$9|$nope", "||"},             {"${1}a", "posta"},
      {"$1a", ""},            {"$ {", "$ {"},                    {"${", "${"},
      {"cost: $", "cost: $"},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(re->expand(t, *m), want) << t;
}

TEST(AnalysisRegex, SuccessiveMatches) {
  EXPECT_EQ(all_matches(*Regex::compile("a*", ""), "baaac"),
            (std::vector<std::string>{"0:", "1:aaa", "5:"}));
  EXPECT_EQ(all_matches(*Regex::compile("", ""), "h\xc3\xa9"), (std::vector<std::string>{"0:", "1:", "3:"}));
  EXPECT_EQ(all_matches(*Regex::compile("\\d+", ""), "1 22 333"), (std::vector<std::string>{"0:1", "2:22", "5:333"}));
  EXPECT_EQ(Regex::compile("o", "")->replace_all("foo boo", "0"), "f00 b00");
  EXPECT_EQ(Regex::compile("(\\w+)@", "")->replace_all("a@ b@", "<$1>"), "<a> <b>");
}

TEST(AnalysisRegex, LiteralPrefixes) {
  const std::pair<std::string, std::string> cases[] = {
      {"view\\('([^']+)'", "view('"}, {"Route::(get|post)", "Route::"}, {"a|b", ""},  {"ab*c", "a"},
      {"ab?", "a"},                   {"\\d+x", ""},                   {"^x", ""},  {"(x)y", ""},
      {"\\$this->", "$this->"},       {"x{2}", ""},                      {"caf\xc3\xa9", "caf"}};
  for (const auto& [p, want] : cases) EXPECT_EQ(regex_literal_prefix(p), want) << p;
  // The prefix only narrows where the engine starts: the matches stay the same.
  EXPECT_EQ(all_matches(*Regex::compile("ab+", ""), "xabbb ab a"), (std::vector<std::string>{"1:abbb", "6:ab"}));
  EXPECT_TRUE(Regex::compile("view\\('", "")->search("return view('x');"));
  EXPECT_FALSE(Regex::compile("view\\('", "")->search("return View('x');"));
  EXPECT_TRUE(Regex::compile("view\\('", "i")->search("return View('x');"));
}

TEST(AnalysisRegex, NestedRepeatAnswersAtOnce) {
  auto re = Regex::compile("(a+)+$", "");
  ASSERT_TRUE(re);
  EXPECT_FALSE(re->search(std::string(30, 'a') + "b"));
  std::string big(4 * 1024 * 1024, 'a');
  big += 'b';
  EXPECT_FALSE(re->search(big));
  // ASCII classes, as RE2 has them.
  EXPECT_FALSE(Regex::compile("^\\w$", "")->search("\xc3\xa9"));
}

// A match gives every thread of the engine its own copy of the group positions: patterns of
// many groups are refused before they are matched, alone and against the program's size.
TEST(AnalysisRegex, CaptureGroupsAreBounded) {
  const auto nested = [](size_t groups) { return std::string(groups, '(') + "a" + std::string(groups, ')'); };
  const auto flat = [](size_t groups) {
    std::string p;
    for (size_t k = 0; k < groups; ++k) p += "(a)?";
    return p;
  };
  struct Case {
    std::string pattern;
    std::string error;  // empty: compiles
  } cases[] = {
      {nested(1000), ""},
      {nested(1001), "Regex has 1001 capture groups; at most 1000 are allowed."},
      {nested(100000), "Regex has 100000 capture groups; at most 1000 are allowed."},
      {flat(400), ""},
      {flat(1000), "Regex has 1000 capture groups in a program of 4004 steps; the two multiplied may not pass 2097152."},
  };
  for (const auto& k : cases) {
    for (bool plain : {false, true}) {
      auto re = plain ? Regex::compile_plain(k.pattern) : Regex::compile(k.pattern, "");
      SCOPED_TRACE(k.pattern.substr(0, 40));
      if (k.error.empty()) {
        ASSERT_TRUE(re) << re.error();
        EXPECT_TRUE(re->search(std::string(3000, 'a'))) << "each pattern matches some run of a";
      } else {
        ASSERT_FALSE(re);
        EXPECT_EQ(re.error(), k.error);
      }
    }
  }
  // Groups of a large program: their product with its size is bounded too.
  std::string wide;
  for (int k = 0; k < 30; ++k) wide += "(a)";
  wide += std::string(80000, 'b');
  auto re = Regex::compile(wide, "");
  ASSERT_FALSE(re);
  EXPECT_TRUE(re.error().starts_with("Regex has 30 capture groups in a program of ")) << re.error();
  EXPECT_TRUE(re.error().ends_with(" steps; the two multiplied may not pass 2097152.")) << re.error();
}

// Templates and replacements give up past their limit instead of growing without end.
TEST(AnalysisRegex, ExpansionsStopAtTheirLimit) {
  auto every = Regex::compile("", "");
  ASSERT_TRUE(every);
  const std::string text(1000, 'x');
  const std::string tmpl(100, '!');
  EXPECT_EQ(every->replace_all(text, tmpl, 200000)->size(), 1000u + 1001u * 100u);
  EXPECT_FALSE(every->replace_all(text, tmpl, 100000));
  auto group = Regex::compile("(x+)", "");
  auto m = group->first(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(group->expand("$1$1", *m, 2000)->size(), 2000u);
  EXPECT_FALSE(group->expand("$1$1$1", *m, 2000));
  EXPECT_FALSE(group->expand(std::string(3000, 'z'), *m, 2000));
}

// A bounded search is made in pieces when its text is long for its program, and finds what
// the whole search finds: matches across the pieces' edges, a greedy match longer than a
// piece, the line and word edges seen with the text around a piece, the stop between pieces.
TEST(AnalysisRegex, BoundedSearchInPiecesAnswersAsWhole) {
  std::string long_text;
  for (int i = 0; long_text.size() < (1u << 20); ++i)
    long_text += "line " + std::to_string(i) + (i % 997 == 0 ? " key=value;" : " plain text") + "\n";
  std::string run_of_x = std::string(256 << 10, '.') + std::string(768 << 10, 'x') + "!";
  const struct {
    std::string pattern, flags;
    const std::string* text;
  } cases[] = {
      {"key=(\\w+);$", "", &long_text},
      {"^line (\\d+) key", "", &long_text},
      {"\\bplain\\b", "", &long_text},
      {"x+!", "", &run_of_x},
      {"(?s)\\.x{3}.*", "", &run_of_x},
      {"line 6\\d+ key", "i", &long_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    // A branch that never matches makes the program long, and so the pieces short.
    const std::string pattern = c.pattern + "|(?:\\pL\\pN){12}#";
    auto whole = Regex::compile(pattern, c.flags);
    auto pieces = Regex::compile(pattern, c.flags);
    ASSERT_TRUE(whole && pieces);
    size_t calls = 0;
    pieces->bound([&](uint64_t) { ++calls; });
    ASSERT_LT(2 * pieces->piece_bytes(), c.text->size());
    // Where each match is and how long, not its text: some are megabytes long.
    const auto places = [&](const Regex& re) {
      std::vector<std::pair<size_t, size_t>> out;
      re.each(*c.text, [&](const RegexMatch& m) {
        out.emplace_back(m.start(), m.end() - m.start());
        return true;
      });
      return out;
    };
    EXPECT_EQ(places(*pieces), places(*whole));
    EXPECT_EQ(pieces->search(*c.text), whole->search(*c.text));
    EXPECT_GT(calls, 2u);
  }
  // The bound runs before every piece: a stop thrown there ends the search at the first.
  auto re = Regex::compile("[a]bsent", "");
  size_t calls = 0;
  re->bound([&](uint64_t work) {
    ++calls;
    EXPECT_LE(work, 2 * kRegexPieceWork);
    throw std::runtime_error("stop");
  });
  EXPECT_THROW(re->search(long_text), std::runtime_error);
  EXPECT_EQ(calls, 1u);
}

}  // namespace
}  // namespace core::analysis
