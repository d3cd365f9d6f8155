// Glob dialects: name filters and remote globs ("*" crosses "/"), and Git's ignore-file dialect
// ("*" stops at "/"), through every matching shape the set picks.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/glob.h"
#include "core/project/filters.h"

namespace core {
namespace {

// Runs a table of globs and paths through a freshly built glob set under both separator rules,
// then checks which glob indexes a set reports and how the name filters treat bad patterns. Each
// row holds two expected answers, so one list covers both dialects. Globs are added to a builder
// first, and the set is built from it before matching.
struct Case {
  const char* glob;
  const char* path;
  bool plain;    // "*" crosses "/"
  bool gitlike;  // "*" stops at "/"
};

TEST(GlobDialects, BothSeparatorRules) {
  const Case cases[] = {
      {"*.php", "a.php", true, true},
      {"*.php", "src/a.php", true, false},
      {"*.tar.gz", "x/a.tar.gz", true, false},
      {"*.tar.gz", "a.tar.gz", true, true},
      {"src*", "src/lib", true, false},
      {"src*", "srcs", true, true},
      {"**/*.php", "a/b/c.php", true, true},
      {"**/*.php", "c.php", true, true},
      {"**/*.min.js", "a/b.min.js", true, true},
      {"**/node_modules", "a/node_modules", true, true},
      {"**/node_modules", "node_modules", true, true},
      {"**/node_modules", "xnode_modules", false, false},
      {"**", "a/b/c", true, true},
      {"*", "a/b", true, false},
      {"?", "/", true, false},
      {"a?c", "a/c", true, false},
      {"[!x]", "/", true, false},
      {"a/**", "a/b/c", true, true},
      {"a/**", "a", false, false},
      {"a/**/b", "a/b", true, true},
      {"a/**/b", "a/x/y/b", true, true},
      {"a**b", "a/x/b", true, false},
      {"**/a/*.c", "x/a/y.c", true, true},
      {"**/a/*.c", "x/a/z/y.c", true, false},
      {"{*.js,*.ts}", "m.ts", true, true},
      {"x[0-9]", "x7", true, true},
      {"x[0-9]", "xa", false, false},
      {"\\*.md", "*.md", true, true},
      {"\\*.md", "a.md", false, false},
      {"caf\xC3\xA9?", "caf\xC3\xA9\xC3\xA9", true, true},
      {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true, true},
      {"", "", true, true},
      {"", "a", false, false},
  };
  for (const auto& c : cases) {
    for (bool sep : {false, true}) {
      // False gives the plain dialect and true the Git one, so a row is checked once against each
      // of its two flags.
      GlobSetBuilder b(GlobOptions{sep});
      // A glob that fails to parse ends the test here, so it can't pass as a plain mismatch on a
      // row that expects false.
      ASSERT_TRUE(b.add(c.glob)) << c.glob;
      const bool want = sep ? c.gitlike : c.plain;
      // For "src*" and "src/lib" the plain round wants a match, and the Git round wants none
      // because "*" can't cross the "/".
      EXPECT_EQ(b.build().matches(c.path), want) << c.glob << " vs " << c.path << (sep ? " (git)" : " (plain)");
    }
  }
}

TEST(GlobDialects, MatchingReportsEveryGlobIndex) {
  GlobSetBuilder b(GlobOptions{true});
  // An index is the position in this order of adding. "*.log" stands at 0 and at 5, and both must
  // be reported, so duplicates are not merged.
  for (const char* g : {"*.log", "keep.log", "**/keep.log", "k*", "nothing", "*.log"}) ASSERT_TRUE(b.add(g));
  const GlobSet set = b.build();
  std::vector<size_t> hits;
  set.matching("keep.log", hits);
  // Sorting makes the check independent of the order in which hits are reported.
  std::sort(hits.begin(), hits.end());
  EXPECT_EQ(hits, (std::vector<size_t>{0, 1, 2, 3, 5}));
  hits.clear();
  set.matching("x/keep.log", hits);
  std::sort(hits.begin(), hits.end());
  EXPECT_EQ(hits, (std::vector<size_t>{2}));
}

TEST(NameFilters, BadPatternsAreDroppedAndCaseCounts) {
  const GlobSet set = project::build_name_glob_set({"[abc", "*.pyc", "{x,y", "node_modules"});
  // The unclosed "[abc" and "{x,y" are left out without spoiling the other two.
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(project::glob_set_matches(set, "a.pyc"));
  EXPECT_FALSE(project::glob_set_matches(set, "a.PYC"));
  EXPECT_TRUE(project::glob_set_matches(set, "node_modules"));
  EXPECT_FALSE(project::glob_set_matches(project::build_name_glob_set({"*.PYC"}), "a.pyc"));
  EXPECT_FALSE(project::glob_set_matches(project::build_name_glob_set({}), "anything"));
  // Names that are not UTF-8 are matched with U+FFFD in place of the bad bytes.
  EXPECT_TRUE(project::glob_set_matches(project::build_name_glob_set({"a\xEF\xBF\xBD"}), "a\xFF"));
}

}  // namespace
}  // namespace core
