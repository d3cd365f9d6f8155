// Git's ignore-file rules: syntax, anchoring, folder-only patterns and last-match-wins.
#include <gtest/gtest.h>

#include "core/project/ignore.h"

namespace core::project {
namespace {

// Parses ignore-file text into rules and asks them about paths, first as single rule sets and then
// as nodes chained from a folder to its parent. Each query says whether the path is a folder,
// since some patterns apply to folders alone. This helper turns the three results into words, so a
// failed check prints something readable.
const char* name(IgnoreMatch m) {
  switch (m) {
    case IgnoreMatch::None: return "none";
    case IgnoreMatch::Ignore: return "ignore";
    case IgnoreMatch::Whitelist: return "whitelist";
  }
  return "?";
}

TEST(IgnoreRules, Syntax) {
  const auto rules = IgnoreRules::parse(
      "# comment\n"
      "\n"
      "*.log\n"
      "!keep.log\n"
      "/build\n"
      "tmp/\n"
      "docs/*.md\n"
      "**/gen\n"
      "a/**/z.c\n"
      "\\#hash\n"
      "\\!bang\n"
      "trail   \n"
      "esc\\ \n"
      "crlf\r\n"
      "[abc\n");
  struct Case {
    const char* path;
    bool dir;
    IgnoreMatch want;
  } cases[] = {
      {"x.log", false, IgnoreMatch::Ignore},
      {"deep/x.log", false, IgnoreMatch::Ignore},
      {"deep/keep.log", false, IgnoreMatch::Whitelist},
      {"build", true, IgnoreMatch::Ignore},
      {"build", false, IgnoreMatch::Ignore},
      {"sub/build", true, IgnoreMatch::None},
      {"tmp", true, IgnoreMatch::Ignore},
      {"tmp", false, IgnoreMatch::None},
      {"x/tmp", true, IgnoreMatch::Ignore},
      {"docs/a.md", false, IgnoreMatch::Ignore},
      {"docs/x/a.md", false, IgnoreMatch::None},
      {"x/docs/a.md", false, IgnoreMatch::None},
      {"gen", true, IgnoreMatch::Ignore},
      {"p/q/gen", false, IgnoreMatch::Ignore},
      {"a/z.c", false, IgnoreMatch::Ignore},
      {"a/b/c/z.c", false, IgnoreMatch::Ignore},
      {"b/a/z.c", false, IgnoreMatch::None},
      {"#hash", false, IgnoreMatch::Ignore},
      {"# comment", false, IgnoreMatch::None},
      {"!bang", false, IgnoreMatch::Ignore},
      {"trail", false, IgnoreMatch::Ignore},
      {"esc ", false, IgnoreMatch::Ignore},
      {"crlf", false, IgnoreMatch::Ignore},
      {"a", false, IgnoreMatch::None},
  };
  for (const auto& c : cases) EXPECT_STREQ(name(rules.match(c.path, c.dir)), name(c.want)) << c.path;
}

TEST(IgnoreRules, LastMatchWinsAndFolderOnlyPatternsAreSkippedForFiles) {
  auto r = IgnoreRules::parse("!x\n*\n");
  // "*" comes after "!x", so the negation is overruled. Swapping the two lines below reverses the
  // answer.
  EXPECT_EQ(r.match("x", false), IgnoreMatch::Ignore);
  r = IgnoreRules::parse("*\n!x\n");
  EXPECT_EQ(r.match("x", false), IgnoreMatch::Whitelist);
  // A later folder-only negation does not apply to a file of that name.
  r = IgnoreRules::parse("x\n!x/\n");
  EXPECT_EQ(r.match("x", false), IgnoreMatch::Ignore);
  EXPECT_EQ(r.match("x", true), IgnoreMatch::Whitelist);
}

TEST(IgnoreNode, DeeperFilesDecideFirst) {
  auto top = std::make_shared<IgnoreNode>();
  top->files.push_back({IgnoreRules::parse("*.log\n"), 0, {}});
  IgnoreNode sub;
  sub.parent = top;
  // The 4 is the length of "sub/". Cutting it off turns "sub/local.txt" into "local.txt", which is
  // what the anchored "/local.txt" is compared with.
  sub.files.push_back({IgnoreRules::parse("!keep.log\n/local.txt\n"), 4, {}});  // the folder "sub"
  // The file in "sub" says nothing about "a.log", so the question passes to the parent, whose
  // "*.log" ignores it.
  EXPECT_EQ(sub.match("sub/a.log", "a.log", false), IgnoreMatch::Ignore);
  // The parent would ignore this name too, but the nearer negation answers first and the parent
  // has no say.
  EXPECT_EQ(sub.match("sub/keep.log", "keep.log", false), IgnoreMatch::Whitelist);
  EXPECT_EQ(sub.match("sub/local.txt", "local.txt", false), IgnoreMatch::Ignore);
  EXPECT_EQ(sub.match("sub/x/local.txt", "local.txt", false), IgnoreMatch::None);
  // A file above the root sees paths with the root's own path in front.
  IgnoreNode above;
  above.files.push_back({IgnoreRules::parse("proj/out/\n"), 0, "proj/"});
  // The prefix makes "out" into "proj/out", which the pattern matches. "src/out" becomes
  // "proj/src/out" and does not fit.
  EXPECT_EQ(above.match("out", "out", true), IgnoreMatch::Ignore);
  EXPECT_EQ(above.match("src/out", "out", true), IgnoreMatch::None);
}

}  // namespace
}  // namespace core::project
