/*
 * Checks path helpers on literal strings alone, with no file or folder created for them.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(FilePaths, JoinPutsOneSeparator) {
  EXPECT_EQ(join("a", "b"), "a/b");
  EXPECT_EQ(join("a/", "b"), "a/b");
  EXPECT_EQ(join("/", "b"), "/b");
  EXPECT_EQ(join("", "b"), "b");
}

TEST(FilePaths, FileNameAndParentByComponents) {
  // Trailing slashes, doubled slashes and a closing "." drop out first, so "a/b/." gives "b" in
  // "a". A last ".." has no name but still a parent, and an empty parent ("b") differs from none
  // ("/").
  struct Case {
    std::string_view path;
    std::optional<std::string> name, parent;
  } cases[] = {
      {"/a/b.txt", "b.txt", "/a"},
      {"a/b/", "b", "a"},
      {"a/b/.", "b", "a"},
      {"a//b", "b", "a"},
      {"b", "b", ""},
      {"/a", "a", "/"},
      {"./a", "a", "."},
      {"a/..", std::nullopt, "a"},
      {"..", std::nullopt, ""},
      {"/", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_name(c.path), c.name) << c.path;
    EXPECT_EQ(parent(c.path), c.parent) << c.path;
  }
}

TEST(FilePaths, EqualityAndLyingInsideIgnoreSpellingButNotDotDot) {
  EXPECT_TRUE(same_path("/a/b", "/a//b/"));
  EXPECT_TRUE(same_path("/a/./b", "/a/b"));
  EXPECT_FALSE(same_path("/a/../b", "/b"));
  EXPECT_FALSE(same_path("a/b", "/a/b"));
  // A leading "." counts as a component, unlike the inner one in "/a/./b".
  EXPECT_FALSE(same_path("./a", "a"));

  EXPECT_TRUE(lies_inside("/a/b/c", "/a/b"));
  // A path lies inside itself.
  EXPECT_TRUE(lies_inside("/a/b", "/a/b/"));
  // Whole components are compared, not text prefixes.
  EXPECT_FALSE(lies_inside("/a/bc", "/a/b"));
  EXPECT_FALSE(lies_inside("/a", "/a/b"));
  EXPECT_FALSE(lies_inside("a/b", "/a"));
}

TEST(FileNameOf, NormalNamesElseTheWholePath) {
  EXPECT_EQ(file_name_of("/a/b.txt"), "b.txt");
  EXPECT_EQ(file_name_of("/a/.."), "/a/..");
  EXPECT_EQ(file_name_of("/"), "/");
  EXPECT_EQ(file_name_of("/a/b/"), "b");
  // The byte 0xFF is not UTF-8, so U+FFFD takes its place.
  EXPECT_EQ(file_name_of("/a/\xFF"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace base
