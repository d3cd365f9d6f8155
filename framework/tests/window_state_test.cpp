/*
 * Covers window state from the single value to the file on disk. The first tests pick parts of a
 * state by flags and read JSON in which damaged parts are dropped while good ones stay. The store
 * tests then put states under window names, save them, and load them through a fresh store object,
 * so what they compare has passed through the file. Missing, damaged and unwritable paths are
 * tried as well.
 */
#include "framework/window_state.h"

#include <gtest/gtest.h>

#include <fstream>

namespace framework {
namespace {

namespace sf = state_flags;

// Sets every part, with a negative y since a window may lie partly above the origin; a part absent
// after select() was therefore dropped, not missing from the start.
WindowState full() {
  WindowState s;
  s.width = 1000, s.height = 700, s.x = 120, s.y = -40;
  s.maximized = true, s.visible = false, s.decorated = false, s.fullscreen = false;
  return s;
}

TEST(WindowState, FlagsSelectTheParts) {
  WindowState s = full().select(sf::kAll & ~sf::kVisible);
  EXPECT_EQ(s.width, 1000);
  EXPECT_EQ(s.y, -40);
  EXPECT_EQ(s.maximized, true);
  EXPECT_EQ(s.decorated, false);
  EXPECT_EQ(s.fullscreen, false);
  EXPECT_FALSE(s.visible) << "55 never keeps visibility";
  WindowState only_size = full().select(sf::kSize);
  EXPECT_EQ(only_size.height, 700);
  EXPECT_FALSE(only_size.x);
  EXPECT_FALSE(only_size.maximized);
  EXPECT_EQ(full().select(0), WindowState{});
}

TEST(WindowState, JsonRoundTripsAndDropsWhatIsDamaged) {
  EXPECT_EQ(WindowState::from_json(full().to_json()), full());
  // Width 0 takes the valid height 500 with it, and the string "1" for x takes y = 2; maximized
  // must be a real boolean, so 1 does not count.
  WindowState bad = WindowState::from_json(nlohmann::json::parse(
      R"({"width": 0, "height": 500, "x": "1", "y": 2, "maximized": 1, "decorated": true, "fullscreen": null,
          "visible": true})"));
  EXPECT_FALSE(bad.width) << "a zero width";
  EXPECT_FALSE(bad.height) << "a size is whole or absent";
  EXPECT_FALSE(bad.x);
  EXPECT_FALSE(bad.y) << "a position is whole or absent";
  EXPECT_FALSE(bad.maximized);
  EXPECT_EQ(bad.decorated, true);
  EXPECT_FALSE(bad.fullscreen);
  // 99999999999 does not fit a 32-bit int; the width is dropped rather than wrapped, and the
  // height goes with it, leaving an empty state.
  EXPECT_EQ(WindowState::from_json(nlohmann::json::parse(R"({"width": 99999999999, "height": 5})")), WindowState{});
  EXPECT_EQ(WindowState::from_json(42), WindowState{});
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kiv-window-state-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

TEST_F(StoreTest, SavesEveryWindowAndReadsThemBack) {
  // The "nested" folder does not exist yet; save() has to create it.
  WindowStateStore store(dir / "nested" / "window-state.json");
  store.put("main", full(), sf::kAll & ~sf::kVisible);
  WindowState other;
  other.width = 800, other.height = 600;
  store.put("w-a", other, sf::kAll);
  ASSERT_TRUE(store.save());
  EXPECT_FALSE(std::filesystem::exists(dir / "nested" / "window-state.json.tmp"));

  WindowStateStore again(dir / "nested" / "window-state.json");
  again.load();
  EXPECT_EQ(again.get("main"), full().select(sf::kAll & ~sf::kVisible));
  EXPECT_EQ(again.get("w-a")->width, 800);
  EXPECT_FALSE(again.get("w-b"));

  // A later save with other flags replaces the window's whole entry.
  again.put("main", full(), sf::kSize);
  ASSERT_TRUE(again.save());
  WindowStateStore third(dir / "nested" / "window-state.json");
  third.load();
  EXPECT_FALSE(third.get("main")->maximized);
  EXPECT_EQ(third.get("main")->width, 1000);
}

TEST_F(StoreTest, ADamagedOrMissingFileGivesNoStates) {
  WindowStateStore missing(dir / "none.json");
  missing.load();
  EXPECT_FALSE(missing.get("main"));
  // The JSON breaks off inside the inner object, as after an interrupted write.
  std::ofstream(dir / "bad.json") << "{\"main\": {\"width\": 5";
  WindowStateStore damaged(dir / "bad.json");
  damaged.load();
  EXPECT_FALSE(damaged.get("main"));
}

TEST_F(StoreTest, SaveReportsAFolderThatCannotBeMade) {
  // A regular file stands where the store needs a folder, so creating it fails whatever the user's
  // permissions.
  std::ofstream(dir / "file") << "x";
  WindowStateStore store(dir / "file" / "window-state.json");
  store.put("main", full(), sf::kAll);
  auto saved = store.save();
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("cannot create"), std::string::npos) << saved.error();
}

}  // namespace
}  // namespace framework
