// Rebuilding a large document from the session folder a crash left behind: the file opened
// afresh, checked against the stamp the journal recorded, the journal's valid records
// replayed onto it and the journal continued after them. Which folder to recover, and what
// to tell the user, is the caller's.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "large/edit/journal.h"
#include "large/io.h"
#include "large/session/open.h"
#include "large/session/session.h"

namespace large {

struct Recovered {
  std::shared_ptr<LargeSession> session;
};
// The file is not the one the journal was written against; nothing was written.
struct OriginalChanged {
  JournalHeader recorded;
  JournalHeader current;
};
// The journal's header cannot be used; the reason says why.
struct InvalidJournal {
  std::string reason;
};
using RecoverOutcome = std::variant<Recovered, OriginalChanged, InvalidJournal, IoError>;

// Whether a stamp taken now names the state a journal header recorded: size, modification
// time and identity all equal (each absent on both sides, or present and equal).
bool same_original(const JournalHeader& recorded, const JournalHeader& current);

// Opens `path` as a new document, waits for its line index, and unless `force` refuses a file
// whose stamp differs from the journal's; then replays the journal of `folder`, which becomes
// the document's session folder. Blocks its thread. Before the replay nothing is written.
RecoverOutcome recover_large_session(const std::string& path, const std::filesystem::path& folder,
                                     const OpenEnvironment& env, bool force);

}  // namespace large
