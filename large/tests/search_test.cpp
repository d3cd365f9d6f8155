/*
 * Checks that a search split into chunks over several threads finds exactly what one left-to-right
 * scan finds. The comparison tests build a text, get the expected hits from a plain loop or from
 * grep, then run the threaded search over the same bytes and compare count, offsets and lengths.
 * Results come back through a shared SearchJob, which a test reads after the run has returned or
 * polls while a search thread is still at work. Sources that hold back their reads make
 * cancellation and a stalled worker repeatable. The remaining tests cover worker counts, edited
 * documents and a search handed to an agent.
 */
#include "large/search/search.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "test_support.h"

namespace large {
namespace {

using namespace large::testing;
using E = DocumentEncoding;

// Throws when the query does not compile, so a mistyped pattern fails its test with the compiler's
// message instead of passing as a search without hits.
CompiledQuery compile(const QueryDto& dto) {
  auto q = compile_search_query(dto, kRegexOverlap);
  if (!q) throw std::runtime_error(q.error().display());
  return std::move(*q);
}

// The count is kept apart from the hits because a job goes on counting after its list of stored
// hits is full.
struct Found {
  uint64_t count = 0;
  std::vector<SearchHit> hits;
};

// What one left-to-right scan of the whole text finds, offsets in document bytes.
Found naive(const QueryDto& dto, std::string_view doc, E enc) {
  auto q = compile(dto);
  auto m = q.new_matcher();
  std::string text;
  OffsetMap map;
  std::span<const uint8_t> hay = as_bytes(doc);
  // Matching runs on UTF-8, so other encodings are converted first and the map leads back from
  // UTF-8 offsets to document offsets.
  if (enc != E::Utf8) {
    map = transcode_to_utf8_with_map(hay, enc, text);
    hay = as_bytes(text);
  }
  Found f;
  size_t from = 0;
  while (from < hay.size()) {  // matches start inside the document
    auto r = m->find(hay, from);
    // An empty match at the very end, such as \b after a final letter, starts at hay.size() and is
    // not counted.
    if (!r || !*r || (*r)->start >= hay.size()) break;
    uint64_t s = (*r)->start, e = (*r)->end;
    // Start and end are mapped separately, since a character may have a different length in the
    // document: the euro sign is three bytes here and one in windows-1252.
    if (enc != E::Utf8) s = source_offset(map, s), e = source_offset(map, e);
    ++f.count;
    f.hits.push_back({s, static_cast<uint32_t>(e - s)});
    // An empty match ends where it starts, so the scan steps on by one byte or it would find the
    // same match forever. A match 3..5 continues at 5, an empty one at 3 continues at 4.
    from = std::max((*r)->end, (*r)->start + 1);
  }
  return f;
}

// The defaults are small so that even short texts cross block and chunk borders. Tests fill the
// fields by position, as in {64, 256, 3}, so a new field belongs at the end.
struct RunOptions {
  uint64_t block = 64;
  uint64_t chunk = 256;
  uint32_t threads = 3;
  E encoding = E::Utf8;
  uint64_t limit = kSearchHitLimit;
};

// Runs the search to its end on the calling thread's time, so the returned job can be read without
// waiting.
std::shared_ptr<SearchJob> run(std::shared_ptr<const ByteSource> source, const QueryDto& dto, RunOptions o = {}) {
  auto job = std::make_shared<SearchJob>(source->len(), o.limit);
  auto q = compile(dto);
  // Read before the query is moved into the task; the job above likewise takes the source's length
  // before the source is moved.
  const uint64_t lookahead = q.overlap;
  SearchTask task{std::move(q), std::move(source), lookahead, job, o.block, o.chunk, o.threads, o.encoding};
  run_search_job(task);
  EXPECT_TRUE(job->done.load());
  return job;
}

std::shared_ptr<SearchJob> run_text(std::string text, const QueryDto& dto, RunOptions o = {}) {
  return run(std::make_shared<MemorySource>(std::move(text)), dto, o);
}

std::vector<SearchHit> stored(const SearchJob& job) { return *job.hits.read(); }

// Random text over a small alphabet so that the patterns match often, across every
// block and chunk border.
std::string random_text(std::mt19937& rng, size_t len, const std::vector<std::string>& pieces) {
  // The last piece is added whole, so the text may end a few bytes past len; callers must take its
  // size from the text itself.
  std::string s;
  while (s.size() < len) s += pieces[rng() % pieces.size()];
  return s;
}

TEST(WholeFileSearch, AgreesWithANaiveScanAcrossBlockAndChunkBorders) {
  std::mt19937 rng(3);
  // The pieces include two-byte letters that a border can cut in half, a lone \xFF that is invalid
  // UTF-8, and both kinds of line ending for the anchored patterns.
  const std::vector<std::string> pieces = {"a", "aa", "b", " ", "\n", "\r\n", "foo", "Foo", "é", "É", "_", "\xFF",
                                           "ab", "ba"};
  // The three flags after the pattern are regex, case-sensitive and whole word.
  const QueryDto queries[] = {
      {"aa", false, true, false},     {"foo", false, false, false},  {"foo", false, true, true},
      {"é", false, false, false},     {"a\\w{0,6}b", true, true, false}, {"\\bab", true, true, false},
      {"^a", true, true, false},      {"a$", true, true, false},     {"[^a]{3}", true, false, false},
      {"\\b", true, true, false},     {"(?<=b)a", true, true, false}, {"\xC3\xA9 ?a", true, true, false},
  };
  for (int round = 0; round < 3; ++round) {
    const std::string text = random_text(rng, 3000 + rng() % 2000, pieces);
    for (const auto& dto : queries) {
      const Found want = naive(dto, text, E::Utf8);
      // The shapes differ on purpose: 50 is not a multiple of 7, so blocks and chunks end out of
      // step; 1000 with one thread has no concurrent workers; 16 and 16 makes each chunk a single
      // block.
      for (RunOptions o : {RunOptions{64, 256, 3}, RunOptions{7, 50, 8}, RunOptions{1000, 1000, 1},
                           RunOptions{16, 16, 2}}) {
        auto job = run_text(text, dto, o);
        ASSERT_EQ(job->error(), std::nullopt);
        ASSERT_EQ(job->count.load(), want.count) << dto.pattern << " block " << o.block << " chunk " << o.chunk;
        ASSERT_EQ(stored(*job), want.hits) << dto.pattern << " block " << o.block << " chunk " << o.chunk;
        // Bytes read again around a border must not be counted twice, so progress ends exactly at
        // the text's size.
        EXPECT_EQ(job->scanned.load(), text.size());
      }
    }
  }
}

TEST(WholeFileSearch, SingleByteDocumentsAreSearchedThroughTheirUtf8) {
  std::mt19937 rng(9);
  // In windows-1252: 0xE9 é, 0xC9 É, 0x80 the euro sign; 0x81 is undefined.
  const std::vector<std::string> pieces = {"a", "\xE9", "\xC9", "\x80", " ", "\n", "caf", "\x81", "b"};
  // Patterns are given in UTF-8 whatever the document's encoding, so this one spells the euro sign
  // with three bytes.
  const QueryDto queries[] = {{"\xE2\x82\xAC", false, true, false},  // the euro sign
                              {"café", false, false, false},
                              {"\\w+", true, true, false},
                              {"é\\b", true, true, false}};
  for (E enc : {E::Windows1252, E::Iso8859_1, E::Iso8859_15}) {
    const std::string text = random_text(rng, 4000, pieces);
    for (const auto& dto : queries) {
      const Found want = naive(dto, text, enc);
      auto job = run_text(text, dto, {32, 128, 3, enc});
      ASSERT_EQ(job->count.load(), want.count) << dto.pattern << " " << int(enc);
      ASSERT_EQ(stored(*job), want.hits) << dto.pattern << " " << int(enc);
    }
  }
  // The euro sign is one document byte, not its three UTF-8 bytes.
  auto job = run_text("x\x80y\x80", {"\xE2\x82\xAC", false, true, false}, {.encoding = E::Windows1252});
  EXPECT_EQ(stored(*job), (std::vector<SearchHit>{{1, 1}, {3, 1}}));
}

TEST(WholeFileSearch, MatchesAtTheFirstAndLastByteAndWordBoundariesAtBlockStarts) {
  EXPECT_EQ(stored(*run_text("xyz--xyz", {"xyz", false, true, false}, {4, 8, 2})),
            (std::vector<SearchHit>{{0, 3}, {5, 3}}));
  // With chunks of one byte, the match lies wholly in the second chunk.
  EXPECT_EQ(stored(*run_text("ab", {"b", false, true, false}, {1, 1, 2})), (std::vector<SearchHit>{{1, 1}}));
  // Each block starts at 8: the 4 bytes before it decide the word boundary.
  auto job = run_text("xxxxxxxxfoo     foo", {"foo", false, true, true}, {8, 8, 2});
  // The foo at 8 follows an x from the chunk before it and is no whole word. The one at 16 opens
  // the third chunk, and the space before it makes it count.
  EXPECT_EQ(stored(*job), (std::vector<SearchHit>{{16, 3}}));
}

TEST(WholeFileSearch, AMatchRunningIntoTheNextChunkIsCountedOnce) {
  // Chunks of 10 bytes; the first match runs 12 bytes into the second chunk, whose worker
  // finds a shifted match of its own that the merge must discard.
  std::string text = "<" + std::string(20, 'a') + ">" + " <aa> <a>";
  const QueryDto dto{"<a+>", true, true, false};
  auto job = run_text(text, dto, {4, 10, 4});
  EXPECT_EQ(job->count.load(), 3u);
  // The hits are 0..22, 23..27 and 28..31; the first covers the whole second chunk, 10..20, and
  // ends in the third.
  EXPECT_EQ(stored(*job), naive(dto, text, E::Utf8).hits);
  // A run of the letter: pairs must come out as one scan would cut them.
  std::string run_of_a(1001, 'a');
  // Chunks of 33 are odd, so a worker starting at 33 would pair 33 with 34, while one scan pairs
  // 32 with 33. The 1001 letters give 500 pairs, from 0 to 998, and leave the last letter over.
  auto pairs = run_text(run_of_a, {"aa", false, true, false}, {5, 33, 8});
  EXPECT_EQ(pairs->count.load(), 500u);
  EXPECT_EQ(stored(*pairs), naive({"aa", false, true, false}, run_of_a, E::Utf8).hits);
}

TEST(WholeFileSearch, AgreesWithGrepOnAGeneratedFile) {
  TempDir dir;
  std::mt19937 rng(21);
  const std::string path = dir.file("text.txt");
  // Two of the patterns below arise only where pieces meet: "t, x" from "sit amet, " before "x",
  // and "r\nsi" from "dolor\n" before "sit amet, ".
  const std::string text = random_text(rng, 3'000'000, {"lorem ", "ipsum ", "dolor\n", "sit amet, ", "x", "\t"});
  write_file(path, text);
  auto source = FileSource::open(path);
  ASSERT_TRUE(source);
  for (const char* pattern : {"ipsum", "t, x", "r\nsi"}) {
    // grep -b -o prints the byte offset of every match, one per line of output.
    std::vector<SearchHit> want;
    // grep works line by line and takes a newline in the pattern as a separator between two
    // patterns, so that case is checked against the plain scan.
    if (std::string_view(pattern).find('\n') == std::string_view::npos) {
      // The C locale makes grep match bytes, and -F takes the pattern literally. The pattern sits
      // in single quotes, so it must not contain one.
      const std::string cmd = "LC_ALL=C grep -b -o -F -e '" + std::string(pattern) + "' " + path;
      FILE* p = ::popen(cmd.c_str(), "r");
      ASSERT_NE(p, nullptr);
      // A line of output looks like "1234:ipsum"; stoull stops at the colon and yields the offset.
      // The length comes from the pattern, which is literal.
      char line[256];
      while (std::fgets(line, sizeof line, p))
        want.push_back({std::stoull(line), static_cast<uint32_t>(std::strlen(pattern))});
      const int status = ::pclose(p);
      // Without this check, a grep that could not run would look like a text without matches.
      ASSERT_FALSE(want.empty()) << cmd << " status " << status;
    } else {
      want = naive({pattern, false, true, false}, text, E::Utf8).hits;
    }
    auto job = run(*source, {pattern, false, true, false}, {65'536, 1'000'000, 4});
    EXPECT_EQ(job->count.load(), want.size()) << pattern;
    EXPECT_EQ(stored(*job), want) << pattern;
  }
}

TEST(WholeFileSearch, StoredHitsStopAtTheLimitWithoutAGap) {
  // 2,000,000 matches, 65,536 per chunk: all counted, the first 1,000,000 stored.
  std::string many;
  many.reserve(4'000'000);
  for (int i = 0; i < 2'000'000; ++i) many += "x ";
  auto job = run_text(many, {"x", false, true, false}, {65'536, 131'072, 4});
  EXPECT_EQ(job->count.load(), 2'000'000u);
  auto hits = stored(*job);
  ASSERT_EQ(hits.size(), 1'000'000u);
  // Matches lie two bytes apart, so the millionth, with index 999,999, is at 1,999,998.
  EXPECT_EQ(hits.back(), (SearchHit{1'999'998, 1}));
  EXPECT_EQ(job->room.load(), 0u);

  // A chunk with more matches than a worker keeps (131,072): the list still holds the
  // document's first hits, without a gap, up to the limit.
  std::string dense(300'000, 'x');
  // The tail puts one more match at 300,006, in the second chunk, to show that hits from later
  // chunks follow the refilled ones in order.
  dense += " tail x";
  auto d = run_text(dense, {"x", false, true, false}, {65'536, 300'000, 2});
  EXPECT_EQ(d->count.load(), 300'001u);
  auto all = stored(*d);
  ASSERT_EQ(all.size(), 300'001u);
  // In the dense run hit i is at offset i, so a gap just after the hits a worker keeps would show
  // here as a larger offset.
  EXPECT_EQ(all[kChunkHitCap], (SearchHit{kChunkHitCap, 1}));
  EXPECT_EQ(all.back(), (SearchHit{300'006, 1}));
  // This limit falls inside the first chunk but beyond the 131,072 hits a worker keeps, so filling
  // in the rest must stop at the limit too.
  auto capped = run_text(dense, {"x", false, true, false}, {65'536, 300'000, 2, E::Utf8, 200'000});
  EXPECT_EQ(capped->count.load(), 300'001u);
  ASSERT_EQ(capped->hits.read()->size(), 200'000u);
  EXPECT_EQ(capped->hits.read()->back(), (SearchHit{199'999, 1}));
  EXPECT_EQ(capped->room.load(), 0u);
}

TEST(WholeFileSearch, EmptyDocumentsEndAtOnce) {
  auto job = run_text("", {"x", false, true, false});
  EXPECT_TRUE(job->done.load());
  EXPECT_EQ(job->count.load(), 0u);
  EXPECT_EQ(job->error(), std::nullopt);
  EXPECT_TRUE(job->hits.read()->empty());
}

TEST(WholeFileSearch, AReadErrorEndsTheJobKeepingEarlierHits) {
  auto src = std::make_shared<MemorySource>(std::string(10'000, 'x'));
  src->fail_at(6'000);
  auto job = run(src, {"xx", false, true, false}, {500, 1'000, 1});
  EXPECT_EQ(job->error(), "Input/output error (os error 5)");
  // A failed read also raises the cancel flag, so the flag alone does not tell a user's cancel
  // from an error; error() does.
  EXPECT_TRUE(job->cancelled.load());
  auto hits = stored(*job);
  EXPECT_FALSE(hits.empty());
  EXPECT_LT(hits.back().offset, 6'000u);
}

// Reads block until released, so a test can cancel a search in flight.
class GatedSource final : public ByteSource {
 public:
  explicit GatedSource(uint64_t len) : len_(len) {}
  uint64_t len() const override { return len_; }
  IoResult<uint64_t> read_at(uint64_t offset, std::span<uint8_t> buf) const override {
    // Counted before the wait, so a test can see that a worker has reached a read while the gate
    // is still shut.
    reads.fetch_add(1);
    while (!open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // An offset at or past the end gives zero bytes; the test before the subtraction keeps the
    // unsigned difference from wrapping.
    const uint64_t n = std::min<uint64_t>(buf.size(), offset < len_ ? len_ - offset : 0);
    std::fill_n(buf.data(), n, 'x');
    return n;
  }
  IoResult<SourceStamp> stamp() const override { return SourceStamp{{}, {}, len_}; }
  void adopt_file(const std::string&) override {}
  IoResult<void> move_reads(const std::string&) override { return cannot_move_reads(); }
  std::shared_ptr<RemoteAgent> remote_agent() const override { return nullptr; }
  mutable std::atomic<uint64_t> reads{0};
  std::atomic<bool> open{false};

 private:
  uint64_t len_;
};

TEST(WholeFileSearch, CancellingStopsTheWorkersAndEndsWithoutError) {
  auto src = std::make_shared<GatedSource>(100'000);
  auto job = std::make_shared<SearchJob>(src->len());
  auto q = compile({"x", false, true, false});
  SearchTask task{q, src, q.overlap, job, 100, 1000, 4, E::Utf8};
  ASSERT_TRUE(spawn_search_thread(task));
  while (src->reads.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The flag is set before the gate opens, so the held workers find it as soon as their reads
  // return. In the other order they could finish the whole source first.
  job->cancelled.store(true);
  src->open.store(true);
  for (int i = 0; i < 5000 && !job->done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(job->done.load());
  EXPECT_EQ(job->error(), std::nullopt);
  // Each of the 100,000 bytes is a match, so a full count would mean that the cancel had no
  // effect.
  EXPECT_LT(job->count.load(), 100'000u);
  // Dropping a session's handle cancels its search too.
  auto other = std::make_shared<SearchJob>(10);
  { SearchHandle h(other, {"x", false, true, false}, std::nullopt); }
  EXPECT_TRUE(other->cancelled.load());
}

// Reads of the first chunk wait until the test lets them go: a worker that the system has
// descheduled, as happens on a machine whose every core is busy.
class StalledSource final : public ByteSource {
 public:
  StalledSource(std::string text, uint64_t stall_end) : mem_(std::move(text)), stall_end_(stall_end) {}
  uint64_t len() const override { return mem_.len(); }
  IoResult<uint64_t> read_at(uint64_t offset, std::span<uint8_t> buf) const override {
    // The read's start alone decides: one that begins before stall_end_ waits, however far it
    // reaches.
    if (offset < stall_end_)
      while (!released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return mem_.read_at(offset, buf);
  }
  IoResult<SourceStamp> stamp() const override { return mem_.stamp(); }
  void adopt_file(const std::string&) override {}
  IoResult<void> move_reads(const std::string&) override { return cannot_move_reads(); }
  std::shared_ptr<RemoteAgent> remote_agent() const override { return nullptr; }
  std::atomic<bool> released{false};

 private:
  MemorySource mem_;
  uint64_t stall_end_;
};

// While one worker is stuck on the first chunk, the others go on through every later chunk
// (few hits each, far less than the room of the merge window), instead of waiting a window's
// width behind it; once it comes back, the hits are those of one scan, in order.
TEST(WholeFileSearch, AStalledWorkerHoldsNoOtherBehindIt) {
  std::mt19937 rng(21);
  const std::string text = random_text(rng, 64 * 1024, {"word ", "needle ", "x", "\n", "needles"});
  const uint64_t chunk = 1024;
  const QueryDto dto{"needle", false, true, false};
  const Found want = naive(dto, text, E::Utf8);
  // The worker on the second chunk starts reading up to kSearchLookBehind bytes before 1024.
  // Stalling up to the full chunk size would hold that worker as well.
  auto src = std::make_shared<StalledSource>(text, chunk - kSearchLookBehind);  // not the next one's look-behind
  auto job = std::make_shared<SearchJob>(src->len());
  auto q = compile(dto);
  SearchTask task{q, src, q.overlap, job, 256, chunk, 3, E::Utf8};
  // The job runs on its own thread because the call returns only when the search is over. The
  // lambda refers to the local task, and leaving the test before join() would end the process, so
  // no ASSERT may stand between here and the join.
  std::thread search([&] { run_search_job(task); });
  // Everything but the stalled chunk gets scanned; a window of 2 × 3 chunks would stop at 6.
  bool others_done = false;
  for (int i = 0; i < 10'000 && !others_done; ++i) {
    others_done = job->scanned.load() >= text.size() - chunk;
    if (!others_done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Released even if the wait above timed out, or the join would hang; the result is checked
  // afterwards.
  src->released.store(true);
  search.join();
  EXPECT_TRUE(others_done) << "scanned " << job->scanned.load() << " of " << text.size() << " while stalled";
  ASSERT_EQ(job->error(), std::nullopt);
  EXPECT_EQ(job->count.load(), want.count);
  EXPECT_EQ(stored(*job), want.hits);
}

TEST(WholeFileSearch, WorkerCounts) {
  const uint64_t chunk = kSearchChunk;
  // A thread count of 0 lets the function choose: one less than the parallelism, at least 1, at
  // most 8, and no more than there are chunks, rounded up. So parallelism 4 gives 3, 64 gives 8,
  // and chunk + 1 bytes give 2. A count of 5 is used as given.
  struct Case {
    uint64_t total;
    uint32_t threads;
    unsigned parallelism;
    uint32_t want;
  } cases[] = {
      {8 * chunk, 0, 16, 8}, {8 * chunk, 0, 4, 3}, {8 * chunk, 0, 2, 1}, {8 * chunk, 0, 1, 1},
      {8 * chunk, 0, 0, 1},  {chunk, 0, 16, 1},    {chunk + 1, 0, 16, 2}, {8 * chunk, 5, 16, 5},
      {100 * chunk, 0, 64, 8}, {1, 0, 16, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(search_worker_count(c.total, chunk, c.threads, c.parallelism), c.want)
        << c.total << " " << c.threads << " " << c.parallelism;
}

TEST(WholeFileSearch, EditedDocumentsAreSearchedThroughTheirPieces) {
  auto o = indexed_memory("one two three two");
  auto st = attach_journal_state(o.source, o.lookup, std::make_shared<SharedAddedStore>());
  ASSERT_TRUE(st);
  ASSERT_TRUE(journal_and_apply_edit(*st, 4, 7, as_bytes("tw"), false));  // "one tw three two"
  // The empty range 0..0 makes this an insertion, which shifts the earlier edit by four bytes.
  ASSERT_TRUE(journal_and_apply_edit(*st, 0, 0, as_bytes("two "), false));
  auto doc = std::make_shared<EditedDocument>(st->document());
  auto job = run(doc, {"two", false, true, false}, {3, 5, 3});
  // The text is now "two one tw three two". The original "two" at 4 is gone, the inserted one is
  // at 0, and the last has moved from 14 to 17.
  EXPECT_EQ(stored(*job), (std::vector<SearchHit>{{0, 3}, {17, 3}}));
}

// Stands in for a remote agent: it records what it was asked and plays a fixed series of reports
// into the sink, ending in an error if fail is set.
class FakeSearchAgent final : public RemoteAgent {
 public:
  IoResult<void> build_line_index(const IndexConfig&, const std::atomic<bool>&, const MergePiece&) override {
    return {};
  }
  IoResult<void> search(const std::optional<std::vector<EditedPiece>>& p, const QueryDto& q,
                        const RemoteSearchOptions& o, SearchSink& sink) override {
    pieces = p;
    query = q;
    options = o;
    sink.report_progress(50);
    const SearchHit first[] = {{1, 2}, {5, 2}};
    sink.add_hits(first, 2);
    sink.report_progress(1'000);
    const SearchHit second[] = {{9, 2}};
    // The second argument is the total so far, not an increment: one new hit comes with 7, and the
    // job's count ends at 7 rather than 9.
    sink.add_hits(second, 7);
    if (fail) return io_fail(IoErrorKind::Other, "agent went away");
    return {};
  }
  std::optional<std::vector<EditedPiece>> pieces;
  QueryDto query;
  RemoteSearchOptions options;
  bool fail = false;
};

TEST(DelegatedSearch, TheAgentReportsIntoTheJob) {
  auto agent = std::make_shared<FakeSearchAgent>();
  auto job = std::make_shared<SearchJob>(100, 2);
  DelegatedSearch d{agent, std::vector<EditedPiece>{OriginalRange{0, 10}, std::vector<uint8_t>{'x'}},
                    {"ab", false, true, false}, {}, job};
  run_delegated_search(d);
  EXPECT_TRUE(job->done.load());
  EXPECT_EQ(job->count.load(), 7u);
  EXPECT_EQ(stored(*job), (std::vector<SearchHit>{{1, 2}, {5, 2}}));  // the limit of 2
  EXPECT_EQ(job->room.load(), 0u);
  // The agent's last report was 1,000, but progress must not go beyond the document's 100 bytes.
  EXPECT_EQ(job->scanned.load(), 100u);
  EXPECT_EQ(agent->query.pattern, "ab");
  EXPECT_EQ(agent->options.chunk, kSearchChunk);
  ASSERT_TRUE(agent->pieces);
  EXPECT_EQ(agent->pieces->size(), 2u);

  agent->fail = true;
  auto failed = std::make_shared<SearchJob>(100);
  // The agent fails after it has delivered hits; the job must carry its message and still be
  // marked done, so that whoever polls it stops waiting.
  run_delegated_search({agent, std::nullopt, {"ab", false, true, false}, {}, failed});
  EXPECT_EQ(failed->error(), "agent went away");
  EXPECT_TRUE(failed->done.load());
}

}  // namespace
}  // namespace large
