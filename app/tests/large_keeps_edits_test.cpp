// Ways a large document could lose an edit, through the dispatcher: working copies shared by
// two documents of one UTF-16 file, a crashed session folder opened twice at once, range
// saves onto a link, read errors in a journal being recovered, a saved file that cannot be
// opened again, edits racing a converting save, and saves still running at exit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <set>

#include "app/large/utf16.h"
#include "app/tests/large_fixture.h"
#include "large/storage/file_ops.h"

namespace app::testing {
namespace {

using json = nlohmann::ordered_json;

std::string utf16le(std::string_view ascii, bool bom = true) {
  std::string out = bom ? std::string("\xFF\xFE") : std::string();
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

class LargeKeepsEdits : public LargeFixture {
 protected:
  json edit(std::uint64_t id, std::uint64_t at, const std::string& typed) {
    return ok("large_edit", {{"id", id}, {"start", at}, {"end", at}, {"text", typed}, {"continues", false}});
  }
  std::uint64_t opened(const std::string& path) {
    const auto id = open(path)["id"].get<std::uint64_t>();
    wait_indexed(id);
    return id;
  }
  // A document edited and closed without discarding: its folder stays as a crash leaves it.
  void leave_edited(const std::string& path, const std::string& typed) {
    const auto id = opened(path);
    edit(id, 0, typed);
    ok("large_close", {{"id", id}});
  }
  std::vector<std::string> session_folders() {
    std::vector<std::string> out;
    if (!std::filesystem::exists(root)) return out;
    for (const auto& e : std::filesystem::directory_iterator(root)) out.push_back(e.path().string());
    return out;
  }
  std::vector<std::string> entries_of(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string working_copy(const std::string& source) {
    return large::working_copy_folder(root).string() + "/" + large::working_copy_stem(source) + ".txt";
  }
};

// Two tabs of one UTF-16 file: the first close must not take the working copy from the other.
TEST_F(LargeKeepsEdits, TheLastDocumentOfAUtf16FileKeepsItsWorkingCopyUntilItCloses) {
  const std::string path = write("twice.txt", utf16le("hello world, a line long enough to be recognised\n"));
  const auto first = opened(path);
  const auto second = opened(path);
  ok("large_close", {{"id", first}});
  ASSERT_EQ(::access(working_copy(path).c_str(), F_OK), 0);
  edit(second, 0, ">> ");
  EXPECT_EQ(ok("large_save", {{"id", second}, {"utf8", false}}), true);
  EXPECT_EQ(read(path), utf16le(">> hello world, a line long enough to be recognised\n"));
  ok("large_close", {{"id", second}});
  EXPECT_NE(::access(working_copy(path).c_str(), F_OK), 0) << "the last close removes the working copy";
}

// A range is never saved over the UTF-16 file that the document is a working copy of: that
// would leave the working copy the only whole text, and the close removes it.
TEST_F(LargeKeepsEdits, ARangeOfAUtf16DocumentNeverGoesOverItsOwnFile) {
  const std::string content = utf16le("0123456789, a line long enough to be recognised\n");
  const std::string path = write("own.txt", content);
  const std::string alias = dir.path() + "/own-alias.txt";
  ASSERT_EQ(::symlink(path.c_str(), alias.c_str()), 0);
  const auto id = opened(path);
  edit(id, 0, ">> ");
  const std::string dotted = dir.path() + "/../" + std::filesystem::path(dir.path()).filename().string() + "/own.txt";
  for (const std::string& own : {path, alias, dotted, working_copy(path)}) {
    auto e = error("large_save_range", {{"id", id}, {"start", 0}, {"end", 10}, {"path", own}});
    EXPECT_EQ(e["zova"], "save.sameFile") << own;
    EXPECT_EQ(e["message"], "the selection cannot go over its own file") << own;
  }
  EXPECT_EQ(read(path), content);
  EXPECT_TRUE(ok("large_save_range", {{"id", id}, {"start", 3}, {"end", 7}, {"path", dir.path() + "/part.txt"}}).is_null());
  EXPECT_EQ(read(dir.path() + "/part.txt"), utf16le("0123"));
  ok("large_close", {{"id", id}, {"discard", true}});
  EXPECT_EQ(read(path), content);
}

// A UTF-16 file that changed since a document made its working copy (a mere touch will do):
// the next open converts it into a copy of its own instead of converting it again under the
// first document, whose save then still writes its edits.
TEST_F(LargeKeepsEdits, AChangedUtf16FileGivesTheNextDocumentAWorkingCopyOfItsOwn) {
  const std::string line = "hello world, a line long enough to be recognised\n";
  const std::string path = write("touched.txt", utf16le(line));
  const auto first = opened(path);
  edit(first, 0, "1");
  const std::string first_copy = working_copy(path);
  ASSERT_EQ(read(first_copy), line);
  const timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);

  const auto second = opened(path);
  EXPECT_EQ(read(first_copy), line) << "the first document's copy is not converted again";
  EXPECT_EQ(text(second), line);
  EXPECT_EQ(text(first), "1" + line);
  edit(second, 0, "2");
  EXPECT_EQ(ok("large_save", {{"id", second}}), true);
  EXPECT_EQ(read(path), utf16le("2" + line));

  // The first document's file changed since it was read: its save keeps the edits in its own
  // working copy and says so, and that copy stays after the close.
  auto e = error("large_save", {{"id", first}});
  EXPECT_EQ(e["zova"], "save.changedOutside") << e.dump();
  EXPECT_EQ(read(first_copy), "1" + line);
  EXPECT_EQ(read(path), utf16le("2" + line));
  std::string second_copy;
  {
    std::lock_guard lock(sessions.records_mutex);
    second_copy = sessions.records.at(second).working;
  }
  EXPECT_NE(second_copy, first_copy);
  ok("large_close", {{"id", second}});
  EXPECT_NE(::access(second_copy.c_str(), F_OK), 0) << "a copy whose text the file holds goes";
  ok("large_close", {{"id", first}});
  EXPECT_EQ(read(first_copy), "1" + line) << "a copy whose text is on no other file stays";
}

// "Apply anyway" recovers into a new document and closes the fresh one of the same file.
// A UTF-16 file whose time changed under an open document: touched, or written again with
// the same text, the save writes the edits back, that save and every later one; another text
// of the same size, or another size, is refused as changed outside, and stays refused.
TEST_F(LargeKeepsEdits, ATouchedUtf16FileIsSavedAndAChangedOneIsNot) {
  const std::string line = "hello world, a line long enough to be recognised\n";
  struct Case {
    const char* what;
    std::optional<std::string> rewritten;  // the file's new content; none: only touched
    bool saved;
  };
  const Case cases[] = {
      {"touched", std::nullopt, true},
      {"written again as it was", utf16le(line), true},
      {"another text of the same size", utf16le("HELLO world, a line long enough to be recognised\n"), false},
      {"a longer text", utf16le(line + "x"), false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write("touched" + std::to_string(n++) + ".txt", utf16le(line));
    const auto id = opened(path);
    edit(id, 0, "1");
    if (c.rewritten) write(path.substr(path.rfind('/') + 1), *c.rewritten);
    const timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 100, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
    for (const std::string typed : {"2", "3"}) {
      edit(id, 0, typed);
      if (c.saved) {
        EXPECT_EQ(ok("large_save", {{"id", id}}), true);
      } else {
        EXPECT_EQ(error("large_save", {{"id", id}})["zova"], "save.changedOutside");
      }
    }
    EXPECT_EQ(read(path), c.saved ? utf16le("321" + line) : *c.rewritten);
    ok("large_close", {{"id", id}, {"discard", true}});
  }
}

TEST_F(LargeKeepsEdits, ARecoveryAppliedAnywayToAUtf16FileCanBeSaved) {
  const std::string path = write("crashed.txt", utf16le("first version of the file, long enough to sniff\n"));
  leave_edited(path, "X");
  write("crashed.txt", utf16le("second version of the file, long enough to sniff it\n"));
  auto fresh = open(path);
  ASSERT_TRUE(fresh["pending"].is_object()) << fresh.dump();
  EXPECT_EQ(fresh["pending"]["zova"], "recover.originalChanged");
  wait_indexed(fresh["id"].get<std::uint64_t>());
  auto forced = ok("large_recover", {{"dir", fresh["pending"]["dir"]}, {"force", true}});
  ASSERT_TRUE(forced.is_object());
  EXPECT_EQ(forced["path"], path);
  EXPECT_EQ(forced["encoding"], "utf-16le");
  ok("large_close", {{"id", fresh["id"]}});
  const auto id = forced["id"].get<std::uint64_t>();
  EXPECT_EQ(text(id), "Xsecond version of the file, long enough to sniff it\n");
  EXPECT_EQ(ok("large_save", {{"id", id}, {"utf8", false}}), true);
  EXPECT_EQ(read(path), utf16le("Xsecond version of the file, long enough to sniff it\n"));
  ok("large_close", {{"id", id}});
}

// A window restore with the file in two tabs opens it twice at once while a crash's folder
// waits: only one of them may continue that journal.
TEST_F(LargeKeepsEdits, TwoOpensAtOnceNeverShareOneJournal) {
  const std::string path = write("shared.txt", "hello\n");
  leave_edited(path, ">> ");
  ASSERT_EQ(session_folders().size(), 1u);
  auto open_async = [&] { return std::async(std::launch::async, [&] { return open(path); }); };
  auto a = open_async();
  auto b = open_async();
  const json first = a.get(), second = b.get();
  EXPECT_NE(first["recovered"], second["recovered"]) << first.dump() << " " << second.dump();
  const json& recovered = first["recovered"] == true ? first : second;
  const json& fresh = first["recovered"] == true ? second : first;
  const auto r = recovered["id"].get<std::uint64_t>(), f = fresh["id"].get<std::uint64_t>();
  wait_indexed(r);
  wait_indexed(f);
  EXPECT_EQ(text(r), ">> hello\n");
  EXPECT_EQ(text(f), "hello\n");
  edit(r, 0, "r");
  edit(f, 0, "f");
  ok("large_close", {{"id", r}});
  ok("large_close", {{"id", f}});
  // Each edit survives in a folder of its own: two opens bring both back.
  ASSERT_EQ(session_folders().size(), 2u);
  auto one = open(path), two = open(path);
  EXPECT_EQ(one["recovered"], true);
  EXPECT_EQ(two["recovered"], true);
  std::set<std::string> texts{text(one["id"].get<std::uint64_t>()), text(two["id"].get<std::uint64_t>())};
  EXPECT_EQ(texts, (std::set<std::string>{"r>> hello\n", "fhello\n"}));
}

// A range save replaces a link at the target; the file it named stays as it was.
TEST_F(LargeKeepsEdits, ARangeSaveReplacesALinkAndLeavesItsFileAlone) {
  struct Case {
    std::string name;
    std::string content;
    std::string expected;
  } cases[] = {
      {"plain", "0123456789\n", "2345"},
      {"utf16", utf16le("0123456789, a line long enough to be recognised\n"), utf16le("2345")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = opened(write(c.name + ".txt", c.content));
    const std::string kept = write(c.name + "-kept.txt", "untouched\n");
    ::chmod(kept.c_str(), 0640);
    const std::string link = dir.path() + "/" + c.name + "-link.txt";
    ASSERT_EQ(::symlink(kept.c_str(), link.c_str()), 0);
    EXPECT_TRUE(ok("large_save_range", {{"id", id}, {"start", 2}, {"end", 6}, {"path", link}}).is_null());
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link is replaced by the file";
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "with the permissions of the file it named";
    EXPECT_EQ(read(link), c.expected);
    EXPECT_EQ(read(kept), "untouched\n");
    std::vector<std::string> names = entries_of(dir.path());
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.find("kiv-code") != std::string::npos; }),
              0) << "no temporary is left";
    ok("large_close", {{"id", id}});
  }
}

// Fails every read of a journal from `from` on, as a bad disk sector would.
class FailingJournalReads : public ::large::FileOps {
 public:
  explicit FailingJournalReads(off_t from) : from(from) {}
  int open(const char* path, int flags, mode_t mode) override {
    const int fd = FileOps::open(path, flags, mode);
    if (fd >= 0 && std::string_view(path).ends_with("/journal.kiv")) journals.insert(fd);
    else journals.erase(fd);
    return fd;
  }
  ssize_t pread(int fd, void* data, size_t size, off_t offset) override {
    if (journals.contains(fd) && offset >= from) {
      ++failed;
      errno = EIO;
      return -1;
    }
    return FileOps::pread(fd, data, size, offset);
  }
  off_t from;
  std::set<int> journals;
  std::atomic<int> failed{0};
};

TEST_F(LargeKeepsEdits, AReadErrorInTheJournalLeavesTheFolderAsItWas) {
  // In the header (its first bytes) and in the records after it.
  for (const off_t from : {off_t{0}, off_t{17}}) {
    SCOPED_TRACE(from);
    const std::string path = write("sector" + std::to_string(from) + ".txt", "hello\n");
    leave_edited(path, ">> ");
    ASSERT_EQ(session_folders().size(), 1u);
    const std::string folder = session_folders()[0];
    const std::string journal = read(folder + "/journal.kiv"), added = read(folder + "/added.bin");
    FailingJournalReads failing(from);
    sessions.file_ops = &failing;
    auto e = error("large_recover", {{"dir", folder}, {"force", false}});
    EXPECT_EQ(e["zova"], "io");
    EXPECT_GT(failing.failed.load(), 0);
    EXPECT_EQ(read(folder + "/journal.kiv"), journal);
    // The open drops the failure, opens the file as it is, and leaves the folder for later.
    auto o = open(path);
    EXPECT_EQ(o["recovered"], false);
    EXPECT_TRUE(o["pending"].is_null());
    EXPECT_EQ(text(o["id"].get<std::uint64_t>()), "hello\n");
    ok("large_close", {{"id", o["id"]}});
    EXPECT_EQ(read(folder + "/journal.kiv"), journal);
    EXPECT_EQ(read(folder + "/added.bin"), added);
    // Once the disk reads again, the edit comes back.
    sessions.file_ops = &::large::system_file_ops();
    auto again = open(path);
    EXPECT_EQ(again["recovered"], true);
    const auto id = again["id"].get<std::uint64_t>();
    EXPECT_EQ(text(id), ">> hello\n");
    ok("large_close", {{"id", id}, {"discard", true}});
  }
}

TEST_F(LargeKeepsEdits, ASavedFileThatCannotBeOpenedAgainClosesItsDocument) {
  const std::string path = write("reopen.txt", "hello\n");
  const auto id = opened(path);
  edit(id, 0, ">> ");
  sessions.reopen_saved = [](const std::string&, std::optional<::large::LineIndex>, const ::large::OpenEnvironment&)
      -> ::large::IoResult<std::shared_ptr<::large::LargeSession>> {
    return std::unexpected(::large::IoError::from_errno(EMFILE));
  };
  auto e = error("large_save", {{"id", id}, {"utf8", false}});
  EXPECT_EQ(e["zova"], "doc.open");
  EXPECT_NE(e["message"].get<std::string>().find(path), std::string::npos) << e.dump();
  EXPECT_EQ(read(path), ">> hello\n") << "the save itself went through";
  // No stale document is left to edit or save over the rewritten file.
  EXPECT_EQ(code("large_text", {{"id", id}, {"start", 0}, {"end", 10}}), "doc.notOpen");
  EXPECT_EQ(code("large_edit", {{"id", id}, {"start", 0}, {"end", 0}, {"text", "!"}, {"continues", false}}),
            "doc.notOpen");
  EXPECT_EQ(code("large_save", {{"id", id}, {"utf8", false}}), "doc.notOpen");
  sessions.reopen_saved = nullptr;
  EXPECT_EQ(text(opened(path)), ">> hello\n");
}

// Edits typed while a conversion to UTF-8 saves: each one lands in the saved file or in the
// session that follows, or is refused with its message; none is dropped.
TEST_F(LargeKeepsEdits, AnEditRacingAConvertingSaveIsKeptOrRefused) {
  std::string latin;
  for (int i = 0; i < 60000; ++i) latin += "caf\xE9 line of a windows-1252 file\n";
  const auto id = opened(write("latin.txt", latin));
  int kept = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ok("large_set_encoding", {{"id", id}, {"encoding", "windows-1252"}});
    std::atomic<bool> done{false};
    auto save = std::async(std::launch::async, [&] {
      auto r = call("large_save", {{"id", id}, {"utf8", true}});
      done = true;
      return r;
    });
    std::set<std::string> refusals;
    while (!done) {
      auto r = call("large_edit", {{"id", id}, {"start", 0}, {"end", 0}, {"text", "#"}, {"continues", false}});
      if (r) ++kept;
      else refusals.insert(r.json()["zova"].get<std::string>() + ": " + r.json()["message"].get<std::string>());
    }
    auto saved = save.get();
    ASSERT_TRUE(saved) << saved.failure_text();
    for (const auto& refusal : refusals) EXPECT_EQ(refusal, "edit.saving: the document is being saved");
    EXPECT_EQ(text(id, 0, 4096).find_first_not_of('#'), static_cast<std::size_t>(kept));
  }
}

// At exit a running save is cancelled and waited for: it ends before the state it uses.
TEST_F(LargeKeepsEdits, ShutdownCancelsAndWaitsForRunningSaves) {
  std::string big;
  for (int i = 0; i < 400000; ++i) big += "a line of a file that takes a moment to save\n";
  const auto id = opened(write("big.txt", big));
  edit(id, 0, ">> ");
  auto save = std::async(std::launch::async, [&] { return call("large_save", {{"id", id}, {"utf8", false}}); });
  while (ok("large_save_progress", {{"id", id}}).is_null() && save.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    std::this_thread::yield();
  large::shut_down_large_saves(sessions, std::chrono::seconds(120));
  {
    std::lock_guard lock(sessions.saves_mutex);
    EXPECT_TRUE(sessions.saves.empty()) << "the save ended before the wait did";
  }
  auto answered = save.get();
  if (!answered) {
    EXPECT_EQ(code_of(answered), "save.cancelled");
  }
  std::vector<std::string> names = entries_of(dir.path());
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.find("kiv-code") != std::string::npos; }), 0);
  EXPECT_EQ(code("large_save", {{"id", id}, {"utf8", false}}), "save.cancelled") << "no save starts after it";
}

TEST_F(LargeKeepsEdits, LongJobsRunOnTheBlockingPool) {
  for (const char* name : {"large_open", "large_recover", "large_save", "large_replace_all", "large_save_range",
                           "large_find", "large_find_all", "large_sql_structure", "large_open_remote"}) {
    const Command* command = harness.dispatcher().find(name);
    if (!command) continue;  // the remote open joins with the SSH state
    EXPECT_EQ(command->pool, WorkPool::Blocking) << name;
  }
}

}  // namespace
}  // namespace app::testing
