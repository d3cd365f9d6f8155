// What ends the work of a session: letting go of its search, and what the release of its
// last reference does. The session folder stays for recovery.
#pragma once

#include "large/session/session.h"

namespace large {

// Cancels and lets go of the session's current search.
void clear_search(LargeSession& session);

// Stops the index scan, cancels the search and flushes the journal once.
void drop_session(LargeSession& session);

}  // namespace large
