/*
 * Runs the create, move, rename, duplicate and copy operations on real files and compares each
 * reply with what is left on disk. They treat a taken name differently: creating, moving and
 * renaming refuse it, duplicate and copy_paths pick a free copy name, copy_into lists it as a
 * conflict and copy_to answers false, the last two unless told to overwrite. Lists are worked
 * through in order, and a failure keeps what earlier entries already did. Placing a folder inside
 * itself is refused with fs.intoItself.
 */
#include "core/files/operations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/tests/test_util.h"
#include "core/files/copy.h"

namespace core::files {
namespace {

namespace fs = std::filesystem;
using base::testing::FolderTest;
using base::testing::list_dir;
using base::testing::read_file;
using base::testing::write_file;

class Operations : public FolderTest {};

TEST_F(Operations, CreateRefusesWhatExistsAndMakesMissingFolders) {
  fs::create_directories(p("dir"));
  write_file(p("file"), "keep");
  fs::create_symlink(p("file"), p("file-link"));
  fs::create_symlink(p("dir"), p("dir-link"));
  // Links with an existing target count as taken whatever they point at, and the error names the
  // link's own path, not the target's.
  for (const char* taken : {"file", "dir", "file-link", "dir-link"}) {
    EXPECT_EQ(create_file(p(taken)).error(), already_exists_error(p(taken))) << taken;
    EXPECT_EQ(create_dir(p(taken)).error(), already_exists_error(p(taken))) << taken;
  }
  EXPECT_EQ(read_file(p("file")), "keep");

  ASSERT_TRUE(create_file(p("a/b/new.txt")));
  EXPECT_EQ(fs::file_size(p("a/b/new.txt")), 0u);
  ASSERT_TRUE(create_dir(p("x/y/z")));
  EXPECT_TRUE(fs::is_directory(p("x/y/z")));

  // A dangling link counts as free; the exclusive creation then refuses to follow it.
  fs::create_symlink(p("target-of-nothing"), p("dangling"));
  // Hence the plain EEXIST instead of already_exists_error: the creation itself failed, not the
  // check before it.
  EXPECT_EQ(create_file(p("dangling")).error(), io_error_to_command_error(EEXIST));
  EXPECT_FALSE(present("target-of-nothing"));
}

TEST_F(Operations, MoveIntoSkipsRefusesAndStopsAtTheFirstFailure) {
  fs::create_directories(p("target"));
  fs::create_directories(p("one"));
  fs::create_directories(p("two"));
  fs::create_directories(p("folder/sub"));
  write_file(p("one/same.txt"), "1");
  write_file(p("two/same.txt"), "2");
  write_file(p("target/here.txt"), "h");

  // Already in the target: nothing happens for it.
  ASSERT_TRUE(move_into({p("target/here.txt"), p("/")}, p("target")));
  // The "/" in that list has no last name to give an entry in the target, so it is skipped and
  // does not fail the call.
  EXPECT_EQ(read_file(p("target/here.txt")), "h");

  // Two paths with one name: the first moves, the second finds it there.
  auto clash = move_into({p("one/same.txt"), p("two/same.txt")}, p("target"));
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error(), already_exists_error(p("target/same.txt")));
  // The failure does not undo the first move, and the second source stays where it was.
  EXPECT_EQ(read_file(p("target/same.txt")), "1");
  EXPECT_TRUE(present("two/same.txt"));

