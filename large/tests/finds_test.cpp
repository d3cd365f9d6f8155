// Windowed finds, answers from a finished search's hits, hit pages with previews, and the
// edited document as pieces.
#include "large/search/finds.h"

#include <gtest/gtest.h>

#include "large/view/viewport_render.h"
#include "test_support.h"

namespace large {
namespace {

CompiledQuery compiled(const std::string& pattern, bool regex = false, bool whole_word = false,
                       bool case_sensitive = true) {
  auto q = compile_search_query(QueryDto{pattern, regex, case_sensitive, whole_word}, kRegexOverlap);
  EXPECT_TRUE(q) << (q ? "" : q.error().display());
  return std::move(*q);
}

// The range limits where a match starts, not where it ends: from is included, to is not. The same
// holds for last().
std::optional<FindMatch> first(const ByteSource& s, const CompiledQuery& q, uint64_t from, uint64_t to,
                               uint64_t window = kFindWindow, DocumentEncoding e = DocumentEncoding::Utf8) {
  // The fifth member is the cancel flag; null means that the find cannot be cancelled.
  RangeFind f{s, q, window, e, nullptr, {}, {}};
  auto r = find_first_in_range(f, from, to);
  // GoogleTest evaluates the streamed message only when the check fails, so error() is not asked
  // of a successful result.
  EXPECT_TRUE(r) << r.error().display();
  return r ? *r : std::nullopt;
}

std::optional<FindMatch> last(const ByteSource& s, const CompiledQuery& q, uint64_t from, uint64_t to,
                              uint64_t window = kFindWindow, DocumentEncoding e = DocumentEncoding::Utf8) {
  RangeFind f{s, q, window, e, nullptr, {}, {}};
  auto r = find_last_in_range(f, from, to);
  EXPECT_TRUE(r) << r.error().display();
  return r ? *r : std::nullopt;
}

TEST(RangeFinds, MatchesAcrossWindowEdgesAreFoundWhole) {
  // Tiny windows stand in for the 4 MiB ones: the rules are the same.
  const std::string text = "xxxxxxxxxxxxxxneedlexxxxxxxxxxxxxxxxneedlexx";
  testing::MemorySource s(text);
  const CompiledQuery q = compiled("needle");
  // Windows of 1 and 5 bytes are shorter than the six-byte needle, and the edge at 16 cuts through
  // the one at 14 to 20. The last size takes the whole text at once.
  for (uint64_t window : {uint64_t{1}, uint64_t{5}, uint64_t{16}, kFindWindow}) {
    SCOPED_TRACE(window);
    EXPECT_EQ(first(s, q, 0, text.size(), window), (FindMatch{14, 6}));
    // One byte past the start of the first needle, so its remaining bytes must not count and the
    // second one answers.
    EXPECT_EQ(first(s, q, 15, text.size(), window), (FindMatch{36, 6}));
    EXPECT_EQ(last(s, q, 0, text.size(), window), (FindMatch{36, 6}));
    EXPECT_EQ(last(s, q, 0, 36, window), (FindMatch{14, 6}));
    EXPECT_EQ(last(s, q, 15, 36, window), std::nullopt);
    EXPECT_EQ(first(s, q, 0, 14, window), std::nullopt);  // it must start inside the range
  }
}

TEST(RangeFinds, RealWindowsAndTheRegexOverlap) {
  // A literal across the first 4 MiB boundary, and a regular-expression match that runs
  // almost 1 MiB past the second.
  std::string text(9 * 1024 * 1024, '.');
  // Three bytes lie on each side of the first window edge.
  text.replace(kFindWindow - 3, 6, "needle");
  text.replace(2 * kFindWindow - 10, 5, "BEGIN");
  text.replace(2 * kFindWindow + 1'000'000, 3, "END");
  testing::MemorySource s(text);
  EXPECT_EQ(first(s, compiled("needle"), 0, text.size()), (FindMatch{kFindWindow - 3, 6}));
  // The length is 10 bytes before the second edge, 1'000'000 after it and 3 for END. Starting past
  // the first edge leaves the whole match to be found from the second window's worth of text
  // onwards.
  EXPECT_EQ(first(s, compiled("BEGIN\\.*END", true), kFindWindow + 1, text.size()),
            (FindMatch{2 * kFindWindow - 10, 1'000'013}));
  EXPECT_EQ(last(s, compiled("needle"), 0, text.size()), (FindMatch{kFindWindow - 3, 6}));
}

TEST(RangeFinds, TheBytesBeforeAWindowDecideWordBoundaries) {
  const std::string text = "afoo foo";
  testing::MemorySource s(text);
  const CompiledQuery q = compiled("foo", false, true);
  EXPECT_EQ(first(s, q, 1, text.size(), 3), (FindMatch{5, 3}));  // "foo" at 1 follows "a"
  // The only "foo" that starts before 4 is the one inside "afoo"; the good one at 5 starts outside
  // the range.
  EXPECT_EQ(last(s, q, 0, 4, 3), std::nullopt);
}

TEST(RangeFinds, SingleByteDocumentsAreMatchedAsTextAndAnsweredInBytes) {
  const std::string text = "caf\xE9 na\xEFve \xE9t\xE9";
  testing::MemorySource s(text);
  // The pattern is UTF-8, five bytes long, while the same word takes three bytes in the document.
  // The match must therefore be given as offset 11 and length 3, in document bytes.
  const CompiledQuery q = compiled("\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(first(s, q, 0, text.size(), kFindWindow, DocumentEncoding::Windows1252), (FindMatch{11, 3}));
  const CompiledQuery e = compiled("\xC3\xA9");
  // The é at 11 starts at the excluded end, so the answer is the one at 3.
  EXPECT_EQ(last(s, e, 0, 11, 4, DocumentEncoding::Iso8859_1), (FindMatch{3, 1}));
}

TEST(RangeFinds, ACancelledFindAnswersNothingAndReadErrorsAreReturned) {
  testing::MemorySource s("abc needle");
  const CompiledQuery q = compiled("needle");
  std::atomic<bool> cancel{true};
  // The find keeps a pointer to cancel, so clearing the flag further down also takes effect for f.
  RangeFind f{s, q, kFindWindow, DocumentEncoding::Utf8, &cancel, {}, {}};
  auto r = find_first_in_range(f, 0, 10);
  // Cancelling is a success without a match, not an error.
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  s.fail_at(5);
  cancel = false;
  EXPECT_FALSE(find_first_in_range(f, 0, 10));
  testing::MemorySource cut("abc needle");
  // A source that ends before the requested range must give an error; taking the short read for
  // the end of the text would report "no match" for bytes that were never seen.
  cut.cut_at(5);
  RangeFind g{cut, q, kFindWindow, DocumentEncoding::Utf8, nullptr, {}, {}};
  auto short_read = find_first_in_range(g, 0, 10);
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error().display(), "the original is shorter");
}

// count is given apart from hits, so a job can claim more matches than it stores, as a search that
// reached its limit does.
std::shared_ptr<SearchJob> finished_job(uint64_t total, std::vector<SearchHit> hits, uint64_t count,
                                        uint64_t limit = kSearchHitLimit) {
  auto job = std::make_shared<SearchJob>(total, limit);
  job->add_hits(hits, count);
  job->report_progress(total);
  job->finish();
  return job;
}

TEST(SearchHits, AFinishedCompleteSearchAnswersFindsWithWrapping) {
  auto job = finished_job(100, {{10, 2}, {40, 3}, {70, 1}}, 3);
  struct Case {
    uint64_t position;
    bool forward;
    uint64_t expected;
  };
  // Forward accepts a hit at the position itself, backward only one before it: from 10, forward
  // gives 10 but backward wraps to 70. Forward from 71 finds nothing later and wraps to 10.
  for (const Case& c : {Case{0, true, 10}, Case{10, true, 10}, Case{11, true, 40}, Case{71, true, 10},
                        Case{10, false, 70}, Case{11, false, 10}, Case{40, false, 10}, Case{99, false, 70}}) {
    HitFind h = find_via_search_hits(*job, c.position, c.forward);
    EXPECT_EQ(h.answer, HitAnswer::Match);
    EXPECT_EQ(h.match.offset, c.expected) << c.position << (c.forward ? " forward" : " backward");
  }
  // No hits in a complete search is a real answer, unlike Unusable, which says nothing about the
  // text.
  EXPECT_EQ(find_via_search_hits(*finished_job(100, {}, 0), 5, true).answer, HitAnswer::NoMatch);

  // Capped, unfinished, cancelled or failed searches cannot be used.
  EXPECT_EQ(find_via_search_hits(*finished_job(100, {{10, 2}}, 5), 0, true).answer, HitAnswer::Unusable);
  auto running = std::make_shared<SearchJob>(100);
  EXPECT_EQ(find_via_search_hits(*running, 0, true).answer, HitAnswer::Unusable);
  auto cancelled = finished_job(100, {{10, 2}}, 1);
  // The job has already finished, so being done is not enough to make its hits usable.
  cancelled->cancelled = true;
  EXPECT_EQ(find_via_search_hits(*cancelled, 0, true).answer, HitAnswer::Unusable);
  auto failed = finished_job(100, {{10, 2}}, 1);
  failed->set_error("read error: gone");
  EXPECT_EQ(find_via_search_hits(*failed, 0, true).answer, HitAnswer::Unusable);

  // Four matches were counted but only one was kept, and the status reports the two numbers
  // separately.
  const SearchStatus st = search_status(*finished_job(100, {{10, 2}}, 4, 1));
  EXPECT_TRUE(st.done);
  EXPECT_EQ(st.count, 4u);
  EXPECT_EQ(st.stored, 1u);
  EXPECT_EQ(st.scanned_bytes, 100u);
  EXPECT_EQ(st.total_bytes, 100u);
}

// Offsets refer to the document as edited so far. The first edit creates the journaled state in
// folder; later ones reuse it and ignore that argument. edit_lock is held throughout and
// document_lock is taken inside it, only to publish the new document.
void edit(LargeSession& s, uint64_t start, uint64_t end, std::string_view text, const std::string& folder) {
  std::lock_guard lock(s.edit_lock);
  if (!s.edit) {
    testing::IndexedOriginal original{s.original, s.index, std::make_shared<LineLookup>(s.index, s.original)};
    s.edit.emplace(testing::new_journaled_state(original, folder, "doc", kNoAddedBudget));
  }
  // A failed ASSERT returns from this helper alone, so the session keeps its previous document and
  // the calling test goes on.
  ASSERT_TRUE(journal_and_apply_edit(*s.edit, start, end, testing::as_bytes(text), false));
  std::unique_lock doc(s.document_lock);
  s.document = s.edit->document();
}

// version names the document state that was searched. An empty one fits a session without edits
// and stops fitting after the first edit.
void set_search(LargeSession& s, std::shared_ptr<SearchJob> job, QueryDto query, std::optional<uint64_t> version) {
  std::lock_guard lock(s.search_lock);
  s.search = std::make_shared<SearchHandle>(std::move(job), std::move(query), version);
}

TEST(DocumentFinds, ScanWithWrappingOrAnswerFromTheSearchWhileNothingChanged) {
  testing::TempDir dir;
  // "one" stands at 0, 8 and 16, and the text is 19 bytes long.
  auto s = testing::session_over_text("one two one two one");
  const QueryDto one{"one", false, true, false};
  auto find = [&](uint64_t from, bool forward) {
    auto r = find_in_document(*s, one, from, forward);
    EXPECT_TRUE(r);
    return r && *r ? std::optional<uint64_t>((*r)->offset) : std::nullopt;
  };
  EXPECT_EQ(find(1, true), 8u);
  EXPECT_EQ(find(19, true), 0u);   // from the end: wraps to the first
  EXPECT_EQ(find(0, false), 16u);  // from the start: wraps to the last
  EXPECT_EQ(find(8, false), 0u);

  // A finished search of the same query on this version answers from its (made-up) hits.
  set_search(*s, finished_job(19, {{4, 3}}, 1), one, std::nullopt);
  // Offset 4 holds "two", so this answer can only have come from the stored hit, not from a scan.
  EXPECT_EQ(find(1, true), 4u);
  // As a regular expression "one" matches the same text, yet the differing flag is enough to make
  // it another query.
  set_search(*s, finished_job(19, {{4, 3}}, 1), QueryDto{"one", true, true, false}, std::nullopt);
  EXPECT_EQ(find(1, true), 8u);  // another query: scanned
  // After an edit the version differs: scanned again ("one one two one two one").
  set_search(*s, finished_job(19, {{9, 3}}, 1), one, std::nullopt);
  // The insertion moves the old matches by four and adds one at 0. The stale job's hit at 9
  // matches nothing in the text, so using it would show.
  edit(*s, 0, 0, "one ", dir.file("session"));
  EXPECT_EQ(find(1, true), 4u);
  // With the current version recorded, the made-up hit at 9 is used again.
  set_search(*s, finished_job(23, {{9, 3}}, 1), one, document_version(*s));
  EXPECT_EQ(find(1, true), 9u);

  auto bad = find_in_document(*s, QueryDto{"(", true, true, false}, 0, true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, QueryErrorKind::InvalidRegex);
  auto source = std::make_shared<testing::MemorySource>("abc one");
  auto failing = testing::session_over(source);
  source->fail_at(2);
  auto read = find_in_document(*failing, one, 0, true);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code(), "io");
}

TEST(HitPages, PreviewsAroundEachHitOnItsLine) {
  // Both sides of the match are far longer than a preview, so it has to be cut at both ends.
  std::string long_line(5000, 'a');
  long_line += "HIT";
  long_line += std::string(5000, 'b');
  const std::string text = "first\nHIT after a break\n\xC3\xA9HIT\n" + long_line + "\r\nlast HIT";
  auto s = testing::session_over_text(text);
  std::vector<SearchHit> hits;
  for (size_t at = text.find("HIT"); at != std::string::npos; at = text.find("HIT", at + 1))
    hits.push_back({at, 3});
  set_search(*s, finished_job(text.size(), hits, hits.size()), QueryDto{"HIT", false, true, false}, std::nullopt);

  auto page = search_hits_page(*s, 0, 10);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 4u);
  EXPECT_EQ((*page)[0].preview, "HIT after a break");
  // The pair is the start and length of the match within the preview, counted in characters.
  EXPECT_EQ((*page)[0].preview_match, (std::array<uint32_t, 2>{0, 3}));
  // Lines are counted from 0, so this is the second line.
  EXPECT_EQ((*page)[0].line, 1u);
  EXPECT_EQ((*page)[1].preview, "\xC3\xA9HIT");
  EXPECT_EQ((*page)[1].preview_match, (std::array<uint32_t, 2>{1, 3}));  // é is one character
  // A long line is cut to 60 characters before the match and 120 after it, which puts the match at
  // 60.
  EXPECT_EQ((*page)[2].preview, std::string(60, 'a') + "HIT" + std::string(120, 'b'));
  EXPECT_EQ((*page)[2].preview_match, (std::array<uint32_t, 2>{60, 3}));
  EXPECT_EQ((*page)[2].line, 3u);
  EXPECT_EQ((*page)[3].preview, "last HIT");

