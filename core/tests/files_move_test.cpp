#include "core/files/move.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/tests/test_util.h"
#include "core/files/copy.h"
#include "core/files/operations.h"

namespace core::files {
namespace {

namespace fs = std::filesystem;
using base::testing::FolderTest;
using base::testing::list_dir;
using base::testing::read_file;
using base::testing::write_file;

// Stand-ins for the no-replace rename: a file system that does not know the flag, and a
// move across devices.
int answers_einval(const char*, const char*) { return EINVAL; }
int answers_exdev(const char*, const char*) { return EXDEV; }
// An ordinary refusal, which must not be taken as a reason to copy.
int answers_eacces(const char*, const char*) { return EACCES; }

class Move : public FolderTest {};

TEST_F(Move, RenamesAndRefusesATakenName) {
  // Both rounds must end alike. The folder is rebuilt each time because the first round leaves a
  // c.txt behind, which would make the second round's first move fail as taken.
  for (RenameNoReplace rename : {rename_noreplace, answers_einval}) {
    fs::remove_all(p("d"));
    fs::create_directories(p("d"));
    write_file(p("d/a.txt"), "a");
    write_file(p("d/b.txt"), "b");
    ASSERT_TRUE(move_path(p("d/a.txt"), p("d/c.txt"), rename));
    EXPECT_EQ(read_file(p("d/c.txt")), "a");
    auto taken = move_path(p("d/c.txt"), p("d/b.txt"), rename);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), already_exists_error(p("d/b.txt")));
    EXPECT_EQ(read_file(p("d/b.txt")), "b");
    EXPECT_EQ(read_file(p("d/c.txt")), "a");
  }
}

TEST_F(Move, CaseOnlyRenameNeverReplacesAnotherFile) {
  write_file(p("a.txt"), "lower");
  ASSERT_TRUE(move_path(p("a.txt"), p("A.txt")));
  // The listing gives the stored spelling; on a case-insensitive disk, opening either name would
  // succeed and prove nothing.
  EXPECT_EQ(list_dir(dir_.path()), (std::vector<std::string>{"A.txt"}));
  // On a case-sensitive disk "a.txt" and "A.txt" can be two files: the other one stays.
  write_file(p("a.txt"), "other");
  auto r = move_path(p("a.txt"), p("A.txt"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().zova, "fs.exists");
  EXPECT_EQ(read_file(p("A.txt")), "lower");
  EXPECT_EQ(read_file(p("a.txt")), "other");
  // A path renamed to itself succeeds and changes nothing.
  ASSERT_TRUE(move_path(p("a.txt"), p("a.txt")));
  EXPECT_EQ(read_file(p("a.txt")), "other");
}

TEST_F(Move, DanglingLinkAtTheDestinationIsNotReplaced) {
  write_file(p("a.txt"), "a");
  fs::create_symlink(p("nowhere"), p("b.txt"));
  // The link's target does not exist, so a check that follows links would call b.txt free. The
  // entry itself must count as taken, on the copy route too.
  for (RenameNoReplace rename : {rename_noreplace, answers_einval, answers_exdev}) {
    auto r = move_path(p("a.txt"), p("b.txt"), rename);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), already_exists_error(p("b.txt")));
    EXPECT_TRUE(fs::is_symlink(p("b.txt")));
    EXPECT_EQ(read_file(p("a.txt")), "a");
  }
}

TEST_F(Move, FolderIntoItselfIsRefusedAndNeverCopied) {
  fs::create_directories(p("top/sub"));
  write_file(p("top/f.txt"), "f");
  fs::create_symlink(p("top/sub"), p("sub-link"));
  // Lexically visible, and hidden behind a link where only the rename itself can tell.
  for (RenameNoReplace rename : {rename_noreplace, answers_einval}) {
    auto lexical = rename_path(p("top"), p("top/sub/top"), rename);
    ASSERT_FALSE(lexical);
    EXPECT_EQ(lexical.error(), CommandError("fs.intoItself", "a folder cannot go inside itself", p("top")));
    // Nothing in the text "sub-link/top" shows that it lies below top. The system's rename answers
    // EINVAL for this, the same number that stands for an unknown flag, so the two meanings have
    // to be told apart.
    auto linked = move_path(p("top"), p("sub-link/top"), rename);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), CommandError("fs.intoItself", "a folder cannot go inside itself", p("top")));
  }
  // A copy attempted in place of the refused rename would have left something inside top/sub.
  EXPECT_EQ(list_dir(p("top")), (std::vector<std::string>{"f.txt", "sub"}));
  EXPECT_TRUE(fs::is_empty(p("top/sub")));
}