  // A folder into its own subfolder, after a path that already moved.
  write_file(p("loose.txt"), "l");
  auto into = move_into({p("loose.txt"), p("folder")}, p("folder/sub"));
  ASSERT_FALSE(into);
  EXPECT_EQ(into.error(), CommandError("fs.intoItself", "a folder cannot go inside itself", p("folder")));
  // loose.txt came before the failing folder, so it stays moved. An empty list is a success, as
  // the next line shows.
  EXPECT_TRUE(present("folder/sub/loose.txt"));
  EXPECT_TRUE(move_into({}, p("target")));
}

TEST_F(Operations, RenameToItselfAndToATakenName) {
  write_file(p("a.txt"), "a");
  write_file(p("b.txt"), "b");
  EXPECT_TRUE(rename_path(p("a.txt"), p("a.txt")));
  EXPECT_EQ(rename_path(p("a.txt"), p("b.txt")).error(), already_exists_error(p("b.txt")));
  // The parent of the new name is not created.
  EXPECT_EQ(rename_path(p("a.txt"), p("missing/a.txt")).error(), io_error_to_command_error(ENOENT));
}

TEST_F(Operations, DuplicateNamesCopiesBesideTheOriginal) {
  write_file(p("notes.txt"), "n");
  // The suffix goes before the extension, and a number is added once that name is taken too:
  // "notes copy.txt", then "notes copy 2.txt".
  EXPECT_EQ(duplicate(p("notes.txt")).value(), p("notes copy.txt"));
  EXPECT_EQ(duplicate(p("notes.txt")).value(), p("notes copy 2.txt"));
  EXPECT_EQ(read_file(p("notes copy 2.txt")), "n");
  fs::create_directories(p("src/in"));
  write_file(p("src/in/f"), "f");
  EXPECT_EQ(duplicate(p("src")).value(), p("src copy"));
  EXPECT_EQ(read_file(p("src copy/in/f")), "f");
  EXPECT_EQ(duplicate(p("missing.txt")).error(), io_error_to_command_error(ENOENT));
}

TEST_F(Operations, CopyPathsPicksCopyNamesWhereTheNameIsTaken) {
  fs::create_directories(p("a"));
  fs::create_directories(p("b"));
  write_file(p("a/f.txt"), "a");
  write_file(p("a/g.txt"), "g");
  write_file(p("b/g.txt"), "old");
  auto r = copy_paths({p("a/f.txt"), p("a/g.txt"), p("a/.."), p("a/f.txt")}, p("b"));
  ASSERT_TRUE(r);
  // Four paths give three results. "a/.." does not end in a usable name and is skipped, g.txt was
  // taken from the start, and the second a/f.txt finds the name taken by the first, so it becomes
  // "f copy.txt".
  EXPECT_EQ(*r, (std::vector<std::string>{p("b/f.txt"), p("b/g copy.txt"), p("b/f copy.txt")}));
  EXPECT_EQ(read_file(p("b/g.txt")), "old");
  // Copying into the file's own folder needs no special case to the caller: the source itself
  // holds the name, so a copy name is picked.
  auto own = copy_paths({p("a/f.txt")}, p("a"));
  EXPECT_EQ(own.value(), (std::vector<std::string>{p("a/f copy.txt")}));

  fs::create_directories(p("tree/sub"));
  auto into = copy_paths({p("a/g.txt"), p("tree")}, p("tree/sub"));
  ASSERT_FALSE(into);
  // The message names both folders, and the last field carries the source. g.txt, listed earlier,
  // stays copied.
  EXPECT_EQ(into.error(), CommandError("fs.intoItself", p("tree/sub") + " is inside " + p("tree"), p("tree")));
  EXPECT_TRUE(present("tree/sub/g.txt"));
}

TEST_F(Operations, CopyIntoReportsConflictsAndOverwritesOnRequest) {
  fs::create_directories(p("src/dir"));
  fs::create_directories(p("dst/dir"));
  write_file(p("src/new.txt"), "new");
  write_file(p("src/old.txt"), "fresh");
  ::chmod(p("src/old.txt").c_str(), 0700);
  write_file(p("src/dir/in.txt"), "in");
  write_file(p("dst/old.txt"), "stale");
  write_file(p("dst/dir/kept.txt"), "kept");

  auto first = copy_into({p("src/new.txt"), p("src/old.txt"), p("src/dir"), p("dst/old.txt")}, p("dst"), false);
  ASSERT_TRUE(first);
  // Only new.txt had a free name. dst/old.txt is already in the target, so it appears in neither
  // list, while src/old.txt and src/dir meet taken names and become conflicts without stopping the
  // call.
  EXPECT_EQ(first->copied, (std::vector<std::string>{p("dst/new.txt")}));
  EXPECT_EQ(first->conflicts, (std::vector<std::string>{p("dst/old.txt"), p("dst/dir")}));
  EXPECT_EQ(read_file(p("dst/old.txt")), "stale");

  auto again = copy_into({p("src/old.txt"), p("src/dir")}, p("dst"), true);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->copied, (std::vector<std::string>{p("dst/old.txt"), p("dst/dir")}));
  EXPECT_EQ(read_file(p("dst/old.txt")), "fresh");
  // The mode comes from the source, which was set to 0700, not from the file it replaced.
  EXPECT_EQ(fs::status(p("dst/old.txt")).permissions(), fs::perms(0700));
  // Overwriting a folder merges into it: in.txt arrives and kept.txt, which the source lacks,
  // survives.
  EXPECT_EQ(list_dir(p("dst/dir")), (std::vector<std::string>{"in.txt", "kept.txt"}));

