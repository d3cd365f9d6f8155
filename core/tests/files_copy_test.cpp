/*
 * Exercises recursive copying, folder creation and the choice of free copy names on a real file
 * system, inside the fixture's temporary folder. Results are checked through contents, inode
 * numbers, modes and link types, since a copy can have the right bytes and still have written
 * through a link or replaced a file. Failures are compared with the error built from the expected
 * system code, or by their message where the copy itself refuses.
 */
#include "core/files/copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/tests/test_util.h"
#include "core/files/paths.h"

namespace core::files {
namespace {

namespace fs = std::filesystem;
using base::testing::FolderTest;
using base::testing::list_dir;
using base::testing::read_file;
using base::testing::write_file;

class Copy : public FolderTest {
 protected:
  // Looks at the name itself without following a link, which lets the tests tell a copied file
  // from a link to it. The struct starts zeroed, so after a failed call the caller compares zeros
  // and not garbage.
  static struct stat lstat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
  }
};

// The source holds a link to a file, a link to a folder and a second hard link; each must arrive
// as an independent file or folder.
TEST_F(Copy, TreeFollowsLinksAndCopiesHardLinksAsSeparateFiles) {
  fs::create_directories(p("src/sub"));
  fs::create_directories(p("elsewhere/inner"));
  write_file(p("src/a.txt"), "alpha");
  write_file(p("src/.hidden"), "h");
  write_file(p("src/sub/b.txt"), "beta");
  write_file(p("elsewhere/inner/c.txt"), "gamma");
  ASSERT_EQ(::link(p("src/a.txt").c_str(), p("src/a-hard.txt").c_str()), 0);
  fs::create_symlink(p("src/a.txt"), p("src/a-link.txt"));
  fs::create_symlink(p("elsewhere"), p("src/dir-link"));

  ASSERT_TRUE(copy_recursive(p("src"), p("dst")));

  EXPECT_EQ(list_dir(p("dst")),
            (std::vector<std::string>{".hidden", "a-hard.txt", "a-link.txt", "a.txt", "dir-link", "sub"}));
  EXPECT_EQ(read_file(p("dst/sub/b.txt")), "beta");
  // A link left as a link would also read as "alpha"; only the type shows that the content was
  // copied.
  EXPECT_TRUE(S_ISREG(lstat_of(p("dst/a-link.txt")).st_mode));
  EXPECT_EQ(read_file(p("dst/a-link.txt")), "alpha");
  EXPECT_TRUE(S_ISDIR(lstat_of(p("dst/dir-link")).st_mode));
  EXPECT_EQ(read_file(p("dst/dir-link/inner/c.txt")), "gamma");
  // Two names of one file become two files: writing one leaves the other.
  EXPECT_NE(lstat_of(p("dst/a.txt")).st_ino, lstat_of(p("dst/a-hard.txt")).st_ino);
  EXPECT_EQ(lstat_of(p("dst/a-hard.txt")).st_nlink, 1u);
  EXPECT_EQ(read_file(p("dst/a-hard.txt")), "alpha");
}

TEST_F(Copy, LinkBackToAnAncestorFailsAtOnceWithALoopError) {
  fs::create_directories(p("src/deep"));
  write_file(p("src/deep/f.txt"), "x");
  // The target is relative to src/deep, so the link leads back to src, which is still being
  // copied.
  fs::create_symlink("..", p("src/deep/up"));
  auto r = copy_recursive(p("src"), p("dst"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), io_error_to_command_error(ELOOP));
  // The copy did not descend through the link even once.
  EXPECT_FALSE(fs::exists(fs::symlink_status(p("dst/deep/up/deep"))));
}

TEST_F(Copy, FolderReachingItsOwnDestinationThroughALinkFails) {
  fs::create_directories(p("src/sub"));
  write_file(p("src/sub/f.txt"), "x");
  // The two paths given to the copy share no folder prefix; only resolving the link shows that one
  // contains the other.
  fs::create_symlink(p("src"), p("src-link"));
  // The destination lies inside the source, which a lexical check cannot see.
  auto r = copy_recursive(p("src-link"), p("src/sub/copy"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().zova, "io");
  EXPECT_EQ(r.error().message, "cannot copy a folder into itself");
}

TEST_F(Copy, FifoAndDevicesFailWithoutBeingOpened) {
  fs::create_directories(p("src"));
  write_file(p("src/a.txt"), "a");
  ASSERT_EQ(::mkfifo(p("src/pipe").c_str(), 0644), 0);
  // A FIFO opened for reading would wait for a writer for ever; the copy fails instead.
  auto tree = copy_recursive(p("src"), p("dst"));
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error(), io_error_text(std::string(kNotRegularFile)));
  auto pipe = copy_recursive(p("src/pipe"), p("pipe-copy"));
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().message, kNotRegularFile);
  EXPECT_FALSE(fs::exists(fs::symlink_status(p("pipe-copy"))));
  // A FIFO at the destination with nobody reading fails rather than waiting.
  write_file(p("a-file"), "a");
  ASSERT_EQ(::mkfifo(p("dst-pipe").c_str(), 0644), 0);
  // ENXIO is what a non-blocking open for writing gives on a FIFO without a reader.
  EXPECT_EQ(copy_recursive(p("a-file"), p("dst-pipe")).error(), io_error_to_command_error(ENXIO));
  auto device = copy_recursive("/dev/null", p("null-copy"));
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().message, kNotRegularFile);
}

