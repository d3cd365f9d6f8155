// Encoding detection from samples and the start of a session with its index scan.
#include "large/session/session_start.h"

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <thread>

#include "test_support.h"

namespace large {
namespace {

using namespace std::string_literals;

// A source of `len` bytes of 'a' with a few patches; it counts the bytes it hands out and
// can fail the reads that touch one offset.
class PatchedSource final : public ByteSource {
 public:
  PatchedSource(uint64_t len, std::map<uint64_t, std::string> patches) : len_(len), patches_(std::move(patches)) {}
  [[nodiscard]] uint64_t len() const override { return len_; }
  [[nodiscard]] IoResult<uint64_t> read_at(uint64_t offset, std::span<uint8_t> buf) const override {
    if (offset >= len_ || buf.empty()) return 0;
    const uint64_t n = std::min<uint64_t>(buf.size(), len_ - offset);
    if (fail_at_ >= offset && fail_at_ < offset + n) return os_fail(EIO);
    std::fill_n(buf.data(), n, 'a');
    for (const auto& [at, bytes] : patches_)
      for (size_t i = 0; i < bytes.size(); ++i)
        if (at + i >= offset && at + i < offset + n) buf[at + i - offset] = static_cast<uint8_t>(bytes[i]);
    handed_out += n;
    return n;
  }
  [[nodiscard]] IoResult<SourceStamp> stamp() const override { return SourceStamp{{}, {}, len_}; }
  void adopt_file(const std::string&) override {}
  [[nodiscard]] IoResult<void> move_reads(const std::string&) override { return cannot_move_reads(); }
  [[nodiscard]] std::shared_ptr<RemoteAgent> remote_agent() const override { return nullptr; }

  uint64_t fail_at_ = UINT64_MAX;
  mutable uint64_t handed_out = 0;

