// The hot-exit store and its commands through the dispatcher: names and their rules, sessions
// and their set-aside copies, snapshots with journals, undo histories, the removal of buffers no
// session names, private modes, and writes of one file from many windows at once.
#include "app/hot_exit/commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "app/hot_exit/store.h"
#include "app/tests/command_harness.h"
#include "base/tests/test_util.h"

namespace app::hot_exit {
namespace {

namespace fs = std::filesystem;
using base::testing::list_dir;
using base::testing::read_file;
using base::testing::TempDir;
using base::testing::write_file;
using nlohmann::json;
using nlohmann::ordered_json;

// Every test starts with no Session folder on disk: the fixture only names it, and the first
// successful write has to create it. Tests that expect null from a read, or that nothing was
// created, rely on this.
class HotExitTest : public ::testing::Test {
 protected:
  // The folder is set after commands(state_) has run, so the commands must look it up in state_
  // when they are called and not when they are built.
  HotExitTest() : harness_(commands(state_)) { state_.folder.set((dir_.path() / "Session").string()); }

  // `window` is the label of the calling window and is separate from the "window" member of the
  // arguments, which is a session key. The tests pair them as key "x" with label "w-x", while the
  // main window uses "main" for both.
  testing::Answered call(std::string_view name, const ordered_json& args, std::string window = "main") {
    return harness_.json(name, args, std::move(window));
  }
  // The text travels as the raw request body and the id as a header, so quotes or line ends in the
  // text need no JSON escaping here.
  testing::Answered snapshot(const std::string& id, const std::string& text, std::string window = "main") {
    auto c = testing::raw_call("buffer_snapshot", text, {{"x-buffer", id}});
    c.window = std::move(window);
    return harness_.call(std::move(c));
  }
  testing::Answered undo(const std::string& id, const std::string& text, std::string window = "main") {
    auto c = testing::raw_call("undo_write", text, {{"x-buffer", id}});
    c.window = std::move(window);
    return harness_.call(std::move(c));
  }
  fs::path root() const { return dir_.path() / "Session"; }
  fs::path buffer(const std::string& id) const { return root() / "buffers" / id; }
  // Meant for failed calls: an absent member gives an empty part, so the comparison fails
  // readably, but value() throws when the reply is not an object, such as null.
  static std::string error_of(const testing::Answered& a) { return a.json().value("zova", "") + ": " + a.json().value("message", ""); }