  fs::create_directories(p("src2"));
  write_file(p("src2/dir"), "a file named dir");
  // Overwrite does not extend to replacing a folder with a file; dst/dir is a folder, so the call
  // fails.
  EXPECT_EQ(copy_into({p("src2/dir")}, p("dst"), true).error(), io_error_to_command_error(EISDIR));
  EXPECT_EQ(copy_into({p("src")}, p("src/dir"), false).error().zova, "fs.intoItself");
}

TEST_F(Operations, CopyToAnswersWhetherItCopied) {
  write_file(p("a.txt"), "a");
  write_file(p("b.txt"), "b");
  // `to` equal to `from` in another spelling touches nothing, even with overwrite.
  for (const std::string& same : {p("a.txt") + "/", dir_.path().string() + "//a.txt", p("./a.txt")}) {
    // Both names lead to one file, so an overwrite that began by emptying `to` would lose the
    // source. The answer is still true, as the content is where it was asked for.
    EXPECT_EQ(copy_to(p("a.txt"), same, true).value(), true) << same;
  }
  EXPECT_EQ(read_file(p("a.txt")), "a");
  // A taken name without overwrite is an answer, not an error: false, with b.txt left as it was.
  EXPECT_EQ(copy_to(p("a.txt"), p("b.txt"), false).value(), false);
  EXPECT_EQ(read_file(p("b.txt")), "b");
  EXPECT_EQ(copy_to(p("a.txt"), p("b.txt"), true).value(), true);
  EXPECT_EQ(read_file(p("b.txt")), "a");
  // Missing parent folders are created here, unlike in rename_path.
  EXPECT_EQ(copy_to(p("a.txt"), p("deep/er/c.txt"), false).value(), true);
  EXPECT_EQ(read_file(p("deep/er/c.txt")), "a");

  fs::create_directories(p("tree"));
  // tree/inner does not exist yet, so the refusal has to come from where the path would lie;
  // otherwise the copy could descend into its own output.
  EXPECT_EQ(copy_to(p("tree"), p("tree/inner"), false).error(),
            CommandError("fs.intoItself", p("tree/inner") + " is inside " + p("tree"), p("tree")));
  EXPECT_EQ(copy_to(p("missing"), p("m"), false).error(), io_error_to_command_error(ENOENT));
}

TEST_F(Operations, KindsFollowLinks) {
  fs::create_directories(p("dir"));
  write_file(p("file"), "");
  fs::create_symlink(p("nowhere"), p("dangling"));
  fs::create_symlink(p("dir"), p("dir-link"));
  auto k = kinds({p("dir"), p("file"), p("missing"), p("dangling"), p("dir-link")});
  // One answer per path, in input order: true for a folder, false for a file, nullopt where
  // nothing is found. A dangling link resolves to nothing and so reads like a missing path.
  EXPECT_EQ(k, (std::vector<std::optional<bool>>{true, false, std::nullopt, std::nullopt, true}));
  EXPECT_TRUE(kinds({}).empty());
}

}  // namespace
}  // namespace core::files
