// The session folders that a large-file session left behind when the editor stopped without
// closing it: every folder of the session root with a readable journal header. Reads only;
// deciding whether and how to recover one is the recovery commands' business.
#pragma once

#include <filesystem>
#include <vector>

#include "large/edit/journal.h"

namespace large {

struct RecoverableSession {
  std::filesystem::path folder;
  ReadHeader header;  // the original file's stamp and path, and the header's length
};

// In the order the system lists the root; an unlistable or missing root, entries without
// a regular "journal.kiv" and journals whose header cannot be read are left out. Never fails.
std::vector<RecoverableSession> list_recoverable_sessions(const std::filesystem::path& root);

}  // namespace large