  // Ten hits are asked for from index 3, and the page ends with the one that is left. A start at
  // or past the number of hits gives an empty page.
  auto tail = search_hits_page(*s, 3, 10);
  ASSERT_TRUE(tail);
  ASSERT_EQ(tail->size(), 1u);
  EXPECT_EQ((*tail)[0].offset, hits[3].offset);
  EXPECT_TRUE(search_hits_page(*s, 4, 10)->empty());
  EXPECT_TRUE(search_hits_page(*s, 0, 0)->empty());
  EXPECT_TRUE(search_hits_page(*testing::session_over_text("x"), 0, 10)->empty());  // no search
}

TEST(HitPages, SingleByteHitsAreOneByteWide) {
  testing::SessionOptions options;
  options.encoding = DocumentEncoding::Windows1252;
  auto s = testing::session_over_text("caf\xE9!", options);
  // The query's é is two bytes of UTF-8, but the hit covers the single document byte at 3.
  set_search(*s, finished_job(5, {{3, 1}}, 1), QueryDto{"\xC3\xA9", false, true, false}, std::nullopt);
  auto page = search_hits_page(*s, 0, 1);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 1u);
  EXPECT_EQ((*page)[0].offset, 3u);
  EXPECT_EQ((*page)[0].len, 1u);
  // The preview is UTF-8 whatever the document's encoding, and its match is still one character
  // long.
  EXPECT_EQ((*page)[0].preview, "caf\xC3\xA9!");
  EXPECT_EQ((*page)[0].preview_match, (std::array<uint32_t, 2>{3, 1}));
}

