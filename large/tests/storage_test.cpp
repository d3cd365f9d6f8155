#include "large/storage.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "large/document.h"
#include "test_support.h"

namespace large {
namespace {

using testing::TempDir;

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
  auto refused = (*src)->move_reads(dir.file("short"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, IoErrorKind::Other);
  EXPECT_EQ(refused.error().text, "the copy is not the same size");
  ASSERT_TRUE((*src)->move_reads(dir.file("copy")));
  (*src)->adopt_file(dir.file("copy"));
  testing::write_file(dir.file("doc"), "REWRITTEN!!!!");
  EXPECT_EQ(read_str(**src, 0, 64), "original text");
  src->reset();
  EXPECT_FALSE(std::filesystem::exists(dir.file("copy")));  // the adopted copy goes with the source
  EXPECT_TRUE(std::filesystem::exists(dir.file("doc")));
}

TEST(ByteSources, OnlyTheFileSourceCanMoveItsReads) {
  auto original = testing::indexed_memory("abc");
  EditedDocument edited(DocumentState{{original.source, original.lookup, std::make_shared<SharedAddedStore>()}, {}, 0});
  for (ByteSource* s : {static_cast<ByteSource*>(&edited), original.source.get()}) {
    auto r = s->move_reads("/nowhere");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoErrorKind::Unsupported);
    EXPECT_EQ(r.error().text, "this source cannot move its reads");
  }
}

}  // namespace
}  // namespace large
