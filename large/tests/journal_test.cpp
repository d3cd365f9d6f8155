/*
 * Changes are made through a journaled edit state in a temporary folder, the bytes of its files
 * are compared with a layout worked out by hand, and the journal is then replayed over a freshly
 * opened original to see whether the same text comes back. Header and record encoding are tested
 * first on their own; later tests damage the files between writing and replaying, or put in file
 * operations that fail. A journal is a header followed by records, while inserted text lies in a
 * separate added file that edit records point into by offset, length and CRC. The Session fixture
 * holds the folder and original for most of these tests, and its state has to be closed before its
 * files are rewritten.
 */
#include "large/edit/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <zlib.h>

#include "large/edit/journal_replay.h"
#include "large/session/recovery.h"
#include "test_support.h"

namespace large {
namespace {

using namespace large::testing;
namespace fs = std::filesystem;

uint32_t crc(std::string_view s) { return static_cast<uint32_t>(::crc32(0, as_bytes(s).data(), s.size())); }

// Reads width bytes at the given place as a little-endian number, going from the highest byte
// down. The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended into the upper
// bits.
uint64_t le(const std::string& b, size_t at, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

std::expected<ReadHeader, std::string> header_of_bytes(const TempDir& dir, const std::string& bytes) {
  write_file(dir.file("j"), bytes);
  UniqueFd fd(::open(dir.file("j").c_str(), O_RDONLY));
  return read_journal_header(fd.get());
}

TEST(JournalHeader, LayoutAndRoundTrip) {
  TempDir dir;
  JournalHeader h{123456, FileTime{1'700'000'000, 42}, FileIdentity{9, 3}, "/home/ana/log.txt"};
  auto raw = encode_journal_header(h);
  std::string bytes(raw.begin(), raw.end());
  // 16 bytes are the magic (8), payload length (4) and CRC (4). The payload is the original's size
  // (8), a flag and time (1 + 12), a flag and identity (1 + 16), the path length (4) and the path.
  EXPECT_EQ(bytes.size(), 16 + 8 + 13 + 17 + 4 + h.path.size());
  EXPECT_EQ(bytes.substr(0, 8), "KIVJRNL1");
  // The length field counts the payload alone, without the 16 bytes before it, and the CRC covers
  // the same range.
  EXPECT_EQ(le(bytes, 8, 4), bytes.size() - 16);
  EXPECT_EQ(le(bytes, 12, 4), crc(bytes.substr(16)));
  auto back = header_of_bytes(dir, bytes);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->header, h);
  // The reported length is where the first record begins; here nothing follows the header, so it
  // equals the file size.
  EXPECT_EQ(back->length, bytes.size());

  JournalHeader bare{0, std::nullopt, std::nullopt, ""};
  auto bare_back = header_of_bytes(dir, [&] { auto r = encode_journal_header(bare); return std::string(r.begin(), r.end()); }());
  ASSERT_TRUE(bare_back);
  EXPECT_EQ(bare_back->header, bare);
}

// A header with the payload given, its length and CRC made to fit.
std::string with_payload(const std::string& payload) {
  // Since the length and CRC always fit, a bad payload gets past those checks and has to be
  // refused by the code that parses its fields.
  std::string out = "KIVJRNL1";
  for (uint32_t v : {static_cast<uint32_t>(payload.size()), crc(payload)})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out + payload;
}

std::string u64s(uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}
// The low byte comes first, so the first four of the eight bytes are the 32-bit value.
std::string u32s(uint32_t v) { return u64s(v).substr(0, 4); }

TEST(JournalHeader, DamagedHeadersGiveTheirReason) {
  TempDir dir;
  // The smallest complete payload: size 5, two zero flags for an absent time and identity, and a
  // path of one byte. An absent field takes up its flag byte only.
  const std::string good = with_payload(u64s(5) + '\0' + '\0' + u32s(1) + "p");
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  std::string bad_crc = good;
  // Changes the last payload byte after the CRC was computed, so only the checksum can tell.
  bad_crc.back() = 'q';
  std::string huge = good;
  // Bytes 8 to 11 are the payload length, low byte first; a 1 in the highest of them makes 2^24.
  // The file itself stays tiny, and the stated length alone must be refused.
  huge[8] = huge[9] = huge[10] = 0;
  huge[11] = 1;  // 16 MiB payload
  const Case cases[] = {
      {"short", "KIVJRNL1abc", "too short"},
      {"magic", "KIVJRNL2" + good.substr(8), "not a Kiv Zova journal"},
      {"crc", bad_crc, "damaged header"},
      {"payload over 1 MiB", huge, "damaged header"},
      {"payload cut", good.substr(0, good.size() - 1), "damaged header"},
      {"path longer than payload", with_payload(u64s(5) + '\0' + '\0' + u32s(9) + "p"), "damaged header"},
      {"time flag without time", with_payload(u64s(5) + '\1' + "abc"), "damaged header"},
      {"path not UTF-8", with_payload(u64s(5) + '\0' + '\0' + u32s(1) + "\xFF"), "damaged header"},
      {"seconds past the representable", with_payload(u64s(5) + '\1' + u64s(~uint64_t{0}) + u32s(0) + '\0' + u32s(0)),
       "damaged header"},
  };
  for (const auto& c : cases) {
    auto r = header_of_bytes(dir, c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.reason) << c.name;
  }
  // Nanoseconds past a second carry into the seconds; a flag other than 1 means absent.
  auto carried = header_of_bytes(dir, with_payload(u64s(5) + '\1' + u64s(10) + u32s(2'500'000'000u) + '\2' +
                                                   u32s(1) + "p" + "ignored"));
  ASSERT_TRUE(carried) << carried.error();
  // 2,500,000,000 ns are 2 s and 500,000,000 ns, so 10 s becomes 12 s. The bytes after the path
  // are accepted and have no effect.
  EXPECT_EQ(carried->header.modified, (FileTime{12, 500'000'000}));
  EXPECT_FALSE(carried->header.identity);
}

TEST(JournalRecords, ExactBytesOfEachKind) {
  auto edit = encode_journal_record(EditRecord{5, 5, false, 7, 3, crc("abc")});
  // Four bytes of length, a 38-byte body and four of CRC. The body is the kind (1), start and end
  // (8 each), the join flag (1), the offset and length in the added file (8 each) and the CRC of
  // the added bytes (4).
  ASSERT_EQ(edit.size(), 46u);
  std::string e(edit.begin(), edit.end());
  EXPECT_EQ(le(e, 0, 4), 38u);
  EXPECT_EQ(e[4], 1);
  EXPECT_EQ(le(e, 5, 8), 5u);
  EXPECT_EQ(le(e, 13, 8), 5u);
  EXPECT_EQ(e[21], 0);
  EXPECT_EQ(le(e, 22, 8), 7u);
  EXPECT_EQ(le(e, 30, 8), 3u);
  EXPECT_EQ(le(e, 38, 4), crc("abc"));
  // The record's CRC starts at the kind byte and leaves out the length field before it.
  EXPECT_EQ(le(e, 42, 4), crc(e.substr(4, 38)));
  // A copy has a 26-byte body: the kind, three 64-bit numbers and the join flag. With 8 bytes of
  // framing that makes 34. Undo and redo are a kind byte alone, so 9.
  EXPECT_EQ(encode_journal_record(CopyRecord{1, 2, 3, true}).size(), 34u);
  EXPECT_EQ(encode_journal_record(UndoRecord{}).size(), 9u);
  EXPECT_EQ(encode_journal_record(RedoRecord{}).size(), 9u);
  for (const JournalRecord& r : {JournalRecord{EditRecord{1, 9, true, 0, 0, 0}}, JournalRecord{CopyRecord{1, 2, 3, true}},
                                 JournalRecord{UndoRecord{}}, JournalRecord{RedoRecord{}}}) {
    auto b = encode_journal_record(r);
    // The decoder takes the body only, so the length in front and the CRC behind are cut off, 8
    // bytes in all.
    EXPECT_EQ(decode_record_body(std::span(b).subspan(4, b.size() - 8)), r);
  }
}

// A journaled session over a small original in a temporary folder.
struct Session {
  Session() : original(indexed(open_doc())) {}
  std::shared_ptr<ByteSource> open_doc() {
    write_file(dir.file("doc.txt"), "0123456789\nabcdefghij\n");
    return *FileSource::open(dir.file("doc.txt"));
  }
  // Starts a new journal over the original. Tests that replay or alter the files let this state go
  // out of scope first, or are done writing through it.
  EditState make() { return new_journaled_state(original, folder(), dir.file("doc.txt"), kInitialAddedBudget); }
  std::string folder() const { return dir.file("session"); }
  std::string journal() const { return read_file(journal_path(folder())); }
  IoResult<Replayed> replay() {
    // The document is opened and indexed again, so the replay depends on the files and on nothing
    // left in the first state.
    IndexedOriginal fresh = indexed(*FileSource::open(dir.file("doc.txt")));
    return replay_journal(folder(), fresh.source, fresh.lookup);
  }
  // Must stay declared before original: members are built in declaration order, and the
  // constructor writes doc.txt into this folder while building original.
  TempDir dir;
  IndexedOriginal original;
};

TEST(Journal, FilesArePrivateAndANewJournalIsJustItsHeader) {
  Session s;
  EditState st = s.make();
  // The mask keeps only the read, write and execute bits, so a set-group-ID bit inherited from the
  // parent folder cannot upset the comparison.
  auto mode = [](const std::string& p) { return fs::status(p).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(s.folder()), fs::perms::owner_all);
  EXPECT_EQ(mode(journal_path(s.folder())), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(mode(added_path(s.folder())), fs::perms::owner_read | fs::perms::owner_write);
  const uint64_t path_len = s.dir.file("doc.txt").size();
  EXPECT_EQ(s.journal().size(), 16 + 8 + 13 + 17 + 4 + path_len);
  EXPECT_EQ(st.journal->length, s.journal().size());
}

TEST(Journal, EditsWriteTheirRecordsAndBytesBeforeTheTreeChanges) {
  Session s;
  EditState st = s.make();
  const uint64_t hl = st.journal->header_length;
  ASSERT_TRUE(journal_and_apply_edit(st, 5, 5, as_bytes("xyz"), false));
  ASSERT_TRUE(journal_and_apply_edit(st, 2, 4, {}, true));
  EXPECT_FALSE(*journal_and_redo(st));  // nothing to redo: no record
  std::string j = s.journal();
  // Two edit records of 46 bytes each; a record for the redo that had nothing to do would have
  // added 9 more.
  ASSERT_EQ(j.size(), hl + 46 + 46);
  EXPECT_EQ(le(j, hl + 30, 8), 3u);           // added length
  EXPECT_EQ(le(j, hl + 38, 4), crc("xyz"));   // its CRC
  EXPECT_EQ(le(j, hl + 46 + 13, 8), 4u);      // deletion end
  EXPECT_EQ(j[hl + 46 + 21], 1);              // joins the previous step
  EXPECT_EQ(le(j, hl + 46 + 22, 8), 0u);      // a pure deletion has no added bytes
  EXPECT_EQ(read_file(added_path(s.folder())), "xyz");
  EXPECT_EQ(st.undo_groups.back(), (SpanGroup{{hl, hl + 92}}));  // neighbouring spans joined
}

TEST(Journal, ReplayStopsAtTheFirstBadRecordAndReopeningCutsTheRest) {
  struct Case {
    const char* name;
    // Gets the whole journal and the offset of the second record, the one to damage. The first
    // record stays whole and the third intact behind the damage, except where the tail is cut.
    std::function<void(std::string& journal, uint64_t record2)> spoil;
  };
  const Case cases[] = {
      {"torn tail", [](std::string& j, uint64_t r2) { j.resize(r2 + 20); }},
      {"flipped body byte", [](std::string& j, uint64_t r2) { j[r2 + 6] ^= 0x40; }},
      {"zero length", [](std::string& j, uint64_t r2) { j[r2] = j[r2 + 1] = j[r2 + 2] = j[r2 + 3] = 0; }},
      {"unknown kind", [](std::string& j, uint64_t r2) {
         // The CRC is made to fit the changed body, so the replay has to stop because of the kind
         // and not the checksum.
         j[r2 + 4] = 9;
         uint32_t c = crc(std::string_view(j).substr(r2 + 4, 38));
         for (int i = 0; i < 4; ++i) j[r2 + 42 + i] = static_cast<char>(c >> (8 * i));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    uint64_t record2 = 0;
    {
      EditState st = s.make();
      ASSERT_TRUE(journal_and_apply_edit(st, 0, 0, as_bytes("first "), false));
      // The length after the first edit is where the second record will begin.
      record2 = st.journal->length;
      ASSERT_TRUE(journal_and_apply_edit(st, 0, 0, as_bytes("second "), false));
      ASSERT_TRUE(journal_and_apply_edit(st, 0, 0, as_bytes("third "), false));
    }
    std::string j = s.journal();
    c.spoil(j, record2);
    write_file(journal_path(s.folder()), j);
    auto r = s.replay();
    ASSERT_TRUE(r) << r.error().display();
    // The third record may still be well formed, but its positions assume the second was applied,
    // so nothing after the damage may be used.
    EXPECT_EQ(r->records_applied, 1u);
    EXPECT_EQ(read_all(EditedDocument(r->state.document())), "first 0123456789\nabcdefghij\n");
    // Reopening cuts the file back to the end of the last good record; new records would otherwise
    // follow bytes at which a replay stops.
    EXPECT_EQ(fs::file_size(journal_path(s.folder())), record2);
    // The journal goes on from there.
    ASSERT_TRUE(journal_and_apply_edit(r->state, 0, 0, as_bytes("again "), false));
    EXPECT_EQ(r->state.journal->length, record2 + 46);
  }
}

TEST(Journal, AnEditWhoseBytesAreMissingOrDifferentEndsTheReplay) {
  for (bool shorten : {true, false}) {
    Session s;
    {
      EditState st = s.make();
      ASSERT_TRUE(journal_and_apply_edit(st, 0, 0, as_bytes("kept "), false));
      ASSERT_TRUE(journal_and_apply_edit(st, 0, 0, as_bytes("lost "), false));
    }
    std::string added = read_file(added_path(s.folder()));
    // "kept " fills bytes 0 to 4 of the added file and "lost " 5 to 9. Cutting to 7 leaves two of
    // the second edit's five bytes; writing at 6 keeps the length and changes only the content,
    // which the CRC in the record reveals.
    if (shorten)
      added.resize(7);  // the second record's bytes now run past the end; its CRC is still right
    else
      added[6] = 'X';
    write_file(added_path(s.folder()), added);
    auto r = s.replay();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->records_applied, 1u) << shorten;
    EXPECT_EQ(read_all(EditedDocument(r->state.document())), "kept 0123456789\nabcdefghij\n");
  }
}

TEST(Journal, UnusableHeadersAreReportedWithTheirReason) {
  Session s;
  { EditState st = s.make(); }
  // The magic is right, but 8 bytes cannot hold the 16 that stand before the payload.
  write_file(journal_path(s.folder()), "KIVJRNL1");
  auto r = s.replay();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
  EXPECT_EQ(r.error().text, "too short");
}

TEST(Journal, CopyingRecordsChecksWhatItReads) {
  Session s;
  EditState st = s.make();
  const uint64_t hl = st.journal->header_length;
  ASSERT_TRUE(journal_and_apply_edit(st, 0, 0, as_bytes("a"), false));
  ASSERT_TRUE(journal_and_apply_copy(st, 0, 3, 5, true));
  std::vector<uint8_t> out;
  // One span can cover several records: the 46-byte edit and the 34-byte copy after it, 80 bytes
  // together.
  std::vector<JournalSpan> spans{{hl, hl + 46 + 34}};
  ASSERT_TRUE(copy_journal_records(st.journal->fd.get(), spans, out));
  EXPECT_EQ(out.size(), 80u);
  // Byte 21 of an edit record is its join flag.
  EXPECT_EQ(out[21], 0);  // the first record starts a new step

  // The two records end at hl + 80, so this span asks for bytes the file does not have.
  auto past = std::vector<JournalSpan>{{hl, hl + 500}};
  auto r = copy_journal_records(st.journal->fd.get(), past, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::UnexpectedEof);
  EXPECT_EQ(r.error().text, "journal cut short");
  // Starting one byte late, the length field takes in the kind byte and reads 16,777,216 instead
  // of 38, far more than the span holds.
  auto misaligned = std::vector<JournalSpan>{{hl + 1, hl + 46}};
  r = copy_journal_records(st.journal->fd.get(), misaligned, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "damaged journal record");
}

// File operations whose writes place nothing.
struct ZeroWrites : FileOps {
  // Zero is neither an error nor progress. A loop that merely tried again would never end, so the
  // writer has to turn it into a failure.
  ssize_t pwrite(int, const void*, size_t, off_t) override { return 0; }
};

TEST(Journal, AWriteThatPlacesNothingFailsAndLeavesTheLengthAlone) {
  Session s;
  EditState st = s.make();
  ZeroWrites zero;
  st.journal->ops = &zero;
  const uint64_t before = st.journal->length;
  auto r = journal_and_apply_copy(st, 0, 3, 3, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::WriteZero);
  EXPECT_EQ(r.error().text, "could not write the whole buffer");
  // A failed write must not move the length, or the next record would leave a gap where a replay
  // stops.
  EXPECT_EQ(st.journal->length, before);
  EXPECT_EQ(st.version, 0u);  // the tree was not touched
}

TEST(Journal, RemovingTheFilesToleratesAMissingAddedFile) {
  Session s;
  EditState st = s.make();
  fs::remove(added_path(s.folder()));
  ASSERT_TRUE(remove_journal_files(st.journal));
  // Success also empties the caller's pointer, which is why the second call below finds nothing to
  // do and still succeeds.
  EXPECT_FALSE(st.journal);
  EXPECT_FALSE(fs::exists(s.folder()));
  EXPECT_TRUE(remove_journal_files(st.journal));  // nothing left to do
}

TEST(Compaction, RunsOnlyWhenHalfTheRecordsAreDead) {
  for (int undone : {30, 5}) {
    SCOPED_TRACE(undone);
    Session s;
    EditState st = s.make();
    // The check fires on the last change only.
    st.compaction_interval = 40 + undone + 1;
    st.compaction_threshold = 1000;
    // Each edit is a step and a 46-byte record of its own, 1840 bytes in all; every undo then adds
    // 9.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(journal_and_apply_edit(st, 0, 0, as_bytes("k"), false));
    for (int i = 0; i < undone; ++i) ASSERT_TRUE(*journal_and_undo(st));
    const uint64_t before = st.journal->length;
    // With 30 undone, those edits and their undo records are dead, 30 * 46 + 30 * 9 = 1650 of 2156
    // bytes. With 5 undone it is 275 of 1931, well under half, so the journal stays as it is.
    ASSERT_TRUE(journal_and_apply_edit(st, 3, 3, as_bytes("new"), false));  // drops the redo steps
    const bool compacted = st.journal->length < before;
    EXPECT_EQ(compacted, undone == 30);
    // The name with ".new" may exist only while a compaction is under way; a leftover would mean
    // that the new journal was not put in place.
    EXPECT_FALSE(fs::exists(journal_path(s.folder()) + ".new"));
    const std::string text = read_all(EditedDocument(st.document()));
    auto r = s.replay();
    // Whether or not it was compacted, the journal must rebuild the text that the session shows.
    ASSERT_TRUE(r);
    EXPECT_EQ(read_all(EditedDocument(r->state.document())), text);
  }
}

}  // namespace
}  // namespace large

namespace large {
namespace {

using namespace large::testing;

// A change the tree cannot take (the original fails to read) leaves no record behind: the
// journal replays to exactly what the session shows, also after later edits.
TEST(Journal, AChangeThatFailsToApplyLeavesNoRecord) {
  const std::string text = "0123456789\nabcdefghij\n";
  for (bool copy : {false, true}) {
    SCOPED_TRACE(copy);
    TempDir dir;
    auto memory = std::make_shared<MemorySource>(text);
    IndexedOriginal original = indexed(memory);
    const std::string folder = dir.file("session");
    EditState st = new_journaled_state(original, folder, dir.file("doc.txt"), kInitialAddedBudget);
    // From here on reading the original fails, so the change cannot be applied to the tree
    // although its journal write can succeed.
    memory->fail_at(0);
    auto failed = copy ? journal_and_apply_copy(st, 2, 4, 7, false) : journal_and_apply_edit(st, 5, 5, as_bytes("xyz"), false);
    ASSERT_FALSE(failed) << "the failing read was not reached";
    memory->fail_at(UINT64_MAX);
    // Once reads work again, another edit shows that the failed change left neither a stray record
    // nor a wrong length for this one to follow.
    ASSERT_TRUE(journal_and_apply_edit(st, 0, 1, as_bytes("Q"), false));
    const std::string shown = read_all(EditedDocument(st.document()));

    IndexedOriginal fresh = indexed_memory(text);
    auto replayed = replay_journal(folder, fresh.source, fresh.lookup);
    ASSERT_TRUE(replayed);
    EXPECT_EQ(read_all(EditedDocument(replayed->state.document())), shown);
    // Only the later edit counts; had the failed change left its record, there would be two.
    EXPECT_EQ(replayed->records_applied, 1u);
  }
}

}  // namespace
}  // namespace large

namespace large {
namespace {

using namespace large::testing;

// File operations that fail one kind of call (EIO) from its n-th use on.
struct FailingOps : FileOps {
  enum class Call { OpenAdded, Fdatasync, Fsync } call;
  int open(const char* path, int flags, mode_t mode) override {
    // The path is compared by its ending, so the journal file still opens and the failure comes
    // when part of the session already exists. The comma expression sets errno before returning
    // -1, as a failing system call would.
    if (call == Call::OpenAdded && std::string_view(path).ends_with(kAddedFileName)) return errno = EIO, -1;
    return FileOps::open(path, flags, mode);
  }
  int fdatasync(int fd) override { return call == Call::Fdatasync ? (errno = EIO, -1) : FileOps::fdatasync(fd); }
  int fsync(int fd) override { return call == Call::Fsync ? (errno = EIO, -1) : FileOps::fsync(fd); }
};

// Session files that could not all be made leave nothing that looks like a session to recover.
TEST(Journal, SessionFilesThatFailToBeMadeLeaveNoSessionBehind) {
  // The three failures come at different points of creation, so cleaning up has to work whichever
  // files are already there.
  for (auto call : {FailingOps::Call::OpenAdded, FailingOps::Call::Fdatasync, FailingOps::Call::Fsync}) {
    SCOPED_TRACE(static_cast<int>(call));
    TempDir dir;
    const std::string root = dir.file("root");
    // The root exists before the call and "one" does not, so the checks below can tell a folder
    // the call made from one it merely used.
    fs::create_directory(root);
    FailingOps ops;
    ops.call = call;
    JournalHeader header{22, std::nullopt, std::nullopt, dir.file("doc.txt")};
    auto made = create_journal_files(root + "/one", header, ops);
    ASSERT_FALSE(made);
    // The cause must come through unchanged; an error met while cleaning up must not replace it.
    EXPECT_EQ(made.error().os_error, EIO);
    EXPECT_TRUE(list_recoverable_sessions(root).empty());
    EXPECT_FALSE(fs::exists(root + "/one"));
    EXPECT_TRUE(fs::exists(root));  // a folder that was there before stays
  }
}

}  // namespace
}  // namespace large
