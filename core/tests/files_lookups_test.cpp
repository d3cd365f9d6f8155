/*
 * Checks two path lookups on a real folder. read_image judges the name first and only then the
 * kind and size of what is on disk, while nearest_folder climbs from a path's parent until a
 * folder exists. Errors are compared whole wherever the message matters, because it shows which
 * check answered.
 */
#include "core/files/lookups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/tests/test_util.h"

namespace core::files {
namespace {

namespace fs = std::filesystem;
using base::testing::FolderTest;
using base::testing::write_file;

class Lookups : public FolderTest {};

TEST_F(Lookups, ImageNamesAreCheckedBeforeTheDisk) {
  struct Case {
    std::string name;
    bool image;
  } cases[] = {
      {"a.png", true},  {"B.JPG", true},    {"c.JpEg", true}, {"d.svg", true},  {"e.ico", true},
      {".png", false},  {"x.png.txt", false}, {"png", false}, {"f.tiff", false}, {"g.", false},
  };
  // Nothing exists here, so the error tells which check spoke: ENOENT means the name passed, "not
  // an image" means it was refused by name alone. ".png" is a bare name without an extension, and
  // "x.png.txt" counts by its last one.
  for (const auto& c : cases) {
    auto r = read_image(p(c.name));  // none of them exists
    ASSERT_FALSE(r);
    if (c.image) EXPECT_EQ(r.error(), io_error_to_command_error(ENOENT)) << c.name;
    else EXPECT_EQ(r.error(), io_error_text("not an image: " + p(c.name))) << c.name;
  }
  EXPECT_EQ(read_image("").error(), io_error_text("cannot make an empty path absolute"));
}

TEST_F(Lookups, ImageBytesLimitAndFolders) {
  // The explicit length keeps the NUL byte from ending the string: 4 + 4 + 1 + 4 = 13, which puts
  // the NUL at index 8.
  write_file(p("pic.PNG"), std::string("\x89PNG\r\n\x1a\n\0rest", 13));
  auto bytes = read_image(p("pic.PNG"));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 13u);
  EXPECT_EQ((*bytes)[8], 0);

  // Larger than the limit: refused from its size, sparse so nothing is written.
  int fd = ::open(p("huge.webp").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 70'000'000), 0);
  ::close(fd);
  EXPECT_EQ(read_image(p("huge.webp")).error(), CommandError("io", "image too large"));

  fs::create_directories(p("folder.png"));
  EXPECT_EQ(read_image(p("folder.png")).error(), io_error_to_command_error(EISDIR));
  ASSERT_EQ(::mkfifo(p("pipe.gif").c_str(), 0644), 0);
  EXPECT_EQ(read_image(p("pipe.gif")).error().zova, "io");  // answered, not waiting for a writer
}

TEST_F(Lookups, NearestFolderWalksUpFromTheParent) {
  fs::create_directories(p("a/b"));
  write_file(p("a/b/f.txt"), "");
  const std::optional<std::string> home = "/home/someone";
  struct Case {
    std::string path, folder;
    bool parent_exists;
  } cases[] = {
      {p("a/b/f.txt"), p("a/b"), true},
      {p("a/b/missing/deeper/f.txt"), p("a/b"), false},
      {p("a/b"), p("a"), true},
      {p("a/b/"), p("a"), true},
      {"/", "/home/someone", false},
  };
  // For a/b/missing/deeper/f.txt the climb passes deeper and missing and stops at a/b, so
  // parent_exists is false. "/" has no parent to climb to and falls back to home.
  for (const auto& c : cases) {
    auto r = nearest_folder(c.path, home);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->folder, c.folder) << c.path;
    EXPECT_EQ(r->parent_exists, c.parent_exists) << c.path;
  }
  EXPECT_EQ(nearest_folder("/", std::nullopt).error(), CommandError("io", "unknown path"));
  EXPECT_EQ(nearest_folder("", home).error(), io_error_text("cannot make an empty path absolute"));
}

}  // namespace
}  // namespace core::files
