// The recovery listing: which folders of the session root are offered again.
#include "large/session/recovery.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace large {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

JournalHeader header_for(const std::string& path, uint64_t size) {
  JournalHeader h;
  h.original_size = size;
  h.modified = FileTime{1'700'000'000, 5};
  h.identity = FileIdentity{42, 7};
  h.path = path;
  return h;
}

TEST(RecoveryListing, OnlyFoldersWithAReadableJournalHeaderAreListed) {
  TempDir dir;
  const fs::path root = dir.path() / "large";
  EXPECT_TRUE(list_recoverable_sessions(root).empty());  // not made yet
  fs::create_directories(root);

  ASSERT_TRUE(create_journal_files((root / "1700000000-ab-0").string(), header_for("/data/a.sql", 10)));
  ASSERT_TRUE(create_journal_files((root / "1700000001-cd-1").string(), header_for("/data/b.csv", 20)));
  // A journal whose header checksum is wrong, one that is a folder, one that is too short,
  // a folder without a journal, and a plain file in the root.
  ASSERT_TRUE(create_journal_files((root / "damaged").string(), header_for("/data/c", 30)));
  {
    auto bytes = testing::read_file((root / "damaged" / "journal.kiv").string());
    bytes[20] ^= 0x55;
    testing::write_file((root / "damaged" / "journal.kiv").string(), bytes);
  }
  fs::create_directories(root / "folder-journal" / "journal.kiv");
  fs::create_directories(root / "short");
  testing::write_file((root / "short" / "journal.kiv").string(), "KIVJRNL1");
  fs::create_directories(root / "empty");
  testing::write_file((root / "stray.txt").string(), "not a session");

  auto found = list_recoverable_sessions(root);
  std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.folder < b.folder; });
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].folder, root / "1700000000-ab-0");
  EXPECT_EQ(found[0].header.header, header_for("/data/a.sql", 10));
  EXPECT_EQ(found[0].header.length, encode_journal_header(header_for("/data/a.sql", 10)).size());
  EXPECT_EQ(found[1].header.header.path, "/data/b.csv");
  // Nothing is removed or changed.
  EXPECT_TRUE(fs::exists(root / "damaged" / "journal.kiv"));
  EXPECT_TRUE(fs::exists(root / "stray.txt"));
}

}  // namespace
}  // namespace large
