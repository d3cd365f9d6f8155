// The local history store and its commands: one folder per path string, versions named by time,
// hash and kind, duplicates of the newest skipped, pruning by count and age, listing and reading.
#include "app/history/commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/tests/command_harness.h"
#include "base/tests/test_util.h"

namespace app::history {
namespace {

namespace fs = std::filesystem;
using base::testing::list_dir;
using base::testing::read_file;
using base::testing::TempDir;
using base::testing::write_file;
using nlohmann::json;
using nlohmann::ordered_json;

// Stands in for the present, in milliseconds, so that ids and ages come out the same on each run.
constexpr std::uint64_t kNow = 1'700'000'000'000;

// Tests call the store directly with times of their own, or through its commands on the same
// `history_`. Each test starts from an empty temporary folder.
class HistoryTest : public ::testing::Test {
 protected:
  HistoryTest() { history_.folder.set((dir_.path() / "History").string()); }
  // Asks the store's own naming function, so a test finds the files where the store put them.
  fs::path folder(const std::string& path) const { return dir_.path() / "History" / document_folder_name(path); }
  // Keeps the listing's order, newest first; the tests index into it.
  std::vector<std::string> versions(const std::string& path) const {
    std::vector<std::string> out;
    for (const auto& e : list_history_entries(folder(path))) out.push_back(e.id);
    return out;
  }
  // True when a version was written, false when the text was skipped. An error gives false too,
  // but fails the test first, so EXPECT_FALSE(add(...)) cannot pass because of one.
  bool add(const std::string& path, const std::string& text, std::uint64_t at = kNow,
           std::optional<std::string_view> kind = std::nullopt, std::optional<std::uint32_t> days = std::nullopt) {
    auto r = record_history_snapshot(history_, path, text, kind, days, at);
    EXPECT_TRUE(r.has_value());
    return r.value_or(false);
  }

  TempDir dir_;
  History history_;
};

TEST(HistoryNames, AFolderIsNamedByTwentyHexDigitsOfThePathAsGiven) {
  // SHA-256("/a/b.txt") starts with these bytes.
  EXPECT_EQ(document_folder_name("/home/u/file.txt").size(), 20u);
  // The string itself is hashed: neither letter case nor a "./" is normalised, so two spellings of
  // one file have separate histories.
  EXPECT_NE(document_folder_name("/home/u/File.txt"), document_folder_name("/home/u/file.txt"));
  EXPECT_NE(document_folder_name("/home/u/./file.txt"), document_folder_name("/home/u/file.txt"));
  EXPECT_EQ(document_folder_name(""), "e3b0c44298fc1c149afb");
}

TEST_F(HistoryTest, TheSameTextTwiceIsKeptOnceAndReturningToAnOlderTextIsANewVersion) {
  EXPECT_TRUE(add("/p/a.txt", "A", kNow));
  EXPECT_FALSE(add("/p/a.txt", "A", kNow + 1));
  EXPECT_EQ(versions("/p/a.txt").size(), 1u);
  // Only the newest version is compared. With "B" on top, "A" is stored again at kNow + 3,
  // although its hash is already there from kNow.
  EXPECT_TRUE(add("/p/a.txt", "B", kNow + 2));
  EXPECT_TRUE(add("/p/a.txt", "A", kNow + 3));
  const auto ids = versions("/p/a.txt");
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], std::to_string(kNow + 3) + "-559aead08264-save");  // SHA-256("A") begins 559aead08264
  // The hashed folder name cannot be turned back into a path, so the path is kept beside the
  // versions; the listing leaves this file out.
  EXPECT_EQ(read_file(folder("/p/a.txt") / "path.txt"), "/p/a.txt");
}

TEST_F(HistoryTest, OnlyAutoIsStoredAsAuto) {
  // The match is exact and case-sensitive; any other kind, or none, becomes "save".
  struct Case {
    std::optional<std::string_view> kind;
    std::string stored;
  } cases[] = {{"auto", "auto"}, {"AUTO", "save"}, {"x", "save"}, {std::nullopt, "save"}, {"save", "save"}};
  std::uint64_t at = kNow;
  for (const auto& c : cases) {
    // A new time and a new text each round: the text avoids the duplicate check, the time puts
    // this version at the front.
    ++at;
    ASSERT_TRUE(add("/p/k.txt", "text " + std::to_string(at), at, c.kind));
    EXPECT_EQ(list_history_entries(folder("/p/k.txt")).front().kind, c.stored);
  }
}

TEST_F(HistoryTest, VersionsOlderThanTheRetentionArePruned) {
  // Ages lie one millisecond either side of the limit. Zero days acts as one day, no value as 30.
  struct Case {
    std::optional<std::uint32_t> days;
    std::uint64_t age_kept, age_dropped;
  } cases[] = {{0, kDayMs - 1, kDayMs + 1}, {1, kDayMs - 1, kDayMs + 1}, {std::nullopt, 30 * kDayMs - 1, 30 * kDayMs + 1},
               {7, 7 * kDayMs - 1, 7 * kDayMs + 1}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = "/p/retention" + std::to_string(n++);
    // These two adds run under the 30-day default and at their own times, just 2 ms apart, so
    // neither prunes the other. Only the third, at kNow with the case's days, drops the oldest.
    add(path, "dropped", kNow - c.age_dropped);
    add(path, "kept", kNow - c.age_kept);
    add(path, "new", kNow, std::nullopt, c.days);
    const auto ids = versions(path);
    ASSERT_EQ(ids.size(), 2u) << path;
    EXPECT_TRUE(ids[1].starts_with(std::to_string(kNow - c.age_kept))) << path;
  }
}

