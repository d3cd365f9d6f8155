// The agent programs run for real over pipes, the x86-64 build natively and the aarch64
// build under qemu-user, and their answers compared with the engine run here.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "agent_runner.h"
#include "base/fingerprint.h"
#include "base/utf8.h"
#include "large/index/index.h"
#include "large/search/range_find.h"
#include "large/search/replace.h"
#include "large/search/search.h"
#include "large/storage/storage.h"

namespace agent::testing {
namespace {

namespace fs = std::filesystem;
using large::AgentReply;
namespace wire = large::wire;

// Each test gets its own directory, because gtest builds a fresh fixture, and with it a new
// TempDir, for every test. Files written by one test or one build therefore never show up in
// another, and fixed names such as "doc.txt" can be reused.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the template has to be a mutable string
    // and not a literal.
    std::string tmpl = (fs::temp_directory_path() / "kiv-agent-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing, which inside a destructor
    // would end the whole test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  [[nodiscard]] std::string file(const std::string& name) const { return (path_ / name).string(); }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const std::string& path, std::string_view bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // agent started next sees the full content. Opening also truncates, so writing to an existing
  // path replaces it.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}


// Lines of many lengths, a few long ones, matches of "needle" in either case, some UTF-8.
std::string sample_document(size_t lines) {
  // The seed is fixed and the numbers are reduced with % instead of a library distribution, so the
  // document is the same on every run and a failure can be repeated.
  std::mt19937 rng(7);
  std::string doc;
  for (size_t i = 0; i < lines; ++i) {
    const size_t len = i % 997 == 5 ? 5000 + rng() % 3000 : rng() % 90;
    for (size_t j = 0; j < len; ++j) doc.push_back(static_cast<char>('a' + rng() % 26));
    if (i % 7 == 0) doc += " needle";
    if (i % 11 == 0) doc += " NeEdLe ação";
    doc.push_back('\n');
  }
  // There is no final newline, so the document ends in an unterminated line whose match touches
  // the last byte.
  doc += "last line needle";
  return doc;
}

const large::IndexConfig kSmallIndex{64, 4096, 1000, 8192, 4096};

large::SearchConfig search_config() {
  large::SearchConfig c;
  c.block_bytes = 65536;
  c.piece_bytes = 262144;
  return c;
}

// Picks the replies of one type and keeps their order of arrival. concatenate and the hit
// comparisons depend on that order.
template <typename T>
std::vector<T> all_of(const std::vector<AgentReply>& replies) {
  std::vector<T> out;
  for (const auto& r : replies)
    if (const auto* t = std::get_if<T>(&r)) out.push_back(*t);
  return out;
}

// Done has to be the last reply, so a run that broke off or ended in a Failure does not count as
// finished, even if useful replies came first.
bool ends_with_done(const std::vector<AgentReply>& replies) {
  return !replies.empty() && std::holds_alternative<wire::Done>(replies.back());
}

// A Failure counts only in last place. The result is empty for a run that ended in another way or
// sent no replies.
std::optional<wire::Failure> failure_of(const std::vector<AgentReply>& replies) {
  if (replies.empty()) return std::nullopt;
  if (const auto* f = std::get_if<wire::Failure>(&replies.back())) return *f;
  return std::nullopt;
}

// The index the parts of one run add up to.
large::IndexPiece concatenate(const std::vector<wire::IndexPart>& parts) {
  // Checkpoints and long lines are increments and get appended, while the other fields are running
  // values of which the last part's wins. Parts reporting 100 and then 250 lines give 250, not
  // 350. Without parts the result is a default IndexPiece.
  large::IndexPiece all;
  for (const auto& p : parts) {
    all.checkpoints.insert(all.checkpoints.end(), p.checkpoints.begin(), p.checkpoints.end());
    all.long_lines.insert(all.long_lines.end(), p.long_lines.begin(), p.long_lines.end());
    all.lines = p.lines;
    all.scanned = p.scanned;
    all.total = p.total;
    all.last_line_start = p.last_line_start;
    all.longest = p.longest;
    all.complete = p.complete;
  }
  return all;
}

void expect_index_equal(const large::IndexPiece& got, const large::LineIndex& want) {
  // The engine's index starts with one checkpoint that the parts do not carry, so the comparison
  // skips it. This needs want.checkpoints to hold at least one entry.
  EXPECT_EQ(got.checkpoints, std::vector<large::Checkpoint>(want.checkpoints.begin() + 1, want.checkpoints.end()));
  EXPECT_EQ(got.long_lines, want.long_lines);
  EXPECT_EQ(got.lines, want.lines);
  EXPECT_EQ(got.scanned, want.scanned);
  EXPECT_EQ(got.total, want.total);
  EXPECT_EQ(got.last_line_start, want.last_line_start);
  EXPECT_EQ(got.longest, want.longest);
  EXPECT_TRUE(got.complete);
}

large::LineIndex local_index(const std::string& path, const large::IndexConfig& config) {
  auto source = large::FileByteSource::open(path);
  // The helpers use EXPECT because ASSERT returns without a value and so cannot be used in a
  // function that returns one.
  EXPECT_TRUE(source.has_value());
  auto index = large::scan_whole_source(**source, config);
  EXPECT_TRUE(index.has_value());
  return std::move(*index);
}

large::CompiledQuery compiled(const large::SearchQuery& q) {
  auto c = large::compile_search_query(q, large::kRegexOverlap);
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

// The engine's whole-file search of a local file.
std::vector<large::SearchHit> local_search(const std::string& path, const large::SearchQuery& q,
                                           const large::SearchConfig& config, uint64_t* count = nullptr) {
  auto source = large::FileByteSource::open(path);
  auto query = compiled(q);
  // The job is shared between this function and the task: the task fills it, and the error, count
  // and hits are read from it after run_search_job returns.
  auto job = std::make_shared<large::SearchJob>((*source)->len(), config.max_hits);
  large::SearchTask task{query, *source, query.overlap, job, config.block_bytes, config.piece_bytes, 2, config.encoding};
  large::run_search_job(task);
  EXPECT_FALSE(job->error().has_value());
  // The count is kept apart from the hit list, as it is in a Hits reply, so callers can compare
  // both.
  if (count) *count = job->count.load();
  return *job->hits.read();
}

std::vector<large::EditedPiece> edit_pieces(std::string_view original) {
  // Mixes ranges of the original with inserted bytes. The result is 1000 + 7 + 20000 + 3 + 3000 =
  // 24010 bytes long, and the original must have at least 25000. The byte 0xff never occurs in
  // UTF-8, so the edited document is deliberately not valid text.
  return {large::OriginalRange{0, 1000}, std::vector<uint8_t>{'n', 'e', 'e', 'd', 'l', 'e', '\n'},
          large::OriginalRange{5000, 20000}, std::vector<uint8_t>{'x', 0xff, 'y'},
          large::OriginalRange{original.size() - 3000, 3000}};
}

// Builds in memory the document the pieces describe, which is the expected content for searches
// over pieces and for saves.
std::string apply_pieces(std::string_view original, const std::vector<large::EditedPiece>& pieces) {
  std::string out;
  for (const auto& p : pieces) {
    if (const auto* r = std::get_if<large::OriginalRange>(&p))
      out.append(original.substr(r->offset, r->length));
    else
      out.append(std::get<std::vector<uint8_t>>(p).begin(), std::get<std::vector<uint8_t>>(p).end());
  }
  return out;
}

large::FileStamp stat_of(const Program& program, const std::string& path) {
  auto replies = replies_of(run_request(program, wire::Stat{path}));
  auto stats = all_of<wire::StatReply>(replies);
  EXPECT_EQ(stats.size(), 1u);
  // The default stamp avoids indexing an empty list; the EXPECT above has already failed the test
  // by then.
  return stats.empty() ? large::FileStamp{} : stats[0].stamp;
}

// Every TEST_P below runs once for each program that programs() returns, so both builds have to
// give the same answers.
class AgentProgram : public ::testing::TestWithParam<Program> {
 protected:
  const Program& program() const { return GetParam(); }
  TempDir dir_;
};

TEST_P(AgentProgram, RequestsThatCannotBeReadEndWithAProtocolFailure) {
  struct Case {
    std::vector<uint8_t> input;
    std::string message;
  };
  // A frame is a four-byte little-endian length and then the payload. The cases break it step by
  // step: no length, half a length, a length of 0x40000001 that is refused before any payload
  // comes, an empty payload, 10 bytes announced but 2 sent, a tag no request has, and a Hello
  // followed by a stray byte.
  const std::vector<Case> cases = {
      {{}, "unexpected end of file"},
      {{0x01, 0x00}, "unexpected end of file"},
      {{0x01, 0x00, 0x00, 0x40}, "frame too large"},
      {{0x00, 0x00, 0x00, 0x00}, "message cut short"},
      {{0x0a, 0x00, 0x00, 0x00, 0x02, 0x02}, "failed to fill whole buffer"},
      {{0x01, 0x00, 0x00, 0x00, 0x08}, "unknown request"},
      {{0x02, 0x00, 0x00, 0x00, 0x01, 0x00}, "unexpected bytes after the message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The qualified name is needed because gtest's Test class has a member function called Run,
    // which would hide the struct inside a test body. Here testing means agent::testing; gtest's
    // own namespace is written with leading colons.
    testing::Run run = run_raw(program(), c.input);
    // Status 2 marks a request that could not be read. A request that was read but could not be
    // carried out ends with 1, as later tests check.
    EXPECT_EQ(run.status, 2);
    auto replies = replies_of(run);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(std::get<wire::Failure>(replies[0]), (wire::Failure{"agent.protocol", c.message}));
  }
}

TEST_P(AgentProgram, HelloReportsTheHashOfItsOwnFile) {
  testing::Run run = run_request(program(), wire::Hello{});
  EXPECT_EQ(run.status, 0);
  auto replies = replies_of(run);
  ASSERT_EQ(replies.size(), 2u);
  const auto& hello = std::get<wire::HelloReply>(replies[0]);
  EXPECT_EQ(hello.protocol, 1u);
  EXPECT_EQ(hello.version, "0.8.3");
  // The last word of argv0 is the agent itself; for aarch64 the first one is qemu, whose hash
  // would be the wrong one.
  const std::string self = read_file(program().argv0.back());
  uint64_t h = 0xcbf29ce484222325ull;
  // Each byte is mixed in before the multiplication, which wraps at 64 bits, so swapping the two
  // steps gives another hash. The unsigned char keeps bytes from 0x80 up from being sign-extended
  // into the high bits.
  for (unsigned char b : self) h = (h ^ b) * 0x100000001b3ull;
  EXPECT_EQ(hello.program_hash, h);
  EXPECT_TRUE(ends_with_done(replies));
}

TEST_P(AgentProgram, RequestPathsStayUnderTheRoot) {
  fs::create_directories(dir_.path() / "srv/etc");
  write_file(dir_.file("srv/etc/passwd"), "not the system's\n");
  Options o;
  // With this root, "../../etc/passwd" has to end at srv/etc/passwd: the leading ".." steps must
  // not climb above srv.
  o.env["KIV_ZOVA_AGENT_ROOT"] = dir_.file("srv");
  auto replies = replies_of(run_request(program(), wire::Stat{"../../etc/passwd"}, o));
  ASSERT_TRUE(ends_with_done(replies));
  const auto stamp = std::get<wire::StatReply>(replies[0]).stamp;
  // The text written above is 17 bytes long. Together with the inode and samples below, this shows
  // that the file under the root answered and not the system's own.
  EXPECT_EQ(stamp.size, 17u);
  EXPECT_TRUE(S_ISREG(stamp.mode));
  auto fp = base::file_fingerprint(dir_.file("srv/etc/passwd"));
  ASSERT_TRUE(fp.has_value());
  EXPECT_EQ(stamp.inode, fp->file_id->inode);
  EXPECT_EQ(stamp.samples, fp->samples);

  // An absolute path is looked up under the root as well, and a missing file is an ordinary
  // failure with status 1.
  testing::Run missing = run_request(program(), wire::Stat{"/nothing/here"}, o);
  EXPECT_EQ(missing.status, 1);
  auto f = failure_of(replies_of(missing));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->code, "fs.notFound");
}

TEST_P(AgentProgram, IndexPartsAddUpToTheEnginesIndex) {
  const std::string path = dir_.file("doc.txt");
  const std::string doc = sample_document(20'000);
  write_file(path, doc);
  const auto want = local_index(path, kSmallIndex);
  auto replies = replies_of(run_request(program(), wire::BuildIndex{path, doc.size(), kSmallIndex}));
  ASSERT_TRUE(ends_with_done(replies));
  const auto parts = all_of<wire::IndexPart>(replies);
  ASSERT_FALSE(parts.empty());
  // Only the last part may be marked complete, since a reader takes that flag as the end of the
  // index.
  for (size_t i = 0; i + 1 < parts.size(); ++i) EXPECT_FALSE(parts[i].complete);
  expect_index_equal(concatenate(parts), want);

  // The first part goes out after the first block (at most 1 MiB) at once, without waiting
  // for the progress interval: the first screen of a remote document waits for it.
  const large::IndexConfig wide{1024, 1'048'576, 1'048'576, 16'777'216, 65'536};
  const std::string big = sample_document(60'000);
  write_file(dir_.file("big.txt"), big);
  for (const auto& config : {kSmallIndex, wide}) {
    SCOPED_TRACE(config.scan_block_bytes);
    auto big_replies = replies_of(run_request(program(), wire::BuildIndex{dir_.file("big.txt"), big.size(), config}));
    ASSERT_TRUE(ends_with_done(big_replies));
    const auto big_parts = all_of<wire::IndexPart>(big_replies);
    // The document is roughly 3 MB, larger than the 1 MiB limit on a first block, so one part
    // cannot cover it under either configuration.
    ASSERT_GE(big_parts.size(), 2u);
    EXPECT_EQ(big_parts.front().scanned, std::min<uint64_t>(config.scan_block_bytes, 1'048'576));
    expect_index_equal(concatenate(big_parts), local_index(dir_.file("big.txt"), config));
  }

  // Only the first known_size bytes count.
  const uint64_t half = doc.size() / 2;
  // The expected index comes from a real file holding just the first half. The cut may fall inside
  // a line, which then counts as the unterminated last one.
  write_file(dir_.file("half.txt"), doc.substr(0, half));
  auto head = concatenate(all_of<wire::IndexPart>(replies_of(run_request(program(), wire::BuildIndex{path, half, kSmallIndex}))));
  expect_index_equal(head, local_index(dir_.file("half.txt"), kSmallIndex));

  write_file(dir_.file("empty"), "");
  auto empty = replies_of(run_request(program(), wire::BuildIndex{dir_.file("empty"), 0, kSmallIndex}));
  // An empty file still gets one complete part before Done, so the reader needs no special case
  // for it.
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_TRUE(std::get<wire::IndexPart>(empty[0]).complete);
  EXPECT_TRUE(std::get<wire::IndexPart>(empty[0]).checkpoints.empty());

  // A file that is already shorter than the announced size is refused before indexing. One that
  // shrinks later ends its index early instead, as the next test shows.
  testing::Run longer = run_request(program(), wire::BuildIndex{path, doc.size() + 1, kSmallIndex});
  EXPECT_EQ(longer.status, 1);
  EXPECT_EQ(failure_of(replies_of(longer)),
            (wire::Failure{"save.originalChanged", "the file got shorter since it was opened"}));
}

TEST_P(AgentProgram, AFileThatShrinksWhileIndexedEndsTheIndexEarly) {
  const std::string path = dir_.file("shrinking.txt");
  const uint64_t size = 32u << 20;
  // 32 MiB without a single newline, so the scan sees one huge line.
  write_file(path, std::string(size, 'a'));
  // One-byte reads keep the scan running until the file is cut.
  large::IndexConfig config = kSmallIndex;
  config.scan_block_bytes = 1;
  std::vector<uint8_t> frame;
  large::append_agent_frame(frame, large::encode_agent_message(wire::BuildIndex{path, size, config}));
  Options o;
  // Standard input stays open while the test waits, so that the truncation and not the end of
  // input is what cuts the scan short.
  o.close_input = false;
  Running running(program(), frame, o);
  // Eight bytes of greeting, four of frame length and one of tag: once these are here, the scan
  // has started and the size check has passed. Truncating sooner could give the refusal for a
  // short file instead.
  ASSERT_TRUE(running.wait_for_output(8 + 4 + 1, std::chrono::seconds(30)));  // the first part
  ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
  auto replies = replies_of(running.finish());
  ASSERT_TRUE(ends_with_done(replies));
  const auto all = concatenate(all_of<wire::IndexPart>(replies));
  EXPECT_TRUE(all.complete);
  // The total stays at the announced size while scanned tells how far the reads really got. At
  // least 1000 bytes were readable throughout, and fewer than all 33,554,432 can have been
  // scanned. The index still counts as complete, so complete does not imply that scanned equals
  // total.
  EXPECT_EQ(all.total, size);
  EXPECT_LT(all.scanned, size);
  EXPECT_GE(all.scanned, 1000u);
}

TEST_P(AgentProgram, WholeDocumentSearchesFindWhatTheEngineFinds) {
  const std::string path = dir_.file("doc.txt");
  const std::string doc = sample_document(20'000);
  write_file(path, doc);
  const auto pieces = edit_pieces(doc);
  write_file(dir_.file("edited.txt"), apply_pieces(doc, pieces));
  struct Case {
    large::SearchQuery query;
    bool edited;
  };
  // Plain and regular expression queries each run once on the file as it is and once through edit
  // pieces.
  const std::vector<Case> cases = {
      {{"needle", false, false, false}, false},
      {{"needle", false, true, true}, true},
      {{"n(ee)dle|ação", true, false, false}, false},
      {{"ne+dle", true, false, false}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query.pattern);
    uint64_t want_count = 0;
    const auto want = local_search(c.edited ? dir_.file("edited.txt") : path, c.query, search_config(), &want_count);
    // Without this check, two empty lists would compare equal and the case would prove nothing.
    ASSERT_FALSE(want.empty());
    wire::SearchAll request{path, doc.size(), std::nullopt, c.query, search_config()};
    // The path and size still name the unedited file. The agent has to read through the pieces and
    // report offsets in the edited document, which is what the engine reports for edited.txt.
    if (c.edited) request.pieces = pieces;
    auto replies = replies_of(run_request(program(), request));
    ASSERT_TRUE(ends_with_done(replies)) << (failure_of(replies) ? failure_of(replies)->message : "");
    std::vector<large::SearchHit> got;
    uint64_t count = 0;
    for (const auto& h : all_of<wire::Hits>(replies)) {
      got.insert(got.end(), h.hits.begin(), h.hits.end());
      // Hits are appended, but count is a running total, so the last reply's value is kept and not
      // a sum.
      count = h.count;
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(count, want_count);
    const auto progress = all_of<wire::Progress>(replies);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().done, progress.back().total);
  }
}

TEST_P(AgentProgram, ManyHitsStreamInBatchesOfFiftyThousand) {
  std::string doc;
  for (int i = 0; i < 120'000; ++i) doc += "ab\n";
  const std::string path = dir_.file("many.txt");
  write_file(path, doc);
  auto replies = replies_of(
      run_request(program(), wire::SearchAll{path, doc.size(), std::nullopt, {"ab", false, true, false}, search_config()}));
  ASSERT_TRUE(ends_with_done(replies));
  size_t total = 0;
  for (const auto& h : all_of<wire::Hits>(replies)) {
    EXPECT_LE(h.hits.size(), 50'000u);
    // Each line is 3 bytes, so hit number n starts at 3n. total carries the numbering across
    // batches: after a full first batch the next hit must be at 3 * 50,000 = 150,000. A lost,
    // repeated or reordered batch shows up at once.
    for (size_t i = 0; i < h.hits.size(); ++i) EXPECT_EQ(h.hits[i].offset, 3 * (total + i)) << total + i;
    total += h.hits.size();
  }
  EXPECT_EQ(total, 120'000u);
}

TEST_P(AgentProgram, ClosingStandardInputEndsASearchAtOnce) {
  const std::string path = dir_.file("big.txt");
  // The query below looks for "b" in 8 MiB of "a", so no hit can end the search early or put a
  // Hits frame before the Progress frame.
  write_file(path, std::string(8 << 20, 'a'));
  // One-byte windows make the search crawl, so it is surely still running.
  auto config = search_config();
  config.block_bytes = 1;
  config.threads = 1;
  std::vector<uint8_t> frame;
  large::append_agent_frame(
      frame, large::encode_agent_message(wire::SearchAll{path, 8u << 20, std::nullopt, {"b", false, false, false}, config}));
  Options o;
  o.close_input = false;
  Running running(program(), frame, o);
  // The greeting and the first Progress frame.
  ASSERT_TRUE(running.wait_for_output(8 + 4 + 17, std::chrono::seconds(30)));
  running.close_input();
  // The clock starts after the input is closed, so startup and the wait for the first frame do not
  // count against the five seconds.
  const auto started = std::chrono::steady_clock::now();
  testing::Run run = running.finish();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(run.status, 0);
  auto replies = replies_of(run);
  ASSERT_FALSE(replies.empty());
  // A cancelled search ends with neither Done nor Failure, yet with status 0. A reader has to tell
  // it from a finished one by the missing Done.
  EXPECT_TRUE(std::holds_alternative<wire::Progress>(replies.back()));
}

TEST_P(AgentProgram, FindStepsAndFindAllMatchTheEngine) {
  const std::string path = dir_.file("doc.txt");
  const std::string doc = sample_document(3000);
  write_file(path, doc);
  const large::SearchQuery q{"needle", false, false, true};
  auto source = large::FileByteSource::open(path);
  auto query = compiled(q);
  large::RangeFind f{**source, query, 65536, large::DocumentEncoding::Utf8, nullptr, {}, {}};
  const uint64_t len = doc.size();
  // The maximum of UINT64_MAX lifts the limit, so the list holds every match and can serve as the
  // reference for the steps and the limited lists below.
  auto all = large::find_all_in_range(f, 0, len, UINT64_MAX);
  ASSERT_TRUE(all.has_value());
  ASSERT_GT(all->size(), 10u);

  auto find = [&](uint64_t from, bool forward) -> std::optional<large::SearchHit> {
    auto replies = replies_of(run_request(program(), wire::FindNext{path, len, std::nullopt, q, from, forward, search_config()}));
    EXPECT_TRUE(ends_with_done(replies));
    auto found = all_of<wire::Found>(replies);
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? std::nullopt : found[0].hit;
  };
  const auto& hits = *all;
  auto hit = [](const large::FindMatch& m) { return large::SearchHit{m.offset, m.length}; };
  EXPECT_EQ(find(0, true), hit(hits[0]));
  // Starting one byte after hit 3 must give hit 4. Going backward from hit 3's own offset must
  // give hit 2, so a backward step never returns the match it starts on.
  EXPECT_EQ(find(hits[3].offset + 1, true), hit(hits[4]));
  EXPECT_EQ(find(hits[3].offset, false), hit(hits[2]));
  EXPECT_EQ(find(len + 100, true), hit(hits[0]));  // past the end counts as the end: wraps
  // Backward from the start wraps to the last hit, the mirror of the forward wrap above.
  EXPECT_EQ(find(0, false), hit(hits.back()));

  auto none = replies_of(run_request(program(), wire::FindNext{path, len, std::nullopt, {"zzzzqqq", false, false, false}, 5, true, search_config()}));
  EXPECT_EQ(all_of<wire::Found>(none).at(0).hit, std::nullopt);

  // A maximum of 0 still brings one Hits reply, with an empty list; 5 gives the first five hits
  // and 1,000,000 gives them all. The count here is the number returned, not the number in the
  // document.
  for (uint64_t max : {uint64_t{0}, uint64_t{5}, uint64_t{1'000'000}}) {
    auto replies = replies_of(run_request(program(), wire::FindAll{path, len, std::nullopt, q, max, search_config()}));
    ASSERT_TRUE(ends_with_done(replies));
    const auto got = all_of<wire::Hits>(replies).at(0);
    const size_t want = std::min<uint64_t>(max, hits.size());
    ASSERT_EQ(got.hits.size(), want);
    EXPECT_EQ(got.count, want);
    for (size_t i = 0; i < want; ++i) EXPECT_EQ(got.hits[i], hit(hits[i]));
  }

  testing::Run bad = run_request(program(), wire::FindAll{path, len, std::nullopt, {"(", true, false, false}, 5, search_config()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(failure_of(replies_of(bad))->code, "search.invalidRegex");
}

TEST_P(AgentProgram, SavesWriteThePiecesAndIndexThem) {
  const std::string path = dir_.file("doc.txt");
  const std::string doc = sample_document(8000);
  write_file(path, doc);
  ::chmod(path.c_str(), 0640);
  const auto pieces = edit_pieces(doc);
  const std::string content = apply_pieces(doc, pieces);

  // A stamp that differs only in its mode still saves.
  large::FileStamp expected = stat_of(program(), path);
  // Flips the nine permission bits, so 0640 becomes 0137, and leaves the file type bits alone.
  expected.mode ^= 0777;
  auto replies = replies_of(run_request(program(), wire::Save{path, expected, pieces, kSmallIndex, std::nullopt}));
  ASSERT_TRUE(ends_with_done(replies)) << (failure_of(replies) ? failure_of(replies)->message : "");
  EXPECT_EQ(read_file(path), content);
  struct stat st {};
  ::stat(path.c_str(), &st);
  // The saved file keeps the 0640 it had on disk; the mode in the request's stamp is not applied.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  const auto parts = all_of<wire::IndexPart>(replies);
  // A save sends its index as a single part, unlike BuildIndex, so it can be compared without
  // concatenate.
  ASSERT_EQ(parts.size(), 1u);
  expect_index_equal(parts[0], local_index(path, kSmallIndex));
  const auto progress = all_of<wire::Progress>(replies);
  ASSERT_FALSE(progress.empty());
  // Progress is measured in bytes of the new content, not of the original file.
  EXPECT_EQ(progress.back(), (wire::Progress{content.size(), content.size()}));
  const auto result = all_of<wire::SaveResult>(replies).at(0);
  EXPECT_EQ(result.replacements, 0u);
  // The returned stamp has to equal a fresh Stat, so that it can serve as the expected stamp of
  // the next save.
  EXPECT_EQ(result.stamp, stat_of(program(), path));
  // Nothing with this marker in its name may be left beside the document once the save is done.
  for (const auto& e : fs::directory_iterator(dir_.path()))
    EXPECT_EQ(e.path().filename().string().find(".kiv-code-"), std::string::npos) << e.path();

  // Replace all while saving, with a group reference, as the engine replaces.
  const large::SearchQuery q{"n(ee)dle", true, false, false};
  // The group holds the two middle letters, so "needle" becomes "<ee>". The engine runs the same
  // replacement in memory to give the expected bytes and count.
  const std::string replacement = "<$1>";
  auto state = large::new_replace_state(compiled(q), base::as_bytes(replacement), true, compiled(q).overlap);
  std::vector<uint8_t> want;
  large::replace_matches_in_chunk(state, base::as_bytes(content), true, want);
  ASSERT_GT(state.count, 0u);
  // The stamp is fetched again because the first save changed the file, and the old one would be
  // refused. A single range over the whole content means the replacements are the only change.
  auto replaced = replies_of(run_request(
      program(), wire::Save{path, stat_of(program(), path), {large::OriginalRange{0, content.size()}}, kSmallIndex,
                            wire::Replace{q, replacement}}));
  ASSERT_TRUE(ends_with_done(replaced)) << (failure_of(replaced) ? failure_of(replaced)->message : "");
  EXPECT_EQ(read_file(path), std::string(want.begin(), want.end()));
  EXPECT_EQ(all_of<wire::SaveResult>(replaced).at(0).replacements, state.count);
  expect_index_equal(all_of<wire::IndexPart>(replaced).at(0), local_index(path, kSmallIndex));
}

TEST_P(AgentProgram, SavesRefuseAFileThatChanged) {
  const std::string path = dir_.file("doc.txt");
  write_file(path, "one\ntwo\n");
  large::FileStamp stamp = stat_of(program(), path);
  // This keeps just "one\n", so a save that wrongly went through would shorten the file and be
  // caught by the last check.
  const std::vector<large::EditedPiece> pieces = {large::OriginalRange{0, 4}};

  large::FileStamp other = stamp;
  // One flipped bit in samples is enough for a refusal even though size, inode and times still
  // agree.
  other.samples ^= 1;
  testing::Run changed = run_request(program(), wire::Save{path, other, pieces, kSmallIndex, std::nullopt});
  EXPECT_EQ(changed.status, 1);
  EXPECT_EQ(failure_of(replies_of(changed)),
            (wire::Failure{"save.originalChanged", "the file changed on disk since it was opened"}));

  testing::Run bad_regex = run_request(program(), wire::Save{path, stamp, pieces, kSmallIndex, wire::Replace{{"(", true, false, false}, "x"}});
  EXPECT_EQ(failure_of(replies_of(bad_regex))->code, "search.invalidRegex");

  // The range covers bytes 4 to 9 of an 8-byte file, one byte too many. The stamp is right, so the
  // piece itself causes the refusal.
  testing::Run past = run_request(program(), wire::Save{path, stamp, {large::OriginalRange{4, 5}}, kSmallIndex, std::nullopt});
  EXPECT_EQ(past.status, 1);
  EXPECT_EQ(failure_of(replies_of(past))->message, "a part points past the end of the file");
  EXPECT_EQ(read_file(path), "one\ntwo\n");
}

TEST_P(AgentProgram, IsStaticWithNoDynamicSection) {
  // The path is quoted for the shell, and standard error is merged in so that a readelf complaint
  // appears in the failure message. The test needs readelf on the PATH.
  const std::string cmd = "readelf -d '" + program().argv0.back() + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  EXPECT_NE(out.find("There is no dynamic section in this file."), std::string::npos) << out;
}

// The program name becomes the test name's suffix, so it may contain only letters, digits and
// underscores, as gtest demands.
INSTANTIATE_TEST_SUITE_P(Builds, AgentProgram, ::testing::ValuesIn(programs()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace agent::testing