 private:
  uint64_t len_;
  std::map<uint64_t, std::string> patches_;
};

constexpr uint64_t MiB = 1'048'576;
constexpr DetectedEncoding kUtf8{0, DocumentEncoding::Utf8};
constexpr DetectedEncoding kBom{3, DocumentEncoding::Utf8};
constexpr DetectedEncoding k1252{0, DocumentEncoding::Windows1252};

TEST(EncodingDetection, SamplesDecideBetweenUtf8AndWindows1252) {
  const uint64_t big = 100 * MiB, step = big / 17;
  // The last sample of a file a little over 1 MiB reaches the end of the file.
  const uint64_t edge = 1'100'000;
  struct Case {
    const char* name;
    uint64_t len;
    std::map<uint64_t, std::string> patches;
    DetectedEncoding expected;
  };
  const Case cases[] = {
      {"ascii", 5000, {}, kUtf8},
      {"utf-8 text", 40, {{3, "caf\xC3\xA9 \xE2\x82\xAC"}}, kUtf8},
      {"windows-1252 text", 40, {{3, "caf\xE9 \x80"}}, k1252},
      {"iso-8859-15 euro", 40, {{3, "5 \xA4"}}, k1252},
      {"mark, then invalid bytes", 100, {{0, "\xEF\xBB\xBF"}, {50, "\xFF\xFE"}}, kBom},
      {"two bytes of a mark", 2, {{0, "\xEF\xBB"}}, k1252},
      {"mark alone", 3, {{0, "\xEF\xBB\xBF"}}, kBom},
      {"cut at the end of the first MiB", 5 * MiB, {{MiB - 1, "\xE2\x82\xAC"}}, kUtf8},
      // The first MiB is read 64 KiB at a time: characters across those edges.
      {"character across an edge inside the first MiB", 3 * MiB, {{65'535, "\xE2\x82\xAC"}}, kUtf8},
      {"four bytes across an edge inside the first MiB", 3 * MiB, {{131'070, "\xF0\x9F\x98\x80"}}, kUtf8},
      {"a cut character that the next piece does not finish", 3 * MiB, {{65'534, "\xE2\x82" "A"}}, k1252},
      {"invalid byte just after an edge", 3 * MiB, {{65'536, "\xFF"}}, k1252},
      {"cut at the end of the file", 10, {{8, "\xE2\x82"}}, k1252},
      {"cut at the end of the last sample, at the end of the file", edge, {{edge - 2, "\xE2\x82"}}, k1252},
      {"invalid byte between the samples", big, {{2 * MiB, "\xFF"}, {5 * step - 10, "\xE9"}}, kUtf8},
      {"invalid byte inside a sample", big, {{7 * step + 100, "\xE9"}}, k1252},
      {"overlong form inside the first MiB", 3 * MiB, {{1000, "\xC0\xAF"}}, k1252},
      {"surrogate inside a sample", big, {{3 * step + 5, "\xED\xA0\x80"}}, k1252},
      {"three continuation bytes opening a sample", big, {{9 * step - 1, "\xF0\x9F\x98\x80"}}, kUtf8},
      {"four continuation bytes opening a sample", big, {{9 * step, "\x80\x80\x80\x80"}}, k1252},
  };
  for (const Case& c : cases) {
    PatchedSource source(c.len, c.patches);
    EXPECT_EQ(detect_large_file_encoding(source), c.expected) << c.name;
    EXPECT_LE(source.handed_out, 3 + MiB + 16 * 65'536) << c.name;
  }
}

TEST(EncodingDetection, AReadErrorGivesUtf8WhateverCameBefore) {
  const uint64_t big = 100 * MiB;
  PatchedSource first(big, {{0, "\xEF\xBB\xBF"}});
  first.fail_at_ = 1;
  EXPECT_EQ(detect_large_file_encoding(first), kUtf8);
  EXPECT_EQ(first.handed_out, 0u);  // nothing sampled after the failed first read

  PatchedSource later(big, {});
  later.fail_at_ = 4 * (big / 17) + 10;
  EXPECT_EQ(detect_large_file_encoding(later), kUtf8);
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

int threads_named(const std::string& name) {
  int count = 0;
  DIR* d = ::opendir("/proc/self/task");
  if (!d) return -1;
  while (auto* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++count;
  }
  ::closedir(d);
  return count;
}

// Bytes in memory whose reads from any thread but the one that made it wait for a gate.
class GatedSource final : public ByteSource {
 public:
  explicit GatedSource(std::string bytes) : inner_(std::move(bytes)) {}
  [[nodiscard]] uint64_t len() const override { return inner_.len(); }
  [[nodiscard]] IoResult<uint64_t> read_at(uint64_t offset, std::span<uint8_t> buf) const override {
    if (std::this_thread::get_id() != owner_) {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return open_; });
    }
    return inner_.read_at(offset, buf);
  }
  [[nodiscard]] IoResult<SourceStamp> stamp() const override { return inner_.stamp(); }
  void adopt_file(const std::string&) override {}
  [[nodiscard]] IoResult<void> move_reads(const std::string&) override { return cannot_move_reads(); }
  [[nodiscard]] std::shared_ptr<RemoteAgent> remote_agent() const override { return nullptr; }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  testing::MemorySource inner_;
  std::thread::id owner_ = std::this_thread::get_id();
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool open_ = false;
};

// The opening thread indexes the head that the encoding detection read, so the top of the
// file is known when the session comes back, whenever the scan thread gets to run; the scan
// goes on from there.
TEST(SessionStart, TheScanRunsOnItsOwnNamedThreadAndFillsTheIndex) {
  // More than the head that the opener indexes itself.
  std::string text;
  for (int i = 0; i < 250000; ++i) text += "line " + std::to_string(i) + (i % 7 ? "\n" : "\r\n");
  ASSERT_GT(text.size(), kDetectHeadBytes);
  auto source = std::make_shared<GatedSource>(text);
  const int before = threads_named("kiv-code-index");
  auto session = start_large_session(source, {}, SessionStart{}, std::nullopt);
  {
    auto head = session->index->read();
    EXPECT_EQ(head->scanned, kDetectHeadBytes);
    EXPECT_EQ(head->lines,
              static_cast<uint64_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(kDetectHeadBytes), '\n')));
  }
  EXPECT_TRUE(wait_until([&] { return threads_named("kiv-code-index") > before; }));
  EXPECT_FALSE(session->index->read()->complete);
  source->open();
  ASSERT_TRUE(wait_until([&] { return session->index->read()->complete; }));
  auto index = session->index->read();
  EXPECT_EQ(index->lines, 250000u);
  EXPECT_FALSE(index->check_invariants());
  EXPECT_EQ(session->encoding, DocumentEncoding::Utf8);
  EXPECT_EQ(session->first_text_offset, 0u);
  EXPECT_FALSE(session->error->get());
}

TEST(SessionStart, TheHeadIsIndexedBeforeTheScanThreadRuns) {
  std::string text;
  for (int i = 0; i < 150000; ++i) text += "row " + std::to_string(i) + "\n";
  auto source = std::make_shared<GatedSource>(text);
  auto session = start_large_session(source, {}, SessionStart{}, std::nullopt);
  {
    // The scan thread cannot read yet: what is known came from the head of the detection.
    auto index = session->index->read();
    EXPECT_FALSE(index->complete);
    EXPECT_EQ(index->scanned, kDetectHeadBytes);
    EXPECT_GT(index->lines, 60u);
    EXPECT_FALSE(index->check_invariants());
  }
  source->open();
  ASSERT_TRUE(wait_until([&] { return session->index->read()->complete; }));
  EXPECT_EQ(session->index->read()->lines, 150000u);
  // A source that fits in the head is indexed whole at once.
  auto small = start_large_session(std::make_shared<testing::MemorySource>("a\nb\n"), {}, SessionStart{}, std::nullopt);
  EXPECT_TRUE(small->index->read()->complete);
  EXPECT_EQ(small->index->read()->lines, 2u);
}

TEST(SessionStart, AnEmptySourceIsIndexedAtOnce) {
  auto source = std::make_shared<testing::MemorySource>("");
  auto session = start_large_session(source, {}, SessionStart{}, std::nullopt);
  auto index = session->index->read();
  EXPECT_TRUE(index->complete);
  EXPECT_EQ(index->checkpoints, (std::vector<Checkpoint>{{0, 0}}));
  EXPECT_EQ(source->reads, 2u);  // the detection's two reads, both empty
}

TEST(SessionStart, AFinishedIndexIsUsedAsItIsWithoutAScan) {
  auto source = std::make_shared<testing::MemorySource>("\xEF\xBB\xBFone\ntwo\nthree\n");
  LineIndex finished = testing::index_of(*source);
  finished.longest = 4242;  // a scan would never keep this
  SessionStart start;
  start.requested_encoding = "utf-16le";
  auto session = start_large_session(source, {}, std::move(start), finished);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(session->index->read()->longest, 4242u);
  EXPECT_EQ(session->first_text_offset, 3u);
  EXPECT_EQ(session->requested_encoding, "utf-16le");
}

}  // namespace
}  // namespace large
