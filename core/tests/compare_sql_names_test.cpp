/*
 * Runs a table of SQL statements through statement_table_name and normalize_sql_statement and
 * expects the same table name, or none, from both.
 */
#include "core/compare/sql_dump.h"
#include "core/compare/sql_names.h"

#include <gtest/gtest.h>

namespace core::compare {
namespace {

// The keyword matches in any case but with its exact spacing, so "INSERT  INTO" gives nothing. IF
// NOT EXISTS and IF EXISTS are skipped in capitals, and "if exists" in small letters, but in mixed
// case "If" is taken as the name. Of a dotted name the last part counts: a.b.c gives "c". A dot at
// the very end is dropped, whereas a dot followed by a bracket gives no name.
TEST(StatementTableName, ReadsTheNameAfterTheKeyword) {
  struct Case {
    const char* keyword;
    const char* statement;
    // nullopt means that no name can be read: another statement, an unclosed or empty quoted name,
    // or a byte that is not valid UTF-8.
    std::optional<std::string> name;
  } cases[] = {
      {"INSERT INTO", "INSERT INTO t1 VALUES (1)", "t1"},
      {"INSERT INTO", "insert into (x)", std::nullopt},
      {"INSERT INTO", "insert into `Items` VALUES (1)", "Items"},
      {"INSERT INTO", "INSERT INTO [dbo].[Items] VALUES (1)", "Items"},
      {"INSERT INTO", "INSERT  INTO t VALUES (1)", std::nullopt},
      {"INSERT INTO", "SELECT 1", std::nullopt},
      {"INSERT INTO", "INSERT INTO", std::nullopt},
      {"INSERT IGNORE INTO", "INSERT IGNORE INTO `log` VALUES (2)", "log"},
      {"REPLACE INTO", "Replace Into cache(id) VALUES (3)", "cache"},
      {"CREATE TABLE", "CREATE TABLE IF NOT EXISTS a.b.c (x int)", "c"},
      {"CREATE TABLE", "CREATE TABLE If Not Exists t", "If"},
      {"CREATE TABLE", "create table IF NOT EXISTS [shop].[orders] (id int)", "orders"},
      {"CREATE TABLE", "CREATE TABLE IF NOT EXISTS `shop`.`orders` (", "orders"},
      {"CREATE TABLE", "CREATE TABLE `unclosed (id int)", std::nullopt},
      {"CREATE TABLE", "CREATE TABLE `` (id int)", std::nullopt},
      {"CREATE TABLE", "CREATE TABLE \"Quoted Name\" (id int)", "Quoted Name"},
      {"CREATE TABLE", "CREATE TABLE \t\xC3\x89l\xC3\xA8ves (id int)", "\xC3\x89l\xC3\xA8ves"},
      {"CREATE TABLE", "CREATE TABLE caf\xC3\xA9_2$x(id int)", "caf\xC3\xA9_2$x"},
      {"CREATE TABLE", "CREATE TABLE \xE3\x83\x86\xE3\x83\xBC\xE3\x83\x96\xE3\x83\xAB (id)", "\xE3\x83\x86\xE3\x83\xBC\xE3\x83\x96\xE3\x83\xAB"},
      {"CREATE TABLE", "CREATE TABLE t. (x)", std::nullopt},
      {"CREATE TABLE", "CREATE TABLE t.", "t"},
      {"CREATE TABLE", "CREATE TABLE a.", "a"},
      {"CREATE TABLE", "CREATE TABLE a.(x)", std::nullopt},
      {"DROP TABLE", "DROP TABLE if exists dbo.Users;", "Users"},
      {"DROP TABLE", "DROP TABLE IF EXISTS `t`;", "t"},
      {"DROP TABLE", "DROP TABLE If Exists t;", "If"},
      {"DROP TABLE", "/* x */ DROP TABLE later", "later"},
      {"DROP TABLE", "DROP TABLE \xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    // The statement is printed on failure, since the loop would not show which case failed.
    EXPECT_EQ(statement_table_name(c.statement, c.keyword), c.name) << c.statement;
    EXPECT_EQ(normalize_sql_statement(c.statement, c.keyword), c.name) << c.statement;
  }
}

}  // namespace
}  // namespace core::compare
