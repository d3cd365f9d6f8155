/*
 * Checks the file-backed byte sources: reads are bounded by the length measured at opening, small
 * reads go through a cache of sixteen blocks, and a file that has shrunk gives an error. Several
 * tests follow one sequence: move_reads switches a source to a copy of the same size, adopt_file
 * ties the copy's life to the source, and then the original is rewritten. PatternedFile keeps the
 * file's first contents in memory, so later reads can be compared with them.
 */
#include "large/storage/storage.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "base/durable_write.h"
#include "large/edit/document.h"
#include "test_support.h"

namespace large {
namespace {

using testing::TempDir;

// The result is shortened to the count the source reports, so a comparison checks the length of a
// read as well as its bytes. A failed read is recorded and gives "".
std::string read_str(const ByteSource& s, uint64_t off, size_t n) {
  std::string out(n, '\0');
  auto got = s.read_at(off, std::span(reinterpret_cast<uint8_t*>(out.data()), n));
  EXPECT_TRUE(got);
  out.resize(got ? *got : 0);
  return out;
}

TEST(FileSource, ReadsStopAtTheOpenedLength) {
  TempDir dir;
  testing::write_file(dir.file("a"), "0123456789");
  auto src = FileSource::open(dir.file("a"));
  ASSERT_TRUE(src);
  EXPECT_EQ((*src)->len(), 10u);
  EXPECT_EQ(read_str(**src, 7, 10), "789");
  EXPECT_EQ(read_str(**src, 10, 4), "");
  EXPECT_EQ(read_str(**src, 99, 4), "");
  // A file that grows after opening is still read as it was measured.
  testing::write_file(dir.file("a"), "0123456789abcdef");
  EXPECT_EQ(read_str(**src, 8, 10), "89");
  auto stamp = (*src)->stamp();
  ASSERT_TRUE(stamp);
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("a").c_str(), &st), 0);
  // The identity is the inode and device pair. The rewrite above truncated the file in place, so
  // the path still leads to the inode that was opened.
  EXPECT_EQ(stamp->identity, (FileIdentity{st.st_ino, st.st_dev}));
  EXPECT_TRUE(stamp->modified);
  EXPECT_FALSE(FileSource::open(dir.file("missing")));
}

TEST(FileSource, MovedReadsSurviveARewriteOfTheOriginal) {
  TempDir dir;
  testing::write_file(dir.file("doc"), "original text");
  testing::write_file(dir.file("copy"), "original text");
  testing::write_file(dir.file("short"), "orig");
  auto src = FileSource::open(dir.file("doc"));
  ASSERT_TRUE(src);
  // The copy has 4 bytes against 13 in the original. The refusal must leave the source usable,
  // since the next move is made on the same one.
  auto refused = (*src)->move_reads(dir.file("short"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, IoErrorKind::Other);
  EXPECT_EQ(refused.error().text, "the copy is not the same size");
  ASSERT_TRUE((*src)->move_reads(dir.file("copy")));
  (*src)->adopt_file(dir.file("copy"));
  // The new text also has 13 bytes, so the length could not give a wrong read away; the bytes
  // themselves show that reads go to the copy.
  testing::write_file(dir.file("doc"), "REWRITTEN!!!!");
  EXPECT_EQ(read_str(**src, 0, 64), "original text");
  // This resets the pointer held inside the result, which destroys the source; the result object
  // itself stays.
  src->reset();
  EXPECT_FALSE(std::filesystem::exists(dir.file("copy")));  // the adopted copy goes with the source
  EXPECT_TRUE(std::filesystem::exists(dir.file("doc")));
}

TEST(ByteSources, OnlyTheFileSourceCanMoveItsReads) {
  auto original = testing::indexed_memory("abc");
  EditedDocument edited(DocumentState{{original.source, original.lookup, std::make_shared<SharedAddedStore>()}, {}, 0});
  // The cast gives both list elements the type ByteSource*, without which the loop's list type
  // could not be deduced.
  for (ByteSource* s : {static_cast<ByteSource*>(&edited), original.source.get()}) {
    auto r = s->move_reads("/nowhere");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoErrorKind::Unsupported);
    EXPECT_EQ(r.error().text, "this source cannot move its reads");
  }
}