TEST_F(Move, OnlyACrossDeviceAnswerCopiesThenRemoves) {
  fs::create_directories(p("src/sub"));
  write_file(p("src/sub/f.txt"), "f");
  ::chmod(p("src/sub/f.txt").c_str(), 0640);
  auto denied = move_path(p("src"), p("dst"), answers_eacces);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), io_error_to_command_error(EACCES));
  EXPECT_FALSE(present("dst"));

  ASSERT_TRUE(move_path(p("src"), p("dst"), answers_exdev));
  EXPECT_FALSE(present("src"));
  EXPECT_EQ(read_file(p("dst/sub/f.txt")), "f");
  // The source was set to 0640 because new files commonly get 0644, so a copy that dropped the
  // mode would show here.
  EXPECT_EQ(fs::status(p("dst/sub/f.txt")).permissions(), fs::perms(0640));
}

TEST_F(Move, SyncOfACopiedTreeFlushesItsFilesAndOpensNoSpecialFile) {
  fs::create_directories(p("t/sub"));
  write_file(p("t/sub/f.txt"), "f");
  fs::create_directory_symlink(p("t"), p("t/loop"));  // followed, it would never end
  fs::create_symlink(p("t/none"), p("t/dangling"));
  ASSERT_EQ(::mkfifo(p("t/fifo").c_str(), 0600), 0);  // opened, it would wait for a writer
  // Success means the looping link, the dangling link and the FIFO were all passed over without an
  // error; only a missing root fails, as below.
  EXPECT_TRUE(sync_tree(p("t")));
  EXPECT_TRUE(sync_tree(p("t/sub/f.txt")));
  auto missing = sync_tree(p("absent"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), io_error_to_command_error(ENOENT));
}

TEST_F(Move, CrossDeviceMoveOfLinksRemovesTheLinkNotItsTarget) {
  fs::create_directories(p("real"));
  write_file(p("real/f.txt"), "f");
  fs::create_symlink(p("real"), p("link"));
  // The copy follows the link, so "moved" becomes a real folder with its own f.txt. The removal
  // must then delete just the link entry; going through it would destroy real/f.txt.
  ASSERT_TRUE(move_path(p("link"), p("moved"), answers_exdev));
  EXPECT_FALSE(present("link"));
  EXPECT_EQ(read_file(p("real/f.txt")), "f");
  EXPECT_FALSE(fs::is_symlink(p("moved")));
  EXPECT_EQ(read_file(p("moved/f.txt")), "f");
}

TEST_F(Move, FailedCrossDeviceCopyLeavesTheSource) {
  fs::create_directories(p("src"));
  write_file(p("src/a.txt"), "a");
  ASSERT_EQ(::mkfifo(p("src/pipe").c_str(), 0644), 0);
  // The copy fails at the FIFO, so the removal step must not run, not even for a.txt, which could
  // be copied.
  auto r = move_path(p("src"), p("dst"), answers_exdev);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kNotRegularFile);
  // The FIFO is not lost: a skipped entry would have been deleted with the source.
  EXPECT_EQ(list_dir(p("src")), (std::vector<std::string>{"a.txt", "pipe"}));
}

TEST_F(Move, RealMoveToAnotherFileSystem) {
  std::string other = "/dev/shm";
  struct stat a {}, b {};
  // With equal st_dev a plain rename would succeed and the cross-device route would never be
  // taken, so the test is skipped.
  if (::stat(other.c_str(), &b) != 0 || ::stat(dir_.path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system";
  char tmpl[] = "/dev/shm/kiv-move-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string target = tmpl;
  fs::create_directories(p("src/sub"));
  write_file(p("src/sub/f.txt"), "f");
  // No rename is passed in, so the cross-device answer comes from the system itself. The source
  // keeps its last name, giving target/src.
  auto r = move_into({p("src")}, target);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  EXPECT_FALSE(present("src"));
  EXPECT_EQ(read_file(target + "/src/sub/f.txt"), "f");
  // The target lies outside the fixture's folder, so it is removed by hand.
  fs::remove_all(target);
}

}  // namespace
}  // namespace core::files
