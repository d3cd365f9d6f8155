// A session's files from its first edit on: the session folder with its journal and added
// bytes, the "kiv-code-journal" flusher that makes them durable, and the journal failure
// that refuses edits once a flush failed. Knows nothing of commands.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "large/edit/edit_error.h"
#include "large/edit/edit_state.h"
#include "large/session/session.h"

namespace large {

inline constexpr std::chrono::seconds kJournalFlushInterval{2};

// The edit state of a session's first edit, called under the edit lock: with a path and
// a session root, a new session folder with its journal and added bytes (and the flusher
// started); without, a state kept in memory. Fails with NotIndexed while indexing runs.
std::expected<EditState, EditError> create_session_files(LargeSession& session);

// An edit state kept in memory only.
IoResult<EditState> attach_unjournaled_state(std::shared_ptr<ByteSource> original, std::shared_ptr<LineLookup> lookup);

// The name of a new session folder: seconds since the Unix epoch, the sub-second
// nanoseconds XOR the process id in hexadecimal, and a process-wide counter.
std::string new_session_folder_name();

// The session folder while the session has a journal.
std::optional<std::string> session_dir_path(LargeSession& session);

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

}  // namespace large
