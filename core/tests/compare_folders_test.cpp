/*
 * Builds small trees L and R in a temporary folder, runs the folder compare on them and checks the
 * JSON it sends. The fixture's compare() expects one message per job, and kinds() flattens its
 * entries to "rel=kind;" text, so one string comparison covers names, kinds and order. Tests that
 * cancel or fail part way call run_local_folder_compare directly, with a callback that fires
 * during the content checks. A random tree is also checked against the diff program.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <set>

#include "base/tests/test_util.h"
#include "core/compare/folder_compare.h"
#include "core/diff/line_diff.h"
#include "core/tests/diff_test_util.h"

namespace core::compare {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class FolderCompare : public ::testing::Test {
 protected:
  // rel has to be relative: joining an absolute path with operator/ would drop dir_ and lead out
  // of the temporary folder.
  std::string p(const std::string& rel) const { return (dir_ / rel).string(); }
  // Parent folders are made on the way, so a folder exists in these trees only because some file
  // lies in it.
  void file(const std::string& rel, const std::string& text) const {
    fs::create_directories(fs::path(p(rel)).parent_path());
    base::testing::write_file(p(rel), text);
  }
  // The cancel flag stays false here. EXPECT_EQ does not stop the test, so a job that sent nothing
  // yields a null json instead of back() on an empty vector.
  json compare(const std::string& left, const std::string& right, std::vector<std::string> skip = {}) {
    std::vector<json> messages;
    std::atomic<bool> cancel{false};
    run_local_folder_compare(p(left), p(right), skip, cancel, [&](std::string m) { messages.push_back(json::parse(m)); });
    EXPECT_EQ(messages.size(), 1u);
    return messages.empty() ? json() : messages.back();
  }
  // Entries are joined in the order they arrived; a row out of place fails the comparison just as
  // a wrong kind does.
  static std::string kinds(const json& message) {
    std::string out;
    for (const auto& e : message["entries"]) out += e["rel"].get<std::string>() + "=" + e["kind"].get<std::string>() + ";";
    return out;
  }

  base::testing::TempDir dir_;
};

// The scheme counts only at the very start of the text. The path begins at the first slash after
// the host and is "/" when there is none; an empty host still makes a remote side.
TEST(CompareSide, LocalOrRemote) {
  EXPECT_EQ(parse_compare_side("ssh://web1/var/www"), (CompareSide{true, "web1", "/var/www"}));
  EXPECT_EQ(parse_compare_side("ssh://web1"), (CompareSide{true, "web1", "/"}));
  EXPECT_EQ(parse_compare_side("ssh:///x"), (CompareSide{true, "", "/x"}));
  EXPECT_EQ(parse_compare_side("/home/u/ssh://x"), (CompareSide{false, "", "/home/u/ssh://x"}));
}

// Rows are expected in byte order of the relative path: "a.txt" comes before "a/b" because '.'
// (0x2E) sorts below '/' (0x2F), and "B" before both. Where a folder faces a file of the same
// name, the folder's content is listed and the file gets no row.
TEST_F(FolderCompare, RowsOfTwoTrees) {
  file("L/same.txt", "equal");
  file("R/same.txt", "equal");
  file("L/sub/deep/same", "x");
  file("R/sub/deep/same", "x");
  file("L/a.txt", "0123456789");
  file("R/a.txt", "012345678901");
  // Both files hold five bytes, so only reading them shows the difference; a.txt already differs
  // by size, 10 against 12.
  file("L/last", "abcde");
  file("R/last", "abcdf");
  file("L/only/inside/x", "1");
  file("L/only/y", "2");
  file("R/new.txt", "n");
  file("L/.hidden", "h");
  file("R/.hidden", "h");
  file("L/B", "b");
  file("R/B", "b");
  file("L/a/b", "1");
  file("R/a/b", "1");
  file("L/dir-or-file/in", "1");
  file("R/dir-or-file", "file");
  const json m = compare("L", "R");
  EXPECT_EQ(m["cancelled"], false);
  EXPECT_EQ(kinds(m),
            ".hidden=same;B=same;a.txt=different;a/b=same;dir-or-file/in=left;last=different;new.txt=right;only=left;"
            "same.txt=same;sub/deep/same=same;");
  EXPECT_EQ(m["entries"][2], json::parse(R"({"rel":"a.txt","isDir":false,"kind":"different","leftSize":10,"rightSize":12})"));
  // A folder on one side only is a single row with null sizes; inside/x and y below it are not
  // listed.
  EXPECT_EQ(m["entries"][7], json::parse(R"({"rel":"only","isDir":true,"kind":"left","leftSize":null,"rightSize":null})"));
  EXPECT_EQ(m["entries"][6], json::parse(R"({"rel":"new.txt","isDir":false,"kind":"right","leftSize":null,"rightSize":1})"));

  // A missing side lists every top-level entry of the other as one-sided.
  EXPECT_EQ(kinds(compare("L", "missing")),
            ".hidden=left;B=left;a=left;a.txt=left;dir-or-file=left;last=left;only=left;same.txt=left;sub=left;");
}

// A skip name is matched against one path component, folder or file alike. "src/keep" spans two
// components, so it matches nothing and every row stays.
TEST_F(FolderCompare, SkipNamesAtEveryDepth) {
  file("L/node_modules/x", "1");
  file("L/src/node_modules", "a file of that name");
  file("L/src/keep", "k");
  file("R/src/keep", "k");
  file("R/node_modules/y", "2");
  EXPECT_EQ(kinds(compare("L", "R", {"node_modules"})), "src/keep=same;");
  EXPECT_EQ(kinds(compare("L", "R", {"src/keep"})),
            "node_modules/x=left;node_modules/y=right;src/keep=same;src/node_modules=left;");
}

TEST_F(FolderCompare, NamesAreBytesNotText) {
  // A backslash is part of a Linux name: "a\b" and the folder "a" with "b" are two entries.
  file("L/a\\b", "one");
  // The left tree has no folder "a", so this one shows as the single row "a=right".
  file("R/a/b", "one");
  file("L/caf\xE9", "latin-1 name");
  file("R/caf\xC3\xA9", "latin-1 name");
  // These two names both turn into "x" and U+FFFD in the JSON. Two one-sided rows prove that the
  // raw bytes were compared, not the converted text, which would have paired them.
  file("L/x\xFF", "1");
  file("R/x\xFE", "1");
  const json m = compare("L", "R");
  std::set<std::string> rows;
  for (const auto& e : m["entries"]) rows.insert(e["rel"].get<std::string>() + "=" + e["kind"].get<std::string>());
  EXPECT_EQ(rows, (std::set<std::string>{"a\\b=left", "a=right", "caf\xEF\xBF\xBD=left", "caf\xC3\xA9=right",
                                          "x\xEF\xBF\xBD=left", "x\xEF\xBF\xBD=right"}));
}

TEST_F(FolderCompare, LinksPipesAndDevices) {
  file("L/target", "12345");
  file("R/target", "12345");
  // "tarxet" is as long as "target". A link's size is the length of the path it holds, so both
  // links have equal sizes and only the bytes behind them, 12345 against 54321, differ.
  file("R/tarxet", "54321");
  fs::create_symlink(p("L/target"), p("L/link"));
  fs::create_symlink(p("R/tarxet"), p("R/link"));  // a link of the same size to other bytes
  const auto llen = p("L/target").size(), rlen = p("R/tarxet").size();
  ASSERT_EQ(llen, rlen);
  // Opening a pipe to read waits for a writer, and none ever comes here. The pair is therefore
  // expected to be reported as different without being read.
  ASSERT_EQ(::mkfifo(p("L/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(p("R/pipe").c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  const json m = compare("L", "R");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // The links are listed with their own size and checked through the files they name.
  EXPECT_EQ(m["entries"][0], json({{"rel", "link"}, {"isDir", false}, {"kind", "different"}, {"leftSize", llen}, {"rightSize", rlen}}));
  EXPECT_EQ(kinds(m), "link=different;pipe=different;target=same;tarxet=right;");
}

// The rows against diff -rq -s of the same trees: the same files differ, are the same, and lie
// on one side only.
TEST_F(FolderCompare, AgreesWithDiffRq) {
  // The fixed seed gives the same sequence of numbers in every run.
  std::mt19937 rng(17);
  for (int i = 0; i < 120; ++i) {
    const std::string rel = "d" + std::to_string(rng() % 6) + "/" + (rng() % 3 ? "e" + std::to_string(rng() % 4) + "/" : "") +
                            "f " + std::to_string(i);
    const std::string text = std::string(rng() % 40, 'x');
    const int r = rng() % 8;
    if (r != 0) file("L/" + rel, text);
    // Of the values 0 to 7, 0 leaves the file out on the left and 1 on the right; 2 makes the
    // right side longer, 3 changes its first byte at equal size, and the rest write equal files.
    // "xxx" becomes "xxx!" or "yxx"; an empty text stays equal under 3.
    if (r != 1) file("R/" + rel, r == 2 ? text + "!" : r == 3 && !text.empty() ? "y" + text.substr(1) : text);
  }
  const json m = compare("L", "R");
  std::set<std::string> ours;
  for (const auto& e : m["entries"]) {
    const std::string rel = e["rel"];
    const std::string kind = e["kind"];
    if (kind == "different") ours.insert("differ " + rel);
    else if (kind == "same") ours.insert("same " + rel);
    else ours.insert((kind == "left" ? "L " : "R ") + rel);
  }
  std::set<std::string> theirs;
  const std::string out = core::diff::testing::run_output("cd " + dir_.path().string() + " && diff -rqs L R");
  for (const auto line : core::diff::split_lines(out)) {
    std::string l(line);
    if (l.starts_with("Only in ")) {
      const size_t colon = l.find(": ");
      // "Only in L/d1: e2" gives where "L/d1" and name "e2", stored as "L d1/e2". At the root,
      // "Only in L: d3" has a where of one character and so no folder part.
      std::string where = l.substr(8, colon - 8), name = l.substr(colon + 2);
      const std::string side = where.substr(0, 1);
      const std::string folder = where.size() > 1 ? where.substr(2) + "/" : "";
      theirs.insert(side + " " + folder + name);
    } else if (l.starts_with("Files L/")) {
      // The file names contain spaces ("f 12"), so the line is split at the whole text " and R/"
      // and not at a blank.
      const size_t and_at = l.find(" and R/");
      const std::string rel = l.substr(8, and_at - 8);
      theirs.insert((l.ends_with(" differ") ? "differ " : "same ") + rel);
    }
  }
  EXPECT_EQ(ours, theirs);
}

TEST_F(FolderCompare, CancelDuringTheContentChecks) {
  for (int i = 0; i < 10; ++i) {
    file("L/f" + std::to_string(i), "same");
    file("R/f" + std::to_string(i), "same");
  }
  file("L/a-only", "x");
  std::vector<json> messages;
  std::atomic<bool> cancel{false};
  int checks = 0;
  run_local_folder_compare(p("L"), p("R"), {}, cancel, [&](std::string m) { messages.push_back(json::parse(m)); },
                           [&](size_t) {
                             // The fourth call sets the flag, and f3 and later files get no row.
                             // a-only keeps its row, since a one-sided file needs no content
                             // check.
                             if (++checks == 4) cancel = true;
                           });
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["cancelled"], true);
  EXPECT_EQ(kinds(messages[0]), "a-only=left;f0=same;f1=same;f2=same;");

  // Set before the merge: no rows at all.
  messages.clear();
  // cancel is still true from the run above, so this job starts out cancelled.
  run_local_folder_compare(p("L"), p("R"), {}, cancel, [&](std::string m) { messages.push_back(json::parse(m)); });
  EXPECT_EQ(messages[0], json::parse(R"({"kind":"folders","entries":[],"cancelled":true})"));
}

TEST_F(FolderCompare, MemoryRunningOutEndsTheJobWithOneError) {
  file("L/f", "same");
  file("R/f", "same");
  std::vector<json> messages;
  std::atomic<bool> cancel{false};
  run_local_folder_compare(p("L"), p("R"), {}, cancel, [&](std::string m) { messages.push_back(json::parse(m)); },
                           [](size_t) { throw std::bad_alloc(); });
  ASSERT_EQ(messages.size(), 1u);
  // The delimiter j is needed because the message contains )" itself, which would end a plain raw
  // string early.
  EXPECT_EQ(messages[0], json::parse(R"j({"kind":"error","message":"Cannot allocate memory (os error 12)"})j"));
}

TEST_F(FolderCompare, TheWalkStopsAtItsLimit) {
  for (int i = 0; i < 30; ++i) file("L/d" + std::to_string(i % 3) + "/f" + std::to_string(i), "");
  EXPECT_EQ(walk_folder(p("L"), {}, 10).size(), 10u);
  // Folders count as entries too: 30 files and the folders d0, d1 and d2 make 33.
  EXPECT_EQ(walk_folder(p("L"), {}).size(), 33u);
  EXPECT_TRUE(walk_folder(p("L") + std::string(1, '\0'), {}).empty());
}

}  // namespace
}  // namespace core::compare
