/*
 * Opens the file through the normal open path, rebuilds its edits from a journal and installs the
 * result in the session. The checks come before the replay, and failures return as separate
 * variant alternatives, so the caller can tell an unusable journal from a changed file or an I/O
 * error.
 */
#include "large/session/recover.h"

#include <fcntl.h>

#include <chrono>
#include <thread>

#include "large/edit/edit_batch.h"
#include "large/edit/journal_replay.h"
#include "large/edit/session_journal.h"
#include "large/session/status.h"

namespace large {

bool same_original(const JournalHeader& recorded, const JournalHeader& current) {
  return recorded.original_size == current.original_size && recorded.modified == current.modified &&
         recorded.identity == current.identity;
}

RecoverOutcome recover_large_session(const std::string& path, const std::filesystem::path& folder,
                                     const OpenEnvironment& env, bool force) {
  auto opened = open_large_document(path, std::nullopt, std::nullopt, env);
  if (!opened) return opened.error();
  std::shared_ptr<LargeSession> session = std::move(*opened);

  // The replay needs every line the records may name.
  for (;;) {
    const IndexStatus st = index_status(*session);
    // Tested before completion, so a failed scan ends the wait instead of being polled on.
    if (st.error) return IoError::make(IoErrorKind::Other, *st.error);
    if (st.complete) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  FileOps& ops = env.file_ops ? *env.file_ops : system_file_ops();
  JournalHeader recorded;
  {
    // The inner scope closes this descriptor before the replay works on the same folder.
    UniqueFd fd(ops.open(journal_path(folder.string()).c_str(), O_RDONLY, 0));
    if (!fd) return IoError::from_errno(errno);
    auto checked = read_journal_header_checked(fd.get(), ops);
    // Two layers: the outer error is a failed read, the inner one a header that was read but
    // cannot be used.
    if (!checked) return checked.error();
    if (!*checked) return InvalidJournal{checked->error()};
    recorded = std::move((*checked)->header);
  }
  auto stamp = session->original->stamp();
  if (!stamp) return stamp.error();
  // The recorded path is reused and same_original does not compare it, so a different path alone
  // is no mismatch.
  JournalHeader current = journal_header_for(*stamp, recorded.path);
  if (!force && !same_original(recorded, current)) return OriginalChanged{std::move(recorded), std::move(current)};

  auto lookup = std::make_shared<LineLookup>(session->index, session->original);
  auto replayed = replay_journal(folder.string(), session->original, std::move(lookup), ops);
  if (!replayed) {
    if (replayed.error().kind == IoErrorKind::InvalidData) return InvalidJournal{replayed.error().display()};
    return replayed.error();
  }
  set_added_cache_budget(*replayed->state.parts.added, session->added_budget);
  {
    // Both the committed document and the edit state change under one hold of the lock, so a
    // holder never sees just one of them replaced.
    std::lock_guard lock(session->edit_lock);
    commit_document_state(*session, replayed->state);
    session->edit = std::move(replayed->state);
  }
  spawn_journal_flusher(session);
  return Recovered{std::move(session)};
}

}  // namespace large
