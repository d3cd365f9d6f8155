/*
 * Carries a batch of edits into the session's edit state and publishes the result to readers. A
 * batch is first normalised, then applied edit by edit under the edit lock, logged for a pending
 * consumer if there is one, and committed once as a new document state, even when a later edit
 * fails. The edit lock is the outer one: the document and pending locks are taken while it is
 * held, so code holding one of those must not wait for it. The rest creates and flushes the
 * session's files, answers questions about lines, and winds a session down.
 */
#include "large/edit_batch.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "large/journal.h"
#include "large/search.h"
#include "large/viewport.h"

namespace large {
namespace {

// Marks texts in the shared error slot as the journal's; clear_journal_failure matches on it, so
// both uses must keep the same prefix.
constexpr std::string_view kJournalErrorPrefix = "\tjournal: ";

// The lowest offset an edit may touch: in UTF-8 documents the bytes before first_text_offset are
// kept out of reach, in other encodings nothing is.
uint64_t text_floor(const LargeSession& s) {
  return s.current_encoding() == DocumentEncoding::Utf8 ? s.first_text_offset : 0;
}

// The batch with positions raised to the floor and edits that change nothing dropped.
std::vector<EditOp> normalise(const std::vector<EditOp>& edits, uint64_t floor) {
  std::vector<EditOp> out;
  out.reserve(edits.size());
  for (const auto& e : edits) {
    if (const auto* r = std::get_if<ReplaceOp>(&e)) {
      ReplaceOp n = *r;
      // With a floor of 3, replacing [0, 2) by "x" becomes an insertion at 3, and the same edit
      // without bytes is dropped as a deletion of nothing. Raising `end` to `start` also turns a
      // reversed range into an insertion.
      n.start = std::max(n.start, floor);
      n.end = std::max(n.end, n.start);
      if (n.start == n.end && n.bytes.empty()) continue;
      out.emplace_back(std::move(n));
    } else {
      CopyOp n = std::get<CopyOp>(e);
      n.start = std::max(n.start, floor);
      n.dest = std::max(n.dest, floor);
      // The end is not raised, so a source range lying wholly below the floor comes out empty or
      // reversed and is dropped here.
      if (n.end <= n.start) continue;
      out.emplace_back(n);
    }
  }
  return out;
}

// Applies one edit through the journal; answers its inserted span. An error after the change
// reached the tree (the compaction check that follows it) leaves the change done and
// journaled: it counts as applied, or the document would hide an edit it holds.
IoResult<InsertedSpan> apply_one(EditState& state, const EditOp& edit, bool joins) {
  // Length and version are those before the edit: the span is clamped to the old length, and an
  // unchanged version is what tells a failed edit from one that was applied.
  const uint64_t n = state.len();
  const uint64_t version = state.version;
  if (const auto* r = std::get_if<ReplaceOp>(&edit)) {
    // A start past the end appends: in a document of 10 bytes, 4 bytes inserted at 12 are reported
    // as [10, 14).
    const uint64_t point = std::min(r->start, n);
    if (auto a = journal_and_apply_edit(state, r->start, r->end, r->bytes, joins); !a && state.version == version)
      return std::unexpected(a.error());
    return InsertedSpan{point, point + r->bytes.size()};
  }
  const auto& c = std::get<CopyOp>(edit);
  const uint64_t point = std::min(c.dest, n);
  const uint64_t st = std::min(c.start, n);
  // With n = 100, copying [90, 120) to 200 clamps the source to [90, 100) and the target to 100,
  // so the span is [100, 110).
  const uint64_t en = std::min(std::max(c.end, st), n);
  if (auto a = journal_and_apply_copy(state, c.start, c.end, c.dest, joins); !a && state.version == version)
    return std::unexpected(a.error());
  return InsertedSpan{point, point + (en - st)};
}

}  // namespace

std::string new_session_folder_name() {
  static std::atomic<uint64_t> counter{0};
  struct timespec ts {};
  uint64_t seconds = 0;
  uint32_t nanos = 0;
  // If the clock fails, seconds and nanoseconds stay zero and the name rests on the process id and
  // the counter alone.
  if (::clock_gettime(CLOCK_REALTIME, &ts) == 0 && ts.tv_sec >= 0) {
    seconds = static_cast<uint64_t>(ts.tv_sec);
    nanos = static_cast<uint32_t>(ts.tv_nsec);
  }
  const uint32_t mixed = nanos ^ static_cast<uint32_t>(::getpid());
  return fmt::format("{}-{:x}-{}", seconds, mixed, counter.fetch_add(1));
}

std::expected<EditState, EditError> create_session_files(LargeSession& s) {
  // The line lookup built below works on the index, so a first edit has to wait until indexing is
  // complete.
  if (!s.index->read()->complete) return std::unexpected(EditError::not_indexed());
  auto lookup = std::make_shared<LineLookup>(s.index, s.original);
  // Without a document path or a session root there is nowhere to keep a journal; the edits then
  // live in memory and no flusher starts.
  if (!s.path || !s.session_root) {
    auto state = attach_unjournaled_state(s.original, lookup);
    if (!state) return std::unexpected(EditError::from_io(state.error()));
    return std::move(*state);
  }
  const std::string folder = *s.session_root + "/" + new_session_folder_name();
  auto stamp = s.original->stamp();
  if (!stamp) return std::unexpected(EditError::from_io(stamp.error()));
  // Creates the folder and its missing parents, the two files and the header, and makes
  // the files, the folder and its parent durable.
  auto files = create_journal_files(folder, journal_header_for(*stamp, *s.path));
  if (!files) return std::unexpected(EditError::from_io(files.error()));
  AddedStore store;
  store.fd = std::move(files->added);
  store.budget = kInitialAddedBudget;
  auto added = std::make_shared<SharedAddedStore>(std::move(store));
  set_added_cache_budget(*added, s.added_budget);
  auto state = attach_journal_state(s.original, lookup, added);
  if (!state) return std::unexpected(EditError::from_io(state.error()));
  // The journal is handed over only once the state is attached; on an earlier error its descriptor
  // closes with `files`, while the folder stays on disk.
  state->journal = std::move(files->journal);
  if (auto self = s.weak_from_this().lock()) spawn_journal_flusher(self);
  return std::move(*state);
}

std::expected<EditStatus, EditError> apply_edit_batch(LargeSession& s, const std::vector<EditOp>& edits,
                                                      bool joins_previous) {
  std::vector<EditOp> batch = normalise(edits, text_floor(s));
  // A batch that changes nothing returns before a session folder is created or a successor is
  // looked up.
  if (batch.empty()) return current_edit_state(s, std::nullopt);

  std::unique_lock lock(s.edit_lock);
  // A session that has been replaced passes the batch on. Its lock is released first so that two
  // sessions' edit locks are never held together here, and the successor normalises the batch
  // again by its own floor.
  if (auto next = s.successor()) {
    lock.unlock();
    return apply_edit_batch(*next, batch, joins_previous);
  }
  // Checked before the tree is touched: once a flush has failed, edits are refused until
  // clear_journal_failure is called.
  if (s.journal_failure)
    return std::unexpected(EditError::from_io(IoError::make(IoErrorKind::Other, *s.journal_failure)));
  if (!s.edit) {
    auto state = create_session_files(s);
    if (!state) return std::unexpected(state.error());
    s.edit = std::move(*state);
  }
  std::optional<InsertedSpan> inserted;
  std::optional<EditError> failure;
  bool applied = false;
  for (size_t i = 0; i < batch.size(); ++i) {
    // Only the first edit follows the caller's wish; the others join it. Three edits with
    // joins_previous false get false, true, true and so form one undo step.
    const bool joins = i == 0 ? joins_previous : true;
    auto span = apply_one(*s.edit, batch[i], joins);
    if (!span) {
      failure = EditError::from_io(span.error());
      // Leaves the loop instead of returning, so the edits before the failing one are still
      // committed below.
      break;
    }
    applied = true;
    inserted = *span;
    log_pending_edit(s, PendingEdit{batch[i], joins});
  }
  // What was applied is journaled: readers, status and recovery must all see it.
  if (applied) commit_document_state(s, *s.edit);
  // current_edit_state takes the edit lock itself, so it has to be free by then.
  lock.unlock();
  if (failure) return std::unexpected(*failure);
  return current_edit_state(s, inserted);
}

EditStatus current_edit_state(LargeSession& s, std::optional<InsertedSpan> inserted) {
  EditStatus st;
  st.inserted = inserted;
  const bool complete = s.index->read()->complete;
  st.editable = complete && !s.error->get();
  // Length, version and undo flags are read under one lock and so belong to the same state. Before
  // the first edit the length is the original's and the other fields keep their defaults.
  std::lock_guard lock(s.edit_lock);
  if (!s.edit) {
    st.length = s.original->len();
    return st;
  }
  st.version = s.edit->version;
  st.length = s.edit->len();
  st.modified = s.edit->modified();
  st.can_undo = !s.edit->undo.empty();
  st.can_redo = !s.edit->redo.empty();
  return st;
}

void commit_document_state(LargeSession& s, const EditState& state) {
  {
    std::unique_lock lock(s.document_lock);
    s.document = state.document();
  }
  // Cleared after the new document is in place; done earlier, a reader could refill the cache from
  // the old one in between.
  clear_line_column_cache(s);
  s.journal_dirty.store(true);
}

void log_pending_edit(LargeSession& s, PendingEdit edit) {
  std::lock_guard lock(s.pending_lock);
  // Edits are logged only while a list exists; otherwise the entry is dropped, as the document
  // already holds the change.
  if (s.pending_edits) s.pending_edits->push_back(std::move(edit));
}

std::optional<std::string> session_dir_path(LargeSession& s) {
  std::lock_guard lock(s.edit_lock);
  if (s.edit && s.edit->journal) return s.edit->journal->folder;
  return std::nullopt;
}

IoResult<bool> detect_document_line_ending(const LargeSession& s) {
  auto snap = read_document_snapshot(s);
  const ByteSource& src = snap.source();
  // The first newline within the probed part decides for the whole document; if there is none, the
  // answer is false.
  const uint64_t limit = std::min(src.len(), kLineEndingProbe);
  std::vector<uint8_t> buf(65'536);
  for (uint64_t pos = 0; pos < limit;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), limit - pos));
    auto n = src.read_at(pos, std::span(buf.data(), want));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (const void* hit = std::memchr(buf.data(), '\n', static_cast<size_t>(*n))) {
      const size_t i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - buf.data());
      // A pair can straddle two blocks: with '\r' at 65,535 and '\n' at 65,536, the second block
      // has its hit at index 0, and the byte before it must be read again from the source. A
      // newline at offset 0 has nothing before it.
      if (i > 0) return buf[i - 1] == '\r';
      if (pos == 0) return false;
      uint8_t before = 0;
      auto b = read_full(src, pos - 1, std::span(&before, 1));
      if (!b) return std::unexpected(b.error());
      return *b == 1 && before == '\r';
    }
    pos += *n;
  }
  return false;
}

