/*
 * Runs the file commands by name through a harness, on real files in a temporary folder, and
 * compares their replies as JSON text. The tests cover the refusal of bad arguments, the form of
 * successful replies, the codes and details of failures, and which paths a drag keeps. The answer
 * helper folds success and failure into one string, so both kinds are checked by plain comparison;
 * run is used where the raw bytes or the parsed failure matter.
 */
#include "app/files/commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/files/drag_out.h"
#include "app/tests/command_harness.h"
#include "base/tests/test_util.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using base::testing::read_file;
using base::testing::TempDir;
using base::testing::write_file;
using json = nlohmann::ordered_json;

class FileCommands : public ::testing::Test {
 protected:
  testing::Answered run(std::string_view name, const json& args, std::string window = "main") {
    return harness_.json(name, args, std::move(window));
  }
  // The reply's JSON text, or the failure's JSON form.
  std::string answer(std::string_view name, const json& args) {
    auto r = run(name, args);
    return r ? r.text() : r.failure_text();
  }
  // Makes an absolute path inside the temporary folder, so commands do not depend on the current
  // folder.
  std::string p(const std::string& rel) const { return (dir_ / rel).string(); }

  testing::Harness harness_{files::commands()};
  TempDir dir_;
};

TEST_F(FileCommands, EveryCommandRefusesAMissingArgumentBeforeItRuns) {
  // args holds valid values for the arguments read before key, so that key is the first one found
  // missing. For fs_copy_into, paths and target are given and overwrite is the one reported.
  struct Case {
    std::string_view name, key;
    json args;
  } cases[] = {
      {"fs_create_file", "path", json::object()},
      {"fs_rename", "to", {{"from", "/x"}}},
      {"fs_move", "target", {{"paths", json::array()}}},
      {"fs_copy_into", "overwrite", {{"paths", json::array()}, {"target", "/t"}}},
      {"fs_copy_to", "from", json::object()},
      {"fs_exists", "paths", json::object()},
      {"drag_out", "paths", json::object()},
      {"image_read", "path", json::object()},
      {"open_url", "url", json::object()},
      {"open_contact", "version", json::object()},
      {"nearest_folder", "path", json::object()},
      {"git_repositories", "dir", json::object()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer(c.name, c.args), "invalid args `" + std::string(c.key) + "` for command `" + std::string(c.name) +
                                          "`: command " + std::string(c.name) + " missing required key " +
                                          std::string(c.key));
  }
  // A lone string is not taken as a list of one path.
  EXPECT_EQ(answer("fs_move", {{"paths", "/a"}, {"target", "/t"}}),
            "invalid args `paths` for command `fs_move`: invalid type: string \"/a\", expected a sequence");
  // The first refusal wins even when a later argument is wrong too.
  EXPECT_EQ(answer("fs_copy_to", {{"from", 1}, {"to", 2}}),
            "invalid args `from` for command `fs_copy_to`: invalid type: integer `1`, expected a string");
}

