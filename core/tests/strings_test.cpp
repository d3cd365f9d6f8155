/*
 * Checks the text helpers against tables of inputs and expected results: kebab case, splitting
 * detection entries into plain names and patterns, glob matching, path filters and a quoted find
 * argument. The filters are built from the same glob sets, so a change of the dialect shows in
 * both of those tests.
 */
#include "core/strings.h"

#include <gtest/gtest.h>

namespace core {
namespace {

// The dash goes before an upper-case letter unless it comes first, whatever precedes it, so
// Admin_Panel gives admin_-panel. Lowering works on Unicode characters, and one may become two:
// U+0130 turns into i and U+0307.
TEST(KebabCase, UpperCaseLettersGetADash) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"UserProfile", "user-profile"}, {"userProfile", "user-profile"}, {"HTMLPanel", "h-t-m-l-panel"},
               {"Admin_Panel", "admin_-panel"}, {"already-kebab", "already-kebab"}, {"", ""},
               {"\xC3\x89", "\xC3\xA9"},          {"\xC3\x89tatCivil", "\xC3\xA9tat-civil"},
               {"a1B 2C", "a1-b 2-c"},           {"\xC4\xB0x", "i\xCC\x87x"}};
  for (const auto& c : cases) EXPECT_EQ(to_kebab_case(c.in), c.out) << c.in;
}

TEST(DetectNames, PlainNamesAndPatterns) {
  const std::vector<DetectFile> files = {
      {"composer.json", false}, {"config/*.php", false}, {"composer.json", true}, {"artisan", false},
      {"routes/*.php", false},  {"routes/*.php", true},  {"a{b", false},         {"x[1]", true},
      {"routes/*.php", false},  {"Artisan", false},
  };
  EXPECT_EQ(sorted_unique_names(files), (std::vector<std::string>{"Artisan", "artisan", "composer.json"}));
  EXPECT_EQ(sorted_unique_entries(files), (std::vector<std::pair<std::string, bool>>{
                                              {"a{b", false}, {"config/*.php", false}, {"routes/*.php", true}, {"x[1]", true}}));
  EXPECT_TRUE(sorted_unique_names({}).empty());
}

TEST(GlobSet, Dialect) {
  struct Case {
    const char* glob;
    const char* path;
    bool match;
  } cases[] = {
      {"*.php", "a.php", true},          {"*.php", "src/a.php", true},     {"*.php", "a.phpx", false},
      {"vendor/**", "vendor/a.php", true}, {"vendor/**", "vendor/x/y", true}, {"vendor/**", "vendor", false},
      {"**/test/*", "a/b/test/c", true},  {"**/test/*", "test/c", true},    {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},        {"a/**/b", "ab", false},          {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},         {"[ab].c", "b.c", true},          {"[!ab].c", "b.c", false},
      {"[a-c]x", "cx", true},             {"*.{js,ts}", "m.ts", true},      {"*.{js,ts}", "m.rs", false},
      {"\\*.md", "*.md", true},           {"\\*.md", "a.md", false},        {"**", "any/thing", true},
      {"src/**/*.rs", "src/a/b.rs", true}, {"src/**/*.rs", "src/b.rs", true},
  };
  for (const auto& c : cases) {
    auto set = build_glob_set({c.glob});
    ASSERT_TRUE(set) << c.glob;
    EXPECT_EQ(set->matches(c.path), c.match) << c.glob << " vs " << c.path;
  }
  EXPECT_FALSE(build_glob_set({"[abc"}));
  EXPECT_FALSE(build_glob_set({"{a,b"}));
}

TEST(IncludeExclude, Filters) {
  // Exclusion wins over inclusion, and a missing include set lets through whatever is not
  // excluded.
  IncludeExcludeFilter both{*build_glob_set({"*.php"}), *build_glob_set({"vendor/**"})};
  EXPECT_FALSE(matches_include_exclude(both, "vendor/a.php"));
  EXPECT_TRUE(matches_include_exclude(both, "src/a.php"));
  EXPECT_FALSE(matches_include_exclude(both, "src/a.js"));
  IncludeExcludeFilter only_exclude{std::nullopt, *build_glob_set({"*.log"})};
  EXPECT_TRUE(matches_include_exclude(only_exclude, "a.txt"));
  EXPECT_FALSE(matches_include_exclude(only_exclude, "x/a.log"));
  EXPECT_TRUE(matches_include_exclude({}, "anything"));
}

TEST(FindNameExclusion, QuotesForTheShell) {
  EXPECT_EQ(find_name_exclusion("*.log"), "! -name '*.log' ");
  // A quote within the name ends the quoted text, is escaped outside it, and starts it again.
  EXPECT_EQ(find_name_exclusion("it's"), "! -name 'it'\\''s' ");
  EXPECT_EQ(find_name_exclusion(""), "! -name '' ");
}

}  // namespace
}  // namespace core