IoResult<std::optional<std::vector<std::pair<uint64_t, uint64_t>>>> lines_in_range(const LargeSession& s,
                                                                                  uint64_t start, uint64_t end) {
  using Pairs = std::vector<std::pair<uint64_t, uint64_t>>;
  auto snap = read_document_snapshot(s);
  start = std::max(start, text_floor(s));
  auto line = line_of_offset(snap, start);
  if (!line) return std::unexpected(line.error());
  // An empty optional, as opposed to an error, means that the line or its start could not be told.
  if (!*line) return std::optional<Pairs>{};
  auto ls = line_start_of(snap, **line);
  if (!ls) return std::unexpected(ls.error());
  if (!*ls) return std::optional<Pairs>{};
  Pairs out;
  Line n = **line;
  uint64_t line_start = **ls;
  for (;;) {
    auto le = line_end_of(snap, n, line_start);
    if (!le) return std::unexpected(le.error());
    // For "ab\ncd\nef", a floor of 0 and the range [1, 4), the pairs are (1, 2) and (3, 4): the
    // first line is clipped at `start`, the last at `end`. The outer max turns a range that begins
    // behind the line's content into an empty pair instead of a reversed one.
    const uint64_t first = std::max(line_start, start);
    out.emplace_back(first, std::max(std::min(le->content_end, end), first));
    // A line that begins exactly at `end` is left out, yet the first line is reported even for an
    // empty range. At most kMaxRangeLines pairs are returned.
    if (!le->has_next || le->end + 1 >= end || out.size() >= kMaxRangeLines) break;
    line_start = le->end + 1;
    n = Line(n.value + 1);
  }
  return std::optional<Pairs>(std::move(out));
}

