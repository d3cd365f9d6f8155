// Reading text files the user names: what is no regular file is refused at once by its kind,
// files whose size says nothing (procfs) are read only up to the limit, and a save to a path
// holding a NUL writes nothing.
#include "core/text/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "base/tests/test_util.h"
#include "core/config_files.h"

namespace core::text {
namespace {

using base::testing::list_dir;
using base::testing::read_file;
using base::testing::TempDir;
using base::testing::write_file;

TEST(ReadTextFile, SpecialFilesAnswerAtOnce) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {(dir / "pipe").string(), "is a named pipe"},
      {"/dev/zero", "is a device"},
      {(dir / "folder").string(), "is a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto start = std::chrono::steady_clock::now();
    auto r = read_text_file(c.path, 1024, kDefaultMaxLine);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CommandError::with_text("io", c.error));
    EXPECT_EQ(read_utf8_file(c.path).has_value(), false);
  }
}

// /proc/self/status says its size is 0: the limit, not the size, bounds the read.
TEST(ReadTextFile, SizeThatSaysNothingIsBoundedByTheLimit) {
  auto small = open_text_file("/proc/self/status", 16, kDefaultMaxLine, std::nullopt, false);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->kind, OpenedKind::Large);
  EXPECT_GE(small->size, 17u);
  auto whole = open_text_file("/proc/self/status", kDefaultMaxBytes, kDefaultMaxLine, std::nullopt, false);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->kind, OpenedKind::Text);
  EXPECT_NE(whole->text.find("Pid:"), std::string::npos);
}

TEST(SaveTextFile, PathHoldingNulWritesNothing) {
  TempDir dir;
  write_file(dir / "nul", "keep me");
  TextSave save;
  save.path = (dir / "nul").string() + std::string(1, '\0') + ".txt";
  save.encoding = "utf-8";
  save.overwrite = true;
  auto r = save_text_file("replaced", save);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CommandError::with_text("io", "the path holds a NUL character"));
  EXPECT_EQ(read_file(dir / "nul"), "keep me");
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"nul"});
}

}  // namespace
}  // namespace core::text