TEST_F(Copy, MissingAndDanglingSourcesFailWithTheSystemError) {
  fs::create_symlink(p("nowhere"), p("dangling"));
  EXPECT_EQ(copy_recursive(p("missing"), p("a")).error(), io_error_to_command_error(ENOENT));
  // The source link is followed, so a dangling one fails just like a missing file.
  EXPECT_EQ(copy_recursive(p("dangling"), p("b")).error(), io_error_to_command_error(ENOENT));
}

TEST_F(Copy, ExistingFileIsRewrittenInPlaceWithTheSourcesPermissions) {
  write_file(p("src.sh"), "new content");
  ::chmod(p("src.sh").c_str(), 0750);
  // The old content is longer on purpose: 27 bytes against 11, so a copy that did not truncate
  // would leave 16 old bytes at the end.
  write_file(p("dst.sh"), "an older and longer content");
  ::chmod(p("dst.sh").c_str(), 0600);
  ino_t before = lstat_of(p("dst.sh")).st_ino;
  ASSERT_TRUE(copy_recursive(p("src.sh"), p("dst.sh")));
  EXPECT_EQ(read_file(p("dst.sh")), "new content");
  // The same inode shows that the file was rewritten and not swapped for a new one, so its other
  // hard links would see the new content.
  EXPECT_EQ(lstat_of(p("dst.sh")).st_ino, before);
  EXPECT_EQ(lstat_of(p("dst.sh")).st_mode & 07777, 0750u);
}

// Writing through the link would destroy a file that the caller never named. The link itself gives
// way, to a file in the first half and to a folder in the second.
TEST_F(Copy, LinkAtTheDestinationIsReplacedNotWrittenThrough) {
  write_file(p("src.txt"), "source");
  write_file(p("precious.txt"), "keep me");
  fs::create_symlink(p("precious.txt"), p("dst.txt"));
  ASSERT_TRUE(copy_recursive(p("src.txt"), p("dst.txt")));
  EXPECT_EQ(read_file(p("precious.txt")), "keep me");
  EXPECT_TRUE(S_ISREG(lstat_of(p("dst.txt")).st_mode));
  EXPECT_EQ(read_file(p("dst.txt")), "source");

  fs::create_directories(p("tree/sub"));
  write_file(p("tree/sub/f.txt"), "f");
  fs::create_directories(p("other"));
  fs::create_symlink(p("other"), p("tree-copy"));
  ASSERT_TRUE(copy_recursive(p("tree"), p("tree-copy")));
  EXPECT_TRUE(fs::is_empty(p("other")));
  EXPECT_TRUE(S_ISDIR(lstat_of(p("tree-copy")).st_mode));
  EXPECT_EQ(read_file(p("tree-copy/sub/f.txt")), "f");
}

TEST_F(Copy, DestinationThatIsTheSourceItselfKeepsItsBytes) {
  write_file(p("a.txt"), "content");
  // Both names lead to one inode, so truncating the destination before reading would empty the
  // source.
  ASSERT_EQ(::link(p("a.txt").c_str(), p("b.txt").c_str()), 0);
  ASSERT_TRUE(copy_recursive(p("a.txt"), p("b.txt")));
  EXPECT_EQ(read_file(p("a.txt")), "content");
  fs::create_directories(p("real"));
  write_file(p("real/x.txt"), "x");
  fs::create_symlink(p("real"), p("alias"));
  fs::create_symlink(p("a.txt"), p("real/link.txt"));
  // Here the same file is reached through a linked folder, so comparing the path strings would not
  // reveal it.
  ASSERT_TRUE(copy_recursive(p("real/x.txt"), p("alias/x.txt")));
  EXPECT_EQ(read_file(p("real/x.txt")), "x");
  // A folder onto itself changes nothing, not even its links.
  ASSERT_TRUE(copy_recursive(p("real"), p("alias")));
  EXPECT_TRUE(fs::is_symlink(p("real/link.txt")));
  EXPECT_EQ(read_file(p("real/x.txt")), "x");
}