IoResult<void> flush_journal(LargeSession& s) {
  // Clearing the flag first keeps a concurrent change marked for the next flush. On failure it is
  // set again, so the sync is retried.
  if (!s.journal_dirty.exchange(false)) return {};
  std::lock_guard lock(s.edit_lock);
  if (!s.edit || !s.edit->journal) return {};
  auto r = sync_journal(*s.edit->journal, *s.edit->parts.added);
  if (!r) {
    s.journal_dirty.store(true);
    s.journal_failure = "journal: " + r.error().display();
    s.error->set(std::string(kJournalErrorPrefix) + r.error().display());
  }
  return r;
}

void spawn_journal_flusher(const std::shared_ptr<LargeSession>& session, std::chrono::milliseconds interval) {
  // A strong reference here would keep the session alive for as long as the thread runs, and the
  // thread ends only when the session is gone.
  std::weak_ptr<LargeSession> weak = session;
  try {
    std::thread([weak, interval] {
      set_current_thread_name("kiv-code-journal");
      for (;;) {
        // sleep_until on the steady clock resumes after interruptions by itself.
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + interval);
        auto s = weak.lock();
        if (!s) return;
        if (auto r = flush_journal(*s); !r) s->error->set(std::string(kJournalErrorPrefix) + r.error().display());
      }
    }).detach();
  } catch (const std::system_error&) {
    // The session goes on without a flusher.
  }
}

