// Encoding switches, range reads, the index status and closing a session's files.
#include "large/session/status.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace large {
namespace {

using namespace std::string_literals;
using testing::TempDir;
namespace fs = std::filesystem;

// Applies one replacement to the session the way an edit batch does: a journaled edit
// state made on the first edit, then the new document published.
void edit(LargeSession& s, uint64_t start, uint64_t end, std::string_view text, const std::string& folder) {
  std::lock_guard lock(s.edit_lock);
  if (!s.edit) {
    testing::IndexedOriginal original{s.original, s.index, std::make_shared<LineLookup>(s.index, s.original)};
    s.edit.emplace(testing::new_journaled_state(original, folder, "doc", kNoAddedBudget));
  }
  // A fatal assertion leaves this helper but not the calling test. It also skips the publishing
  // below, so readers keep the previous document when an edit fails.
  ASSERT_TRUE(journal_and_apply_edit(*s.edit, start, end, testing::as_bytes(text), false));
  std::unique_lock doc(s.document_lock);
  s.document = s.edit->document();
}

// A failed read returns "", just as an empty range does, so the failure is recorded here before
// the two become indistinguishable.
std::string text_of(const LargeSession& s, uint64_t start, uint64_t end) {
  auto bytes = read_range_bytes(s, start, end);
  EXPECT_TRUE(bytes) << bytes.error().display();
  return bytes ? decode_in_document_encoding(s, *bytes) : "";
}

TEST(DocumentEncoding, SwitchingChangesOnlyHowBytesAreRead) {
  TempDir dir;
  testing::SessionOptions options;
  options.encoding = DocumentEncoding::Windows1252;
  auto s = testing::session_over_text("caf\xE9 cr\xE8me\n", options);
  // Byte 0x80 is the euro sign in Windows-1252 but a stray continuation byte in UTF-8, so the
  // switch is tested on added bytes as well as on original ones.
  edit(*s, 0, 0, "\x80 ", dir.file("session"));
  const uint64_t len = read_document_snapshot(*s).len();
  const size_t undo = s->edit->undo.size();
  EXPECT_EQ(text_of(*s, 0, 100), "\u20ac caf\u00e9 cr\u00e8me\n");
  // A cache entry measured in the old encoding must not survive the switch.
  {
    std::lock_guard lock(s->line_cache_lock);
    s->line_cache.lines[0] = LineColumnEntry{};
  }
  set_document_encoding(*s, DocumentEncoding::Utf8);
  EXPECT_EQ(document_encoding(*s), DocumentEncoding::Utf8);
  EXPECT_TRUE(s->line_cache.lines.empty());
  // 0x80 has no lead byte, and 0xE9 and 0xE8 lack their continuation bytes, so each becomes one
  // U+FFFD and the ASCII after it survives.
  EXPECT_EQ(text_of(*s, 0, 100), "\ufffd caf\ufffd cr\ufffdme\n");
  set_document_encoding(*s, DocumentEncoding::Windows1252);
  EXPECT_EQ(text_of(*s, 0, 100), "\u20ac caf\u00e9 cr\u00e8me\n");
  EXPECT_EQ(read_document_snapshot(*s).len(), len);
  EXPECT_EQ(s->edit->undo.size(), undo);
}

TEST(DocumentEncoding, AByteOrderMarkIsTextInASingleByteEncoding) {
  auto s = testing::session_over_text("\xEF\xBB\xBFhi");
  EXPECT_EQ(s->first_text_offset, 3u);
  set_document_encoding(*s, DocumentEncoding::Iso8859_15);
  // Ranges count from byte 0, not from first_text_offset, so 0..3 is the mark itself, EF BB BF,
  // read as three characters.
  EXPECT_EQ(text_of(*s, 0, 3), "\u00ef\u00bb\u00bf");
  set_document_encoding(*s, DocumentEncoding::Iso8859_1);
  EXPECT_EQ(text_of(*s, 0, 5), "\u00ef\u00bb\u00bfhi");
}

TEST(RangeBytes, RangesAreCutAtTheEndAndEmptyBeyondIt) {
  TempDir dir;
  auto s = testing::session_over_text("0123456789");
  struct Case {
    uint64_t start, end;
    std::string expected;
  };
  // The reversed range 7..3 is empty rather than an error, 8..100 is cut to 8..10, and a start at
  // the length, 10, is already beyond the last byte.
  for (const Case& c : {Case{2, 5, "234"}, Case{4, 4, ""}, Case{7, 3, ""}, Case{8, 100, "89"}, Case{10, 12, ""},
                        Case{50, 60, ""}}) {
    EXPECT_EQ(text_of(*s, c.start, c.end), c.expected) << c.start << ".." << c.end;
  }
  edit(*s, 5, 5, "abc", dir.file("session"));
  // The document is now "01234abc56789", so this range joins "34" of the original, the added "abc"
  // and "5" of the original.
  EXPECT_EQ(text_of(*s, 3, 9), "34abc5");
}

TEST(RangeBytes, AnOriginalCutBehindOurBackIsAnError) {
  auto source = std::make_shared<testing::MemorySource>("0123456789");
  auto s = testing::session_over(source);
  // The cut must come after the session is built, because index_of throws when a read places
  // nothing before the end. len() still says 10, so 2..9 is a valid range of which only bytes 2 to
  // 5 can be read.
  source->cut_at(6);
  auto r = read_range_bytes(*s, 2, 9);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "the original is shorter");
}

