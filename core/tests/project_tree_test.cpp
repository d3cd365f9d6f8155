// One level of a folder for the project tree: filters, links, times, order.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>

#include "base/tests/test_util.h"
#include "core/project/tree_list.h"

namespace core::project {
namespace {

namespace fs = std::filesystem;
using base::testing::TempDir;
using base::testing::write_file;

// Creates small folders on disk, lists one level of them and compares the entries with what the
// tree should show. The natural name order is tested on its own first, since the listing's order
// rests on it. Later tests cover filters, links, sizes, times, errors and ignore files found in a
// parent folder. This helper keeps the names in listing order, so one comparison checks both
// content and order.
std::vector<std::string> names(const std::vector<TreeEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.name);
  return out;
}

// By default hidden entries are left out and ignore files are not consulted. A test has to turn
// either on explicitly.
PathFilters filters(std::vector<std::string> folders = {}, std::vector<std::string> files = {}, bool hidden = false,
                    bool gitignore = false) {
  return build_path_filters(folders, files, hidden, gitignore);
}

TEST(NaturalCompare, Order) {
  // Runs of digits compare by value, so "img2.png" precedes "img10.png". Equal values still need a
  // fixed order: "007" before "7". The 30-digit numbers are too large for 64 bits and differ in
  // the last digit alone, so a comparison that overflowed or rounded would be caught.
  const char* sorted[] = {"007", "7", "a", "a01", "a1", "B", "c", "File", "file", "img2.png", "img10.png",
                          "x123456789012345678901234567890", "x123456789012345678901234567891", "README", "readme"};
  for (size_t i = 0; i + 1 < std::size(sorted); ++i) {
    // The list is two sorted runs joined together. "README" belongs before the "x" names, so the
    // pair at the joint is not in order and is skipped.
    if (std::string_view(sorted[i]) == "x123456789012345678901234567891") continue;
    EXPECT_TRUE(natural_compare(sorted[i], sorted[i + 1]) < 0) << sorted[i] << " < " << sorted[i + 1];
    EXPECT_TRUE(natural_compare(sorted[i + 1], sorted[i]) > 0) << sorted[i + 1] << " > " << sorted[i];
  }
  EXPECT_TRUE(natural_compare("same", "same") == 0);
  // Full lowercase mappings: "İ" lowers to "i" and a combining dot, so it sorts after "i".
  EXPECT_TRUE(natural_compare("\xC4\xB0", "i") > 0);
  EXPECT_TRUE(natural_compare("\xC3\xA9", "f") > 0);  // U+00E9 sorts after "f" by code point
}

TEST(ListFolder, FiltersOrderAndEntries) {
  TempDir t;
  const fs::path d = t / "p";
  fs::create_directories(d / "zeta");
  fs::create_directories(d / "node_modules");
  fs::create_directories(d / "deep/inner");
  write_file(d / "alpha", "12345");
  write_file(d / "img10.png", "");
  write_file(d / "img2.png", "");
  write_file(d / ".env", "");
  write_file(d / ".gitignore", "ignored.txt\n");
  write_file(d / "ignored.txt", "");
  write_file(d / "x.pyc", "");
  // The three links cover a folder, a file and a target that doesn't exist.
  fs::create_directory_symlink(d / "zeta", d / "linkdir");
  fs::create_symlink(d / "alpha", d / "linkfile");
  fs::create_symlink(d / "nowhere", d / "broken");
  const std::string p = d.string();

  auto all = list_folder(p, filters({}, {}, true, false));
  ASSERT_TRUE(all);
  // Folders come first, then files, each group in natural order. "linkdir" stands among the
  // folders because its target is one.
  EXPECT_EQ(names(*all), (std::vector<std::string>{"deep", "linkdir", "node_modules", "zeta", ".env", ".gitignore",
                                                   "alpha", "broken", "ignored.txt", "img2.png", "img10.png",
                                                   "linkfile", "x.pyc"}));
  for (const auto& e : *all) {
    EXPECT_EQ(e.path, p + "/" + e.name);
    if (e.name == "linkdir") {
      EXPECT_TRUE(e.is_dir);
      EXPECT_TRUE(e.symlink);
      // Folders report size 0, even when reached through a link.
      EXPECT_EQ(e.size, 0u);
    } else if (e.name == "linkfile") {
      EXPECT_FALSE(e.is_dir);
      EXPECT_TRUE(e.symlink);
      // This is the size of "alpha", the target with its five bytes, and not that of the link
      // itself.
      EXPECT_EQ(e.size, 5u);
    } else if (e.name == "broken") {
      EXPECT_FALSE(e.is_dir);
      EXPECT_TRUE(e.symlink);
      // A link without a target is still listed and still carries a time.
      EXPECT_TRUE(e.modified.has_value());
    } else if (e.name == "alpha") {
      EXPECT_EQ(e.size, 5u);
      EXPECT_FALSE(e.symlink);
    }
  }
  // Hidden entries, ignore rules and exclusions by the type seen through links.
  auto some = list_folder(p + "/", filters({"node_modules", "linkdir"}, {"*.pyc", "zeta"}, false, true));
  ASSERT_TRUE(some);
  // "linkdir" falls to the folder patterns because its target is a folder, while "zeta" stays
  // because only a file pattern names it. "ignored.txt" is removed by the folder's own ignore
  // file.
  EXPECT_EQ(names(*some), (std::vector<std::string>{"deep", "zeta", "alpha", "broken", "img2.png", "img10.png",
                                                    "linkfile"}));
  // The folder was passed with a trailing slash, which must not be doubled in the entry's path.
  EXPECT_EQ((*some)[0].path, p + "/deep");
  // node_modules in the file patterns alone does not hide the folder.
  auto files_only = list_folder(p, filters({}, {"node_modules"}));
  ASSERT_TRUE(files_only);
  // Kept in a variable so that begin and end below come from the same vector.
  const auto listed = names(*files_only);
  EXPECT_NE(std::find(listed.begin(), listed.end(), "node_modules"), listed.end());
  // Through a link to a folder, under the link's path.
  auto through = list_folder(p + "/linkdir", filters());
  ASSERT_TRUE(through);
  // "zeta" is empty, so success with no entries is distinct from the error for something that
  // isn't a folder.
  EXPECT_TRUE(through->empty());
}

TEST(ListFolder, ErrorsTimesAndNames) {
  TempDir t;
  write_file(t / "file", "");
  for (std::string bad : {(t / "file").string(), (t / "missing").string(), std::string()}) {
    auto r = list_folder(bad, filters());
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "not a folder");
  }
  const fs::path d = t / "d";
  fs::create_directories(d);
  write_file(d / "old", "");
  // A time 100 seconds before the epoch, which the listing reports as no time at all.
  struct timeval tv[2] = {{-100, 0}, {-100, 0}};
  ASSERT_EQ(::utimes((d / "old").c_str(), tv), 0);
  write_file(d / "new", "");
  // 1700000000 seconds and 123456789 nanoseconds become 1700000000123 milliseconds, with the rest
  // cut off.
  struct timespec ts[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (d / "new").c_str(), ts, 0), 0);
  write_file(d / std::string("bad\xFF"), "");
  auto r = list_folder(d.string(), filters());
  ASSERT_TRUE(r);
  // Stops here on a wrong count, since the checks below index three entries.
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].name, "bad\xEF\xBF\xBD");
  // The shown name has U+FFFD for the bad byte, but the path keeps the raw byte, because only that
  // still names the file on disk.
  EXPECT_EQ((*r)[0].path, d.string() + "/bad\xFF");
  EXPECT_EQ((*r)[1].name, "new");
  EXPECT_EQ((*r)[1].modified, 1700000000123ull);
  EXPECT_EQ((*r)[2].name, "old");
  EXPECT_FALSE((*r)[2].modified.has_value());
  EXPECT_TRUE(list_folder((t / "empty").string(), filters()).error() == "not a folder");
}

TEST(ListFolder, GitignoreOutsideRepositories) {
  TempDir t;
  write_file(t / ".gitignore", "*.log\n");
  fs::create_directories(t / "sub");
  write_file(t / "sub/a.log", "");
  write_file(t / "sub/b.txt", "");
  // The rule sits one level above the listed folder and there is no repository, yet it applies.
  EXPECT_EQ(names(*list_folder((t / "sub").string(), filters({}, {}, false, true))), (std::vector<std::string>{"b.txt"}));
  EXPECT_EQ(names(*list_folder((t / "sub").string(), filters({}, {}, false, false))),
            (std::vector<std::string>{"a.log", "b.txt"}));
}

}  // namespace
}  // namespace core::project
