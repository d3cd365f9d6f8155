// The index scan's reading: a stop, a read error or a shrunk file leaves the index incomplete;
// the first lines after one small read; read-ahead, held readers and remote builds give the
// index a plain scan gives. Knows no lookups.
#include "large/index/index_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "large/index/index.h"
#include "large/remote/remote_agent.h"
#include "test_support.h"

namespace large {
namespace {

using testing::MemorySource;
using testing::MiB;
using testing::OverMemory;
using testing::repeat_lines;

TEST(LineIndexScan, StopFlagReadErrorAndShrunkFileLeaveTheIndexIncomplete) {
  std::string text = repeat_lines(200'000, "0123456789\n");
  IndexConfig small_blocks;
  small_blocks.scan_block_bytes = 65'536;
  struct Case {
    const char* name;
    std::function<void(MemorySource&, std::atomic<bool>&)> arrange;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"stopped", [](MemorySource&, std::atomic<bool>& stop) { stop = true; }, std::nullopt},
      {"read error", [](MemorySource& s, std::atomic<bool>&) { s.fail_at(300'000); },
       "Input/output error (os error 5)"},
      {"file shrank", [](MemorySource& s, std::atomic<bool>&) { s.cut_at(500'000); },
       "the file is shorter than when it was opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = std::make_shared<MemorySource>(text);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    c.arrange(*source, *stop);
    ScanTask task = testing::scan_task("p", source, text.size(), small_blocks, stop);
    run_index_scan(task);
    EXPECT_FALSE(task.index->read()->complete);
    EXPECT_EQ(task.error->get(), c.error);
  }
}

// A source that notes how far the index had got at each of its reads.
class WatchedSource final : public OverMemory {
 public:
  explicit WatchedSource(std::string text) : OverMemory(std::move(text)) {}
  IoResult<uint64_t> read_at(uint64_t o, std::span<uint8_t> b) const override {
    if (index) seen.push_back({o, index->read()->scanned});
    return mem_.read_at(o, b);
  }
  std::shared_ptr<SharedLineIndex> index;
  mutable std::vector<std::pair<uint64_t, uint64_t>> seen;  // (read offset, index's scanned)
};

// The scan hands the index its first lines after one small read, so that the top of a file
// shows before a whole block is read, and from then on once per scan block; the index is
// the one a single pass over the bytes gives.
TEST(LineIndexScan, FirstLinesComeAfterOneSmallReadThenOncePerBlock) {
  std::string text = repeat_lines(120'000, "some line of text\n");  // 2.2 MB
  IndexConfig config;
  config.scan_block_bytes = 512 * 1024;
  auto source = std::make_shared<WatchedSource>(text);
  auto index = std::make_shared<SharedLineIndex>(LineIndex(config, text.size()));
  source->index = index;
  ScanTask task{"w", std::nullopt, source, index, std::make_shared<std::atomic<bool>>(false),
                std::make_shared<ErrorSlot>(), config, std::nullopt};
  run_index_scan(task);
  ASSERT_GE(source->seen.size(), 3u);
  EXPECT_EQ(source->seen[0], (std::pair<uint64_t, uint64_t>{0, 0}));
  const uint64_t first = source->seen[1].first;
  EXPECT_LE(first, 65'536u);
  EXPECT_EQ(source->seen[1].second, first);  // handed over before the second read
  for (const auto& [offset, scanned] : source->seen) {
    if (offset <= first) continue;
    // Only whole blocks after the first piece; and never more than one block behind.
    EXPECT_EQ((scanned - first) % config.scan_block_bytes, 0u) << offset;
    EXPECT_LT(offset - scanned, config.scan_block_bytes) << offset;
  }
  auto g = index->read();
  EXPECT_TRUE(g->complete);
  EXPECT_EQ(g->check_invariants(), std::nullopt);
  MemorySource plain(text);
  const LineIndex whole = testing::index_of(plain, config);
  EXPECT_EQ(g->checkpoints, whole.checkpoints);
  EXPECT_EQ(g->lines, whole.lines);
  EXPECT_EQ(g->longest, whole.longest);
}

// A source that raises the scan's stop flag when a read reaches an offset.
class StoppingSource final : public OverMemory {
 public:
  StoppingSource(std::string text, uint64_t at, std::shared_ptr<std::atomic<bool>> stop)
      : OverMemory(std::move(text)), at_(at), stop_(std::move(stop)) {}
  IoResult<uint64_t> read_at(uint64_t o, std::span<uint8_t> b) const override {
    if (o + b.size() > at_) stop_->store(true);
    return mem_.read_at(o, b);
  }

 private:
  uint64_t at_;
  std::shared_ptr<std::atomic<bool>> stop_;
};

// Files of tens of MiB are read ahead on helper threads, and the scan reads the pieces no
// reader has claimed yet itself (all of them with no readers): the index is still the one a
// single pass gives, and an error, a shrunk file or a stop in the middle ends the scan as before.
TEST(LineIndexScan, ReadAheadGivesTheSameIndexAndEndsOnErrors) {
  std::mt19937 rng(5);
  std::string text;
  while (text.size() < 41 * MiB) {
    const uint32_t r = rng();
    text.append(r % 4 == 0 ? r % 15 : r % 4 == 1 ? r % 400 : r % 100, 'r');
    text.push_back('\n');
  }
  text.append(std::string(3 * MiB, 'L'));  // a long last line without a newline
  MemorySource plain(text);
  const LineIndex whole = testing::index_of(plain);
  struct Case {
    const char* name;
    uint64_t fail_at, cut_at, stop_at;
    std::optional<std::string> error;
  };
  const uint64_t none = UINT64_MAX;
  const Case cases[] = {
      {"whole file", none, none, none, std::nullopt},
      {"read error", 37 * MiB + 5, none, none, "Input/output error (os error 5)"},
      {"file shrank", none, 37 * MiB + 5, none, "the file is shorter than when it was opened"},
      {"stopped", none, none, 37 * MiB, std::nullopt},
  };
  for (const unsigned readers : {3u, 1u, 0u})
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", readers " + std::to_string(readers));
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<ByteSource> source;
    if (c.stop_at != none) {
      source = std::make_shared<StoppingSource>(text, c.stop_at, stop);
    } else {
      auto mem = std::make_shared<MemorySource>(text);
      if (c.fail_at != none) mem->fail_at(c.fail_at);
      if (c.cut_at != none) mem->cut_at(c.cut_at);
      source = mem;
    }
    ScanTask task = testing::scan_task("r", source, text.size(), {}, stop);
    task.readers = readers;
    run_index_scan(task);
    EXPECT_EQ(task.error->get(), c.error);
    auto g = task.index->read();
    EXPECT_EQ(g->check_invariants(), std::nullopt);
    if (c.name == std::string("whole file")) {
      EXPECT_TRUE(g->complete);
      EXPECT_EQ(g->checkpoints, whole.checkpoints);
      EXPECT_EQ(g->long_lines, whole.long_lines);
      EXPECT_EQ(g->lines, whole.lines);
      EXPECT_EQ(g->longest, whole.longest);
    } else {
      EXPECT_FALSE(g->complete);
      EXPECT_LE(g->scanned, 37 * MiB + 5);
      // What was handed over is a prefix of the whole index.
      ASSERT_LE(g->checkpoints.size(), whole.checkpoints.size());
      EXPECT_TRUE(std::equal(g->checkpoints.begin(), g->checkpoints.end(), whole.checkpoints.begin()));
    }
  }
}

// A source whose reads on threads other than the scan's (the one that reads the head) wait
// until a read that is not held has reached an offset: readers the system does not run.
// Either every reader is held, or only the first one to read.
class HeldReadersSource final : public OverMemory {
 public:
  HeldReadersSource(std::string text, uint64_t release_at, bool only_first)
      : OverMemory(std::move(text)), release_at_(release_at), only_first_(only_first) {}
  IoResult<uint64_t> read_at(uint64_t o, std::span<uint8_t> b) const override {
    std::unique_lock lock(mu_);
    const auto me = std::this_thread::get_id();
    if (o == 0) scan_ = me;
    bool hold = false;
    if (me != scan_) {
      if (held_ == std::thread::id()) held_ = me;
      hold = !only_first_ || me == held_;
    }
    if (hold) {
      cv_.wait(lock, [&] { return released_; });
    } else if (o + b.size() >= release_at_) {
      released_ = true;
      cv_.notify_all();
    }
    lock.unlock();
    return mem_.read_at(o, b);
  }

 private:
  uint64_t release_at_;
  bool only_first_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::thread::id scan_, held_;
  mutable bool released_ = false;
};

// Readers that claimed pieces and then do not run: the scan reads those pieces itself, and
// the readers' late copies (into slots that later pieces reuse) change nothing.
TEST(LineIndexScan, TheScanTakesOverPiecesOfReadersThatDoNotRun) {
  std::mt19937 rng(9);
  std::string text;
  while (text.size() < 45 * MiB) {
    const uint32_t r = rng();
    text.append(r % 3 == 0 ? r % 15 : r % 120, 'h');
    text.push_back('\n');
  }
  MemorySource plain(text);
  // Blocks of an odd size: the scan's own reads end at a piece's edge, not a block's.
  IndexConfig odd_blocks;
  odd_blocks.scan_block_bytes = 5 * MiB + 12'345;
  const LineIndex whole = testing::index_of(plain, odd_blocks);
  // Released in the middle (late copies while the scan goes on), or at the very end (the
  // scan, or a reader not held, reads the last piece).
  for (const bool only_first : {false, true})
  for (const uint64_t release_at : {uint64_t{38 * MiB}, uint64_t{text.size()}}) {
    SCOPED_TRACE(std::to_string(release_at) + (only_first ? ", one reader held" : ", every reader held"));
    auto source = std::make_shared<HeldReadersSource>(text, release_at, only_first);
    ScanTask task = testing::scan_task("h", source, text.size(), odd_blocks);
    run_index_scan(task);
    EXPECT_EQ(task.error->get(), std::nullopt);
    auto g = task.index->read();
    EXPECT_TRUE(g->complete);
    EXPECT_EQ(g->check_invariants(), std::nullopt);
    EXPECT_EQ(g->checkpoints, whole.checkpoints);
    EXPECT_EQ(g->lines, whole.lines);
    EXPECT_EQ(g->longest, whole.longest);
  }
}

// An agent that builds the index from the bytes it was given, in pieces.
class FakeAgent final : public RemoteAgent {
 public:
  FakeAgent(std::string text, bool fail) : text_(std::move(text)), fail_(fail) {}
  IoResult<void> build_line_index(const IndexConfig& config, const std::atomic<bool>&,
                                  const MergePiece& merge) override {
    LineIndex built(config, text_.size());
    size_t sent_cp = 1, sent_ll = 0;
    for (size_t pos = 0; pos < text_.size(); pos += 100'000) {
      built.scan_block_lines(testing::as_bytes(text_).subspan(pos, std::min<size_t>(100'000, text_.size() - pos)));
      if (pos + 100'000 >= text_.size()) built.finish();
      IndexPiece p;
      p.checkpoints.assign(built.checkpoints.begin() + static_cast<long>(sent_cp), built.checkpoints.end());
      p.long_lines.assign(built.long_lines.begin() + static_cast<long>(sent_ll), built.long_lines.end());
      sent_cp = built.checkpoints.size();
      sent_ll = built.long_lines.size();
      p.lines = built.lines;
      p.scanned = built.scanned;
      p.total = built.total;
      p.last_line_start = built.last_line_start;
      p.longest = built.longest;
      p.complete = built.complete;
      if (auto r = merge(p); !r) return r;
      if (fail_) return io_fail(IoErrorKind::Other, "agent went away");
    }
    return {};
  }

 private:
  std::string text_;
  bool fail_;
};

class RemoteSource final : public OverMemory {
 public:
  RemoteSource(std::string text, bool fail) : OverMemory(text), agent_(std::make_shared<FakeAgent>(text, fail)) {}
  std::shared_ptr<RemoteAgent> remote_agent() const override { return agent_; }
  uint64_t local_reads() const { return mem_.reads; }

 private:
  std::shared_ptr<FakeAgent> agent_;
};

TEST(LineIndexScan, RemoteBuildIsMergedAndAFailedOneFallsBackToALocalScan) {
  std::string text = repeat_lines(60'000, "remote line\n") + std::string(MiB + 3, 'r');
  MemorySource plain(text);
  LineIndex expected = testing::index_of(plain);
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failing agent" : "agent");
    auto source = std::make_shared<RemoteSource>(text, fail);
    ScanTask task = testing::scan_task("r", source, text.size());
    run_index_scan(task);
    auto g = task.index->read();
    EXPECT_TRUE(g->complete);
    EXPECT_EQ(g->checkpoints, expected.checkpoints);
    EXPECT_EQ(g->long_lines, expected.long_lines);
    EXPECT_EQ(g->lines, expected.lines);
    EXPECT_EQ(task.error->get(), std::nullopt);
    EXPECT_EQ(source->local_reads() > 0, fail);
  }
}

}  // namespace
}  // namespace large
