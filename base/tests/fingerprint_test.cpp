/*
 * Checks which blocks of a file enter its fingerprint, and when a later look at the disk counts
 * the file as changed. The expected CRC-32 is rebuilt here from plain substrings, so the sample
 * offsets are tested independently of the code that reads the file. The comparison tests begin
 * with a small file and its fingerprint, taken afresh for each test, then alter the file, the path
 * or the fingerprint and look at the verdict.
 */
#include "base/fingerprint.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include "base/tests/test_util.h"

namespace base {
namespace {

using testing::TempDir;
using testing::write_file;

uint32_t crc_of(const std::string& s) {
  return static_cast<uint32_t>(::crc32(::crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(s.data()),
                                       static_cast<uInt>(s.size())));
}

// The concatenation of the 17 samples, computed the slow way.
std::string samples_of(const std::string& content) {
  const uint64_t size = content.size();
  // The last sample starts here at the latest, so no offset lies past the end. Up to 4096 bytes
  // the span is 0 and the whole content is repeated 17 times; at 4097 bytes sixteen samples start
  // at 0 and one at 1.
  const uint64_t span = size > 4096 ? size - 4096 : 0;
  std::string all;
  for (uint64_t i = 0; i <= 16; ++i) all += content.substr(i * span / 16, 4096);
  return all;
}

TEST(FileFingerprint, SamplesSeventeenBlocksAtSpreadOffsets) {
  TempDir dir;
  for (size_t size : {0u, 1u, 4095u, 4096u, 4097u, 70000u}) {
    std::string content(size, '\0');
    // The i / 4096 term makes successive 4 KiB blocks differ. With i * 7 alone the bytes would
    // repeat every 256, and samples taken at some wrong offsets would give the same CRC.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
    write_file(dir / "f", content);
    auto fp = file_fingerprint(dir / "f");
    ASSERT_TRUE(fp) << size;
    EXPECT_EQ(fp->size, size);
    EXPECT_EQ(fp->samples, size == 0 ? 0u : crc_of(samples_of(content))) << size;
    EXPECT_TRUE(fp->file_id.has_value());
    EXPECT_TRUE(fp->modified.has_value());
  }
}

TEST(FileFingerprint, FollowsLinksAndReportsOsErrors) {
  TempDir dir;
  write_file(dir / "f", "hello");
  std::filesystem::create_symlink(dir / "f", dir / "link");
  EXPECT_EQ(file_fingerprint(dir / "f"), file_fingerprint(dir / "link"));
  EXPECT_EQ(file_fingerprint(dir / "missing").error(), IoError::from_errno(ENOENT));
  EXPECT_EQ(file_fingerprint(dir.path()).error(), IoError::from_errno(EISDIR));
}

class UnchangedCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(path_, "some content\n");
    fp_ = *file_fingerprint(path_);
  }
  // Must stay above path_, whose initialiser uses it.
  TempDir dir_;
  std::filesystem::path path_ = dir_ / "doc.txt";
  Fingerprint fp_;
};

TEST_F(UnchangedCheck, UntouchedFileMatches) { EXPECT_TRUE(check_unchanged_on_disk(path_, fp_)); }

TEST_F(UnchangedCheck, SameContentWithNewTimeIsChanged) {
  // Only the modification time moves; UTIME_OMIT leaves the access time as it was.
  struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
  EXPECT_EQ(check_unchanged_on_disk(path_, fp_).error().kind, SaveError::Kind::OriginalChanged);
}

TEST_F(UnchangedCheck, ReplacementByRenameIsChanged) {
  write_file(dir_ / "other", "some content\n");
  // The replacement gets the old file's times, so with equal size and content only the file
  // identity can tell the two apart.
  struct stat st {};
  ::stat(path_.c_str(), &st);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, (dir_ / "other").c_str(), times, 0);
  std::filesystem::rename(dir_ / "other", path_);
  EXPECT_EQ(check_unchanged_on_disk(path_, fp_).error().kind, SaveError::Kind::OriginalChanged);
}

TEST_F(UnchangedCheck, ChangeBetweenSamplesKeepingTimeGoesUnnoticed) {
  std::string big(200000, 'x');
  write_file(path_, big);
  fp_ = *file_fingerprint(path_);
  struct stat st {};
  ::stat(path_.c_str(), &st);
  // Sample 0 ends at byte 4095 and sample 1 starts at 12244, so byte 5000 is in no sample. With
  // size, time and identity also the same, the change cannot be seen.
  big[5000] = 'y';  // samples lie at multiples of (200000-4096)/16 = 12244 and the 4 KiB after
  write_file(path_, big);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, path_.c_str(), times, 0);
  EXPECT_TRUE(check_unchanged_on_disk(path_, fp_));
}

TEST_F(UnchangedCheck, MissingUnreadableAndIdLessCases) {
  EXPECT_EQ(check_unchanged_on_disk(dir_ / "gone", fp_).error(), SaveError::original_missing());
  auto folder = check_unchanged_on_disk(dir_.path(), fp_);
  EXPECT_EQ(folder.error(), SaveError::io("Is a directory (os error 21)"));
  // A fingerprint without an identity does not match a file that has one, even when all else is
  // equal.
  Fingerprint no_id = fp_;
  no_id.file_id.reset();
  EXPECT_EQ(check_unchanged_on_disk(path_, no_id).error().kind, SaveError::Kind::OriginalChanged);
}

}  // namespace
}  // namespace base