TEST_F(FileCommands, RepliesHaveTheirWireForms) {
  // The steps below build on each other's files, so their order matters.
  fs::create_directories(p("src"));
  fs::create_directories(p("dst"));
  write_file(p("src/a.txt"), "a");
  write_file(p("src/b.txt"), "b");
  write_file(p("dst/b.txt"), "old");

  EXPECT_EQ(answer("fs_create_file", {{"path", p("dst/new.txt")}}), "null");
  EXPECT_EQ(answer("fs_create_dir", {{"path", p("dst/newdir")}}), "null");
  // With overwrite false, a.txt is copied, while b.txt already exists in the target and is listed
  // as a conflict instead.
  EXPECT_EQ(answer("fs_copy_into", {{"paths", {p("src/a.txt"), p("src/b.txt")}}, {"target", p("dst")}, {"overwrite", false}}),
            json({{"copied", {p("dst/a.txt")}}, {"conflicts", {p("dst/b.txt")}}}).dump());
  // The step before put a.txt into dst, so this copy needs a new name; fs_copy picks one instead
  // of reporting a conflict.
  EXPECT_EQ(answer("fs_copy", {{"paths", {p("src/a.txt")}}, {"target", p("dst")}}), json({p("dst/a copy.txt")}).dump());
  // The reply false tells that dst/b.txt was already there and overwriting was not allowed.
  EXPECT_EQ(answer("fs_copy_to", {{"from", p("src/a.txt")}, {"to", p("dst/b.txt")}, {"overwrite", false}}), "false");
  EXPECT_EQ(answer("fs_duplicate", {{"path", p("src/a.txt")}}), json(p("src/a copy.txt")).dump());
  // One entry for each path, in the order asked: true for a folder, false for a file, null for
  // nothing there.
  EXPECT_EQ(answer("fs_exists", {{"paths", {p("src"), p("src/a.txt"), p("nope")}}}), "[true,false,null]");
  EXPECT_EQ(answer("fs_rename", {{"from", p("src/a.txt")}, {"to", p("src/c.txt")}}), "null");
  // Moves the file under the name the rename just gave it; the content read below shows it is
  // still the original a.txt.
  EXPECT_EQ(answer("fs_move", {{"paths", {p("src/c.txt")}}, {"target", p("dst")}}), "null");
  EXPECT_EQ(read_file(p("dst/c.txt")), "a");
  // The search climbs from the missing src/gone to src, the first folder that exists. parentExists
  // is false because the direct parent, src/gone, does not.
  EXPECT_EQ(answer("nearest_folder", {{"path", p("src/gone/file.txt")}}),
            json({{"folder", p("src")}, {"parentExists", false}}).dump());

  // The length is given because the content ends in a zero byte, which a plain literal conversion
  // would drop.
  write_file(p("pic.png"), std::string("\x89PNG\0", 5));
  auto image = run("image_read", {{"path", p("pic.png")}});
  ASSERT_TRUE(image);
  // The image comes back as raw bytes, not as JSON.
  EXPECT_EQ(image.body, (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 0}));
}

TEST_F(FileCommands, FailuresCarryTheirCodesAndDetails) {
  fs::create_directories(p("tree/sub"));
  write_file(p("a.txt"), "");
  EXPECT_EQ(answer("fs_create_file", {{"path", p("a.txt")}}),
            json({{"zova", "fs.exists"}, {"detail", p("a.txt")}, {"message", p("a.txt") + " already exists"}}).dump());
  EXPECT_EQ(answer("fs_move", {{"paths", {p("tree")}}, {"target", p("tree/sub")}}),
            json({{"zova", "fs.intoItself"}, {"detail", p("tree")}, {"message", "a folder cannot go inside itself"}}).dump());
  // The same code and detail as for the move above, but the message names both paths.
  EXPECT_EQ(answer("fs_copy_into", {{"paths", {p("tree")}}, {"target", p("tree/sub")}, {"overwrite", false}}),
            json({{"zova", "fs.intoItself"},
                  {"detail", p("tree")},
                  {"message", p("tree/sub") + " is inside " + p("tree")}})
                .dump());
  EXPECT_EQ(answer("image_read", {{"path", p("a.txt")}}),
            json({{"zova", "io"}, {"detail", "not an image: " + p("a.txt")}, {"message", "not an image: " + p("a.txt")}})
                .dump());
  EXPECT_EQ(answer("nearest_folder", {{"path", ""}}),
            R"({"zova":"io","detail":"cannot make an empty path absolute","message":"cannot make an empty path absolute"})");
  // A folder that does not exist gives an empty list, not a failure.
  EXPECT_EQ(answer("git_repositories", {{"dir", p("missing")}}), "[]");
}

TEST_F(FileCommands, DragOutKeepsExistingAbsolutePathsAndNeedsAMainLoopOnlyForThem) {
  write_file(p("a.txt"), "");
  fs::create_symlink(p("a.txt"), p("link.txt"));
  // The missing, empty and relative entries are dropped and the rest keep their order. The link
  // stays as the link's own path and is not replaced by its target.
  EXPECT_EQ(files::drag_paths({p("missing"), "", "a.txt", p("link.txt"), p("a.txt")}),
            (std::vector<std::string>{p("link.txt"), p("a.txt")}));
  // Nothing to drag: no drag, and no main loop needed.
  EXPECT_EQ(answer("drag_out", {{"paths", json::array()}}), "null");
  EXPECT_EQ(answer("drag_out", {{"paths", {"relative.txt", p("missing")}}}), "null");
  // One path that exists is enough to get as far as the drag, which fails here because the test
  // runs no main loop.
  auto r = run("drag_out", {{"paths", {p("a.txt")}}});
  ASSERT_FALSE(r);
  const auto error = r.json();
  EXPECT_EQ(error["zova"], "dragOut");
  EXPECT_TRUE(error["detail"].is_null());
}

}  // namespace
}  // namespace app
