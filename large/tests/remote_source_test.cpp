// The remote byte source over a file in memory that counts its block reads and can shrink
// behind the source's back, as a file on a server can.
#include "large/remote/remote_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>

#include "large/session/session_start.h"
#include "large/tests/test_support.h"

namespace large {
namespace {

// Shares its bytes and its counter with the test, which can therefore resize the file or read the
// count after the source has taken ownership of the object. Only read_block is counted;
// read_ranges is logged in asked, so the two kinds of request can be told apart.
struct MemoryFile final : RemoteBlockFile {
  explicit MemoryFile(std::shared_ptr<std::vector<uint8_t>> b, std::shared_ptr<std::atomic<int>> r)
      : bytes(std::move(b)), reads(std::move(r)) {}
  IoResult<std::vector<uint8_t>> read_block(uint64_t start, uint64_t length) override {
    // Counted before the failure switch is looked at, so a failed read is a read too.
    ++*reads;
    if (fail) return io_fail(IoErrorKind::Other, "sftp: Failure: gone");
    // A start at or past the end is an empty success, as for a file that shrank. It also keeps the
    // subtraction below from wrapping around.
    if (start >= bytes->size()) return std::vector<uint8_t>{};
    const uint64_t n = std::min<uint64_t>(length, bytes->size() - start);
    return std::vector<uint8_t>(bytes->begin() + static_cast<long>(start), bytes->begin() + static_cast<long>(start + n));
  }
  IoResult<std::vector<std::vector<uint8_t>>> read_ranges(std::span<const ByteRange> ranges) override {
    // Logged before the failure switch, so a test sees what was asked for even when the fetch
    // fails.
    asked.push_back({ranges.begin(), ranges.end()});
    if (fail_ranges) return io_fail(IoErrorKind::Other, "sftp: Failure: gone");
    std::vector<std::vector<uint8_t>> out;
    for (const auto& r : ranges) {
      // Clamping both ends gives an empty entry for a range past the end, so the answer keeps one
      // entry per range, in the order asked.
      const uint64_t from = std::min<uint64_t>(r.offset, bytes->size());
      const uint64_t to = std::min<uint64_t>(r.offset + r.length, bytes->size());
      out.emplace_back(bytes->begin() + static_cast<long>(from), bytes->begin() + static_cast<long>(to));
    }
    return out;
  }
  std::shared_ptr<std::vector<uint8_t>> bytes;
  std::shared_ptr<std::atomic<int>> reads;
  bool fail = false;
  bool fail_ranges = false;
  std::vector<std::vector<ByteRange>> asked;  // every read_ranges call
};

constexpr uint64_t kBlock = RemoteLargeSource::kBlockBytes;

// Opens a source over size generated bytes. The source is told the size once, so resizing bytes
// afterwards plays a file that changed on the server.
struct Fixture {
  explicit Fixture(uint64_t size, std::optional<uint32_t> mtime = 1'700'000'000)
      : bytes(std::make_shared<std::vector<uint8_t>>(size)), reads(std::make_shared<std::atomic<int>>(0)) {
    // i * 7 alone repeats every 256 bytes; adding the block number shifts the pattern from block
    // to block, which helps to show a read answered from the wrong block.
    for (uint64_t i = 0; i < size; ++i) (*bytes)[i] = static_cast<uint8_t>(i * 7 + i / kBlock);
    auto f = std::make_unique<MemoryFile>(bytes, reads);
    // Taken before the move, which leaves f empty. The source owns the object from then on, so
    // file is usable only while the source keeps it.
    file = f.get();
    source = std::make_shared<RemoteLargeSource>(std::move(f), size, mtime);
  }
  // Returns just the bytes delivered, so a short read shows as a shorter vector. An error is
  // reported as a test failure and gives an empty one.
  std::vector<uint8_t> read(uint64_t offset, size_t n) {
    std::vector<uint8_t> out(n);
    auto r = source->read_at(offset, out);
    EXPECT_TRUE(r) << (r ? "" : r.error().display());
    out.resize(r ? *r : 0);
    return out;
  }
  // The answer a correct read gives for the file as it is now: cut at the end, empty from there
  // on.
  std::vector<uint8_t> expected(uint64_t offset, size_t n) const {
    const uint64_t end = std::min<uint64_t>(offset + n, bytes->size());
    if (offset >= end) return {};
    return {bytes->begin() + static_cast<long>(offset), bytes->begin() + static_cast<long>(end)};
  }
  std::shared_ptr<std::vector<uint8_t>> bytes;
  std::shared_ptr<std::atomic<int>> reads;
  MemoryFile* file = nullptr;
  std::shared_ptr<RemoteLargeSource> source;
};

// Block reads depend on the blocks touched, not on the length: 20 bytes from kBlock - 10 touch
// blocks 0 and 1 and cost two, while an empty buffer or an offset at or past the end costs none.
TEST(RemoteSource, ReadsAgreeWithTheFileAndCountBlocks) {
  struct Case {
    const char* name;
    uint64_t offset;
    size_t length;
    int block_reads;
  };
  const Case cases[] = {
      {"empty buffer", 10, 0, 0},
      {"at the end", 3 * kBlock + 100, 10, 0},
      {"past the end", 9 * kBlock, 10, 0},
      {"inside one block", 5, 100, 1},
      {"across a block boundary", kBlock - 10, 20, 2},
      {"the short last block", 3 * kBlock + 90, 64, 1},
      {"everything", 0, 4 * kBlock, 4},
  };
  for (const auto& c : cases) {
    // A new fixture for each case, so the count starts at zero and no block is cached yet.
    Fixture f(3 * kBlock + 100);
    EXPECT_EQ(f.read(c.offset, c.length), f.expected(c.offset, c.length)) << c.name;
    EXPECT_EQ(*f.reads, c.block_reads) << c.name;
    // The second read of the same range comes from the cache.
    EXPECT_EQ(f.read(c.offset, c.length), f.expected(c.offset, c.length)) << c.name;
    EXPECT_EQ(*f.reads, c.block_reads) << c.name;
  }
}

TEST(RemoteSource, TheThirtyThirdBlockEvictsTheLeastRecentlyUsed) {
  Fixture f(40 * kBlock);
  // One byte is enough to load a whole block, so this fills the cache with blocks 0 to 31.
  for (uint64_t b = 0; b < 32; ++b) f.read(b * kBlock, 1);
  EXPECT_EQ(f.source->cached_blocks().size(), 32u);
  f.read(1 * kBlock, 1);  // block 1 becomes the newest
  f.read(32 * kBlock, 1);
  auto cached = f.source->cached_blocks();
  ASSERT_EQ(cached.size(), 32u);
  // cached_blocks lists the oldest use first. Reading 1 again moves it to the back and loading 32
  // drops block 0, which leaves 2, 3, ... 31, 1, 32.
  EXPECT_EQ(cached.front(), 2u);
  EXPECT_EQ(std::count(cached.begin(), cached.end(), 0u), 0);
  EXPECT_EQ(cached.back(), 32u);
  EXPECT_EQ(cached[cached.size() - 2], 1u);
  const int before = *f.reads;
  // The evicted block has to be fetched again, which proves that it is gone and not just unlisted.
  f.read(0, 1);
  EXPECT_EQ(*f.reads, before + 1);
}

TEST(RemoteSource, AFileThatShrankGivesShortReads) {
  Fixture f(2 * kBlock);
  // The source still believes in two blocks, but the second now has 10 bytes: a read at its start
  // gets those 10, and one 50 bytes in gets none, without an error.
  f.bytes->resize(kBlock + 10);
  EXPECT_EQ(f.read(kBlock, 100).size(), 10u);
  EXPECT_EQ(f.read(kBlock + 50, 100).size(), 0u);
  EXPECT_EQ(f.source->len(), 2 * kBlock);
}

TEST(RemoteSource, AFailedReadIsAnErrorAndNotCached) {
  Fixture f(kBlock);
  f.file->fail = true;
  std::vector<uint8_t> buf(10);
  auto r = f.source->read_at(0, buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "sftp: Failure: gone");
  // Had the failure left a block behind, the read after the recovery could be answered from it
  // instead of from the file.
  EXPECT_TRUE(f.source->cached_blocks().empty());
  f.file->fail = false;
  EXPECT_EQ(f.read(0, 10), f.expected(0, 10));
}

TEST(RemoteSource, StampMovingAndTheAgent) {
  // The stamp is built from what the source was given at the open: whole seconds with a zero
  // second part, the size, and no identity. Without a time, modified stays unset.
  Fixture f(100);
  auto s = f.source->stamp();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->identity);
  EXPECT_EQ(s->modified, (FileTime{1'700'000'000, 0}));
  EXPECT_EQ(s->size, 100u);
  Fixture none(100, std::nullopt);
  EXPECT_FALSE(none.source->stamp()->modified);

  auto moved = f.source->move_reads("/tmp/x");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind, IoErrorKind::Unsupported);
  EXPECT_EQ(moved.error().display(), "this source cannot move its reads");
  f.source->adopt_file("/tmp/x");
  EXPECT_EQ(f.source->remote_agent(), nullptr);
}

// Text the detection accepts, with a byte that is not UTF-8 at `foreign` when given.
void make_text(Fixture& f, std::optional<uint64_t> foreign = std::nullopt) {
  // Lines of 64 bytes, the last one a newline, with letters between them.
  for (uint64_t i = 0; i < f.bytes->size(); ++i) (*f.bytes)[i] = i % 64 == 63 ? '\n' : static_cast<uint8_t>('a' + i % 26);
  // 0xE9 opens a three-byte UTF-8 sequence, but the next byte is a letter or a newline, so the
  // text is not valid UTF-8 at this place.
  if (foreign) (*f.bytes)[*foreign] = 0xE9;
}

// The reference answer: the same detection over a copy of the bytes in local memory.
DetectedEncoding local_detection(const Fixture& f) {
  return detect_large_file_encoding(testing::MemorySource(std::string(f.bytes->begin(), f.bytes->end())));
}

TEST(RemoteSource, TheDetectionsAnnouncedReadsAreServedWithoutBlockReads) {
  const uint64_t size = 40 * kBlock + 100;
  // The samples lie one step apart, so the third begins at 3 * step.
  const uint64_t step = size / 17;
  struct Case {
    const char* name;
    std::optional<uint64_t> foreign;
    size_t kept_after;  // samples the detection did not get to
  };
  // A foreign byte in the third sample ends the detection there, and 13 of the 16 samples stay
  // unused. One placed 10 bytes behind that sample is not seen, so the detection goes through them
  // all.
  const Case cases[] = {
      {"utf-8", std::nullopt, 0},
      {"foreign in the third sample", 3 * step + 10, 13},
      {"foreign between samples", 3 * step + kDetectSampleBytes + 10, 0},
  };
  for (const auto& c : cases) {
    Fixture f(size);
    make_text(f, c.foreign);
    const auto reads = detection_reads(size);
    f.source->will_read(reads);
    ASSERT_EQ(f.file->asked.size(), 1u) << c.name;
    EXPECT_EQ(f.file->asked[0], reads) << c.name << ": exactly the ranges, all at once";
    // The head is two whole blocks, cached as a block read would; the samples are kept.
    EXPECT_EQ(f.source->cached_blocks(), (std::vector<uint64_t>{0, 1})) << c.name;
    // The first range is the head, which went to the block cache; the rest must be kept as
    // announced and in the same order.
    EXPECT_EQ(f.source->kept_ranges(), std::vector<ByteRange>(reads.begin() + 1, reads.end())) << c.name;

    EXPECT_EQ(detect_large_file_encoding(*f.source), local_detection(f)) << c.name;
    // The detection was answered entirely from the announced ranges. A sample is let go once it
    // has been read, which the next check counts.
    EXPECT_EQ(*f.reads, 0) << c.name;
    EXPECT_EQ(f.source->kept_ranges().size(), c.kept_after) << c.name;
    // The first read that goes to the file drops what is left.
    EXPECT_EQ(f.read(5 * kBlock, 10), f.expected(5 * kBlock, 10)) << c.name;
    EXPECT_TRUE(f.source->kept_ranges().empty()) << c.name;
  }
}

TEST(RemoteSource, AnnouncedReadsNeverChangeWhatReadsAnswer) {
  const uint64_t size = 40 * kBlock + 100;
  struct Case {
    const char* name;
    bool fail;
    uint64_t shrink_to;  // the file on the server after the open; 0: unchanged
  };
  const Case cases[] = {
      {"the fetch fails", true, 0},
      {"the file shrank into the third sample", false, 3 * (size / 17) + 1000},
      {"the file shrank into the head", false, 700'000},
  };
  for (const auto& c : cases) {
    // plain gets the same bytes and the same shrinking but no announcement, so its answers show
    // what f must give.
    Fixture f(size), plain(size);
    make_text(f);
    make_text(plain);
    if (c.shrink_to) {
      // Both files are cut after the text is written and before anything is read, while both
      // sources still hold the old size.
      f.bytes->resize(c.shrink_to);
      plain.bytes->resize(c.shrink_to);
    }
    f.file->fail_ranges = c.fail;
    f.source->will_read(detection_reads(size));
    if (c.fail) {
      // A failed fetch is not reported to the caller and leaves nothing behind; later reads go to
      // the file as usual.
      EXPECT_TRUE(f.source->kept_ranges().empty() && f.source->cached_blocks().empty()) << c.name;
    }
    EXPECT_EQ(detect_large_file_encoding(*f.source), detect_large_file_encoding(*plain.source)) << c.name;
    for (const auto& r : detection_reads(size))
      EXPECT_EQ(f.read(r.offset, r.length), plain.read(r.offset, r.length)) << c.name << " at " << r.offset;
  }

  // More than 4 MiB announced: the ranges past it are not fetched.
  Fixture f(40 * kBlock);
  // The first range fits, and the second takes the sum to 9 blocks and past the limit. The third
  // is small but comes after the cut, so it is not asked for either.
  const std::vector<ByteRange> big = {{0, 3 * kBlock}, {10 * kBlock, 6 * kBlock}, {20 * kBlock, 100}};
  f.source->will_read(big);
  ASSERT_EQ(f.file->asked.size(), 1u);
  EXPECT_EQ(f.file->asked[0], (std::vector<ByteRange>{big[0]}));
  EXPECT_EQ(f.source->cached_blocks(), (std::vector<uint64_t>{0, 1, 2}));
}

}  // namespace
}  // namespace large
