// The recursive watcher with debounce: what is reported (once each), what is not (opens and
// reads), recursion into new folders, roots added and removed, and the folders of a batch.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/tests/test_util.h"
#include "core/watch/watcher.h"

namespace core::watch {
namespace {

namespace fs = std::filesystem;
using base::testing::TempDir;
using base::testing::write_file;
using Kind = WatchEvent::Kind;
using namespace std::chrono_literals;

// Collects what the watcher delivers. The handler runs while the test's thread waits in settle, so
// the mutex guards the batches and the condition variable wakes the waiter. The handler keeps a
// pointer to the Recorder, which therefore has to be declared before the watcher and destroyed
// after it.
class Recorder {
 public:
  BatchHandler handler() {
    return [this](const std::vector<WatchEvent>& events, const std::vector<std::string>&) {
      std::lock_guard lock(m_);
      batches_.push_back({events, std::chrono::steady_clock::now()});
      cv_.notify_all();
    };
  }
  // Every event received until nothing more arrives for `quiet`.
  std::vector<WatchEvent> settle(std::chrono::milliseconds quiet = 600ms) {
    std::unique_lock lock(m_);
    // Batches that came before the call are not waited for, but they are still part of the result,
    // since the whole list is gathered below.
    size_t seen = batches_.size();
    for (;;) {
      // Each new batch starts the quiet period afresh. The predicate compares sizes, so a spurious
      // wake-up does not end the wait; an unchanged size afterwards means that the time ran out.
      cv_.wait_for(lock, quiet, [&] { return batches_.size() != seen; });
      if (batches_.size() == seen) break;
      seen = batches_.size();
    }
    std::vector<WatchEvent> all;
    for (auto& b : batches_)
      for (auto& e : b.events) all.push_back(e);
    // Gathering and clearing happen under one lock, so no batch falls between them and the next
    // settle returns later events only.
    batches_.clear();
    return all;
  }
  size_t batch_count() {
    std::lock_guard lock(m_);
    return batches_.size();
  }

 private:
  struct Batch {
    std::vector<WatchEvent> events;
    std::chrono::steady_clock::time_point at;
  };
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Batch> batches_;
};

// The path lists must be equal in order as well, so a rename from a to b does not match {b, a}.
size_t count(const std::vector<WatchEvent>& events, Kind kind, const std::vector<std::string>& paths) {
  size_t n = 0;
  for (const auto& e : events) n += e.kind == kind && e.paths == paths;
  return n;
}

TEST(Watcher, CreateRenameDeleteOnceAndNothingForReads) {
  TempDir t;
  // Events are compared as exact strings; without the canonical form, a temporary folder reached
  // through a symbolic link could be spelled differently in them.
  const std::string root = fs::canonical(t.path()).string();
  // Written before the watch begins, so that its creation is not among the events the reading
  // check expects to be empty.
  write_file(root + "/existing", "data\n");
  Recorder rec;
  auto w = DebouncedWatcher::create({}, rec.handler());
  ASSERT_TRUE(w) << w.error();
  ASSERT_TRUE((*w)->watch(root));

  // Reading and listing report nothing.
  std::string text = base::testing::read_file(root + "/existing");
  for (const auto& e : fs::directory_iterator(root)) (void)e;
  // The 600 ms of quiet are longer than the 250 ms debounce delay, so a report caused by the reads
  // would have arrived by now.
  EXPECT_TRUE(rec.settle().empty());

  const std::string a = root + "/a.txt", b = root + "/b.txt";
  const auto written = std::chrono::steady_clock::now();
  write_file(a, "hello\n");
  auto events = rec.settle();
  EXPECT_EQ(count(events, Kind::Create, {a}), 1u);
  EXPECT_EQ(count(events, Kind::CloseWrite, {a}), 1u);
  (void)written;

  fs::rename(a, b);
  events = rec.settle();
  EXPECT_EQ(count(events, Kind::Rename, {a, b}), 1u);
  // With the count above, this rules out an extra Create or Remove beside the one Rename that
  // carries both paths.
  EXPECT_EQ(events.size(), 1u);

  fs::remove(b);
  events = rec.settle();
  EXPECT_EQ(count(events, Kind::Remove, {b}), 1u);
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(changed_folders(events), (std::vector<std::string>{root}));
}

TEST(Watcher, DebounceDelayAndOneEventPerKindInABatch) {
  TempDir t;
  const std::string root = fs::canonical(t.path()).string();
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::chrono::steady_clock::time_point> times;
  std::vector<std::vector<WatchEvent>> batches;
  // The lambda refers to the locals above, which are declared first so that they outlive the
  // watcher.
  auto w = DebouncedWatcher::create({}, [&](const std::vector<WatchEvent>& ev, const std::vector<std::string>&) {
    std::lock_guard lock(m);
    times.push_back(std::chrono::steady_clock::now());
    batches.push_back(ev);
    cv.notify_all();
  });
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->watch(root));
  // Taken before the first write, so the time measured can only be longer than the real delay,
  // never shorter.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) write_file(root + "/f", "x" + std::to_string(i));
  // Declared after the watcher, so the lock is released before the watcher is destroyed and a
  // handler waiting for the mutex can finish.
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, 3s, [&] { return !times.empty(); }));
  // A busy machine may read the burst in parts, which then ripen a tick apart: wait for all.
  cv.wait_for(lock, 700ms, [] { return false; });
  // Never before the debounce delay.
  EXPECT_GE(times[0] - start, 250ms);
  // Five saves of one file: within a batch one event per kind, and each kind delivered.
  size_t close_writes = 0, modifies = 0;
  for (const auto& batch : batches) {
    EXPECT_LE(count(batch, Kind::CloseWrite, {root + "/f"}), 1u);
    EXPECT_LE(count(batch, Kind::Modify, {root + "/f"}), 1u);
    close_writes += count(batch, Kind::CloseWrite, {root + "/f"});
    modifies += count(batch, Kind::Modify, {root + "/f"});
  }
  // The limit of one holds within a batch only; across batches a kind may come several times, so
  // here just its presence is checked.
  EXPECT_GE(close_writes, 1u);
  EXPECT_GE(modifies, 1u);
  EXPECT_LE(batches.size(), 5u) << "a burst is not delivered event by event";
}