TEST(IndexStatus, FromTheIndexWhileUneditedAndFromThePiecesOnceEdited) {
  TempDir dir;
  {
    auto empty = testing::session_over_text("");
    IndexStatus st = index_status(*empty);
    EXPECT_TRUE(st.complete);
    EXPECT_EQ(st.line_count, 1u);
    EXPECT_EQ(st.known_lines, 1u);
    EXPECT_EQ(st.total_bytes, 0u);
  }
  // Half scanned: no line count yet.
  const std::string text = "one\ntwo\nthree\nfour\n";
  SessionInit init;
  init.original = std::make_shared<testing::MemorySource>(text);
  LineIndex partial({}, text.size());
  // These nine bytes are "one\ntwo\nt": two line breaks and the start of a third line, hence three
  // known lines. Without finish() the index stays incomplete.
  partial.scan_block_lines(testing::as_bytes(text.substr(0, 9)));
  init.index = partial;
  LargeSession s(std::move(init));
  s.error->set("a scan error");
  IndexStatus st = index_status(s);
  EXPECT_FALSE(st.complete);
  EXPECT_EQ(st.line_count, std::nullopt);
  EXPECT_EQ(st.known_lines, 3u);
  EXPECT_EQ(st.scanned_bytes, 9u);
  EXPECT_EQ(st.total_bytes, text.size());
  EXPECT_EQ(st.error, "a scan error");
  EXPECT_EQ(st.index_memory, 16 * partial.checkpoints.size() + 24 * partial.long_lines.size());

  // Once edited (the index being complete by then), the pieces answer.
  s.index->write()->scan_block_lines(testing::as_bytes(text.substr(9)));
  s.index->write()->finish();
  const uint64_t longest = s.index->read()->longest;
  // Ten bytes with two line breaks: 19 + 10 = 29 bytes, and five lines, counting the empty one
  // after the last break, become seven. Neither new line is longer than "three", so the longest
  // line stays the same.
  edit(s, 4, 4, "new\nlines\n", dir.file("session"));
  st = index_status(s);
  EXPECT_TRUE(st.complete);
  EXPECT_EQ(st.total_bytes, text.size() + 10);
  EXPECT_EQ(st.scanned_bytes, text.size() + 10);
  EXPECT_EQ(st.known_lines, 7u);
  EXPECT_EQ(st.line_count, 7u);
  EXPECT_EQ(st.longest_line, longest);
  EXPECT_EQ(st.error, "a scan error");
}

TEST(CloseSession, RemovesTheJournalFilesOfAnEditedDocumentOnly) {
  TempDir dir;
  auto unedited = testing::session_over_text("abc");
  EXPECT_TRUE(close_session_files(*unedited));
  EXPECT_TRUE(fs::is_empty(dir.path()));

  auto s = testing::session_over_text("abc");
  const std::string folder = dir.file("1700000000-ab-0");
  edit(*s, 1, 1, "x", folder);
  ASSERT_TRUE(fs::exists(fs::path(folder) / "journal.kiv"));
  ASSERT_TRUE(close_session_files(*s));
  EXPECT_FALSE(fs::exists(folder));
  // Closing drops the journal but keeps the edit state, which is why s->edit can still be read
  // here.
  EXPECT_FALSE(s->edit->journal);
  EXPECT_TRUE(close_session_files(*s));  // a second close has nothing left to do
}

}  // namespace
}  // namespace large