TEST(EditedPieces, OriginalRangesAndTypedBytesInOrder) {
  testing::TempDir dir;
  auto s = testing::session_over_text("0123456789");
  auto none = collect_edited_text_pieces(*s);
  ASSERT_TRUE(none);
  // The outer result reports errors; the inner one is empty while the document has no edits.
  EXPECT_FALSE(*none);
  edit(*s, 5, 5, "ab", dir.file("session"));
  edit(*s, 7, 7, "cd", dir.file("session"));  // right after the first: one bytes entry
  edit(*s, 1, 3, "", dir.file("session"));
  auto pieces = collect_edited_text_pieces(*s);
  ASSERT_TRUE(pieces);
  ASSERT_TRUE(*pieces);
  using Bytes = std::vector<uint8_t>;
  // An OriginalRange is an offset and a length. Removing bytes 1 and 2 splits the start into 0 to
  // 1 and 3 to 5, then come the four typed bytes and the original from 5 to 10: 12 bytes, which is
  // 10 + 4 - 2.
  const std::vector<EditedPiece> expected{OriginalRange{0, 1}, OriginalRange{3, 2}, Bytes{'a', 'b', 'c', 'd'},
                                          OriginalRange{5, 5}};
  // The two original ranges before the typed bytes do not continue each other.
  EXPECT_EQ(**pieces, expected);
}