TEST_F(HistoryTest, AtMostThreeHundredVersionsRemain) {
  // Distinct texts, so none is skipped, and 300 ms in all, so age removes nothing: only the count
  // can. Of times +0 to +300, +0 goes.
  for (int i = 0; i < 301; ++i) ASSERT_TRUE(add("/p/many.txt", "text " + std::to_string(i), kNow + i));
  const auto ids = versions("/p/many.txt");
  ASSERT_EQ(ids.size(), 300u);
  EXPECT_TRUE(ids.front().starts_with(std::to_string(kNow + 300)));
  EXPECT_TRUE(ids.back().starts_with(std::to_string(kNow + 1))) << "the oldest one is gone";
}

TEST_F(HistoryTest, OnlyNamesOfVersionsAreListed) {
  fs::create_directories(folder("/p/l.txt"));
  // Two names qualify: "123-abc.txt", whose missing kind reads as "save", and "123-abc-x-y.txt",
  // whose kind is everything after the second dash. The others lack a numeric time or the .txt
  // ending.
  for (std::string name : {"notes.txt", "abc-1.txt", ".txt", "123-abc.txt", "123-abc-x-y.txt", "9-h-auto.tmp", "path.txt", "-1-x.txt"})
    write_file(folder("/p/l.txt") / name, "12345");
  const auto entries = list_history_entries(folder("/p/l.txt"));
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& e : entries) {
    EXPECT_EQ(e.time, 123u);
    EXPECT_EQ(e.size, 5u);
  }
  // Both entries have time 123, so their order is left open and a set is compared.
  std::set<std::string> kinds{entries[0].kind, entries[1].kind};
  EXPECT_EQ(kinds, (std::set<std::string>{"save", "x-y"}));
}

TEST_F(HistoryTest, TheCommandsAddListAndReadBack) {
  testing::Harness harness(commands(history_));
  EXPECT_EQ(harness.json("history_list", {{"path", "/p/never.txt"}}).text(), "[]");
  EXPECT_EQ(harness.json("history_add", {{"path", "/p/c.txt"}, {"text", "one"}, {"kind", "save"}, {"days", 30}}).text(), "true");
  EXPECT_EQ(harness.json("history_add", {{"path", "/p/c.txt"}, {"text", "one"}}).text(), "false");
  ASSERT_TRUE(harness.json("history_add", {{"path", "/p/c.txt"}, {"text", "two é"}, {"kind", "auto"}, {"days", nullptr}}));
  auto list = harness.json("history_list", {{"path", "/p/c.txt"}}).json();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["kind"], "auto");
  // Bytes, not characters: "two " is four and "é" is two in UTF-8.
  EXPECT_EQ(list[0]["size"], 6);
  std::vector<std::string> keys;
  for (auto& [k, v] : list[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "time", "size", "kind"}));
  EXPECT_EQ(harness.json("history_read", {{"path", "/p/c.txt"}, {"id", list[0]["id"]}}).text(), "\"two é\"");
  EXPECT_EQ(harness.json("history_read", {{"path", "/p/c.txt"}, {"id", list[1]["id"]}}).text(), "\"one\"");
  EXPECT_EQ(harness.json("history_list", {{"path", "/p/C.txt"}}).text(), "[]") << "paths differing in case are two files";

  // An id becomes part of a file name, so dots, slashes and an empty id are refused before a file
  // is opened.
  for (std::string id : {"../x", "a.b", "", "a/b"}) {
    auto r = harness.json("history_read", {{"path", "/p/c.txt"}, {"id", id}});
    EXPECT_EQ(json::parse(r.text()), json({{"zova", "io"}, {"message", "bad version id " + id}, {"detail", nullptr}})) << id;
  }
  // A well-formed id passes that check and fails at the file itself, hence the system's message.
  auto missing = harness.json("history_read", {{"path", "/p/c.txt"}, {"id", "1-abc-save"}});
  EXPECT_EQ(missing.json()["message"], "No such file or directory (os error 2)");
  // Days are unsigned: -1 fails as an argument, answered with a plain string instead of an object
  // with "zova".
  auto bad_days = harness.json("history_add", {{"path", "/p/c.txt"}, {"text", "t"}, {"days", -1}});
  EXPECT_TRUE(bad_days.json().is_string());
}

TEST_F(HistoryTest, VersionsArePrivate) {
  ASSERT_TRUE(add("/p/secret.txt", "secret"));
  struct stat st {};
  ASSERT_EQ(::stat(folder("/p/secret.txt").c_str(), &st), 0);
  // The mask keeps the permission and special bits and drops the file type.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  for (const auto& name : list_dir(folder("/p/secret.txt"))) {
    ASSERT_EQ(::stat((folder("/p/secret.txt") / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
  }
}

TEST(HistoryRoot, WithoutARootEveryCommandFails) {
  History history;
  testing::Harness harness(commands(history));
  // The arguments are valid, the id included, so the unset folder is the sole cause of failure.
  for (auto [name, args] : std::initializer_list<std::pair<std::string_view, ordered_json>>{
           {"history_add", {{"path", "/a"}, {"text", "t"}}}, {"history_list", {{"path", "/a"}}},
           {"history_read", {{"path", "/a"}, {"id", "1-a-save"}}}})
    EXPECT_EQ(json::parse(harness.json(name, args).text()), json::parse(R"({"zova":"io","message":"no history folder","detail":null})"));
}

}  // namespace
}  // namespace app::history
