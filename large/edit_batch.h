// A large-file session from its first edit to its end: the session folder and journal
// that the first edit creates, edit batches journaled, applied and published as one undo
// step, the log of edits made while a save runs, the edit status, the journal flusher
// thread, the line ending and line spans of a document, the handles a save takes, and
// what clearing the search and dropping a session do. Knows nothing of commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "large/edit_error.h"
#include "large/edit_state.h"
#include "large/session.h"

namespace large {

inline constexpr uint64_t kMaxRangeLines = 10'000;
inline constexpr uint64_t kLineEndingProbe = 1'048'576;
inline constexpr std::chrono::seconds kJournalFlushInterval{2};

// Applies the batch as one undo step (joining the previous one when asked). Positions
// below the first text offset of a UTF-8 document are raised to it; edits that change
// nothing are dropped, and a batch of none answers the status without locking anything
// for writing. The first edit creates the session's journal. A batch that fails midway
// publishes the edits it applied, then answers the error. After a journal flush failed,
// every batch is refused with that failure until clear_journal_failure.
std::expected<EditStatus, EditError> apply_edit_batch(LargeSession& session, const std::vector<EditOp>& edits,
                                                      bool joins_previous);

// The status, with the inserted span the caller passes through.
EditStatus current_edit_state(LargeSession& session, std::optional<InsertedSpan> inserted);

// Publishes the edit state's document to readers, empties the line-column cache and marks
// the journal dirty. The caller holds the edit lock.
void commit_document_state(LargeSession& session, const EditState& state);

// Records an edit while a background save runs; otherwise drops it.
void log_pending_edit(LargeSession& session, PendingEdit edit);

// The edit state of a session's first edit, called under the edit lock: with a path and
// a session root, a new session folder with its journal and added bytes (and the flusher
// started); without, a state kept in memory. Fails with NotIndexed while indexing runs.
std::expected<EditState, EditError> create_session_files(LargeSession& session);

// The name of a new session folder: seconds since the Unix epoch, the sub-second
// nanoseconds XOR the process id in hexadecimal, and a process-wide counter.
std::string new_session_folder_name();

// The session folder while the session has a journal.
std::optional<std::string> session_dir_path(LargeSession& session);

// Whether the first line break within the first 1 MiB is CR LF (false without one).
IoResult<bool> detect_document_line_ending(const LargeSession& session);

// (line start, content end) of each line that [start, end) touches, clipped to the range,
// at most 10,000 of them; none when the line index cannot tell yet.
IoResult<std::optional<std::vector<std::pair<uint64_t, uint64_t>>>> lines_in_range(const LargeSession& session,
                                                                                  uint64_t start, uint64_t end);

// Starts the "kiv-code-journal" thread, which holds only a weak reference and flushes the
// journal every `interval` until the session is gone. Failing to start it is ignored.
void spawn_journal_flusher(const std::shared_ptr<LargeSession>& session,
                           std::chrono::milliseconds interval = kJournalFlushInterval);

// Makes the added bytes and the journal durable when the journal is dirty. A failure keeps
// it dirty and records the journal failure, which refuses later edits.
IoResult<void> flush_journal(LargeSession& session);

// The failure text edits are refused with; none while the journal is sound.
std::optional<std::string> journal_failure(LargeSession& session);
// Forgets a journal failure (and its error text) once the journal has been rewritten
// whole or the document saved.
void clear_journal_failure(LargeSession& session);

// Cancels and lets go of the session's current search.
void clear_search(LargeSession& session);

// What a save takes: a lookup over the session's line index and original, its own
// references to an edit state's parts, and an edit state kept in memory only.
std::shared_ptr<LineLookup> snapshot_save_source(const LargeSession& session);
DocumentState clone_save_handles(const EditState& state);
IoResult<EditState> attach_unjournaled_state(std::shared_ptr<ByteSource> original, std::shared_ptr<LineLookup> lookup);

// What the last reference's release does: stops the index scan, cancels the search and
// flushes the journal once. The session folder stays for recovery.
void drop_session(LargeSession& session);

}  // namespace large
