/*
 * Keeps the open large documents under numeric ids, together with their running saves, file
 * records, remote links and the claims on session folders. Each of these maps has its own mutex,
 * held for short steps; callers get shared pointers or copies and work on them unlocked. An id
 * stays the same while a save swaps the session behind it, and opening, swapping and closing share
 * out the cache budget again. Where locks nest, claims_mutex comes before the documents' mutex,
 * and that one before a session's edit_lock; the reverse order could deadlock.
 */
#include "app/large/sessions.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "base/paths.h"
#include "large/edit/session_journal.h"
#include "large/session/recovery.h"
#include "large/storage/added_store.h"

namespace app::large {

// Splits the cache budget evenly over the open documents. A budget of 0 means 192 MiB in total;
// otherwise three quarters are used, so 400 MiB with three documents gives 100 MiB each. No share
// falls below kMinShare, so with many documents the sum may exceed the usable part.
void rebalance_large_budgets(Sessions& sessions) {
  std::uint64_t budget = sessions.budget.load();
  std::uint64_t usable = budget == 0 ? 192ull << 20 : budget * 3 / 4;
  std::lock_guard lock(sessions.mutex);
  // At least 1, as the division below also runs after the last document was closed.
  std::uint64_t n = std::max<std::uint64_t>(1, sessions.documents.size());
  std::uint64_t share = std::max(kMinShare, usable / n);
  for (auto& [id, doc] : sessions.documents) {
    doc->share = share;
    auto& s = *doc->session;
    std::lock_guard edit(s.edit_lock);
    // A session without edit state has no added-text cache to limit; its share is still noted in
    // the document.
    if (s.edit) ::large::set_added_cache_budget(*s.edit->parts.added, share);
  }
}

// An unknown id is harmless. The file record is not removed here: a caller that wants it gone
// takes it out of sessions.records itself, as close_unreopened does.
void drop_large_document(Sessions& sessions, std::uint64_t id) {
  std::shared_ptr<Document> gone;
  {
    std::lock_guard lock(sessions.mutex);
    if (auto it = sessions.documents.find(id); it != sessions.documents.end()) {
      gone = std::move(it->second);
      sessions.documents.erase(it);
    }
  }
  // Running jobs may still hold the document after it left the map; this flag is how they can tell
  // that it was closed.
  if (gone) gone->closed = true;
  rebalance_large_budgets(sessions);
  std::lock_guard lock(sessions.links_mutex);
  sessions.links.erase(id);
}

::large::OpenEnvironment large_open_environment(Sessions& sessions) {
  ::large::OpenEnvironment env;
  if (auto cache = sessions.index_cache_folder.get()) env.index_cache_dir = std::filesystem::path(*cache);
  env.session_root = sessions.folder.get();
  env.file_ops = sessions.file_ops;
  return env;
}

std::expected<std::shared_ptr<Document>, CommandError> lookup_document_entry(Sessions& sessions, std::uint64_t id) {
  {
    std::lock_guard lock(sessions.mutex);
    auto it = sessions.documents.find(id);
    if (it != sessions.documents.end()) return it->second;
  }
  return std::unexpected(CommandError("doc.notOpen", "document " + std::to_string(id) + " is not open"));
}

std::expected<std::shared_ptr<::large::LargeSession>, CommandError> lookup_large_document(Sessions& sessions,
                                                                                          std::uint64_t id) {
  {
    std::lock_guard lock(sessions.mutex);
    auto it = sessions.documents.find(id);
    // The pointer is copied under the lock because replace_large_session exchanges it under the
    // same one. A caller that keeps the result goes on with the old session after a swap.
    if (it != sessions.documents.end()) return it->second->session;
  }
  return std::unexpected(CommandError("doc.notOpen", "document " + std::to_string(id) + " is not open"));
}

std::uint64_t register_large_session(Sessions& sessions, std::shared_ptr<::large::LargeSession> session) {
  const std::uint64_t id = sessions.next_id.fetch_add(1) + 1;
  {
    std::lock_guard lock(sessions.mutex);
    sessions.documents.emplace(id, std::make_shared<Document>(std::move(session)));
  }
  // Must come after the block above, since the rebalance takes sessions.mutex itself.
  rebalance_large_budgets(sessions);
  return id;
}

// Only the session is exchanged; the Document entry stays, and with it the search counter and the
// id. False means the document was closed meanwhile, and the new session is then not installed.
bool replace_large_session(Sessions& sessions, std::uint64_t id, std::shared_ptr<::large::LargeSession> session) {
  std::shared_ptr<::large::LargeSession> old;
  {
    std::lock_guard lock(sessions.mutex);
    auto it = sessions.documents.find(id);
    if (it == sessions.documents.end()) return false;
    old = std::exchange(it->second->session, std::move(session));
  }
  old.reset();  // released outside the lock: the last release flushes a journal
  rebalance_large_budgets(sessions);
  return true;
}

bool save_registered(Sessions& sessions, std::uint64_t id) {
  std::lock_guard lock(sessions.saves_mutex);
  return sessions.saves.contains(id);
}

// Edits are refused only while a save is registered, unfinished and not open to edits. Savers set
// finished before they remove the registration, so edits are accepted again from that moment.
bool edits_refused(Sessions& sessions, std::uint64_t id) {
  std::lock_guard lock(sessions.saves_mutex);
  auto it = sessions.saves.find(id);
  return it != sessions.saves.end() && !it->second->finished.load() && !it->second->edits_allowed.load();
}

std::expected<std::shared_ptr<SaveProgress>, CommandError> register_running_save(Sessions& sessions, std::uint64_t id,
                                                                                 bool edits_allowed) {
  auto progress = std::make_shared<SaveProgress>();
  progress->edits_allowed = edits_allowed;
  {
    std::lock_guard lock(sessions.saves_mutex);
    // Tested under the mutex that shut_down_large_saves holds while it sets the flag: a save is
    // either registered in time to be cancelled there or refused here.
    if (sessions.closing.load()) return std::unexpected(CommandError("save.cancelled", "save cancelled"));
    // The insertion is also the test for a running save: an id already present keeps its first
    // progress, and the caller gets the error below.
    if (sessions.saves.emplace(id, progress).second) return progress;
  }
  return std::unexpected(CommandError("save.running", "already saving"));
}

void remove_running_save(Sessions& sessions, std::uint64_t id) {
  std::shared_ptr<SaveProgress> gone;
  {
    std::lock_guard lock(sessions.saves_mutex);
    auto it = sessions.saves.find(id);
    if (it == sessions.saves.end()) return;
    gone = std::move(it->second);
    sessions.saves.erase(it);
  }
  // Wakes shut_down_large_saves, which checks again whether the map is empty.
  sessions.saves_ended.notify_all();
}

// Cancels the running saves and waits until they have removed themselves, or until the limit has
// passed, so saves may still be running on return. The wait gives up the mutex, without which
// remove_running_save could never empty the map.
void shut_down_large_saves(Sessions& sessions, std::chrono::milliseconds limit) {
  std::unique_lock lock(sessions.saves_mutex);
  sessions.closing = true;
  for (auto& [id, progress] : sessions.saves) progress->cancel = true;
  sessions.saves_ended.wait_for(lock, limit, [&] { return sessions.saves.empty(); });
}

void store_large_file_record(Sessions& sessions, std::uint64_t id, LargeFileRecord record) {
  std::lock_guard lock(sessions.records_mutex);
  sessions.records.insert_or_assign(id, std::move(record));
}

// Returns a copy, so changes to it reach the map only through store_large_file_record.
std::optional<LargeFileRecord> clone_large_file_record(Sessions& sessions, std::uint64_t id) {
  std::lock_guard lock(sessions.records_mutex);
  auto it = sessions.records.find(id);
  if (it == sessions.records.end()) return std::nullopt;
  return it->second;
}

// An empty result is how the commands recognise a document that is not on a server.
std::optional<RemoteLink> clone_remote_link(Sessions& sessions, std::uint64_t id) {
  std::lock_guard lock(sessions.links_mutex);
  auto it = sessions.links.find(id);
  if (it == sessions.links.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> open_session_folders(Sessions& sessions) {
  std::vector<std::shared_ptr<::large::LargeSession>> open;
  {
    // Only the pointers are gathered under the lock; the folder paths are asked for afterwards.
    // Sessions without a folder are left out of the result.
    std::lock_guard lock(sessions.mutex);
    for (const auto& [id, doc] : sessions.documents) open.push_back(doc->session);
  }
  std::vector<std::string> folders;
  for (const auto& s : open)
    if (auto folder = ::large::session_dir_path(*s)) folders.push_back(*folder);
  return folders;
}

FolderClaim& FolderClaim::operator=(FolderClaim&& o) noexcept {
  // Without this test a self-assignment would release the claim it is meant to keep.
  if (this != &o) {
    release();
    // Clearing the source's pointer makes its destructor do nothing, so the folder is released
    // once, by the new owner.
    sessions_ = std::exchange(o.sessions_, nullptr);
    folder_ = std::move(o.folder_);
  }
  return *this;
}

FolderClaim::~FolderClaim() { release(); }

// A null pointer marks a claim that was moved away or already released, which makes a second call
// harmless.
void FolderClaim::release() {
  if (!sessions_) return;
  std::lock_guard lock(sessions_->claims_mutex);
  sessions_->claimed_folders.erase(folder_);
  sessions_ = nullptr;
}

namespace {

// The caller holds the claims lock, so that a replay's document, registered before its claim
// is released, is seen either as claimed or as open.
bool in_use_locked(Sessions& sessions, const std::string& folder) {
  for (const auto& claimed : sessions.claimed_folders)
    if (base::same_path(claimed, folder)) return true;
  for (const auto& open : open_session_folders(sessions))
    if (base::same_path(open, folder)) return true;
  return false;
}

}  // namespace

// The answer can be outdated as soon as the lock is gone. Code that goes on to use the folder
// needs claim_session_folder, which tests and claims in one step.
bool session_folder_in_use(Sessions& sessions, const std::string& folder) {
  std::lock_guard lock(sessions.claims_mutex);
  return in_use_locked(sessions, folder);
}

std::optional<FolderClaim> claim_session_folder(Sessions& sessions, const std::string& folder) {
  std::lock_guard lock(sessions.claims_mutex);
  if (in_use_locked(sessions, folder)) return std::nullopt;
  sessions.claimed_folders.insert(folder);
  return FolderClaim(sessions, folder);
}

// Claims the newest leftover session folder whose header names exactly this path. If the newest is
// in use the next older one is tried; nothing is returned when none is free.
std::optional<FolderClaim> claim_newest_leftover(Sessions& sessions, const std::string& root, const std::string& path) {
  // The headers are read without a lock; the choice and the claim are made under it.
  struct Candidate {
    std::string folder;
    std::optional<struct timespec> time;
  };
  std::vector<Candidate> candidates;
  for (const auto& entry : ::large::list_recoverable_sessions(root)) {
    if (entry.header.header.path != path) continue;
    Candidate c{entry.folder.string(), std::nullopt};
    struct stat st {};
    if (::stat(c.folder.c_str(), &st) == 0) c.time = st.st_mtim;
    candidates.push_back(std::move(c));
  }
  // Newest first; a folder whose time cannot be read comes last.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    // A folder with a time sorts before one without, and two without a time count as equal and
    // keep their listed order. Nanoseconds decide only within the same second.
    if (!a.time || !b.time) return a.time.has_value() && !b.time.has_value();
    if (a.time->tv_sec != b.time->tv_sec) return a.time->tv_sec > b.time->tv_sec;
    return a.time->tv_nsec > b.time->tv_nsec;
  });
  std::lock_guard lock(sessions.claims_mutex);
  for (const auto& c : candidates) {
    if (in_use_locked(sessions, c.folder)) continue;
    sessions.claimed_folders.insert(c.folder);
    return FolderClaim(sessions, c.folder);
  }
  return std::nullopt;
}

// Only looks and claims nothing. It skips the folders of open documents but does not consult the
// claimed ones, so the result may be a folder that a replay holds.
std::optional<std::string> newest_leftover_session(Sessions& sessions, const std::string& root,
                                                   const std::string& path) {
  const std::vector<std::string> in_use = open_session_folders(sessions);
  std::optional<std::string> best;
  std::optional<struct timespec> best_time;
  for (const auto& entry : ::large::list_recoverable_sessions(root)) {
    if (entry.header.header.path != path) continue;
    const std::string folder = entry.folder.string();
    if (std::any_of(in_use.begin(), in_use.end(), [&](const std::string& f) { return base::same_path(f, folder); }))
      continue;
    struct stat st {};
    const bool timed = ::stat(folder.c_str(), &st) == 0;
    // A best with a known time gives way only to a folder at least as new, so of two equal times
    // the later listed wins. A best without a time is replaced by the next candidate in any case.
    if (best && best_time) {
      if (!timed) continue;
      const auto& b = *best_time;
      if (st.st_mtim.tv_sec < b.tv_sec || (st.st_mtim.tv_sec == b.tv_sec && st.st_mtim.tv_nsec < b.tv_nsec)) continue;
    }
    best = folder;
    best_time = timed ? std::optional<struct timespec>(st.st_mtim) : std::nullopt;
  }
  return best;
}

}  // namespace app::large
