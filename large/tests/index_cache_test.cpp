/*
 * Checks the files that keep finished line indexes between runs: an index is written under a name
 * derived from the document's path and is given back only while the stored path, the fingerprint
 * and the content all hold. Most tests write a sample index into a temporary folder, change one
 * thing and read again. A file that is refused must also be gone afterwards, and a write also
 * prunes the folder.
 */
#include "large/index/index_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <fmt/format.h>

#include "test_support.h"

namespace large {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// The smallest size that is cached; one byte less and nothing is written.
constexpr uint64_t kSize = kIndexCacheMinSize;

// Each call gives equal values, so an index written with one fingerprint is accepted with another
// until a test changes a field.
IndexFingerprint fingerprint(uint64_t size = kSize) {
  return IndexFingerprint{FileIdentity{77, 5}, FileTime{1'700'000'000, 123}, size, 0xABCDEF01};
}

// A complete index of a file of `size` bytes with a few checkpoints and one long line.
LineIndex sample_index(uint64_t size = kSize) {
  LineIndex index({}, size);
  // The values agree with each other, as a reader that validates them requires: checkpoints start
  // at zero, lie 1024 lines apart and rise in both values, 2100 lines reach past the last one at
  // 2048, and the longest line is 2'500'000 - 900'000 = 1'600'000 bytes.
  index.checkpoints = {{0, 0}, {1024, 50'000}, {2048, 3'000'000}};
  index.long_lines = {{1500, 900'000, 2'500'000}};
  index.lines = 2100;
  index.scanned = size;
  index.last_line_start = size - 10;
  index.longest = 1'600'000;
  index.complete = true;
  return index;
}

TEST(IndexCacheName, HashesTheLowerCasedPath) {
  EXPECT_EQ(index_cache_name("/home/ana/big.log"), "dee6269365cb6d7d.idx");
  EXPECT_EQ(index_cache_name("/HOME/Ana/BIG.log"), "dee6269365cb6d7d.idx");
  EXPECT_EQ(index_cache_name("/home/ana/\xC3\x87\xC3\x83O/x.sql"), "d083296daefcda03.idx");  // ÇÃO lowers to ção
  EXPECT_EQ(index_cache_name("a\xFF" "b"), "6793f3a9fb1eeead.idx");  // invalid byte hashed as U+FFFD
}

TEST(IndexCache, WrittenIndexIsReadBackPrivatelyAndRefreshed) {
  TempDir dir;
  // Neither folder exists yet, so the write has to create both.
  const fs::path cache = dir.path() / "Cache" / "LineIndex";
  write_index_cache(cache, "/data/big.log", fingerprint(), sample_index());
  const fs::path file = cache / index_cache_name("/data/big.log");
  ASSERT_TRUE(fs::exists(file));
  // The mask leaves only the read, write and execute bits to compare.
  EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Set back five hours, so that the new time given by a read shows even where file times are
  // coarse. Pruning goes by this time, so reading an index keeps it from being the oldest.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(5));
  const auto before = fs::last_write_time(file);
  auto read = read_index_cache(cache, "/data/big.log", fingerprint());
  ASSERT_TRUE(read);
  LineIndex want = sample_index();
  EXPECT_TRUE(read->complete);
  EXPECT_EQ(read->checkpoints, want.checkpoints);
  EXPECT_EQ(read->long_lines, want.long_lines);
  EXPECT_EQ(read->lines, want.lines);
  EXPECT_EQ(read->last_line_start, want.last_line_start);
  EXPECT_EQ(read->longest, want.longest);
  EXPECT_EQ(read->total, kSize);
  EXPECT_GT(fs::last_write_time(file), before);
}

TEST(IndexCache, NothingIsWrittenBelow16MiBForIncompleteIndexesOrWithoutAFolder) {
  TempDir dir;
  write_index_cache(dir.path(), "/small", fingerprint(kSize - 1), sample_index(kSize - 1));
  LineIndex incomplete = sample_index();
  incomplete.complete = false;
  write_index_cache(dir.path(), "/incomplete", fingerprint(), incomplete);
  // The fingerprint is large enough here, but it disagrees with the size the index was built for.
  write_index_cache(dir.path(), "/other-size", fingerprint(kSize + 1), sample_index());
  write_index_cache(std::nullopt, "/no-folder", fingerprint(), sample_index());
  // Every refused write used this folder, so one check covers them.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_FALSE(read_index_cache(std::nullopt, "/no-folder", fingerprint()));
}

// Byte layout offsets for a stored path of P bytes.
struct Field {
  const char* name;
  // Receives the stored path's length p, because everything behind the path moves with it. A null
  // function leaves the bytes as they were written.
  std::function<void(std::string& bytes, size_t p)> spoil;
  std::function<void(IndexFingerprint&)> change_fingerprint;
  bool accepted = false;
};

// Overwrites eight bytes in place, lowest byte first: 512 becomes 00 02 and six zeros. The range
// must already exist in b.
void put_u64_at(std::string& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

TEST(IndexCache, FilesThatBreakAnAcceptanceRuleAreDeleted) {
  const std::string path = "/data/rules.sql";
  // The path length stands at 8 and the path at 16. Three checkpoints of 16 bytes start at 136 +
  // p, so the long-line count follows at 48 further on, and 40 further on is the third
  // checkpoint's offset, where 10 falls below the second's 50'000. A count of 2^60 times 16 bytes
  // wraps to zero in 64 bits, so a bounds check that multiplies first would let it through.
  const Field cases[] = {
      {"untouched", nullptr, nullptr, true},
      {"trailing bytes", [](std::string& b, size_t) { b += "extra"; }, nullptr, true},
      {"wrong magic", [](std::string& b, size_t) { b[0] = 'X'; }, nullptr},
      {"cut short", [](std::string& b, size_t) { b.resize(12); }, nullptr},
      {"huge path length", [](std::string& b, size_t) { put_u64_at(b, 8, ~uint64_t{0}); }, nullptr},
      {"other path", [](std::string& b, size_t) { b[16] = 'D'; }, nullptr},
      {"size changed", nullptr, [](IndexFingerprint& f) { f.size += 1; }},
      {"time changed", nullptr, [](IndexFingerprint& f) { f.modified->nanos += 1; }},
      {"time unknown now", nullptr, [](IndexFingerprint& f) { f.modified.reset(); }},
      {"inode changed", nullptr, [](IndexFingerprint& f) { f.identity->inode += 1; }},
      {"device changed", nullptr, [](IndexFingerprint& f) { f.identity->device += 1; }},
      {"no identity now", nullptr, [](IndexFingerprint& f) { f.identity.reset(); }},
      {"samples changed", nullptr, [](IndexFingerprint& f) { f.samples ^= 1; }},
      {"other checkpoint interval", [](std::string& b, size_t p) { put_u64_at(b, 64 + p, 512); }, nullptr},
      {"other long-line limit", [](std::string& b, size_t p) { put_u64_at(b, 80 + p, 1); }, nullptr},
      {"checkpoint count past the end", [](std::string& b, size_t p) { put_u64_at(b, 128 + p, 1ull << 60); },
       nullptr},
      {"long-line count past the end", [](std::string& b, size_t p) { put_u64_at(b, 136 + p + 48, 2); }, nullptr},
      {"first checkpoint not zero", [](std::string& b, size_t p) { put_u64_at(b, 136 + p, 1); }, nullptr},
      {"checkpoints out of order", [](std::string& b, size_t p) { put_u64_at(b, 136 + p + 40, 10); }, nullptr},
      {"fewer lines than the last checkpoint", [](std::string& b, size_t p) { put_u64_at(b, 88 + p, 5); },
       nullptr},
      {"scanned short of total", [](std::string& b, size_t p) { put_u64_at(b, 96 + p, kSize - 1); }, nullptr},
      {"last line start beyond total", [](std::string& b, size_t p) { put_u64_at(b, 112 + p, kSize + 1); },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, since a refused file is deleted.
    TempDir dir;
    write_index_cache(dir.path(), path, fingerprint(), sample_index());
    const std::string file = (dir.path() / index_cache_name(path)).string();
    std::string bytes = testing::read_file(file);
    if (c.spoil) c.spoil(bytes, path.size());
    testing::write_file(file, bytes);
    IndexFingerprint fp = fingerprint();
    if (c.change_fingerprint) c.change_fingerprint(fp);
    EXPECT_EQ(read_index_cache(dir.path(), path, fp).has_value(), c.accepted);
    EXPECT_EQ(fs::exists(file), c.accepted);
  }
}

TEST(IndexCache, PathsDifferingInCaseShareAFileThatTheStoredPathTellsApart) {
  TempDir dir;
  write_index_cache(dir.path(), "/Data/Big.log", fingerprint(), sample_index());
  // Both spellings lead to the same file name, but the path stored inside is compared exactly, so
  // the read is refused and removes the file.
  EXPECT_FALSE(read_index_cache(dir.path(), "/data/big.log", fingerprint()));
  EXPECT_FALSE(fs::exists(dir.path() / index_cache_name("/Data/Big.log")));
  write_index_cache(dir.path(), "/data/big.log", fingerprint(), sample_index());
  EXPECT_TRUE(read_index_cache(dir.path(), "/data/big.log", fingerprint()));
}

TEST(IndexCache, PruningKeepsTheNewest64AndYoungTemporaryFiles) {
  TempDir dir;
  const auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 64; ++i) {
    auto f = dir.path() / fmt::format("{:016x}.idx", i);
    testing::write_file(f.string(), "x");
    // File 0 is the oldest at 100 minutes and file 63 the newest at 37.
    fs::last_write_time(f, now - std::chrono::minutes(100 - i));
  }
  auto old_tmp = dir.path() / "0000000000000001.tmp123";
  auto young_tmp = dir.path() / "0000000000000002.tmp456";
  testing::write_file(old_tmp.string(), "t");
  testing::write_file(young_tmp.string(), "t");
  // The two temporary files lie on either side of the age limit: two hours is old enough to be
  // removed, 30 minutes may still belong to a write in progress.
  fs::last_write_time(old_tmp, now - std::chrono::hours(2));
  fs::last_write_time(young_tmp, now - std::chrono::minutes(30));

  // This makes 65 index files, one more than is kept, so exactly one has to go.
  write_index_cache(dir.path(), "/the/65th", fingerprint(), sample_index());
  EXPECT_FALSE(fs::exists(dir.path() / fmt::format("{:016x}.idx", 0)));  // the least recently modified
  EXPECT_TRUE(fs::exists(dir.path() / fmt::format("{:016x}.idx", 1)));
  EXPECT_TRUE(fs::exists(dir.path() / index_cache_name("/the/65th")));
  EXPECT_FALSE(fs::exists(old_tmp));
  EXPECT_TRUE(fs::exists(young_tmp));
}

}  // namespace
}  // namespace large
