// Crashes: a child process that edits is killed with SIGKILL at random moments, and the
// compaction's sync and rename calls are interrupted one by one with every write that was
// not synced forgotten. Each time the session is recovered from its folder and must hold
// every edit that a flush had made durable.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>

#include "edit_model.h"
#include "large/edit/journal_replay.h"
#include "test_support.h"

namespace large {
namespace {

using namespace large::testing;
namespace fs = std::filesystem;

std::string sample_original(uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s;
  while (s.size() < 4000) {
    s.append(rng() % 90, static_cast<char>('a' + rng() % 26));
    s.append(rng() % 3 ? "\n" : "\r\n");
  }
  return s;
}

std::string recovered_text(const std::string& doc, const std::string& folder) {
  auto source = FileSource::open(doc);
  EXPECT_TRUE(source);
  IndexedOriginal fresh = indexed(*source);
  auto r = replay_journal(folder, fresh.source, fresh.lookup);
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
  if (!r) return "<no journal>";
  return read_all(EditedDocument(r->state.document()));
}

TEST(CrashRecovery, SigkillAtRandomMomentsKeepsEveryFlushedEdit) {
  std::mt19937_64 pick(20240611);
  for (int trial = 0; trial < 10; ++trial) {
    SCOPED_TRACE(trial);
    TempDir dir;
    const std::string doc = dir.file("doc.txt");
    const std::string folder = dir.file("session");
    const uint64_t seed = 1000 + trial;
    const std::string original = sample_original(seed);
    write_file(doc, original);

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      const std::string seed_text = std::to_string(seed);
      ::execl(KIV_LARGE_CRASH_CHILD, KIV_LARGE_CRASH_CHILD, doc.c_str(), folder.c_str(), seed_text.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // Wait for the first flush, then let it run a random while longer.
    std::string reports;
    auto read_some = [&](int timeout_ms) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return false;
      char buf[4096];
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) return false;
      reports.append(buf, static_cast<size_t>(n));
      return true;
    };
    while (reports.find('\n') == std::string::npos && read_some(20'000)) {
    }
    ASSERT_NE(reports.find('\n'), std::string::npos) << "the child never flushed";
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(pick() % 400);
    while (std::chrono::steady_clock::now() < until) read_some(10);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    while (read_some(0)) {
    }
    ::close(out[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;

    // The last complete report is the newest flush the child finished.
    uint64_t flushed = 0;
    size_t end = reports.rfind('\n');
    size_t start = reports.rfind('\n', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    ASSERT_EQ(std::sscanf(reports.c_str() + start, "flushed %lu", &flushed), 1);

    const std::string got = recovered_text(doc, folder);
    // The recovered text is the model's after some count of operations at or past the flush.
    std::mt19937_64 rng(seed);
    TextModel model(original);
    bool found = false;
    uint64_t applied = 0;
    for (uint64_t step = 0; step < flushed + 40 && !found; ++step) {
      model.apply(op_with_undo_bursts(rng, model.text().size(), step));
      applied = step + 1;
      found = applied >= flushed && model.text() == got;
    }
    EXPECT_TRUE(found) << "flushed " << flushed << " operations, recovered text matches none from there";
  }
}

// File operations that remember what each sync made durable and can stop the world at the
// n-th sync or rename, as a power cut would.
class PowerCut final : public FileOps {
 public:
  explicit PowerCut(std::string folder) : folder_(std::move(folder)) {}
  int crash_at = -1;  // -1: never
  bool armed = false;
  int steps = 0;
  bool crashed = false;
  std::map<std::string, ino_t> names_at_crash;

  int fdatasync(int fd) override { return sync(fd); }
  int fsync(int fd) override { return sync(fd); }
  int rename(const char* from, const char* to) override {
    if (cut()) return fail();
    return FileOps::rename(from, to);
  }
  ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) override {
    if (crashed) return fail();
    return FileOps::pwrite(fd, data, size, offset);
  }
  int unlink(const char* path) override {
    if (crashed) return fail();
    return FileOps::unlink(path);
  }

  // The folder as the disk would hold it after the cut: the names as last synced (or as
  // they are, when the rename happened to reach the disk), each file's data as last synced.
  void write_image(const std::string& image, bool names_as_now) const {
    fs::create_directories(image);
    for (const auto& [name, ino] : names_as_now ? names_at_crash : durable_names_) {
      auto it = durable_.find(ino);
      write_file(image + "/" + name, it == durable_.end() ? "" : it->second);
    }
  }

 private:
  static int fail() {
    errno = EIO;
    return -1;
  }
  bool cut() {
    if (crashed) return true;
    if (!armed) return false;
    if (steps++ == crash_at) {
      crashed = true;
      names_at_crash = list_names();
      return true;
    }
    return false;
  }
  int sync(int fd) {
    if (cut()) return fail();
    struct stat st {};
    ::fstat(fd, &st);
    if (S_ISDIR(st.st_mode)) {
      durable_names_ = list_names();
    } else {
      std::string content(static_cast<size_t>(st.st_size), '\0');
      ssize_t n = ::pread(fd, content.data(), content.size(), 0);
      content.resize(n > 0 ? static_cast<size_t>(n) : 0);
      durable_[st.st_ino] = content;
    }
    return FileOps::fsync(fd);
  }
  std::map<std::string, ino_t> list_names() const {
    std::map<std::string, ino_t> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder_, ec)) {
      struct stat st {};
      if (::stat(e.path().c_str(), &st) == 0) names[e.path().filename().string()] = st.st_ino;
    }
    return names;
  }

  std::string folder_;
  std::map<ino_t, std::string> durable_;
  std::map<std::string, ino_t> durable_names_;
};

struct CompactionRun {
  std::vector<std::string> valid_texts;  // flushed text, then after every later operation
  int steps = 0;
};

// Edits, a flush, unflushed insertions at the start of the document (their bytes head the
// base records of the new journal), and a compaction, cut at step `crash_at`.
CompactionRun run_until_cut(const TempDir& dir, PowerCut& ops) {
  const std::string doc = dir.file("doc.txt");
  write_file(doc, sample_original(5));
  auto source = FileSource::open(doc);
  IndexedOriginal original = indexed(*source);
  EditState st = new_journaled_state(original, dir.file("session"), doc, 8, ops);
  st.compaction_interval = 1'000'000;  // only when asked below
  auto insert = [&](uint64_t at, std::string_view s) { EXPECT_TRUE(journal_and_apply_edit(st, at, at, as_bytes(s), false)); };
  for (int i = 0; i < 20; ++i) insert(100 + i, "durable ");
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(*journal_and_undo(st));
  insert(50, "flushed\n");
  EXPECT_TRUE(sync_journal(*st.journal, *st.parts.added));
  CompactionRun run;
  run.valid_texts.push_back(read_all(EditedDocument(st.document())));
  insert(0, "unflushed one ");
  run.valid_texts.push_back(read_all(EditedDocument(st.document())));
  st.compaction_interval = 1;
  st.compaction_threshold = 1;
  ops.armed = true;
  auto r = journal_and_apply_edit(st, 0, 0, as_bytes("unflushed two "), false);
  EXPECT_EQ(r.has_value(), !ops.crashed);
  run.valid_texts.push_back(read_all(EditedDocument(st.document())));
  run.steps = ops.steps;
  ops.armed = false;
  if (!ops.crashed) {
    ops.crash_at = ops.steps;  // the cut comes right after the compaction
    ops.crashed = true;
    ops.names_at_crash = {};
  }
  return run;
}

TEST(CrashRecovery, CompactionCutAtEachSyncOrRenameKeepsEveryFlushedEdit) {
  int total_steps = 0;
  {
    TempDir dir;
    PowerCut ops(dir.file("session"));
    total_steps = run_until_cut(dir, ops).steps;
  }
  ASSERT_GE(total_steps, 4);  // added bytes, new journal, rename, folder
  for (int cut = 0; cut <= total_steps; ++cut) {
    for (bool names_as_now : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "cut at step " << cut << (names_as_now ? ", rename reached the disk" : ""));
      TempDir dir;
      PowerCut ops(dir.file("session"));
      ops.crash_at = cut;
      CompactionRun run = run_until_cut(dir, ops);
      if (cut == total_steps && names_as_now) continue;
      const std::string image = dir.file("image");
      ops.write_image(image, names_as_now && cut < total_steps);
      const std::string got = recovered_text(dir.file("doc.txt"), image);
      EXPECT_NE(std::find(run.valid_texts.begin(), run.valid_texts.end(), got), run.valid_texts.end())
          << "recovered a text that the session never had";
      if (cut == total_steps) {
        EXPECT_EQ(got, run.valid_texts.back());  // compaction done and durable: nothing lost
      }
    }
  }
}

}  // namespace
}  // namespace large
