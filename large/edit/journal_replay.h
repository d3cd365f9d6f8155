// Rebuilding an edit state from a session folder: the valid part of "journal.kiv" replayed
// onto the original, then the journal reopened for appending after the last applied
// record. Deciding whether the original is still the file the journal was made against is
// the caller's.
#pragma once

#include <memory>
#include <string>

#include "large/edit/edit_state.h"
#include "large/storage/file_ops.h"

namespace large {

struct Replayed {
  EditState state;
  JournalHeader header;
  uint64_t records_applied = 0;
};

// Replays the folder's journal; a header that cannot be used fails with kind invalid data
// and its reason ("too short", "not a Kiv Zova journal", "damaged header").
IoResult<Replayed> replay_journal(const std::string& folder, std::shared_ptr<ByteSource> original,
                                  std::shared_ptr<LineLookup> lookup, FileOps& ops = system_file_ops());

}  // namespace large
