// Crashed sessions through the dispatcher: the next open replays an unchanged file's journal by
// itself and reports a changed file or a damaged journal as pending; the recovery commands
// apply or discard a pending folder, and only one that lies in the session root and that no
// open document uses.
#include <fcntl.h>
#include <unistd.h>

#include "app/tests/large_fixture.h"

namespace app::testing {
namespace {

using json = nlohmann::ordered_json;

class LargeRecovery : public LargeFixture {
 protected:
  // A document edited and closed without discarding: its folder stays as a crash leaves it.
  std::string leave_edited(const std::string& name, const std::string& before, const std::string& typed) {
    const std::string path = write(name, before);
    auto id = open(path)["id"].get<std::uint64_t>();
    wait_indexed(id);
    ok("large_edit", {{"id", id}, {"start", 0}, {"end", 0}, {"text", typed}, {"continues", false}});
    ok("large_close", {{"id", id}});
    return path;
  }
  std::vector<std::string> folders() {
    std::vector<std::string> out;
    if (!std::filesystem::exists(root)) return out;
    for (const auto& e : std::filesystem::directory_iterator(root)) out.push_back(e.path().string());
    return out;
  }
};

TEST_F(LargeRecovery, AnUnchangedFileReplaysItsJournalAtOpen) {
  const std::string path = leave_edited("a.txt", "hello\n", ">> ");
  auto o = open(path);
  EXPECT_EQ(o["recovered"], true);
  EXPECT_TRUE(o["pending"].is_null());
  const auto id = o["id"].get<std::uint64_t>();
  EXPECT_EQ(text(id), ">> hello\n");
  EXPECT_EQ(ok("large_edit_state", {{"id", id}})["modified"], true);
  // The journal goes on: a further edit and the undo of both survive another crash.
  ok("large_edit", {{"id", id}, {"start", 9}, {"end", 9}, {"text", "!"}, {"continues", false}});
  ok("large_close", {{"id", id}});
  auto again = open(path);
  EXPECT_EQ(text(again["id"].get<std::uint64_t>()), ">> hello\n!");
  ok("large_undo", {{"id", again["id"]}});
  EXPECT_EQ(text(again["id"].get<std::uint64_t>()), ">> hello\n");
}

TEST_F(LargeRecovery, AChangedFileIsPendingAndCanBeAppliedAnywayOrDiscarded) {
  const std::string path = leave_edited("b.txt", "abc\n", "X");
  write("b.txt", "abcd\n");
  auto o = open(path);
  EXPECT_EQ(o["recovered"], false);
  ASSERT_TRUE(o["pending"].is_object());
  EXPECT_EQ(o["pending"]["zova"], "recover.originalChanged");
  const std::string dir = o["pending"]["dir"].get<std::string>();
  EXPECT_EQ(text(o["id"].get<std::uint64_t>()), "abcd\n");
  EXPECT_EQ(sorted(error("large_recover", {{"dir", dir}, {"force", false}})),
            sorted(R"({"zova":"recover.originalChanged","message":"the original file changed after the journal was written","detail":null})"));
  auto forced = ok("large_recover", {{"dir", dir}, {"force", true}});
  EXPECT_EQ(forced["recovered"], true);
  EXPECT_EQ(forced["path"], path);
  EXPECT_EQ(text(forced["id"].get<std::uint64_t>()), "Xabcd\n");
  ok("large_close", {{"id", o["id"]}});
  // The recovered document uses the folder now: it cannot be discarded or recovered twice.
  EXPECT_EQ(error("large_discard_recovery", {{"dir", dir}})["message"], "journal in use");
  EXPECT_EQ(error("large_recover", {{"dir", dir}, {"force", true}})["message"], "journal in use");
  ok("large_close", {{"id", forced["id"]}});
  EXPECT_TRUE(ok("large_discard_recovery", {{"dir", dir}}).is_null());
  EXPECT_TRUE(folders().empty());
}

TEST_F(LargeRecovery, ADamagedJournalIsPendingAsInvalid) {
  const std::string path = leave_edited("c.txt", "abc\n", "X");
  ASSERT_EQ(folders().size(), 1u);
  const std::string journal = folders()[0] + "/journal.kiv";
  {
    int fd = ::open(journal.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "XXXX", 4, 0), 4);
    ::close(fd);
  }
  // A folder whose header is no journal is not listed: the file opens fresh, nothing pending.
  auto o = open(path);
  EXPECT_TRUE(o["pending"].is_null());
  EXPECT_EQ(text(o["id"].get<std::uint64_t>()), "abc\n");
  EXPECT_EQ(error("large_recover", {{"dir", folders()[0]}, {"force", true}})["message"], "journal not found");
}

TEST_F(LargeRecovery, OnlyFoldersOfTheSessionRootAreTouched) {
  std::filesystem::create_directories(dir.path() + "/elsewhere");
  write("elsewhere/journal.kiv", "keep");
  EXPECT_EQ(sorted(error("large_discard_recovery", {{"dir", dir.path() + "/elsewhere"}})),
            sorted(R"({"zova":"recover.invalid","message":"not a session folder","detail":null})"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/elsewhere/journal.kiv"));
  EXPECT_EQ(code("large_discard_recovery", {{"dir", root + "/../../elsewhere"}}), "recover.invalid");
  EXPECT_EQ(code("large_recover", {{"dir", dir.path() + "/elsewhere"}, {"force", true}}), "recover.invalid");
  // A folder of the root with other files keeps them; its journal files go.
  std::filesystem::create_directories(root + "/s1");
  write("Session/large/s1/journal.kiv", "j");
  write("Session/large/s1/note", "n");
  EXPECT_TRUE(ok("large_discard_recovery", {{"dir", root + "/s1/"}}).is_null());
  EXPECT_FALSE(std::filesystem::exists(root + "/s1/journal.kiv"));
  EXPECT_TRUE(std::filesystem::exists(root + "/s1/note"));
}

TEST_F(LargeRecovery, OfTwoLeftoversTheNewestIsReplayed) {
  const std::string path = leave_edited("d.txt", "abc\n", "1");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A second leftover of the same file, made after the first one was replayed and kept open.
  auto first = open(path);
  const auto first_id = first["id"].get<std::uint64_t>();
  EXPECT_EQ(first["recovered"], true);
  auto second = open(path);  // the first's folder is in use: no recovery for this one
  EXPECT_EQ(second["recovered"], false);
  const auto second_id = second["id"].get<std::uint64_t>();
  wait_indexed(second_id);
  ok("large_edit", {{"id", second_id}, {"start", 0}, {"end", 0}, {"text", "2"}, {"continues", false}});
  ok("large_close", {{"id", second_id}});
  ok("large_close", {{"id", first_id}});
  ASSERT_EQ(folders().size(), 2u);
  EXPECT_EQ(text(open(path)["id"].get<std::uint64_t>()), "2abc\n");
}

}  // namespace
}  // namespace app::testing
