// Edit batches of a large-file session: each journaled, applied and published as one undo
// step, the log of edits made while a save runs, and the edit status. Knows nothing of
// commands.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <vector>

#include "large/edit/edit_error.h"
#include "large/edit/edit_state.h"
#include "large/session/session.h"

namespace large {

// Applies the batch as one undo step (joining the previous one when asked). Positions
// below the first text offset of a UTF-8 document are raised to it; edits that change
// nothing are dropped, and a batch of none answers the status without locking anything
// for writing. The first edit creates the session's journal. A batch that fails midway
// publishes the edits it applied, then answers the error. After a journal flush failed,
// every batch is refused with that failure until clear_journal_failure.
std::expected<EditStatus, EditError> apply_edit_batch(LargeSession& session, const std::vector<EditOp>& edits,
                                                      bool joins_previous);

// The newest session that `session` led to (the one a save put in its place, and so on),
// with its edit lock taken; `session` then points to it.
std::unique_lock<std::mutex> lock_newest_session(LargeSession*& session);

// apply_edit_batch for a caller that already holds the session's edit lock (and has walked to
// its newest successor); the lock is released before the status is read.
std::expected<EditStatus, EditError> apply_edit_batch_locked(LargeSession& session, std::unique_lock<std::mutex>& lock,
                                                             const std::vector<EditOp>& edits, bool joins_previous);

// The status, with the inserted span the caller passes through.
EditStatus current_edit_state(LargeSession& session, std::optional<InsertedSpan> inserted);

// Publishes the edit state's document to readers, empties the line-column cache and marks
// the journal dirty. The caller holds the edit lock.
void commit_document_state(LargeSession& session, const EditState& state);

// Records an edit while a background save runs; otherwise drops it.
void log_pending_edit(LargeSession& session, PendingEdit edit);

}  // namespace large
