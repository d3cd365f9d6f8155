// The batch store's commands through the dispatcher: the folder they resolve, refused
// arguments that create nothing, and the shapes of their answers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/terminal/commands.h"
#include "app/tests/command_harness.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

class BatchCommands : public ::testing::Test {
 protected:
  // harness_ is already built when this body runs, so the tests rely on the commands looking these
  // variables up at call time, not when their table is made. The final 1 replaces values an
  // earlier test in the same process left behind.
  BatchCommands() {
    ::setenv("XDG_DATA_HOME", (dir_.path() + "/data").c_str(), 1);
    ::setenv("HOME", (dir_.path() + "/home").c_str(), 1);
  }
  // A failed call is recorded without stopping the test and yields null, so the caller's own
  // comparison fails as well instead of a refusal being parsed as an answer.
  json ok(std::string_view name, const json& args) {
    auto r = harness_.json(name, args);
    EXPECT_TRUE(r) << name << ": " << r.failure_text();
    return r ? r.json() : json(nullptr);
  }
  std::string internal() const { return dir_.path() + "/data/kiv-code/Batches"; }

  testing::TempDir dir_;
  testing::Harness harness_{terminal::batch_commands()};
};

TEST_F(BatchCommands, TheFolderIsInternalUnlessACustomOneIsGiven) {
  EXPECT_EQ(ok("batch_folder", json::object()), (json{{"path", internal()}, {"internal", true}}));
  EXPECT_EQ(ok("batch_folder", {{"custom", nullptr}}), (json{{"path", internal()}, {"internal", true}}));
  // Surrounding blanks are dropped and ~ becomes HOME, so "  ~/shared " ends up as home/shared
  // inside the temporary folder.
  EXPECT_EQ(ok("batch_folder", {{"custom", "  ~/shared "}}),
            (json{{"path", dir_.path() + "/home/shared"}, {"internal", false}}));
  // Resolving the folder also creates it, with its logs subfolder.
  EXPECT_TRUE(fs::is_directory(dir_.path() + "/home/shared/logs"));
}

TEST_F(BatchCommands, ARefusedCallCreatesNothing) {
  const std::string custom = dir_.path() + "/custom";
  // Each case leaves out exactly one required key, the one held in `key`, so the refusal has a
  // single possible subject.
  struct Case {
    std::string_view name;
    json args;
    std::string key;
  } cases[] = {
      {"batch_read", {{"custom", custom}}, "path"},
      {"batch_save_script", {{"custom", custom}, {"rel", "x"}, {"content", ""}}, "overwrite"},
      {"batch_save_log", {{"custom", custom}, {"script", "s"}, {"place", "p"}, {"stamp", "t"}}, "content"},
      {"batch_append_log", {{"custom", custom}, {"script", "s"}, {"content", "c"}}, "name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(harness_.json(c.name, c.args).failure_text(),
              "invalid args `" + c.key + "` for command `" + std::string(c.name) + "`: command " + std::string(c.name) +
                  " missing required key " + c.key);
  }
  // The key is present this time, but -1 does not fit an unsigned limit.
  EXPECT_EQ(harness_.json("batch_logs", {{"custom", custom}, {"limit", -1}}).failure_text(),
            "invalid args `limit` for command `batch_logs`: invalid value: integer `-1`, expected u64");
  // Fails if a command prepares the custom folder before it has read all its arguments.
  EXPECT_FALSE(fs::exists(custom));
}

TEST_F(BatchCommands, ScriptsAndLogsRoundTripThroughTheCommands) {
  const json saved = ok("batch_save_script", {{"rel", "ops/deploy"}, {"content", "# nome: Deploy\nls"}, {"overwrite", false}});
  EXPECT_EQ(saved, internal() + "/scripts/ops/deploy.sh");
  // With or without .sh the name leads to the same file, so this save collides with the first one
  // and overwrite false refuses it.
  EXPECT_EQ(harness_.json("batch_save_script", {{"rel", "ops/deploy.sh"}, {"content", "x"}, {"overwrite", false}})
                .failure_text(),
            R"({"zova":"fs.exists","detail":")" + internal() + R"(/scripts/ops/deploy.sh","message":"a batch with this name exists"})");
  const json scripts = ok("batch_scripts", json::object());
  ASSERT_EQ(scripts.size(), 1u);
  json first = scripts[0];
  EXPECT_TRUE(first["modified"].is_number_unsigned());
  first.erase("modified");
  EXPECT_EQ(first, (json{{"path", saved}, {"rel", "ops/deploy"}, {"name", "Deploy"}, {"description", ""}, {"lines", 1}}));
  EXPECT_EQ(ok("batch_read", {{"path", saved}}), "# nome: Deploy\nls\n");
  // This path begins with the folder's own text yet leaves it through "..", so a plain prefix
  // comparison would let it pass.
  EXPECT_EQ(harness_.json("batch_read", {{"path", internal() + "/../x"}}).failure_text(),
            R"({"zova":"batch.outside","detail":null,"message":"the file is not in the batch folder"})");

  const json log = ok("batch_save_log", {{"script", "ops/deploy"}, {"place", "web:1"}, {"stamp", "2026-11-09_10-31-22"},
                                         {"content", "3 ok\nrest"}});
  // Separators inside a part become "-": "ops/deploy" gives the folder ops-deploy, "web:1" gives
  // web-1, and "__" joins stamp and place.
  EXPECT_EQ(log, internal() + "/logs/ops-deploy/2026-11-09_10-31-22__web-1.log");
  const json audit = ok("batch_append_log", {{"custom", nullptr}, {"script", "agente-ia"}, {"name", "2026-11"}, {"content", "a"}});
  EXPECT_EQ(ok("batch_append_log", {{"script", "agente-ia"}, {"name", "2026-11"}, {"content", "b"}}), audit);
  // Both appends reached one file and added no newline between them.
  EXPECT_EQ(ok("batch_read", {{"path", audit}}), "ab");

  const json logs = ok("batch_logs", {{"limit", nullptr}});
  ASSERT_EQ(logs.size(), 2u);
  for (const auto& l : logs) {
    // Compares the keys in order, which ordered_json keeps from the answer.
    EXPECT_EQ(std::vector<std::string>({"path", "script", "stamp", "place", "summary", "modified", "size"}),
              [&] {
                std::vector<std::string> keys;
                for (const auto& [k, v] : l.items()) keys.push_back(k);
                return keys;
              }());
  }
  EXPECT_EQ(ok("batch_logs", {{"limit", 1}}).size(), 1u);
  // Zero means no entries, while null above set no limit on the two logs.
  EXPECT_EQ(ok("batch_logs", {{"limit", 0}}), json::array());
}

}  // namespace
}  // namespace app
