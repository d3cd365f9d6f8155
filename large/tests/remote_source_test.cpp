// The remote byte source over a file in memory that counts its block reads and can shrink
// behind the source's back, as a file on a server can.
#include "large/remote/remote_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>

namespace large {
namespace {

struct MemoryFile final : RemoteBlockFile {
  explicit MemoryFile(std::shared_ptr<std::vector<uint8_t>> b, std::shared_ptr<std::atomic<int>> r)
      : bytes(std::move(b)), reads(std::move(r)) {}
  IoResult<std::vector<uint8_t>> read_block(uint64_t start, uint64_t length) override {
    ++*reads;
    if (fail) return io_fail(IoErrorKind::Other, "sftp: Failure: gone");
    if (start >= bytes->size()) return std::vector<uint8_t>{};
    const uint64_t n = std::min<uint64_t>(length, bytes->size() - start);
    return std::vector<uint8_t>(bytes->begin() + static_cast<long>(start), bytes->begin() + static_cast<long>(start + n));
  }
  std::shared_ptr<std::vector<uint8_t>> bytes;
  std::shared_ptr<std::atomic<int>> reads;
  bool fail = false;
};

constexpr uint64_t kBlock = RemoteLargeSource::kBlockBytes;

struct Fixture {
  explicit Fixture(uint64_t size, std::optional<uint32_t> mtime = 1'700'000'000)
      : bytes(std::make_shared<std::vector<uint8_t>>(size)), reads(std::make_shared<std::atomic<int>>(0)) {
    for (uint64_t i = 0; i < size; ++i) (*bytes)[i] = static_cast<uint8_t>(i * 7 + i / kBlock);
    auto f = std::make_unique<MemoryFile>(bytes, reads);
    file = f.get();
    source = std::make_shared<RemoteLargeSource>(std::move(f), size, mtime);
  }
  std::vector<uint8_t> read(uint64_t offset, size_t n) {
    std::vector<uint8_t> out(n);
    auto r = source->read_at(offset, out);
    EXPECT_TRUE(r) << (r ? "" : r.error().display());
    out.resize(r ? *r : 0);
    return out;
  }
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
  for (uint64_t b = 0; b < 32; ++b) f.read(b * kBlock, 1);
  EXPECT_EQ(f.source->cached_blocks().size(), 32u);
  f.read(1 * kBlock, 1);  // block 1 becomes the newest
  f.read(32 * kBlock, 1);
  auto cached = f.source->cached_blocks();
  ASSERT_EQ(cached.size(), 32u);
  EXPECT_EQ(cached.front(), 2u);
  EXPECT_EQ(std::count(cached.begin(), cached.end(), 0u), 0);
  EXPECT_EQ(cached.back(), 32u);
  EXPECT_EQ(cached[cached.size() - 2], 1u);
  const int before = *f.reads;
  f.read(0, 1);
  EXPECT_EQ(*f.reads, before + 1);
}

TEST(RemoteSource, AFileThatShrankGivesShortReads) {
  Fixture f(2 * kBlock);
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
  EXPECT_TRUE(f.source->cached_blocks().empty());
  f.file->fail = false;
  EXPECT_EQ(f.read(0, 10), f.expected(0, 10));
}

TEST(RemoteSource, StampMovingAndTheAgent) {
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

}  // namespace
}  // namespace large
