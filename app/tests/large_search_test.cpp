// The background search, its hits and the single find through the dispatcher, and the outline
// of SQL dumps.
#include <thread>

#include "app/tests/large_fixture.h"

namespace app::testing {
namespace {

using json = nlohmann::ordered_json;

// Builds the query object with its four fields by name. The defaults give a literal,
// case-sensitive search that also matches inside words.
json query(const std::string& pattern, bool regex = false, bool case_sensitive = true, bool whole_word = false) {
  return {{"pattern", pattern}, {"regex", regex}, {"caseSensitive", case_sensitive}, {"wholeWord", whole_word}};
}

class LargeSearch : public LargeFixture {
 protected:
  // Polls until the search reports done, for 60000 sleeps of one millisecond, so at least a
  // minute. A null status ends the wait too, since it means there is no search to wait for.
  json wait_done(std::uint64_t id) {
    for (int i = 0; i < 60000; ++i) {
      auto st = ok("large_search_status", {{"id", id}});
      if (st.is_null() || st["done"].get<bool>()) return st;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the search did not end";
    return json();
  }
};

TEST_F(LargeSearch, WithoutASearchEverythingIsEmpty) {
  auto id = doc("abc\n");
  EXPECT_TRUE(ok("large_search_status", {{"id", id}}).is_null());
  // Asking for hits without a search gives an empty list and not an error. Only an unknown
  // document id fails.
  EXPECT_EQ(ok("large_search_hits", {{"id", id}, {"from", 0}, {"max", 10}}).dump(), "[]");
  EXPECT_TRUE(ok("large_search_index_at", {{"id", id}, {"offset", 0}}).is_null());
  EXPECT_TRUE(ok("large_search_clear", {{"id", id}}).is_null());
  EXPECT_EQ(code("large_search_status", {{"id", 77}}), "doc.notOpen");
}

TEST_F(LargeSearch, ASearchRunsInTheBackgroundAndListsItsHits) {
  auto id = doc("one two\n\xC3\xA9two three two\n");
  auto first = ok("large_search_start", {{"id", id}, {"query", query("two")}});
  auto st = wait_done(id);
  EXPECT_EQ(st["id"], first);
  EXPECT_EQ(st["count"], 3);
  EXPECT_EQ(st["stored"], 3);
  EXPECT_EQ(st["error"], nullptr);
  EXPECT_EQ(st["stale"], false);
  std::vector<std::string> keys;
  // The ordered JSON type keeps the fields as they arrived, so this checks their order as well as
  // their names.
  for (auto it = st.begin(); it != st.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "scannedBytes", "totalBytes", "count", "stored", "done", "cancelled",
                                            "error", "elapsedMs", "stale"}));
  // The matches start at bytes 4, 10 and 20. Starting from index 1 leaves two of them, however
  // large the maximum is.
  auto hits = ok("large_search_hits", {{"id", id}, {"from", 1}, {"max", 5000}});
  ASSERT_EQ(hits.size(), 2u);
  // After a two-byte character at the start of a line the match starts at character 1.
  EXPECT_EQ(hits[0].dump(), R"({"offset":10,"len":3,"line":1,"preview":"étwo three two","previewMatch":[1,3]})");
  // The answer is the index of the first hit at or after the offset. Offset 10 is the second hit
  // itself, 11 leads on to the third, and past the last hit the answer equals the number of hits.
  EXPECT_EQ(ok("large_search_index_at", {{"id", id}, {"offset", 10}}), 1);
  EXPECT_EQ(ok("large_search_index_at", {{"id", id}, {"offset", 11}}), 2);
  EXPECT_EQ(ok("large_search_index_at", {{"id", id}, {"offset", 999}}), 3);
  EXPECT_EQ(ok("large_search_hits", {{"id", id}, {"from", 0}, {"max", 0}}).dump(), "[]");
  // A refused query leaves the running search current.
  EXPECT_EQ(code("large_search_start", {{"id", id}, {"query", query("")}}), "search.emptyPattern");
  EXPECT_EQ(ok("large_search_status", {{"id", id}})["id"], first);
  // Matches "two" three times and the start of "three" once, so 4 hits. The new search replaces
  // the first one and gets a higher id.
  auto second = ok("large_search_start", {{"id", id}, {"query", query("t(w|h)", true)}});
  EXPECT_GT(second.get<std::uint64_t>(), first.get<std::uint64_t>());
  EXPECT_EQ(wait_done(id)["count"], 4);
  // An edit makes the search stale; its hits stay listed.
  ok("large_edit", {{"id", id}, {"start", 0}, {"end", 0}, {"text", "X"}, {"continues", false}});
  EXPECT_EQ(ok("large_search_status", {{"id", id}})["stale"], true);
  EXPECT_EQ(ok("large_search_hits", {{"id", id}, {"from", 0}, {"max", 10}}).size(), 4u);
  ok("large_search_clear", {{"id", id}});
  EXPECT_TRUE(ok("large_search_status", {{"id", id}}).is_null());
}

TEST_F(LargeSearch, TheHitListKeepsTheFirstMillionHits) {
  std::string body;
  body.reserve(3 << 20);
  // Hit number i starts at byte 2 * i, which lets the checks below work out each offset from its
  // index.
  for (int i = 0; i < 1'500'000; ++i) body += "a ";
  auto id = doc(body);
  ok("large_search_start", {{"id", id}, {"query", query("a")}});
  auto st = wait_done(id);
  EXPECT_EQ(st["count"], 1'500'000);
  // Counting goes on to the end of the text, while the list stops at its first million entries.
  EXPECT_EQ(st["stored"], 1'000'000);
  // Only ten entries remain from index 999990 to the end of the stored list, although 200 are
  // asked for and more matches exist.
  auto page = ok("large_search_hits", {{"id", id}, {"from", 999'990}, {"max", 200}});
  ASSERT_EQ(page.size(), 10u);
  EXPECT_EQ(page[9]["offset"], 999'999 * 2);
  EXPECT_EQ(ok("large_search_index_at", {{"id", id}, {"offset", 4}}), 2);
  // A capped list is never used by finds: they scan.
  EXPECT_EQ(ok("large_find", {{"id", id}, {"query", query("a")}, {"from", 2'500'000}, {"forward", true}}).dump(),
            R"({"offset":2500000,"len":1})");
}

TEST_F(LargeSearch, SingleFindsWrapAroundInBothDirections) {
  auto empty = doc("", "empty.txt");
  for (bool forward : {true, false})
    EXPECT_TRUE(ok("large_find", {{"id", empty}, {"query", query("x")}, {"from", 0}, {"forward", forward}}).is_null());
  auto id = doc("ab ab ab\n");
  // The matches start at 0, 3 and 6. Forward takes the first one at or after the offset, so 3
  // gives 3. Backward takes the last one that starts before it, so 3 gives 0. With none left on
  // that side the find wraps: 7 forward gives 0, and 0 backward gives 6.
  struct Case {
    std::uint64_t from;
    bool forward;
    std::uint64_t offset;
  } cases[] = {{3, true, 3}, {4, true, 6}, {7, true, 0}, {99, true, 0}, {3, false, 0}, {0, false, 6}, {99, false, 6}};
  for (const auto& c : cases) {
    auto hit = ok("large_find", {{"id", id}, {"query", query("ab")}, {"from", c.from}, {"forward", c.forward}});
    EXPECT_EQ(hit.dump(), "{\"offset\":" + std::to_string(c.offset) + ",\"len\":2}") << c.from << " " << c.forward;
  }
  // From the finished search's hits, and then, after an edit, by a scan again.
  ok("large_search_start", {{"id", id}, {"query", query("ab")}});
  wait_done(id);
  EXPECT_EQ(ok("large_find", {{"id", id}, {"query", query("ab")}, {"from", 4}, {"forward", true}})["offset"], 6);
  ok("large_edit", {{"id", id}, {"start", 0}, {"end", 0}, {"text", "ab"}, {"continues", false}});
  // The insertion makes the text "abab ab ab", with matches at 0, 2, 5 and 8. The old list would
  // answer 3, so 2 shows that the text was scanned again.
  EXPECT_EQ(ok("large_find", {{"id", id}, {"query", query("ab")}, {"from", 1}, {"forward", true}})["offset"], 2);
  EXPECT_EQ(code("large_find", {{"id", id}, {"query", query("(", true)}, {"from", 0}, {"forward", true}}), "search.invalidRegex");
}

TEST_F(LargeSearch, SqlDumpOutline) {
  const std::string dump =
      "-- MySQL dump\n"
      "\n"
      "DROP TABLE IF EXISTS `users`;\n"
      "/*!40101 SET @saved_cs_client = @@character_set_client */;\n"
      "CREATE TABLE `users` (\n"
      "  `id` int NOT NULL,\n"
      "  PRIMARY KEY (`id`)\n"
      ") ENGINE=InnoDB;\n"
      "/*!40101 SET character_set_client = @saved_cs_client */;\n"
      "\n"
      "LOCK TABLES `users` WRITE;\n"
      "INSERT INTO `users` VALUES (1);\n"
      "insert into `users` VALUES (2);\r\n"
      "UNLOCK TABLES;\n"
      "DROP TABLE IF EXISTS `gone`;\n"
      "CREATE TABLE IF NOT EXISTS `shop`.`orders` (\n"
      "  `id` int\n"
      ");\n"
      "/* a comment */\n"
      "INSERT INTO [dbo].[Items] VALUES (1);\n"
      "INSERT  INTO t VALUES (1);\n"
      "REPLACE INTO t VALUES (2);\n"
      "INSERT INTO u VALUES (3);\n"
      "  INSERT IGNORE INTO t VALUES (4);";
  auto id = doc(dump, "dump.sql");
  auto tables = ok("large_sql_structure", {{"id", id}});
  // Finds the first occurrence, so the text passed in must be long enough to be unique or meant as
  // the first one.
  auto at = [&](std::string_view line) { return dump.find(line); };
  auto end_of = [&](std::string_view line) { return dump.find(line) + line.size(); };
  // Six entries: users, orders, Items, t, u and t again. Neither the DROP of `gone` nor the
  // comments make an entry of their own.
  ASSERT_EQ(tables.size(), 6u) << tables.dump();
  // The entry starts at the DROP line because it names the same table as the CREATE that follows.
  // Both inserts count in spite of the different case, and the end takes in the carriage return of
  // the last one but not its line feed.
  EXPECT_EQ(tables[0].dump(), json({{"name", "users"}, {"start", at("DROP TABLE IF EXISTS `users`")}, {"create", at("CREATE TABLE `users`")},
                                   {"firstInsert", at("INSERT INTO `users`")}, {"end", end_of("VALUES (2);\r")}, {"inserts", 2}}).dump());
  // A DROP of another table: the entry starts at its CREATE line and ends with its statement.
  EXPECT_EQ(tables[1].dump(), json({{"name", "orders"}, {"start", at("CREATE TABLE IF NOT")}, {"create", at("CREATE TABLE IF NOT")},
                                   {"firstInsert", nullptr}, {"end", at(");\n/* a") + 2}, {"inserts", 0}}).dump());
  // The name is the last part without its quoting, so "[dbo].[Items]" gives Items, just as
  // `shop`.`orders` gave orders. With no CREATE statement the field is null.
  EXPECT_EQ(tables[2]["name"], "Items");
  EXPECT_EQ(tables[2]["create"], nullptr);
  EXPECT_EQ(tables[3]["name"], "t");  // REPLACE INTO; the line with two spaces is no statement
  EXPECT_EQ(tables[3]["start"], at("REPLACE INTO t"));
  EXPECT_EQ(tables[4]["name"], "u");
  // An insert into another table ends the entry, so t gets a second one after u. Its line is
  // recognised despite the indentation and the IGNORE.
  EXPECT_EQ(tables[5]["name"], "t");
  // The last line has no line break, so the entry has to end exactly at the end of the file.
  EXPECT_EQ(tables[5]["end"], dump.size());
  EXPECT_EQ(ok("large_sql_structure", {{"id", doc("", "empty.sql")}}).dump(), "[]");
}

}  // namespace
}  // namespace app::testing
