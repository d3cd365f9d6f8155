/*
 * Runs batches of edits through a session and checks the text, status, undo steps and files that
 * result. Sessions made by Journaled have a path and a folder root, so their first real edit puts
 * a journal on disk; sessions over bare text stay in memory. The batch helper throws when a batch
 * is refused, so tests that expect a refusal call apply_edit_batch themselves. Tests take
 * edit_lock, pending_lock or search_lock around direct access to that part of a session, mostly in
 * a block that ends before the next call into it. Later tests cover line endings, line ranges and
 * the handles a save takes.
 */
#include "large/edit/edit_batch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>
#include <thread>

#include "large/edit/document_lines.h"
#include "large/edit/edit_ops.h"
#include "large/edit/session_journal.h"
#include "large/search/search.h"
#include "large/session/document_save.h"
#include "large/session/lifetime.h"
#include "test_support.h"

namespace large {
namespace {

using namespace large::testing;
namespace fs = std::filesystem;

ReplaceOp replace(uint64_t start, uint64_t end, std::string_view text) {
  return ReplaceOp{std::vector<uint8_t>(text.begin(), text.end()), start, end};
}

// Reads through a document snapshot, so it shows what the session has published and not the edit
// state itself.
std::string text_of(const LargeSession& s) {
  auto snap = read_document_snapshot(s);
  return read_all(snap.source());
}

// A refused batch becomes an exception carrying the formatted error, which fails the running test
// with that message. The joins flag is passed on for the batch as a whole.
EditStatus batch(LargeSession& s, std::vector<EditOp> edits, bool joins = false) {
  auto r = apply_edit_batch(s, edits, joins);
  if (!r) throw std::runtime_error(fmt_edit_error(r.error()));
  return *r;
}

// Session folders found under the root.
std::vector<fs::path> folders(const TempDir& root) {
  std::vector<fs::path> out;
  // directory_iterator throws on a missing directory, and before the first edit there is none.
  if (!fs::exists(root.path() / "large")) return out;
  for (const auto& e : fs::directory_iterator(root.path() / "large")) out.push_back(e.path());
  return out;
}

// Members are destroyed in reverse order, so the session is released before the temporary
// directory that its journal lives in.
struct Journaled {
  TempDir dir;
  std::shared_ptr<LargeSession> session;
  explicit Journaled(std::string text, SessionOptions o = {}) {
    o.path = dir.file("doc.txt");
    o.session_root = (dir.path() / "large").string();
    session = session_over_text(std::move(text), o);
  }
};

TEST(EditBatches, TheFirstEditCreatesTheSessionFolder) {
  Journaled j("hello world");
  LargeSession& s = *j.session;
  // Nothing to do: no folder, no version.
  EditStatus none = batch(s, {replace(3, 3, ""), CopyOp{4, 4, 0}});
  EXPECT_EQ(none.version, 0u);
  EXPECT_EQ(none.inserted, std::nullopt);
  EXPECT_TRUE(folders(j.dir).empty());
  EXPECT_EQ(session_dir_path(s), std::nullopt);

  EditStatus st = batch(s, {replace(0, 5, "howdy")});
  // The span is counted in the new text: five bytes written at 0 give 0 to 5.
  EXPECT_EQ(st.inserted, (InsertedSpan{0, 5}));
  EXPECT_EQ(st.version, 1u);
  EXPECT_TRUE(st.modified && st.can_undo && !st.can_redo && st.editable);
  EXPECT_EQ(text_of(s), "howdy world");
  auto dirs = folders(j.dir);
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(session_dir_path(s), dirs[0].string());
  EXPECT_TRUE(fs::exists(dirs[0] / "journal.kiv"));
  EXPECT_TRUE(fs::exists(dirs[0] / "added.bin"));
  // Private: the journal holds the user's text.
  EXPECT_EQ(fs::status(dirs[0]).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(EditBatches, ABatchIsOneUndoStepAndCanJoinThePreviousOne) {
  Journaled j("abcdef");
  LargeSession& s = *j.session;
  // The replacement gives "Xbcdef", then the copy puts "bc" from 1 to 3 at the end, position 6.
  // The result is "Xbcdefbc", and the copied bytes lie at 6 to 8.
  EditStatus st = batch(s, {replace(0, 1, "X"), CopyOp{1, 3, 6}});
  EXPECT_EQ(st.inserted, (InsertedSpan{6, 8}));  // the last edit's span
  EXPECT_EQ(text_of(s), "Xbcdefbc");
  // Joining adds this change to the undo step of the batch before, so the single undo below takes
  // back all three edits.
  batch(s, {replace(8, 8, "!")}, true);
  {
    std::lock_guard lock(s.edit_lock);
    EXPECT_EQ(s.edit->undo.size(), 1u);
    // The undo works on the edit state, and commit_document_state then passes that state to the
    // session. Both run under one hold of the lock, so no other holder of it can come between
    // them.
    ASSERT_TRUE(journal_and_undo(*s.edit));
    commit_document_state(s, *s.edit);
  }
  EXPECT_EQ(text_of(s), "abcdef");
  EditStatus back = current_edit_state(s, std::nullopt);
  EXPECT_FALSE(back.modified);  // undone back to the unedited tree
  EXPECT_TRUE(back.can_redo);
  // Joining merges undo steps but not versions: replacement, copy, joined insertion and undo make
  // 4.
  EXPECT_EQ(back.version, 4u);  // every change and the undo count
}

TEST(EditBatches, EditsNeverGoBeforeTheByteOrderMark) {
  Journaled j("\xEF\xBB\xBF" "abcdef");
  LargeSession& s = *j.session;
  // Position 0 is moved behind the three bytes of the mark, so the insertion is reported at 3 to
  // 4.
  EXPECT_EQ(batch(s, {replace(0, 0, "X")}).inserted, (InsertedSpan{3, 4}));
  EXPECT_EQ(text_of(s), "\xEF\xBB\xBF" "Xabcdef");
  batch(s, {replace(0, 5, "")});  // deletes [3, 5)
  EXPECT_EQ(text_of(s), "\xEF\xBB\xBF" "bcdef");
  {
    // In Windows-1252 the same three bytes are ordinary characters and not a mark, so the next
    // insertion at 0 really goes to the front.
    std::unique_lock lock(s.encoding_lock);
    s.encoding = DocumentEncoding::Windows1252;
  }
  batch(s, {replace(0, 0, ">")});
  EXPECT_EQ(text_of(s), ">\xEF\xBB\xBF" "bcdef");
}

TEST(EditBatches, RefusedUntilIndexedAndKeptInMemoryWithoutAPath) {
  auto s = session_over_text("abc");
  {
    // Puts in an index for three bytes of which none has been scanned, so indexing counts as
    // unfinished.
    auto w = s->index->write();
    *w = LineIndex({}, 3);
  }
  auto r = apply_edit_batch(*s, {replace(0, 0, "x")}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, EditErrorKind::NotIndexed);
  EXPECT_EQ(fmt_edit_error(r.error()), "the file can be edited once indexing finishes");
  EXPECT_EQ(r.error().code(), "edit.notIndexed");
  EXPECT_FALSE(current_edit_state(*s, std::nullopt).editable);

  auto mem = session_over_text("abc");
  batch(*mem, {replace(3, 3, "d")});
  EXPECT_EQ(text_of(*mem), "abcd");
  EXPECT_EQ(session_dir_path(*mem), std::nullopt);
  std::lock_guard lock(mem->edit_lock);
  // Without a path there is no session folder, so the added text has no file behind it.
  EXPECT_FALSE(mem->edit->parts.added->read()->has_file());
}

TEST(EditBatches, ASupersededSessionForwardsItsBatches) {
  auto old_session = session_over_text("old");
  auto next = session_over_text("new");
  old_session->set_successor(next);
  // Position 3 is taken in the successor's text, and the returned status describes the successor
  // too: "new!" has length 4.
  EditStatus st = batch(*old_session, {replace(3, 3, "!")});
  EXPECT_EQ(st.length, 4u);
  EXPECT_EQ(text_of(*next), "new!");
  EXPECT_EQ(text_of(*old_session), "old");
}

TEST(EditBatches, PendingEditsAreLoggedOnlyWhileASaveRuns) {
  auto s = session_over_text("abc");
  batch(*s, {replace(0, 0, "1")});
  {
    std::lock_guard lock(s->pending_lock);
    // An empty log is enough to mark a save as running. The insertion of "1" came before it and
    // must not appear in the log.
    s->pending_edits.emplace();
  }
  batch(*s, {replace(0, 0, "2"), CopyOp{0, 1, 5}}, true);
  std::lock_guard lock(s->pending_lock);
  ASSERT_EQ(s->pending_edits->size(), 2u);
  // The log holds the edits as they were requested and in their order, and the flag shows that the
  // first one joined the previous undo step.
  EXPECT_TRUE((*s->pending_edits)[0].joins_previous);
  EXPECT_EQ((*s->pending_edits)[0].edit, EditOp(replace(0, 0, "2")));
  EXPECT_EQ((*s->pending_edits)[1].edit, EditOp(CopyOp{0, 1, 5}));
}

// Fails the chosen calls so that a test can break the journal under a live session.
class FailingOps final : public FileOps {
 public:
  int pwrite_failures_after = -1;  // writes that still succeed; -1 never fails
  bool fail_sync = false;
  ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) override {
    // Zero is tested before the countdown moves, so once it is reached every later write fails.
    // With a start value of 1, one write passes and takes the count to 0. A negative value skips
    // both tests.
    if (pwrite_failures_after == 0) {
      errno = ENOSPC;
      return -1;
    }
    if (pwrite_failures_after > 0) --pwrite_failures_after;
    return FileOps::pwrite(fd, data, size, offset);
  }
  // Overridden together with fsync, so that fail_sync takes effect whichever of the two calls is
  // used. errno is set because it is how callers learn the reason for a -1.
  int fdatasync(int fd) override {
    if (fail_sync) {
      errno = EIO;
      return -1;
    }
    return FileOps::fdatasync(fd);
  }
  int fsync(int fd) override { return fail_sync ? (errno = EIO, -1) : FileOps::fsync(fd); }
};

TEST(EditBatches, ABatchThatFailsMidwayPublishesWhatItApplied) {
  Journaled j("abcdef");
  LargeSession& s = *j.session;
  // The first edit creates the edit state and its journal, and the journal must exist before its
  // operations can be swapped below.
  batch(s, {replace(0, 0, "0")});
  FailingOps ops;
  ops.pwrite_failures_after = 1;  // the next journal record goes through, the one after fails
  {
    std::lock_guard lock(s.edit_lock);
    s.edit->journal->ops = &ops;
  }
  // On "0abcdef" the first deletion removes "a". The second would remove "b" from the text that
  // the first one left, but its record cannot be written. The batch returns an error and still
  // keeps the first deletion.
  auto r = apply_edit_batch(s, {replace(1, 2, ""), replace(1, 2, "")}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, EditErrorKind::Io);
  EXPECT_EQ(text_of(s), "0bcdef");  // the first deletion is journaled and shown
  std::lock_guard lock(s.edit_lock);
  // The journal outlives the local ops object, so the pointer must go back to the system
  // operations before this scope ends.
  s.edit->journal->ops = &system_file_ops();
}

TEST(EditBatches, AFailedFlushRefusesEditsUntilCleared) {
  Journaled j("abc");
  LargeSession& s = *j.session;
  batch(s, {replace(0, 0, "x")});
  EXPECT_TRUE(flush_journal(s));
  EXPECT_FALSE(s.journal_dirty.load());
  FailingOps ops;
  ops.fail_sync = true;
  {
    std::lock_guard lock(s.edit_lock);
    s.edit->journal->ops = &ops;
  }
  // Only syncing is broken, so the edit itself is still accepted. The failure shows up at the
  // flush that follows, which leaves the journal marked dirty.
  batch(s, {replace(0, 0, "y")});
  EXPECT_FALSE(flush_journal(s));
  EXPECT_TRUE(s.journal_dirty.load());
  EXPECT_EQ(s.error->get(), "\tjournal: Input/output error (os error 5)");
  EXPECT_FALSE(current_edit_state(s, std::nullopt).editable);
  // A later sync that succeeds proves nothing: the dropped pages are gone.
  ops.fail_sync = false;
  EXPECT_TRUE(flush_journal(s));
  // The refusal comes from the remembered failure, not from the state of the last sync, and "z"
  // never reaches the text.
  auto r = apply_edit_batch(s, {replace(0, 0, "z")}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_edit_error(r.error()), "journal: Input/output error (os error 5)");
  EXPECT_EQ(text_of(s), "yxabc");
  clear_journal_failure(s);  // after a save or a whole rewrite
  EXPECT_TRUE(current_edit_state(s, std::nullopt).editable);
  batch(s, {replace(0, 0, "z")});
  EXPECT_EQ(text_of(s), "zyxabc");
  std::lock_guard lock(s.edit_lock);
  s.edit->journal->ops = &system_file_ops();
}

TEST(EditBatches, TheFlusherSyncsInTheBackgroundAndLetsTheSessionGo) {
  Journaled j("abc");
  batch(*j.session, {replace(0, 0, "x")});  // starts the flusher of the journaled session
  auto s = session_over_text("abc");
  spawn_journal_flusher(s, std::chrono::milliseconds(5));
  // Sets the flag by hand, with no edit behind it, so that only the background flusher can clear
  // it.
  s->journal_dirty.store(true);
  // Waits for at least two seconds before giving up, but stops as soon as the flag is cleared.
  for (int i = 0; i < 2000 && s->journal_dirty.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(s->journal_dirty.load());
  std::weak_ptr<LargeSession> weak = s;
  s.reset();
  EXPECT_TRUE(weak.expired());  // the flusher holds no strong reference
}

TEST(EditBatches, DroppingAnEditedSessionLeavesItsJournal) {
  Journaled j("abc");
  batch(*j.session, {replace(1, 1, "Z")});
  auto job = std::make_shared<SearchJob>(4);
  {
    std::lock_guard lock(j.session->search_lock);
    j.session->search = std::make_shared<SearchHandle>(job, QueryDto{"a", false, true, false}, std::nullopt);
  }
  // The stop flag and the folder path are copied out first, because they cannot be read from the
  // session once it is gone.
  const auto stop = j.session->index_stop;
  const fs::path folder = *session_dir_path(*j.session);
  j.session.reset();
  EXPECT_TRUE(job->cancelled.load());
  EXPECT_TRUE(stop->load());
  // The temporary directory is still alive here, so these files would be missing only if dropping
  // the session had removed them.
  EXPECT_TRUE(fs::exists(folder / "journal.kiv"));
  EXPECT_GT(fs::file_size(folder / "added.bin"), 0u);
}

TEST(EditBatches, ClearingTheSearchCancelsIt) {
  auto s = session_over_text("abc");
  auto job = std::make_shared<SearchJob>(3);
  auto handle = std::make_shared<SearchHandle>(job, QueryDto{"a", false, true, false}, std::nullopt);
  {
    std::lock_guard lock(s->search_lock);
    s->search = handle;
  }
  // Gives up the test's own reference, so the session holds the only handle when the search is
  // cleared. The job is kept separately to read its flag afterwards.
  handle.reset();
  clear_search(*s);
  EXPECT_TRUE(job->cancelled.load());
  std::lock_guard lock(s->search_lock);
  EXPECT_EQ(s->search, nullptr);
}

TEST(SessionFolders, NamesHaveThreePartsAndNeverRepeat) {
  const std::regex shape("[0-9]+-[0-9a-f]+-[0-9]+");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string name = new_session_folder_name();
    EXPECT_TRUE(std::regex_match(name, shape)) << name;
    // insert reports false for a name already in the set, so a repeat among the 200 names, made
    // back to back, fails here.
    EXPECT_TRUE(seen.insert(name).second) << name;
  }
}

TEST(LineEndings, TheFirstBreakDecides) {
  // The first break wins even if others follow: "a\nb\r\n" is not CR LF. With 65,535 letters the
  // CR is at offset 65,535 and the LF at 65,536, on either side of a 64 KiB boundary.
  struct Case {
    std::string text;
    bool crlf;
  } cases[] = {
      {"", false},
      {"no break", false},
      {"a\r\nb\n", true},
      {"a\nb\r\n", false},
      {"\nx", false},
      {std::string(65'535, 'a') + "\r\n", true},  // CR ends the first piece, LF starts the second
      {std::string(1'048'576, 'a') + "\r\n", false},  // beyond the first MiB
  };
  for (const auto& c : cases) {
    auto s = session_over_text(c.text);
    // Prints the size and not the text, which can be longer than a mebibyte.
    EXPECT_EQ(*detect_document_line_ending(*s), c.crlf) << c.text.size();
  }
  auto e = session_over_text("a\nb");
  // The typed CR and the original LF lie in different pieces of "a\r\nb", so the pair has to be
  // recognized across a piece boundary.
  batch(*e, {replace(1, 1, "\r")});
  EXPECT_TRUE(*detect_document_line_ending(*e));
}

TEST(LineRanges, SpansOfTheLinesARangeTouches) {
  using Pairs = std::vector<std::pair<uint64_t, uint64_t>>;
  auto s = session_over_text("ab\r\ncd\nlast");
  // The lines start at 0, 4 and 7. Each span leaves out the line break, and the first and last are
  // cut to the range, so 1 to 9 gives 1 to 2, 4 to 6 and 7 to 9.
  EXPECT_EQ(**lines_in_range(*s, 1, 9), (Pairs{{1, 2}, {4, 6}, {7, 9}}));
  EXPECT_EQ(**lines_in_range(*s, 0, 99), (Pairs{{0, 2}, {4, 6}, {7, 11}}));
  // An empty range still touches the line it lies in and yields one empty span.
  EXPECT_EQ(**lines_in_range(*s, 5, 5), (Pairs{{5, 5}}));
  EXPECT_EQ(**lines_in_range(*s, 0, 7), (Pairs{{0, 2}, {4, 6}}));  // the next line starts at the end
  auto bom = session_over_text("\xEF\xBB\xBF" "x\ny");
  // The byte order mark is not part of the first line, so its span starts at 3 although the range
  // starts at 0.
  EXPECT_EQ(**lines_in_range(*bom, 0, 6), (Pairs{{3, 4}, {5, 6}}));

  std::string many;
  for (int i = 0; i < 12'000; ++i) many += "l\n";
  auto m = session_over_text(many);
  auto spans = **lines_in_range(*m, 0, many.size());
  EXPECT_EQ(spans.size(), kMaxRangeLines);
  // Each line takes two bytes, so the last of the 10,000 spans kept starts at 2 × 9,999 = 19,998.
  EXPECT_EQ(spans.back(), (std::pair<uint64_t, uint64_t>{19'998, 19'999}));

  {
    auto w = m->index->write();
    *w = LineIndex({}, many.size());
  }
  // The call itself succeeds, and the empty inner value says that the lines are not known yet.
  // That differs from an error and from an empty list.
  EXPECT_EQ(*lines_in_range(*m, 10, 20), std::nullopt);
}

TEST(SaveHandles, SavesGetTheirOwnReferences) {
  auto s = session_over_text("abc\n");
  batch(*s, {replace(0, 0, "x")});
  std::lock_guard lock(s->edit_lock);
  DocumentState d = clone_save_handles(*s->edit);
  // The same root pointer is shared, so the tree of pieces is not copied for a save.
  EXPECT_EQ(d.root, s->edit->root);
  EXPECT_EQ(d.version, s->edit->version);
  auto lookup = snapshot_save_source(*s);
  EXPECT_EQ(lookup->index(), s->index);
  auto fresh = attach_unjournaled_state(s->original, lookup);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->journal);
  // The new state starts from the original "abc\n" and knows nothing of the inserted "x", hence 4
  // bytes and not 5.
  EXPECT_EQ(fresh->len(), 4u);
  EXPECT_FALSE(fresh->parts.added->read()->has_file());
}

// File operations that cannot create the compacted journal (a full disk).
struct NoRoomForCompaction : FileOps {
  int open(const char* path, int flags, mode_t mode) override {
    // Only names that end in ".new" fail, so other files still open normally. The comma sets errno
    // first and then returns -1.
    if (std::string_view(path).ends_with(".new")) return errno = ENOSPC, -1;
    return FileOps::open(path, flags, mode);
  }
};

// A compaction that fails after the change took effect: the change is done, reported done and
// shown, and the journal replays to it.
TEST(EditBatches, AChangeWhoseCompactionFailsIsDoneAndShown) {
  // One round for each kind of change that can set off a compaction: a replacement, a copy and an
  // undo.
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    Journaled j("abcdef");
    LargeSession& s = *j.session;
    for (int i = 0; i < 20; ++i) batch(s, {replace(0, 0, "k")});
    // Nineteen undos of twenty insertions leave "kabcdef", and the "z" below makes it "kzabcdef",
    // the starting text of all three cases.
    for (int i = 0; i < 19; ++i) ASSERT_TRUE(undo_or_redo(s, HistoryStep::Undo));
    batch(s, {replace(1, 1, "z")});  // drops the redo steps: most records are dead
    NoRoomForCompaction ops;
    {
      std::lock_guard lock(s.edit_lock);
      s.edit->journal->ops = &ops;
      s.edit->compaction_threshold = 100;
      s.edit->compaction_interval = 1;  // the next change checks, and the rewrite fails
    }
    std::string want;
    if (kind == 0) {
      auto r = apply_edit_batch(s, {replace(0, 0, "new")}, false);
      ASSERT_TRUE(r) << fmt_edit_error(r.error());
      want = "newkzabcdef";
    } else if (kind == 1) {
      auto r = apply_edit_batch(s, {CopyOp{0, 2, 3}}, false);
      ASSERT_TRUE(r) << fmt_edit_error(r.error());
      // Copies "kz" from 0 to 2 to position 3, between "kza" and "bcdef".
      want = "kzakzbcdef";
    } else {
      auto r = undo_or_redo(s, HistoryStep::Undo);
      ASSERT_TRUE(r) << fmt_edit_error(r.error());
      // Undoing the insertion of "z" brings no text back, so the changed range is empty and marks
      // where the letter was.
      EXPECT_EQ(r->inserted, (InsertedSpan{1, 1}));
      want = "kabcdef";
    }
    EXPECT_EQ(text_of(s), want);
    std::lock_guard lock(s.edit_lock);
    // The published text and the edit state are compared separately, because a failed compaction
    // must not leave one behind the other.
    EXPECT_EQ(read_all(EditedDocument(s.edit->document())), want);
    s.edit->journal->ops = &system_file_ops();
  }
}

}  // namespace
}  // namespace large
