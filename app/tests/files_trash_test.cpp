/*
 * Moves real files to a desktop trash set up inside a temporary folder, then inspects the trash's
 * files and records and what is left behind. Most tests go through in_child, which forks, points
 * the trash at the test's own home, runs it and sends the outcome back as text over a pipe. The
 * parent then checks that text and the file system, which both processes share. The last test runs
 * in the test process itself, with a lookup that finds no environment variables.
 */
#include "app/files/trash.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "base/tests/test_util.h"

namespace app::files {
namespace {

namespace fs = std::filesystem;
using base::testing::FolderTest;
using base::testing::list_dir;
using base::testing::read_file;
using base::testing::write_file;

// The desktop's trash reads its folders once per process, so each trash runs in a child
// with its own HOME and XDG_DATA_HOME; the child answers "ok" or the failure's JSON-free
// text "code|message|detail".
class Trash : public FolderTest {
 protected:
  // The child may also change its current folder, which lets a test pass relative paths without
  // moving the test process itself.
  std::string in_child(const std::vector<std::string>& paths, const std::string& cwd = "") {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(out[0]);
      ::setenv("HOME", p("home").c_str(), 1);
      ::setenv("XDG_DATA_HOME", p("home/data").c_str(), 1);
      // The child leaves through _exit, so it never returns into the test framework or runs the
      // parent's exit handlers. Status 2 means the folder change failed and 1 a short write; the
      // parent accepts only 0.
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(2);
      auto r = trash(paths);
      // "-" stands for an absent detail, so the text has its three parts even then.
      std::string text = r ? "ok" : std::string(r.error().zova) + "|" + r.error().message + "|" + r.error().detail.value_or("-");
      ssize_t n = ::write(out[1], text.data(), text.size());
      ::_exit(n == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(out[1]);
    std::string text;
    char buf[1024];
    // The loop ends when the pipe has no writer left, which is why the parent closed its own write
    // end first. Reading comes before waitpid, so a child with a long message cannot block on a
    // full pipe.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return text;
  }
  std::string trash_dir() const { return p("home/data/Trash"); }
  // Each file in the trash has a record of the same name plus ".trashinfo" in the info folder.
  std::string info(const std::string& name) const { return read_file(trash_dir() + "/info/" + name + ".trashinfo"); }

  void SetUp() override {
    fs::create_directories(p("home/data"));
    fs::create_directories(p("work/real"));
  }
};

TEST_F(Trash, FilesGoToTheHomeTrashWithTheirRecord) {
  write_file(p("work/real/a.txt"), "a");
  write_file(p("work/real/target.txt"), "t");
  fs::create_symlink(p("work/real"), p("work/alias"));
  fs::create_symlink(p("work/real/target.txt"), p("work/link.txt"));
  fs::create_directories(p("work/folder/inner"));

  // Reached through a linked folder, as a link, and relative to the current folder.
  EXPECT_EQ(in_child({p("work/alias/a.txt"), p("work/link.txt"), "folder"}, p("work")), "ok");

  EXPECT_FALSE(present("work/real/a.txt"));
  EXPECT_FALSE(present("work/link.txt"));
  EXPECT_FALSE(present("work/folder"));
  EXPECT_EQ(read_file(p("work/real/target.txt")), "t");  // the link went, not its target
  EXPECT_EQ(list_dir(trash_dir() + "/files"), (std::vector<std::string>{"a.txt", "folder", "link.txt"}));
  EXPECT_TRUE(fs::is_symlink(trash_dir() + "/files/link.txt"));
  EXPECT_EQ(read_file(trash_dir() + "/files/a.txt"), "a");

  // The record names the real folder, with the last name as written.
  std::string record = info("a.txt");
  // The file was passed as work/alias/a.txt, and alias links to work/real, so the record holds the
  // resolved folder.
  EXPECT_TRUE(record.starts_with("[Trash Info]\nPath=" + p("work/real/a.txt") + "\nDeletionDate=")) << record;
  // Only the folder part is resolved: the last name is a link here and is kept as it is.
  EXPECT_NE(info("link.txt").find("Path=" + p("work/link.txt") + "\n"), std::string::npos);
  EXPECT_NE(info("folder").find("Path=" + p("work/folder") + "\n"), std::string::npos);
}

TEST_F(Trash, AFolderThatIsMissingStopsEverythingBeforeAnythingMoves) {
  write_file(p("work/a.txt"), "a");
  // a.txt comes first and is valid, yet it stays, because the missing folder of the second path is
  // noticed before any file is moved.
  std::string r = in_child({p("work/a.txt"), p("work/nowhere/b.txt")});
  EXPECT_TRUE(r.starts_with("fs.trash|An error occurred during a trash operation: ")) << r;
  EXPECT_NE(r.find("No such file or directory"), std::string::npos) << r;
  // Message and detail hold the same text.
  auto first = r.find('|'), second = r.find('|', first + 1);
  // Takes the text between the two bars as the message and the rest as the detail.
  EXPECT_EQ(r.substr(first + 1, second - first - 1), r.substr(second + 1));
  EXPECT_TRUE(present("work/a.txt"));

  EXPECT_TRUE(in_child({""}).starts_with("fs.trash|An error occurred during a trash operation: cannot make an empty path"));
}

TEST_F(Trash, AMissingFileFailsInItsTurnAfterTheOnesBefore) {
  write_file(p("work/a.txt"), "a");
  // Here the folder of the missing file exists, so the failure comes only when its turn is
  // reached, and a.txt is already in the trash by then. Files moved before a failure are not
  // brought back.
  std::string r = in_child({p("work/a.txt"), p("work/missing.txt")});
  EXPECT_TRUE(r.starts_with("fs.trash|An error occurred during a trash operation: ")) << r;
  EXPECT_FALSE(present("work/a.txt"));
  EXPECT_EQ(list_dir(trash_dir() + "/files"), (std::vector<std::string>{"a.txt"}));
}

TEST_F(Trash, NoHomeAndNoDataFolderFails) {
  write_file(p("work/a.txt"), "a");
  // Answers nothing for every variable, so neither HOME nor XDG_DATA_HOME can name a trash folder,
  // whatever the real environment holds.
  EnvLookup none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  auto r = trash({p("work/a.txt")}, none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().zova, "fs.trash");
  EXPECT_EQ(r.error().detail, r.error().message);
  EXPECT_TRUE(present("work/a.txt"));
}

}  // namespace
}  // namespace app::files
