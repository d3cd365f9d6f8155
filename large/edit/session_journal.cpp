/*
 * Sets up the files behind a session's first edit and keeps them durable from a background thread.
 * Edits mark the journal dirty; the flusher wakes at an interval, takes a temporary hold on the
 * session and syncs under the edit lock. A failed sync leaves two traces, the failure that blocks
 * edits and a prefixed text in the session's error slot, and clear_journal_failure removes both.
 */
#include "large/edit/session_journal.h"

#include <unistd.h>

#include <atomic>
#include <ctime>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "large/edit/journal.h"

namespace large {
namespace {

// The leading tab tells journal errors from others in the shared error slot, so that clearing a
// journal failure can recognise its own text.
constexpr std::string_view kJournalErrorPrefix = "\tjournal: ";

}  // namespace

std::string new_session_folder_name() {
  static std::atomic<uint64_t> counter{0};
  struct timespec ts {};
  uint64_t seconds = 0;
  uint32_t nanos = 0;
  // A failing clock leaves both parts at zero: process 0x1234 would then get "0-1234-0" as its
  // first name. The counter keeps names of one process apart even at equal times.
  if (::clock_gettime(CLOCK_REALTIME, &ts) == 0 && ts.tv_sec >= 0) {
    seconds = static_cast<uint64_t>(ts.tv_sec);
    nanos = static_cast<uint32_t>(ts.tv_nsec);
  }
  const uint32_t mixed = nanos ^ static_cast<uint32_t>(::getpid());
  return fmt::format("{}-{:x}-{}", seconds, mixed, counter.fetch_add(1));
}

std::expected<EditState, EditError> create_session_files(LargeSession& s) {
  if (!s.index->read()->complete) return std::unexpected(EditError::not_indexed());
  auto lookup = std::make_shared<LineLookup>(s.index, s.original);
  if (!s.path || !s.session_root) {
    auto state = attach_unjournaled_state(s.original, lookup);
    if (!state) return std::unexpected(EditError::from_io(state.error()));
    return std::move(*state);
  }
  const std::string folder = *s.session_root + "/" + new_session_folder_name();
  // Taken before anything is created, so a failing stamp leaves no folder behind.
  auto stamp = s.original->stamp();
  if (!stamp) return std::unexpected(EditError::from_io(stamp.error()));
  // Creates the folder and its missing parents, the two files and the header, and makes
  // the files, the folder and its parent durable.
  auto files = create_journal_files(folder, journal_header_for(*stamp, *s.path));
  if (!files) return std::unexpected(EditError::from_io(files.error()));
  AddedStore store;
  store.fd = std::move(files->added);
  store.budget = kInitialAddedBudget;
  auto added = std::make_shared<SharedAddedStore>(std::move(store));
  set_added_cache_budget(*added, s.added_budget);
  auto state = attach_journal_state(s.original, lookup, added);
  if (!state) return std::unexpected(EditError::from_io(state.error()));
  state->journal = std::move(files->journal);
  // The lock yields null for a session not owned by a shared_ptr; it then gets no flusher, and
  // flush_journal has to be called for it.
  if (auto self = s.weak_from_this().lock()) spawn_journal_flusher(self);
  return std::move(*state);
}

std::optional<std::string> session_dir_path(LargeSession& s) {
  std::lock_guard lock(s.edit_lock);
  if (s.edit && s.edit->journal) return s.edit->journal->folder;
  return std::nullopt;
}

IoResult<void> flush_journal(LargeSession& s) {
  // The flag is cleared before the sync, not after it, so a change that marks the journal dirty in
  // between stays marked for the next round.
  if (!s.journal_dirty.exchange(false)) return {};
  std::lock_guard lock(s.edit_lock);
  if (!s.edit || !s.edit->journal) return {};
  auto r = sync_journal(*s.edit->journal, *s.edit->parts.added);
  if (!r) {
    s.journal_dirty.store(true);
    s.journal_failure = "journal: " + r.error().display();
    s.error->set(std::string(kJournalErrorPrefix) + r.error().display());
  }
  return r;
}

void spawn_journal_flusher(const std::shared_ptr<LargeSession>& session, std::chrono::milliseconds interval) {
  std::weak_ptr<LargeSession> weak = session;
  try {
    std::thread([weak, interval] {
      set_current_thread_name("kiv-code-journal");
      for (;;) {
        // sleep_until on the steady clock resumes after interruptions by itself.
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + interval);
        // The strong reference lasts for one round only. If the other owners let go meanwhile, the
        // session is destroyed on this thread, and the next lock ends the loop.
        auto s = weak.lock();
        if (!s) return;
        if (auto r = flush_journal(*s); !r) s->error->set(std::string(kJournalErrorPrefix) + r.error().display());
      }
    }).detach();
  } catch (const std::system_error&) {
    // The session goes on without a flusher.
  }
}

std::optional<std::string> journal_failure(LargeSession& s) {
  std::lock_guard lock(s.edit_lock);
  return s.journal_failure;
}

void clear_journal_failure(LargeSession& s) {
  std::lock_guard lock(s.edit_lock);
  if (!s.journal_failure) return;
  s.journal_failure.reset();
  // Another part's error may have replaced the journal's text since; only a text with the journal
  // prefix is cleared.
  if (auto text = s.error->get(); text && text->starts_with(kJournalErrorPrefix)) s.error->clear();
}

IoResult<EditState> attach_unjournaled_state(std::shared_ptr<ByteSource> original, std::shared_ptr<LineLookup> lookup) {
  AddedStore store;  // no file, no budget
  return attach_journal_state(std::move(original), std::move(lookup),
                              std::make_shared<SharedAddedStore>(std::move(store)));
}

}  // namespace large
