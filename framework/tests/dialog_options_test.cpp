/*
 * Checks how a dialog call's JSON becomes options, and how the paths a user picked become the JSON
 * answer. The first test covers reading, where absent or mistyped members leave the defaults. The
 * second covers answers: null for no choice, a string for a single pick, an array for a multiple
 * one.
 */
#include "framework/dialog_options.h"

#include <gtest/gtest.h>

namespace framework {
namespace {

TEST(DialogOptions, ReadTheOptionsObjectAndIgnoreWhatIsMistyped) {
  OpenOptions o = open_options_from(
      nlohmann::json::parse(R"({"options": {"multiple": true, "directory": false, "title": "Pick", "defaultPath": "/tmp"}})"));
  EXPECT_TRUE(o.multiple);
  EXPECT_FALSE(o.directory);
  EXPECT_EQ(o.title, "Pick");
  EXPECT_EQ(o.default_path, "/tmp");
  // No value is converted: "yes" does not count as true and 3 does not become "3". A mistyped
  // member falls back alone and the call still succeeds.
  OpenOptions odd = open_options_from(nlohmann::json::parse(R"({"options": {"multiple": "yes", "title": 3}})"));
  EXPECT_FALSE(odd.multiple);
  EXPECT_EQ(odd.title, "");
  EXPECT_FALSE(odd.default_path);
  EXPECT_FALSE(open_options_from(nullptr).directory);
  SaveOptions s = save_options_from(nlohmann::json::parse(R"({"options": {"title": "Save", "defaultPath": ""}})"));
  EXPECT_EQ(s.title, "Save");
  EXPECT_FALSE(s.default_path) << "an empty path is no path";
}

TEST(DialogAnswers, NothingChosenIsNullAndMultiplePicksAreLists) {
  OpenOptions single, multiple, folder;
  multiple.multiple = true;
  folder.directory = true;
  using Paths = std::optional<std::vector<std::string>>;
  struct Case {
    const char* name;
    OpenOptions options;
    // nullopt is a cancelled dialog, an empty list one accepted without a path; for a single pick
    // both must answer null.
    Paths chosen;
    nlohmann::json answer;
  } cases[] = {
      {"cancelled file", single, std::nullopt, nullptr},
      {"cancelled folder", folder, std::nullopt, nullptr},
      {"cancelled files", multiple, std::nullopt, nullptr},
      {"one file", single, Paths{{"/a"}}, "/a"},
      {"one folder", folder, Paths{{"/d"}}, "/d"},
      {"files", multiple, Paths{{"/a", "/b c"}}, nlohmann::json::array({"/a", "/b c"})},
      {"a single file of a multiple pick", multiple, Paths{{"/a"}}, nlohmann::json::array({"/a"})},
      {"accepted with nothing", single, Paths{std::vector<std::string>{}}, nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(open_answer(c.options, c.chosen), c.answer) << c.name;
  EXPECT_EQ(save_answer(std::nullopt), nullptr);
  // An empty path counts as nothing chosen.
  EXPECT_EQ(save_answer(std::string("")), nullptr);
  EXPECT_EQ(save_answer(std::string("/x.txt")), "/x.txt");
}

}  // namespace
}  // namespace framework
