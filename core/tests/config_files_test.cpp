/*
 * Checks reading and writing of named configuration files in one folder, and the lookup of a
 * user's Sublime Text settings. The fixture gives each test its own temporary root, a folder below
 * it that does not exist at first, and a callback that counts sync requests. The tests call
 * config_read and config_write on that folder, then compare results, errors, files on disk and the
 * count. The Sublime tests build a home folder step by step and watch which candidate answers.
 */
#include "core/config_files.h"

#include <gtest/gtest.h>

#include "base/tests/test_util.h"

namespace core {
namespace {

using base::testing::read_file;
using base::testing::TempDir;
using base::testing::write_file;

class ConfigFiles : public ::testing::Test {
 protected:
  // Members initialize in this order, and it matters: dir_ is built from root_, and config_ from
  // dir_.
  TempDir root_;
  std::filesystem::path dir_ = root_ / "kiv-code";
  ConfigDir config_ = dir_;
  int syncs_ = 0;
  std::function<void()> sync_ = [this] { ++syncs_; };
};

TEST_F(ConfigFiles, ReadOnAFreshSystemCreatesNothing) {
  auto r = config_read(config_, "settings.json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, (dir_ / "settings.json").string());
  // A missing file is a success without text, so a caller still learns the path where it would be.
  EXPECT_EQ(r->text, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir_));
}

TEST_F(ConfigFiles, WriteCreatesTheFolderAndTellsSyncExceptForProjects) {
  auto w = config_write(config_, "settings.json", "{\n  // mine\n}\n", sync_);
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, (dir_ / "settings.json").string());
  EXPECT_EQ(read_file(dir_ / "settings.json"), "{\n  // mine\n}\n");
  EXPECT_EQ(syncs_, 1);
  EXPECT_EQ(config_read(config_, "settings.json")->text, "{\n  // mine\n}\n");

  ASSERT_TRUE(config_write(config_, "settings.json", "", sync_));
  EXPECT_EQ(read_file(dir_ / "settings.json"), "");
  ASSERT_TRUE(config_write(config_, "projects.json", "[]", sync_));
  // The empty settings write raised the count to 2; projects.json leaves it there.
  EXPECT_EQ(syncs_, 2);
  ASSERT_TRUE(config_write(config_, "keybindings.json", "[]", sync_));
  ASSERT_TRUE(config_write(config_, "connections.json", "[]", sync_));
  EXPECT_EQ(syncs_, 4);
  // The exact listing also shows that no temporary file stays beside the four.
  EXPECT_EQ(base::testing::list_dir(dir_),
            (std::vector<std::string>{"connections.json", "keybindings.json", "projects.json", "settings.json"}));
}

TEST_F(ConfigFiles, OnlyTheFourNamesAreServed) {
  for (const char* bad : {"Settings.json", "../x.json", "", "themes/dark.json", "settings.json/", "windows.json"}) {
    auto r = config_read(config_, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), CommandError("io", std::string("not a configuration file: ") + bad));
    // A refused write gives the same error as the read and stops before making the folder or
    // calling sync.
    EXPECT_EQ(config_write(config_, bad, "x", sync_).error(), r.error());
  }
  EXPECT_FALSE(std::filesystem::exists(dir_));
  EXPECT_EQ(syncs_, 0);
  ConfigDir unresolved = std::unexpected(std::string("unknown path"));
  EXPECT_EQ(config_read(unresolved, "settings.json").error(), CommandError("io", "unknown path"));
}

TEST_F(ConfigFiles, ReadFailures) {
  std::filesystem::create_directories(dir_);
  // Byte E9 opens a multi-byte UTF-8 sequence, but a quote follows it, so decoding must fail.
  write_file(dir_ / "settings.json", "{\"a\": \"\xE9\"}");
  EXPECT_EQ(config_read(config_, "settings.json").error(),
            CommandError::with_text("io", "stream did not contain valid UTF-8"));
  std::filesystem::create_directory(dir_ / "projects.json");
  EXPECT_EQ(config_read(config_, "projects.json").error(), CommandError::with_text("io", "Is a directory (os error 21)"));
  EXPECT_EQ(config_write(config_, "projects.json", "[]", sync_).error().zova, "io");
}

TEST_F(ConfigFiles, WriteThroughALinkKeepsTheLink) {
  std::filesystem::create_directories(dir_);
  write_file(root_ / "dotfiles-settings.json", "{}");
  std::filesystem::create_symlink(root_ / "dotfiles-settings.json", dir_ / "settings.json");
  ASSERT_TRUE(config_write(config_, "settings.json", "{\"x\": 1}", sync_));
  // Replacing the file by a rename would leave a regular file here and the link's target
  // unchanged.
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "settings.json"));
  EXPECT_EQ(read_file(root_ / "dotfiles-settings.json"), "{\"x\": 1}");
}

TEST(SublimeImport, FirstReadableFolderWins) {
  TempDir home;
  const auto first = home / ".config/sublime-text/Packages/User";
  const auto second = home / ".config/sublime-text-3/Packages/User";
  // Neither folder exists yet: the list holds candidates in order of preference.
  EXPECT_EQ(sublime_user_dirs(home.path()), (std::vector<std::filesystem::path>{first, second}));
  EXPECT_TRUE(sublime_user_dirs(std::nullopt).empty());
  EXPECT_EQ(sublime_preferences(home.path()), std::nullopt);
  EXPECT_EQ(sublime_preferences(std::nullopt), std::nullopt);

  std::filesystem::create_directories(first);
  std::filesystem::create_directories(second);
  write_file(second / "Preferences.sublime-settings", "{\"from\": 3}");
  // The first folder exists but lacks the file, so the search moves on to the second.
  EXPECT_EQ(sublime_preferences(home.path()), "{\"from\": 3}");
  write_file(first / "Preferences.sublime-settings", "{\"from\": 4}");
  EXPECT_EQ(sublime_preferences(home.path()), "{\"from\": 4}");

  write_file(first / "Default (Linux).sublime-keymap", "[\xFF]");
  // Invalid UTF-8 counts as unreadable, and the second folder has no keymap yet to fall back on.
  EXPECT_EQ(sublime_keymap(home.path()), std::nullopt);
  write_file(second / "Default (Linux).sublime-keymap", "[]");
  EXPECT_EQ(sublime_keymap(home.path()), "[]");
}

}  // namespace
}  // namespace core
