/*
 * Ends a session's background work; the search handle is moved out under its lock and cancelled
 * only after the lock is released.
 */
#include "large/session/lifetime.h"

#include "large/edit/session_journal.h"
#include "large/search/search.h"

namespace large {

void clear_search(LargeSession& s) {
  std::shared_ptr<SearchHandle> handle;
  {
    std::lock_guard lock(s.search_lock);
    handle = std::move(s.search);
  }
  if (handle && handle->job) handle->job->cancelled.store(true);
}

void drop_session(LargeSession& s) {
  s.index_stop->store(true);
  clear_search(s);
  (void)flush_journal(s);
}

}  // namespace large
