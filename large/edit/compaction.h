// Compaction of a session's journal: when enough of "journal.kiv" is dead, it is rewritten
// as the current base text plus the records the undo and redo history still needs, made
// durable and renamed over the old one. The added bytes it points at are made durable
// first, and the folder after the rename, so a crash at any step keeps every flushed edit.
#pragma once

#include "large/edit/edit_state.h"
#include "large/io.h"

namespace large {

// The check run after every journaled change; does nothing on most calls. An error before
// the rename leaves the old journal and the state as they were.
IoResult<void> compact_journal(EditState& state);

}  // namespace large