  // The order of these members matters. harness_ is built from state_, so state_ must be declared
  // before it, and destruction in reverse order ends the harness while the state its commands use
  // still exists.
  TempDir dir_;
  HotExit state_;
  testing::Harness harness_;
};

// Buffer ids may have at most 64 characters and window keys at most 80, so both limits are tried
// at the last good length and one past it. Dots and slashes are refused, which keeps an id such as
// ".." from naming a folder outside buffers.
TEST(HotExitNames, BufferIdsAndWindowKeysFollowTheirRules) {
  HotExit state;
  state.folder.set("/r");
  struct Case {
    std::string id;
    bool ok;
  } ids[] = {{std::string(64, 'a'), true}, {std::string(65, 'a'), false}, {"a.b", false}, {"a/b", false},
             {"..", false},               {"", false},                  {"b-1_x", true}, {"é", false}};
  for (const auto& c : ids) {
    auto r = buffer_folder(state, c.id);
    EXPECT_EQ(r.has_value(), c.ok) << c.id;
    if (!c.ok) {
      // The message repeats the id as it was given, even when it is empty or not ASCII.
      EXPECT_EQ(r.error(), CommandError("io", "bad buffer id " + c.id));
    }
  }
  EXPECT_EQ(*buffer_folder(state, "b1"), fs::path("/r/buffers/b1"));
  // No key, an empty key and "main" are three spellings of the main window and must share one
  // file; any other valid key gets its own file under sessions.
  for (std::optional<std::string> key : {std::optional<std::string>(), std::optional<std::string>(""),
                                         std::optional<std::string>("main")})
    EXPECT_EQ(*session_file(state, key), fs::path("/r/session.json"));
  EXPECT_EQ(*session_file(state, std::string(80, 'k')), fs::path("/r/sessions/" + std::string(80, 'k') + ".json"));
  EXPECT_EQ(session_file(state, std::string(81, 'k')).error().message, "bad window key " + std::string(81, 'k'));
  EXPECT_EQ(*session_file(state, "w-abc"), fs::path("/r/sessions/w-abc.json"));
  EXPECT_EQ(session_file(state, "a/b").error(), CommandError("io", "bad window key a/b"));
}

TEST(HotExitNames, WithoutARootOnlyABadBufferIdIsReportedFirst) {
  HotExit state;
  EXPECT_EQ(buffer_folder(state, "b1").error(), CommandError("io", "no session folder"));
  EXPECT_EQ(buffer_folder(state, "a.b").error(), CommandError("io", "bad buffer id a.b"));
  // The two checks run in opposite orders: a buffer id is judged before the folder is looked up, a
  // window key only after. So "a/b" is not called a bad key here.
  EXPECT_EQ(session_file(state, "a/b").error(), CommandError("io", "no session folder"));

  testing::Harness harness(commands(state));
  // The buffer ids in this table are valid on purpose, since a bad one would be reported first.
  // The bad window keys are there to show that the missing folder still wins over them.
  for (auto [name, args] : std::initializer_list<std::pair<std::string_view, ordered_json>>{
           {"session_read", {{"window", "a/b"}}},
           {"session_write", {{"session", json::object()}, {"window", nullptr}}},
           {"buffer_append", {{"id", "b1"}, {"entries", json::array()}}},
           {"buffer_read", {{"id", "b1"}}},
           {"buffer_remove", {{"id", "b1"}}},
           {"undo_read", {{"id", "b1"}}},
           {"buffers_keep_only", {{"ids", json::array()}, {"window", "a/b"}}}}) {
    auto r = harness.json(name, args);
    ASSERT_FALSE(r) << name;
    // Both sides are parsed, so the order of the members does not matter, but "detail" has to be
    // present as null.
    EXPECT_EQ(json::parse(r.text()), json::parse(R"({"zova":"io","message":"no session folder","detail":null})")) << name;
  }
}

// One plus sign before the digits is accepted, a minus sign is not. 18446744073709551615 is the
// largest 64-bit value, and one more gives no number instead of wrapping round to 0.
TEST(HotExitSnapshots, NumbersAreReadFromNamesAndTheLargestWins) {
  struct Case {
    std::string name;
    std::optional<std::uint64_t> n;
  } cases[] = {{"snapshot-2.txt", 2},   {"snapshot-+3.txt", 3},  {"snapshot-.txt", {}},
               {"snapshot-+.txt", {}},  {"snapshot--1.txt", {}}, {"snapshot-x.txt", {}},
               {"snapshot-12.tmp", {}}, {"journal-4.jsonl", {}}, {"snapshot-18446744073709551615.txt", 18446744073709551615ull},
               {"snapshot-18446744073709551616.txt", {}}};
  for (const auto& c : cases) EXPECT_EQ(snapshot_number(c.name), c.n) << c.name;

  TempDir dir;
  // A folder that does not exist counts as having no snapshot and is not an error.
  EXPECT_EQ(latest_snapshot_number(dir.path() / "none"), std::nullopt);
  for (std::string name : {"snapshot-2.txt", "snapshot-10.txt", "snapshot-x.txt", "snapshot-.txt", "snapshot-12.tmp"})
    write_file(dir.path() / name, "");
  // Numbers are compared by value: as text "snapshot-2.txt" would sort after "snapshot-10.txt".
  // The 12 is larger still but has the wrong extension, so 10 wins. The files are empty, which
  // shows that only names are read.
  EXPECT_EQ(latest_snapshot_number(dir.path()), 10u);
}

TEST(HotExitSnapshots, JournalTextsAreCutAtTheirLastLineEnd) {
  // "C" has no line end, as when an append was cut short, so it is dropped; the empty line before
  // it is skipped and gives no empty entry.
  EXPECT_EQ(journal_entries("A\nB\n\nC"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(journal_entries("no line end"), std::vector<std::string>{});
  // Only the line feed separates entries, so a carriage return stays part of its entry.
  EXPECT_EQ(journal_entries("x\r\n\ny\n"), (std::vector<std::string>{"x\r", "y"}));
  EXPECT_EQ(journal_entries(""), std::vector<std::string>{});
}

TEST_F(HotExitTest, ASessionIsStoredCompactWithItsKeysInOrderAndReadBack) {
  EXPECT_EQ(call("session_read", {{"window", "main"}}).text(), "null");
  EXPECT_FALSE(fs::exists(root())) << "a read creates nothing";

  // The keys are given out of alphabetical order and must come back sorted as b, groups, version;
  // ordered_json keeps the order it was given, so the sorting is the store's work.
  ordered_json session = ordered_json::parse(R"({"version":2,"groups":[{"tabs":[]}],"b":"é"})");
  for (ordered_json window : {ordered_json("main"), ordered_json(""), ordered_json(nullptr)})
    ASSERT_TRUE(call("session_write", {{"session", session}, {"window", window}}));
  EXPECT_EQ(read_file(root() / "session.json"), R"({"b":"é","groups":[{"tabs":[]}],"version":2})");
  ASSERT_TRUE(call("session_write", {{"session", {{"k", 1}}}, {"window", "w-abc"}}));
  EXPECT_EQ(read_file(root() / "sessions" / "w-abc.json"), R"({"k":1})");
  EXPECT_EQ(list_dir(root()), (std::vector<std::string>{"session.json", "sessions"}));

  // ordered_json compares objects member by member in order, so this checks the sorted order as
  // well as the values.
  EXPECT_EQ(call("session_read", {{"window", nullptr}}).json(), ordered_json::parse(R"({"b":"é","groups":[{"tabs":[]}],"version":2})"));
  EXPECT_EQ(call("session_read", {{"window", "w-abc"}}).text(), R"({"k":1})");
  auto bad = call("session_write", {{"session", json::object()}, {"window", "a/b"}});
  EXPECT_EQ(error_of(bad), "io: bad window key a/b");
}

TEST_F(HotExitTest, ADamagedSessionIsSetAsideAndAFileThatIsNotUtf8Stays) {
  fs::create_directories(root() / "sessions");
  // Four ways to be damaged: valid JSON that is an array, an object cut short, a bare number, and
  // a whole object with something after it. From the second round on, a set-aside copy is already
  // in the way and must be replaced.
  for (std::string text : {"[]", "{\"cut\":", "  12  ", "{} x"}) {
    write_file(root() / "session.json", text);
    EXPECT_EQ(call("session_read", {{"window", "main"}}).text(), "null") << text;
    EXPECT_FALSE(fs::exists(root() / "session.json")) << text;
    EXPECT_EQ(read_file(root() / "session.damaged.json"), text) << "the newest set-aside copy replaces the older one";
  }
  // Another window's copy is set aside beside its own file in sessions, under its own key, so it
  // cannot overwrite the main window's copy.
  write_file(root() / "sessions" / "k.json", "5");
  EXPECT_EQ(call("session_read", {{"window", "k"}}).text(), "null");
  EXPECT_TRUE(fs::exists(root() / "sessions" / "k.damaged.json"));

  // The byte 0xff occurs in no UTF-8 text. This is reported as a read error and not treated as
  // damage, so the file must keep its name.
  write_file(root() / "session.json", "{\"a\":\"\xff\"}");
  auto r = call("session_read", {{"window", "main"}});
  EXPECT_EQ(error_of(r), "io: stream did not contain valid UTF-8");
  EXPECT_TRUE(fs::exists(root() / "session.json"));

  // White space around the object is not damage, and the answer comes back without it.
  write_file(root() / "session.json", " {\"ok\":true}\n");
  EXPECT_EQ(call("session_read", {{"window", "main"}}).text(), R"({"ok":true})");
}

TEST_F(HotExitTest, AWriteOverALeftTemporaryFileSucceedsAndLeavesNoneBehind) {
  fs::create_directories(root());
  // The leftover is 24 bytes and the new content {"a":1} only 7, so writing over it without
  // cutting it first would leave old bytes at the end of session.json.
  write_file(root() / "session.tmp", "half a write from before");
  ::chmod((root() / "session.tmp").c_str(), 0644);
  ASSERT_TRUE(call("session_write", {{"session", {{"a", 1}}}, {"window", "main"}}));
  EXPECT_EQ(list_dir(root()), std::vector<std::string>{"session.json"});
  EXPECT_EQ(read_file(root() / "session.json"), R"({"a":1})");
}

TEST_F(HotExitTest, SnapshotsAndJournalsMakeTheBufferAndAreReadBack) {
  EXPECT_EQ(call("buffer_read", {{"id", "b1"}}).text(), "null");
  // A journal carries the number of the snapshot it continues, so without a snapshot there is
  // nothing to append to. This has its own error kind, which a caller can tell from a plain io
  // failure.
  auto none = call("buffer_append", {{"id", "b1"}, {"entries", json::array()}});
  EXPECT_EQ(json::parse(none.text()), json::parse(R"({"zova":"buffer.noSnapshot","message":"the buffer has no snapshot","detail":null})"));

  ASSERT_TRUE(snapshot("b1", "first text"));
  EXPECT_EQ(list_dir(buffer("b1")), std::vector<std::string>{"snapshot-1.txt"});
  ASSERT_TRUE(call("buffer_append", {{"id", "b1"}, {"entries", json::array()}}));
  EXPECT_EQ(list_dir(buffer("b1")), (std::vector<std::string>{"journal-1.jsonl", "snapshot-1.txt"})) << "an empty append makes the journal";
  // Each entry is one line of text the store does not interpret: the \r inside the second is a
  // backslash and a letter, not a carriage return, and must reach the file unchanged.
  ASSERT_TRUE(call("buffer_append", {{"id", "b1"}, {"entries", json::array({"[1]", "[2,\"a\\r\"]"})}}));
  ASSERT_TRUE(call("buffer_append", {{"id", "b1"}, {"entries", json::array({"[3]"})}}));
  EXPECT_EQ(read_file(buffer("b1") / "journal-1.jsonl"), "[1]\n[2,\"a\\r\"]\n[3]\n");
  EXPECT_EQ(call("buffer_read", {{"id", "b1"}}).text(), R"({"snapshot":"first text","journal":["[1]","[2,\"a\\r\"]","[3]"]})");

  // The bad entry comes second, so the test can tell whether the whole list is checked before the
  // first byte is written.
  auto lf = call("buffer_append", {{"id", "b1"}, {"entries", json::array({"[4]", "a\nb"})}});
  EXPECT_EQ(error_of(lf), "io: an entry must be one line");
  EXPECT_EQ(read_file(buffer("b1") / "journal-1.jsonl"), "[1]\n[2,\"a\\r\"]\n[3]\n") << "not even the first entry is written";

  // The new snapshot takes number 2 and replaces both the old snapshot and its journal. Were
  // journal-1 applied to the new text, edits already contained in it would be made twice.
  ASSERT_TRUE(snapshot("b1", "second"));
  EXPECT_EQ(list_dir(buffer("b1")), std::vector<std::string>{"snapshot-2.txt"});
  // Right after a snapshot there is no journal file yet; that reads as an empty list, not as an
  // error.
  EXPECT_EQ(call("buffer_read", {{"id", "b1"}}).text(), R"({"snapshot":"second","journal":[]})");

  // Put there by hand, number 3 is now the largest. Its bad text is reported, with no silent
  // return to the older snapshot 2.
  write_file(buffer("b1") / "snapshot-3.txt", "\xfe\xff");
  EXPECT_EQ(error_of(call("buffer_read", {{"id", "b1"}})), "io: stream did not contain valid UTF-8");
}

TEST_F(HotExitTest, RawBodiesNeedTheirHeaderAndAcceptTheJsonForm) {
  auto no_header = harness_.call(testing::raw_call("buffer_snapshot", "text"));
  EXPECT_EQ(error_of(no_header), "io: missing x-buffer");
  auto bad_id = snapshot("a.b", "text");
  EXPECT_EQ(error_of(bad_id), "io: bad buffer id a.b");
  // The header is used as sent, never URI-decoded.
  EXPECT_EQ(error_of(snapshot("b%31", "text")), "io: bad buffer id b%31");
  // Sent as JSON, the same commands take the body from "text" and the id from a member named like
  // the header.
  ASSERT_TRUE(call("buffer_snapshot", {{"text", "from json"}, {"x-buffer", "b2"}}));
  EXPECT_EQ(read_file(buffer("b2") / "snapshot-1.txt"), "from json");
  ASSERT_TRUE(call("undo_write", {{"text", "{\"v\":1}"}, {"x-buffer", "h2"}}));
  // The history comes back as one JSON string, hence the escaped quotes: the store hands it over
  // as text and does not parse it, though its content is JSON here.
  EXPECT_EQ(call("undo_read", {{"id", "h2"}}).text(), R"("{\"v\":1}")");
}

TEST_F(HotExitTest, UndoHistoriesAreStoredWholeAndRemovedWithTheirFolder) {
  EXPECT_EQ(call("undo_read", {{"id", "h1"}}).text(), "null");
  ASSERT_TRUE(snapshot("b1", "x"));
  EXPECT_EQ(call("undo_read", {{"id", "b1"}}).text(), "null") << "a buffer with only snapshots has no history";
  ASSERT_TRUE(undo("h1", "one"));
  ASSERT_TRUE(undo("h1", "two"));
  EXPECT_EQ(call("undo_read", {{"id", "h1"}}).text(), "\"two\"");
  // The second write replaced the first: one file under a fixed name, with no numbers as snapshots
  // have.
  EXPECT_EQ(list_dir(buffer("h1")), std::vector<std::string>{"history.json"});

  ASSERT_TRUE(call("buffer_remove", {{"id", "h1"}}));
  EXPECT_FALSE(fs::exists(buffer("h1")));
  ASSERT_TRUE(call("buffer_remove", {{"id", "never"}})) << "an absent buffer is removed already";

  // A link in a buffer's place goes; what it points to stays.
  TempDir outside;
  write_file(outside.path() / "keep.txt", "mine");
  // The buffers folder is there already through b1's snapshot; create_directory_symlink does not
  // make missing parent folders.
  fs::create_directory_symlink(outside.path(), buffer("link"));
  ASSERT_TRUE(call("buffer_remove", {{"id", "link"}}));
  // symlink_status looks at the link itself, where a plain exists would follow it and so could not
  // tell a removed link from a dangling one.
  EXPECT_FALSE(fs::exists(fs::symlink_status(buffer("link"))));
  EXPECT_EQ(read_file(outside.path() / "keep.txt"), "mine");

  // Removal is for folders and links: a plain file in a buffer's place gives the system's ENOTDIR,
  // number 20 on Linux.
  write_file(buffer("plain"), "a file, not a folder");
  EXPECT_EQ(error_of(call("buffer_remove", {{"id", "plain"}})), "io: Not a directory (os error 20)");
}

TEST_F(HotExitTest, EverythingStoredIsPrivate) {
  ASSERT_TRUE(call("session_write", {{"session", json::object()}, {"window", "k"}}));
  ASSERT_TRUE(snapshot("b1", "secret"));
  ASSERT_TRUE(call("buffer_append", {{"id", "b1"}, {"entries", json::array({"[1]"})}}));
  ASSERT_TRUE(undo("h1", "history"));
  // The mask keeps the permission bits with setuid, setgid and sticky and drops the file type. If
  // stat fails, st stays zeroed and the mode 0 fails the caller's check too.
  auto mode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  // With the common umask 022, folders and files made the default way would be 0755 and 0644, so
  // these checks fail unless the store sets the modes itself. Every level it creates is checked,
  // from the root down.
  for (const auto& folder : {root(), root() / "sessions", root() / "buffers", buffer("b1"), buffer("h1")})
    EXPECT_EQ(mode(folder), 0700u) << folder;
  for (const auto& file : {root() / "sessions" / "k.json", buffer("b1") / "snapshot-1.txt", buffer("b1") / "journal-1.jsonl",
                           buffer("h1") / "history.json"})
    EXPECT_EQ(mode(file), 0600u) << file;
}

TEST_F(HotExitTest, KeepOnlyRemovesTheFoldersThatNoSessionNames) {
  // The answer is the number of folders removed.
  EXPECT_EQ(call("buffers_keep_only", {{"ids", json::array()}, {"window", nullptr}}).text(), "0") << "no buffers folder";
  // These folders are made directly and not through a command, so no window counts as their writer
  // and only sessions and ids can save them.
  fs::create_directories(buffer("b1"));
  fs::create_directories(buffer("b2"));
  write_file(root() / "buffers" / "stray.txt", "a plain file stays");
  EXPECT_EQ(call("buffers_keep_only", {{"ids", json::array()}, {"window", nullptr}}).text(), "2");
  EXPECT_EQ(list_dir(root() / "buffers"), std::vector<std::string>{"stray.txt"});

  // The main session names b-main (and a history), another window's names b-other, a set-aside
  // copy names b-aside; the caller's own session file counts only through its ids.
  for (std::string id : {"b-main", "h-main", "b-other", "b-aside", "b-own", "b-mine", "b-gone"}) fs::create_directories(buffer(id));
  fs::create_directories(root() / "sessions");
  // The 7 is not a string and names no buffer; it must be passed over without spoiling the rest of
  // the file.
  write_file(root() / "session.json", R"({"groups":[{"tabs":[{"buffer":"b-main","history":"h-main"},{"buffer":7}]}]})");
  write_file(root() / "sessions" / "w-2.json", R"({"tabs":[{"nested":{"buffer":"b-other"}}]})");
  write_file(root() / "sessions" / "w-3.damaged.json", R"([{"buffer":"b-aside"}])");
  // A session that cannot be parsed names nothing, and must not stop the other files from being
  // read.
  write_file(root() / "sessions" / "w-9.json", R"({"buffer":)");
  write_file(root() / "sessions" / "w-me.json", R"({"buffer":"b-own"})");
  // b-own is named only by the caller's own file and b-gone by nobody, so 2 of the 7 folders go.
  // b-mine stays because the caller lists it in ids.
  EXPECT_EQ(call("buffers_keep_only", {{"ids", json::array({"b-mine"})}, {"window", "w-me"}}, "w-w-me").text(), "2");
  EXPECT_EQ(list_dir(root() / "buffers"),
            (std::vector<std::string>{"b-aside", "b-main", "b-mine", "b-other", "h-main", "stray.txt"}));

  // From a secondary window the main session's buffers stay.
  EXPECT_EQ(call("buffers_keep_only", {{"ids", json::array()}, {"window", "w-2"}}, "w-w-2").text(), "2");
  EXPECT_EQ(list_dir(root() / "buffers"), (std::vector<std::string>{"b-aside", "b-main", "h-main", "stray.txt"}));

  auto bad = call("buffers_keep_only", {{"ids", json::array()}, {"window", "a/b"}});
  EXPECT_EQ(error_of(bad), "io: bad window key a/b");
  // A bad key must be refused before anything is removed, or an empty id list would already have
  // cost some folders.
  EXPECT_EQ(list_dir(root() / "buffers"), (std::vector<std::string>{"b-aside", "b-main", "h-main", "stray.txt"}));
}

TEST_F(HotExitTest, KeepOnlySparesWhatAnotherWindowWroteBeforeItsSessionNamesIt) {
  // Main's session is empty and names neither of its two new buffers, so only the memory of who
  // wrote them can spare them.
  ASSERT_TRUE(call("session_write", {{"session", json::object()}, {"window", "main"}}));
  ASSERT_TRUE(snapshot("b-main-new", "typed in main just now", "main"));
  ASSERT_TRUE(undo("h-main-new", "its history", "main"));
  ASSERT_TRUE(snapshot("b-old", "written by the restoring window itself", "w-x"));
  // b-old was written by w-x, the window that calls now, and is not in its ids, so it alone is
  // removed.
  EXPECT_EQ(call("buffers_keep_only", {{"ids", json::array()}, {"window", "x"}}, "w-x").text(), "1");
  EXPECT_EQ(list_dir(root() / "buffers"), (std::vector<std::string>{"b-main-new", "h-main-new"}));

  // Once main removes it itself, it is no longer spared.
  ASSERT_TRUE(call("buffer_remove", {{"id", "h-main-new"}}, "main"));
  // The folder is made again by hand, so nothing but a leftover mark from main's earlier write
  // could spare it. b-main-new is still spared, hence 1.
  fs::create_directories(buffer("h-main-new"));
  EXPECT_EQ(call("buffers_keep_only", {{"ids", json::array()}, {"window", "x"}}, "w-x").text(), "1");
}

TEST_F(HotExitTest, ManyWindowsWritingOneFileAtOnceLeaveOneWholeContent) {
  // Each writer's text is long and of one letter: a mix would show two letters.
  std::vector<std::thread> writers;
  // Eight writers with 20 rounds each make 160 writes of the history and 160 of the session, all
  // aimed at the same two files.
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([this, w] {
      for (int i = 0; i < 20; ++i) {
        const std::string text(200000, static_cast<char>('a' + w));
        // A failed expectation lets the thread go on, so one refused write does not lower the load
        // on the others.
        EXPECT_TRUE(undo("shared", text, "w-" + std::to_string(w)));
        auto r = call("session_write", {{"session", {{"t", std::string(50000, static_cast<char>('a' + w))}}}, {"window", "k"}});
        EXPECT_TRUE(r);
      }
    });
  }
  // All threads must be joined before the files are read, and before the vector goes: destroying a
  // joinable thread ends the program.
  for (auto& t : writers) t.join();
  const std::string history = read_file(buffer("shared") / "history.json");
  // Whichever writer came last, the size is the same, so a shorter file means a cut write.
  // Stopping here also keeps history[0] from being read out of an empty string.
  ASSERT_EQ(history.size(), 200000u);
  EXPECT_EQ(history.find_first_not_of(history[0]), std::string::npos);
  const auto session = json::parse(read_file(root() / "sessions" / "k.json"));
  const std::string t = session["t"];
  EXPECT_EQ(t.find_first_not_of(t[0]), std::string::npos);
  // Also shows that no temporary file of the 160 writes is left behind.
  EXPECT_EQ(list_dir(buffer("shared")), std::vector<std::string>{"history.json"});
}

// json sorts its keys, so "a" is visited before "z", and "buffer" before "history" within an
// object. That gives b1, h1, then b2 from the object stored under "buffer", and b3 last. The null
// history and the array element "buffer" give nothing, since only string values under the two keys
// count.
TEST(HotExitRefs, BufferAndHistoryStringsAreCollectedDepthFirstInKeyOrder) {
  std::vector<std::string> refs;
  collect_buffer_refs(json::parse(R"({"z":{"buffer":"b3"},"a":[{"history":"h1","buffer":"b1"},{"buffer":{"buffer":"b2"}}],
                                      "history":null,"n":[1,true,null,"buffer"]})"),
                      refs);
  EXPECT_EQ(refs, (std::vector<std::string>{"b1", "h1", "b2", "b3"}));
}

}  // namespace
}  // namespace app::hot_exit