TEST(Watcher, NewFoldersAreWatchedAndRootsComeAndGo) {
  TempDir t;
  const std::string p = fs::canonical(t.path()).string() + "/p", q = fs::canonical(t.path()).string() + "/q";
  fs::create_directories(p + "/old/inner");
  fs::create_directories(q);
  Recorder rec;
  auto w = DebouncedWatcher::create({}, rec.handler());
  ASSERT_TRUE(w);
  // The trailing slash must not show up in the events: the folders expected below have single
  // slashes.
  ASSERT_TRUE((*w)->watch(p + "/"));
  ASSERT_FALSE((*w)->watch(p + "/missing"));

  write_file(p + "/old/inner/x", "1");
  // The inner folder existed before the watch, so this shows that watching a root takes in the
  // folders already under it.
  EXPECT_EQ(changed_folders(rec.settle()), (std::vector<std::string>{p + "/old/inner"}));

  fs::create_directories(p + "/new");
  // A new folder is reported under its parent. Settling here also gives the watcher time to start
  // watching it before the next write.
  EXPECT_EQ(changed_folders(rec.settle()), (std::vector<std::string>{p}));
  write_file(p + "/new/y", "1");
  EXPECT_EQ(changed_folders(rec.settle()), (std::vector<std::string>{p + "/new"}));

  ASSERT_TRUE((*w)->watch(q));
  ASSERT_TRUE((*w)->unwatch(p));
  write_file(p + "/old/z", "1");
  write_file(q + "/z", "1");
  // The write under p/old stays silent too, so unwatch has to drop the folders below the root
  // along with it.
  EXPECT_EQ(changed_folders(rec.settle()), (std::vector<std::string>{q}));
  // A root that goes away names the folder above it.
  fs::remove_all(q);
  const auto folders = changed_folders(rec.settle());
  // Looked up rather than compared as a whole, because removing the file inside q can name q as
  // well.
  EXPECT_NE(std::find(folders.begin(), folders.end(), fs::path(q).parent_path().string()), folders.end());
}

TEST(Watcher, NothingAfterItIsDropped) {
  TempDir t;
  const std::string root = fs::canonical(t.path()).string();
  Recorder rec;
  {
    auto w = DebouncedWatcher::create({}, rec.handler());
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->watch(root));
    // The block ends before the debounce delay is over, so this event is still pending when the
    // watcher goes. The Recorder lives on and would catch a late delivery.
    write_file(root + "/f", "x");
  }
  EXPECT_TRUE(rec.settle().empty());
}

TEST(ChangedFolders, DistinctInOrder) {
  const std::vector<WatchEvent> events = {{Kind::Modify, {"/p/src/a"}},
                                          {Kind::Create, {"/p/lib/b"}},
                                          {Kind::Modify, {"/p/src/c"}},
                                          {Kind::Rename, {"/p/x/old", "/p/y/new"}},
                                          {Kind::Remove, {"/p"}},
                                          {Kind::Remove, {"/"}},
                                          {Kind::Rescan, {"/r"}}};
  // "/p/src" appears once for two files, and the rename gives the folders of both its paths.
  // Removing "/p" gives "/", and "/" is its own parent, so the two fall together. A Rescan names
  // its path itself, not the folder above.
  EXPECT_EQ(changed_folders(events), (std::vector<std::string>{"/p/src", "/p/lib", "/p/x", "/p/y", "/", "/r"}));
}

}  // namespace
}  // namespace core::watch