// A file whose byte i is the low byte of (i * 7 + i / 251): no two 64 KiB blocks alike.
std::string patterned(size_t n) {
  std::string s(n, '\0');
  // i * 7 alone repeats every 256 bytes and would make all blocks equal. The i / 251 term shifts
  // them: byte 0 is 0, while byte 65536 is (458752 + 261) & 0xFF = 5.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// Member order matters. dir comes first because path is built from it, and it is destroyed last,
// so the source can still delete an adopted copy before the folder goes.
struct PatternedFile {
  TempDir dir;
  std::string path = dir.file("big.bin");
  std::string bytes;
  std::shared_ptr<FileByteSource> source;
  explicit PatternedFile(size_t n) : bytes(patterned(n)) {
    testing::write_file(path, bytes);
    auto s = FileByteSource::open(path);
    EXPECT_TRUE(s);
    source = *s;
  }
};

constexpr uint64_t kBlock = FileByteSource::kBlockBytes;

TEST(FileByteSource, ReadsAtTheEndAnswerWhatIsLeft) {
  PatternedFile f(3 * kBlock + 100);
  const uint64_t len = f.bytes.size();
  struct Case {
    uint64_t offset;
    size_t want;
    size_t got;
  };
  // The tail after the third block is 100 bytes. The 10-byte read stays inside it, while the
  // 8192-byte one starts in the block before and is too big for the cache, so both ways of reading
  // meet the end of the file.
  for (const Case& c : {Case{len - 10, 10, 10}, Case{len - 10, 4096, 10}, Case{len - 5000, 8192, 5000},
                        Case{len, 10, 0}, Case{len + 1, 10, 0}, Case{0, 0, 0}}) {
    SCOPED_TRACE(c.offset);
    // substr throws when its start is past the end, so the offset is clamped for the len + 1 case.
    EXPECT_EQ(read_str(*f.source, c.offset, c.want), f.bytes.substr(std::min<uint64_t>(c.offset, len), c.got));
  }
}

TEST(FileByteSource, SmallReadsInsideOneBlockAreCachedAndOthersAreNot) {
  PatternedFile f(20 * kBlock);
  // Crossing a block boundary, or bigger than 4096 bytes: straight to the file, nothing cached.
  EXPECT_EQ(read_str(*f.source, kBlock - 2048, 4096), f.bytes.substr(kBlock - 2048, 4096));
  // This read lies within one block, so its size alone, one byte over 4096, keeps it out of the
  // cache. The read before it has an allowed size but takes 2048 bytes on each side of a boundary.
  EXPECT_EQ(read_str(*f.source, 5 * kBlock, 4097), f.bytes.substr(5 * kBlock, 4097));
  EXPECT_TRUE(f.source->cached_blocks().empty());

  // Neighbouring small reads share one block read.
  const uint64_t before = f.source->file_reads();
  // Sixty reads, the last ending at byte 59100 of the block, so none leaves it and one file read
  // must serve them all.
  for (uint64_t off = 2 * kBlock; off < 2 * kBlock + 60000; off += 1000)
    ASSERT_EQ(read_str(*f.source, off, 100), f.bytes.substr(off, 100));
  EXPECT_EQ(f.source->file_reads() - before, 1u);
  EXPECT_EQ(f.source->cached_blocks(), std::vector<uint64_t>{2 * kBlock});
}

TEST(FileByteSource, TheSeventeenthBlockEvictsTheLeastRecentlyUsed) {
  PatternedFile f(20 * kBlock);
  for (uint64_t b = 0; b < 17; ++b) ASSERT_EQ(read_str(*f.source, b * kBlock + 7, 9), f.bytes.substr(b * kBlock + 7, 9));
  auto cached = f.source->cached_blocks();
  ASSERT_EQ(cached.size(), 16u);
  // cached_blocks() lists block offsets, most recently used first. After blocks 0 to 16 the order
  // is 16, 15, down to 1, with block 0 evicted.
  EXPECT_EQ(cached.front(), 16 * kBlock);
  EXPECT_EQ(std::count(cached.begin(), cached.end(), 0), 0);

  // Touch block 1, the oldest survivor; reading block 0 again then evicts block 2, the oldest.
  uint64_t reads = f.source->file_reads();
  EXPECT_EQ(read_str(*f.source, kBlock, 3), f.bytes.substr(kBlock, 3));
  EXPECT_EQ(f.source->file_reads(), reads);  // a hit
  EXPECT_EQ(read_str(*f.source, 0, 3), f.bytes.substr(0, 3));
  EXPECT_EQ(f.source->file_reads(), reads + 1);  // block 0 came from the file again
  cached = f.source->cached_blocks();
  EXPECT_EQ(cached.front(), 0u);
  EXPECT_EQ(cached[1], kBlock);
  EXPECT_EQ(std::count(cached.begin(), cached.end(), 2 * kBlock), 0);
}

TEST(FileByteSource, AFileCutBehindItsBackIsAnErrorNotAShortRead) {
  PatternedFile f(4 * kBlock);
  ASSERT_EQ(::truncate(f.path.c_str(), static_cast<off_t>(kBlock + 10)), 0);
  // Three ways to meet the cut: a small read with 5 of its 100 bytes left, a small read wholly
  // past it, and a read too big for the cache. The source still has its old length, so these are
  // errors and not ends of file.
  for (auto [offset, want] : {std::pair<uint64_t, size_t>{kBlock + 5, 100}, {3 * kBlock, 10}, {kBlock, 200000}}) {
    std::vector<uint8_t> buf(want);
    auto r = f.source->read_at(offset, buf);
    ASSERT_FALSE(r) << offset;
    EXPECT_EQ(r.error().kind, IoErrorKind::UnexpectedEof);
    EXPECT_EQ(r.error().display(), "the original is shorter");
  }
  // A block that could not be loaded in full must not stay cached, or later reads would be
  // answered from it.
  EXPECT_TRUE(f.source->cached_blocks().empty());
  EXPECT_EQ(read_str(*f.source, 0, 10), f.bytes.substr(0, 10));  // what is still there reads fine
}

TEST(FileByteSource, ReadsMovedToACopyKeepTheOldBytesWhileTheFileIsRewritten) {
  PatternedFile f(3 * kBlock);
  const std::string copy = f.dir.file(".big.bin.kiv-code-copy-00000001");
  std::filesystem::copy_file(f.path, copy);
  testing::write_file(f.dir.file("other-size"), "abc");

  auto refused = f.source->move_reads(f.dir.file("other-size"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "the copy is not the same size");
  ASSERT_TRUE(f.source->move_reads(copy));
  f.source->adopt_file(copy);

  // Rewritten shorter, then longer, under the same identity.
  ASSERT_EQ(::truncate(f.path.c_str(), 0), 0);
  // write_file truncates in place, so a descriptor opened on the original would now read 'z'. The
  // old bytes can come only from the copy.
  testing::write_file(f.path, std::string(5 * kBlock, 'z'));
  EXPECT_EQ(read_str(*f.source, 100, 4096), f.bytes.substr(100, 4096));
  // The request exceeds the 131082 bytes left, so the whole rest of the file is compared, across
  // block boundaries.
  EXPECT_EQ(read_str(*f.source, kBlock - 10, 300000), f.bytes.substr(kBlock - 10));

  // The stale cleanup of a later save leaves the copy alone while the source lives.
  base::remove_stale_artefacts(f.path);
  EXPECT_TRUE(std::filesystem::exists(copy));
  EXPECT_TRUE(base::in_use_artefacts().contains(copy));
  f.source.reset();
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_FALSE(base::in_use_artefacts().contains(copy));
}

TEST(FileByteSource, ADisownedCopyOutlivesTheSource) {
  PatternedFile f(1000);
  const std::string copy = f.dir.file(".big.bin.kiv-code-copy-00000002");
  std::filesystem::copy_file(f.path, copy);
  ASSERT_TRUE(f.source->move_reads(copy));
  f.source->adopt_file(copy);
  // Disowning ends the registration and the deletion, not the reading: the source goes on serving
  // bytes from the copy.
  f.source->disown_file(copy);
  EXPECT_FALSE(base::in_use_artefacts().contains(copy));
  EXPECT_EQ(read_str(*f.source, 10, 10), f.bytes.substr(10, 10));
  f.source.reset();
  EXPECT_TRUE(std::filesystem::exists(copy));
}

TEST(FileByteSource, ConcurrentReadersSeeTheRightBytesAcrossASwitchToTheCopy) {
  // More blocks than the sixteen the cache holds, so blocks are evicted while other threads read.
  PatternedFile f(24 * kBlock + 123);
  const std::string copy = f.dir.file(".big.bin.kiv-code-copy-00000003");
  std::filesystem::copy_file(f.path, copy);
  std::atomic<bool> bad{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&, t] {
      std::mt19937_64 rng(t);
      std::vector<uint8_t> buf(200000);
      for (int i = 0; i < 3000 && !bad; ++i) {
        const uint64_t off = rng() % f.bytes.size();
        // One read in five may reach 199999 bytes and mostly bypasses the cache; the others are at
        // most 4096 bytes and use it unless they cross a block boundary.
        const size_t want = (i % 5 == 0) ? rng() % buf.size() : rng() % 4097;
        auto n = f.source->read_at(off, std::span(buf).first(want));
        // The error test comes first because *n has no value on failure. The count must be exact,
        // so a short read during the switch is caught too.
        if (!n || std::memcmp(buf.data(), f.bytes.data() + off, *n) != 0 ||
            *n != std::min<uint64_t>(want, f.bytes.size() - off))
          bad = true;
      }
    });
  }
  ASSERT_TRUE(f.source->move_reads(copy));
  f.source->adopt_file(copy);
  // This must follow move_reads: a read that still went to the original would now find four bytes
  // and set bad.
  testing::write_file(f.path, "gone");
  for (auto& r : readers) r.join();
  EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace large