// Folders merge and keep what only the destination has, but a folder never replaces a file, nor a
// file a folder.
TEST_F(Copy, FolderMergesAndKindClashesFail) {
  fs::create_directories(p("src/sub"));
  write_file(p("src/sub/new.txt"), "new");
  fs::create_directories(p("dst/sub"));
  write_file(p("dst/sub/old.txt"), "old");
  ASSERT_TRUE(copy_recursive(p("src"), p("dst")));
  EXPECT_EQ(list_dir(p("dst/sub")), (std::vector<std::string>{"new.txt", "old.txt"}));

  write_file(p("file"), "f");
  EXPECT_EQ(copy_recursive(p("src"), p("file")).error(), io_error_to_command_error(EEXIST));
  EXPECT_EQ(copy_recursive(p("file"), p("dst")).error(), io_error_to_command_error(EISDIR));
}

TEST_F(Copy, NewFoldersTakeTheUmaskNotTheSourceMode) {
  fs::create_directories(p("src"));
  ::chmod(p("src").c_str(), 0700);
  // The missing parents a and b are created along the way.
  ASSERT_TRUE(copy_recursive(p("src"), p("a/b/dst")));
  // The mask can only be read by setting it, so it is cleared and put back at once. With a mask of
  // 022 the new folder has mode 0755, although the source has 0700.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(lstat_of(p("a/b/dst")).st_mode & 07777, 0777u & ~mask);
}

TEST_F(Copy, CreateDirAllReportsAFileInTheWay) {
  write_file(p("f"), "");
  EXPECT_TRUE(create_dir_all(p("x/y/z")));
  // Folders that already exist are no error, so the call can be repeated.
  EXPECT_TRUE(create_dir_all(p("x/y/z")));
  EXPECT_EQ(create_dir_all(p("f")).error(), EEXIST);
  // A file as the last part gives EEXIST; a file in the middle of the path gives ENOTDIR.
  EXPECT_EQ(create_dir_all(p("f/sub")).error(), ENOTDIR);
}

TEST_F(Copy, CopyNamesFollowStemAndExtension) {
  fs::create_directories(p("src"));
  // This folder must exist, because being a folder is what keeps its name whole; as a file it
  // would become "my copy.project".
  fs::create_directories(p("my.project"));
  // Only the last extension is split off, and a leading dot starts no extension.
  struct Case {
    std::string source, first, second;
  } cases[] = {
      {"notes.txt", "notes copy.txt", "notes copy 2.txt"},
      {"data.json.bak", "data.json copy.bak", "data.json copy 2.bak"},
      {".env", ".env copy", ".env copy 2"},
      {"Makefile", "Makefile copy", "Makefile copy 2"},
      {"name.", "name copy.", "name copy 2."},
      {"src", "src copy", "src copy 2"},
      {"my.project", "my.project copy", "my.project copy 2"},
  };
  for (const auto& c : cases) {
    auto first = next_free_copy_name(dir_.path().string(), p(c.source));
    ASSERT_TRUE(first) << c.source;
    EXPECT_EQ(*first, c.first);
    // Taking the first name is what pushes the next call on to number 2.
    write_file(p(c.first), "");
    EXPECT_EQ(next_free_copy_name(dir_.path().string(), p(c.source)).value(), c.second);
  }
}

TEST_F(Copy, EveryCopyNameTakenFailsWithTheSource) {
  write_file(p("n.txt"), "");
  write_file(p("n copy.txt"), "");
  // Numbers start at 2 and end at 999, so together with the unnumbered copy 999 names are taken.
  // The search then gives up, and its error names the source, not the last name tried.
  for (int i = 2; i <= 999; ++i) write_file(p("n copy " + std::to_string(i) + ".txt"), "");
  auto r = next_free_copy_name(dir_.path().string(), p("n.txt"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), already_exists_error(p("n.txt")));
  EXPECT_EQ(r.error().message, p("n.txt") + " already exists");
}

}  // namespace
}  // namespace core::files