TEST(EditedPieces, TypedBytesMissingFromTheStoreAreAnError) {
  auto original = testing::indexed_memory("abc");
  auto added = std::make_shared<SharedAddedStore>();
  // The store holds one typed byte, while the piece placed in the document below claims four.
  added->write()->tail = {'x'};
  added->write()->total = 1;
  SessionInit init;
  init.original = original.source;
  init.index = testing::index_of(*original.source);
  LargeSession s(std::move(init));
  {
    // The block ends the lock before the pieces are collected, so that call can take document_lock
    // itself.
    std::unique_lock lock(s.document_lock);
    s.document = DocumentState{{original.source, original.lookup, added},
                               make_node(nullptr, nullptr, Piece{0, 4, 0, PieceSource::Added}, 1), 1};
  }
  auto r = collect_edited_text_pieces(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "typed bytes missing");
}

TEST(ViewportSearch, TheCurrentSearchIsHighlighted) {
  auto s = testing::session_over_text("abc needle def");
  // The request carries no query, so the highlight has to come from the search set on the session.
  set_search(*s, finished_job(14, {{4, 6}}, 1), QueryDto{"needle", false, true, false}, std::nullopt);
  ViewportReq req;
  req.rows = 1;
  req.cols = 80;
  auto r = render_viewport(*s, req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->lines[0].highlights, (std::vector<RowHighlight>{{4, 6, 4}}));
}

}  // namespace
}  // namespace large