std::optional<std::string> journal_failure(LargeSession& s) {
  std::lock_guard lock(s.edit_lock);
  return s.journal_failure;
}

void clear_journal_failure(LargeSession& s) {
  std::lock_guard lock(s.edit_lock);
  // Without a recorded failure the error slot is left alone, whatever it holds.
  if (!s.journal_failure) return;
  s.journal_failure.reset();
  if (auto text = s.error->get(); text && text->starts_with(kJournalErrorPrefix)) s.error->clear();
}

void clear_search(LargeSession& s) {
  std::shared_ptr<SearchHandle> handle;
  {
    std::lock_guard lock(s.search_lock);
    // The handle is taken out under the lock and its job cancelled outside it; the local reference
    // keeps the job alive until then.
    handle = std::move(s.search);
  }
  if (handle && handle->job) handle->job->cancelled.store(true);
}

std::shared_ptr<LineLookup> snapshot_save_source(const LargeSession& s) {
  return std::make_shared<LineLookup>(s.index, s.original);
}

DocumentState clone_save_handles(const EditState& state) { return state.document(); }

IoResult<EditState> attach_unjournaled_state(std::shared_ptr<ByteSource> original, std::shared_ptr<LineLookup> lookup) {
  AddedStore store;  // no file, no budget
  return attach_journal_state(std::move(original), std::move(lookup),
                              std::make_shared<SharedAddedStore>(std::move(store)));
}

void drop_session(LargeSession& s) {
  // Indexing and search are told to stop before the last flush, which runs here rather than
  // waiting for the flusher's next round. The session folder stays on disk.
  s.index_stop->store(true);
  clear_search(s);
  (void)flush_journal(s);
}

}  // namespace large
