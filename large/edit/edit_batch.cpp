/*
 * Takes a batch of edits through clamping, journaling and application to the edit state, then
 * publishes the result to readers. The session's edit lock is held from the checks until the
 * document is published, and is released before the status is read, which takes the same lock
 * again. Edits applied before a failure are published too.
 */
#include "large/edit/edit_batch.h"

#include "large/edit/journal.h"
#include "large/edit/session_journal.h"
#include "large/view/viewport.h"

namespace large {
namespace {

// The batch with positions raised to the floor and edits that change nothing dropped.
std::vector<EditOp> normalise(const std::vector<EditOp>& edits, uint64_t floor) {
  std::vector<EditOp> out;
  out.reserve(edits.size());
  for (const auto& e : edits) {
    if (const auto* r = std::get_if<ReplaceOp>(&e)) {
      ReplaceOp n = *r;
      // Raising the start can pass the end, so the end follows: with floor 3, replacing [0, 2)
      // becomes an insertion at 3, or is dropped when it has no bytes.
      n.start = std::max(n.start, floor);
      n.end = std::max(n.end, n.start);
      if (n.start == n.end && n.bytes.empty()) continue;
      out.emplace_back(std::move(n));
    } else {
      CopyOp n = std::get<CopyOp>(e);
      n.start = std::max(n.start, floor);
      n.dest = std::max(n.dest, floor);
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
  // Length and version are taken before the change: the span is clamped to the text the edit met,
  // and a moved version shows that the change landed even if an error came back.
  const uint64_t n = state.len();
  const uint64_t version = state.version;
  if (const auto* r = std::get_if<ReplaceOp>(&edit)) {
    const uint64_t point = std::min(r->start, n);
    if (auto a = journal_and_apply_edit(state, r->start, r->end, r->bytes, joins); !a && state.version == version)
      return std::unexpected(a.error());
    return InsertedSpan{point, point + r->bytes.size()};
  }
  const auto& c = std::get<CopyOp>(edit);
  const uint64_t point = std::min(c.dest, n);
  const uint64_t st = std::min(c.start, n);
  // With 100 bytes, copying [90, 120) to 200 really copies [90, 100) to 100, so the span is [100,
  // 110).
  const uint64_t en = std::min(std::max(c.end, st), n);
  if (auto a = journal_and_apply_copy(state, c.start, c.end, c.dest, joins); !a && state.version == version)
    return std::unexpected(a.error());
  return InsertedSpan{point, point + (en - st)};
}

}  // namespace

std::unique_lock<std::mutex> lock_newest_session(LargeSession*& session) {
  for (;;) {
    std::unique_lock lock(session->edit_lock);
    auto next = session->successor();
    if (!next) return lock;
    // Released before moving on, so the walk never holds two sessions' edit locks at once.
    lock.unlock();
    session = next.get();
    // The successor outlives this walk: the old session holds it.
  }
}

std::expected<EditStatus, EditError> apply_edit_batch(LargeSession& s, const std::vector<EditOp>& edits,
                                                      bool joins_previous) {
  LargeSession* target = &s;
  std::unique_lock lock = lock_newest_session(target);
  return apply_edit_batch_locked(*target, lock, edits, joins_previous);
}

std::expected<EditStatus, EditError> apply_edit_batch_locked(LargeSession& s, std::unique_lock<std::mutex>& lock,
                                                             const std::vector<EditOp>& edits, bool joins_previous) {
  std::vector<EditOp> batch = normalise(edits, first_text_offset(s));
  if (batch.empty()) {
    // current_edit_state locks the same mutex, which is not recursive; calling it with the lock
    // held would deadlock.
    lock.unlock();
    return current_edit_state(s, std::nullopt);
  }
  if (s.edits_frozen) return std::unexpected(EditError::being_saved());
  if (s.journal_failure)
    return std::unexpected(EditError::from_io(IoError::make(IoErrorKind::Other, *s.journal_failure)));
  // Checked after the refusals, so a refused or empty batch creates no journal. If creation fails,
  // `edit` stays empty and the next batch tries again.
  if (!s.edit) {
    auto state = create_session_files(s);
    if (!state) return std::unexpected(state.error());
    s.edit = std::move(*state);
  }
  std::optional<InsertedSpan> inserted;
  std::optional<EditError> failure;
  bool applied = false;
  for (size_t i = 0; i < batch.size(); ++i) {
    // Only the first edit can start a new undo step; the rest join it, which makes the batch one
    // step.
    const bool joins = i == 0 ? joins_previous : true;
    auto span = apply_one(*s.edit, batch[i], joins);
    if (!span) {
      failure = EditError::from_io(span.error());
      // Leaves the loop without returning, so that the edits already applied still get published
      // below.
      break;
    }
    applied = true;
    inserted = *span;
    log_pending_edit(s, PendingEdit{batch[i], joins});
  }
  // What was applied is journaled: readers, status and recovery must all see it.
  if (applied) commit_document_state(s, *s.edit);
  lock.unlock();
  if (failure) return std::unexpected(*failure);
  return current_edit_state(s, inserted);
}

EditStatus current_edit_state(LargeSession& s, std::optional<InsertedSpan> inserted) {
  EditStatus st;
  st.inserted = inserted;
  // The flag is copied out, so the index's read guard is gone before the edit lock is taken.
  const bool complete = s.index->read()->complete;
  st.editable = complete && !s.error->get();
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
    // The document lock covers just the swap and is released before the cache is emptied.
    std::unique_lock lock(s.document_lock);
    s.document = state.document();
  }
  clear_line_column_cache(s);
  s.journal_dirty.store(true);
}

void log_pending_edit(LargeSession& s, PendingEdit edit) {
  std::lock_guard lock(s.pending_lock);
  // Test and push share one hold of the pending lock, so the log cannot be closed between them by
  // code that takes this lock.
  if (s.pending_edits) s.pending_edits->push_back(std::move(edit));
}

}  // namespace large
