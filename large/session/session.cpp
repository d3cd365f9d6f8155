/*
 * Builds the shared session from its opening values and answers readers under the lock that guards
 * each value. Readers take a snapshot, which is the published edited document if there is one and
 * otherwise the original together with its line index. After a save the session can point to the
 * one that took over, and the first successor set stays.
 */
#include "large/session/session.h"

#include "large/search/search.h"
#include "large/session/lifetime.h"

namespace large {

// `original` is declared before `index`, so the index can take its length from the member;
// `init.original` has already been moved from by then.
LargeSession::LargeSession(SessionInit init)
    : original(std::move(init.original)),
      path(std::move(init.path)),
      session_root(std::move(init.session_root)),
      first_text_offset(init.first_text_offset),
      added_budget(init.added_budget),
      fingerprint(std::move(init.fingerprint)),
      requested_encoding(std::move(init.requested_encoding)),
      index(std::make_shared<SharedLineIndex>(init.index ? std::move(*init.index)
                                                         : LineIndex(init.index_config, original->len()))),
      index_stop(std::make_shared<std::atomic<bool>>(false)),
      error(std::make_shared<ErrorSlot>()),
      encoding(init.encoding) {}

LargeSession::~LargeSession() { drop_session(*this); }

DocumentEncoding LargeSession::current_encoding() const {
  std::shared_lock lock(encoding_lock);
  return encoding;
}

// The mark is skipped only while the text is read as UTF-8: a stored offset of 3 becomes 0 once
// the encoding is switched to Windows-1252.
uint64_t first_text_offset(const LargeSession& session) {
  return session.current_encoding() == DocumentEncoding::Utf8 ? session.first_text_offset : 0;
}

void LargeSession::set_successor(std::shared_ptr<LargeSession> next) {
  std::lock_guard lock(successor_lock_);
  if (!successor_) successor_ = std::move(next);
}

std::shared_ptr<LargeSession> LargeSession::successor() const {
  std::lock_guard lock(successor_lock_);
  return successor_;
}

DocumentSnapshot read_document_snapshot(const LargeSession& session) {
  adopt_rebuilt_index(*session.index);
  std::shared_lock lock(session.document_lock);
  if (session.document) return DocumentSnapshot::edited(*session.document);
  // The index read lock is taken while the document lock is held.
  return DocumentSnapshot::unedited(session.index, session.original);
}

}  // namespace large
