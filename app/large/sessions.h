// The registry of open large-file documents (`large::Sessions`): the documents by id, the
// saves in progress, the file records of UTF-16 working copies, the links of documents of a
// server, the session root and the memory budget they share; and the clipboard connection
// the large-file copy shares with the clipboard commands. Each table has its own lock, held
// for one lookup, insertion or removal and never together with another.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/lib/error_json.h"
#include "app/lib/set_once.h"
#include "framework/clipboard.h"
#include "large/remote/agent_protocol.h"
#include "large/session/open.h"
#include "large/session/session.h"
#include "large/storage/file_ops.h"

namespace core::ssh {
struct AgentHandle;
}  // namespace core::ssh

namespace app::large {

inline constexpr std::uint64_t kDefaultBudget = 256ull << 20;
inline constexpr std::uint64_t kMinShare = 4ull << 20;

// One open document. The entry keeps its id across saves: a save puts a new session in it.
struct Document {
  explicit Document(std::shared_ptr<::large::LargeSession> s) : session(std::move(s)) {}
  // Guarded by the documents lock of `Sessions`.
  std::shared_ptr<::large::LargeSession> session;
  std::atomic<std::uint64_t> share{0};
  // Set once the document is closed: work of its own still running stops at its next check.
  std::atomic<bool> closed{false};
  // The running whole-document scans (find-all, single find): a newer one stops the older.
  std::mutex scans_lock;
  std::shared_ptr<std::atomic<bool>> find_all_stop;
  std::shared_ptr<std::atomic<bool>> find_stop;
  // Numbers of the background searches started on the document.
  std::atomic<std::uint64_t> search_counter{0};
};

// One save in progress (a whole save, a range save, a replace-all), shared by the registry,
// the saving command and its job.
struct SaveProgress {
  std::atomic<std::uint64_t> written{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<bool> cancel{false};
  // Whether the editing commands may change the document meanwhile.
  std::atomic<bool> edits_allowed{false};
  std::atomic<bool> finished{false};
};

// The file record of a document opened through a UTF-8 working copy of a UTF-16 file.
struct LargeFileRecord {
  std::uint64_t source_size = 0;
  unsigned __int128 source_mtime = 0;  // nanoseconds since the Unix epoch
  std::string source;                  // the UTF-16 file's path text
  std::string working;                 // the working copy's path
  bool big_endian = false;
  bool bom = false;
  // The UTF-16 file lacks the working copy's last saved state.
  bool unsynced = false;
};

// The agent a document of a server was opened with, and the file as the agent saw it then.
struct RemoteAgentLink {
  std::shared_ptr<const core::ssh::AgentHandle> handle;
  ::large::FileStamp stamp;
};

// A document of a server: where it lives, the file's size and modification time (whole
// seconds) as SFTP gave them at open, and the agent that serves it.
struct RemoteLink {
  std::string connection;
  std::string remote_path;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> modified;
  std::optional<RemoteAgentLink> agent;  // none without the agent
};

// A save or replace-all of a document of a server: by the agent there, or (a save without
// the agent) over SFTP.
struct AgentSaveJob {
  std::uint64_t id = 0;
  RemoteLink link;
  std::optional<::large::wire::Replace> replace;
  std::shared_ptr<::large::LargeSession> session;
  std::shared_ptr<SaveProgress> progress;
};
// The number the agent reports (the replacements), or the command's error.
using AgentSaveRunner = std::function<std::expected<std::uint64_t, CommandError>(AgentSaveJob)>;

class Sessions {
 public:
  // Set by the remote commands, which know the SSH connections.
  SetOnce<AgentSaveRunner> agent_saves;

  // 0 means never set.
  std::atomic<std::uint64_t> budget{0};
  std::uint64_t effective_budget() const {
    std::uint64_t b = budget.load();
    return b == 0 ? kDefaultBudget : b;
  }

  // The session root, where the folder of each edited document's journal lies.
  SetOnce<std::string> folder;
  // Where line-index cache files live; until set, none is written or read.
  SetOnce<std::string> index_cache_folder;

  std::atomic<std::uint64_t> next_id{0};

  std::mutex mutex;  // the documents
  std::map<std::uint64_t, std::shared_ptr<Document>> documents;

  std::mutex saves_mutex;
  std::map<std::uint64_t, std::shared_ptr<SaveProgress>> saves;

  std::mutex records_mutex;
  std::map<std::uint64_t, LargeFileRecord> records;

  std::mutex links_mutex;
  std::map<std::uint64_t, RemoteLink> links;

  // The UTF-16 working copies by path, with the documents that hold each; made, reused and
  // removed only under `working_mutex`, so that a close never removes one another document
  // still reads or an open is converting.
  struct WorkingCopy {
    unsigned owners = 0;
    bool unsynced = false;  // some holder's last save never reached the UTF-16 file
  };
  std::mutex working_mutex;
  std::map<std::string, WorkingCopy> working_copies;

  // Session folders being replayed: a folder counts as in use from its claim, before the
  // document that continues it is registered. Taken before `mutex`, never after it.
  std::mutex claims_mutex;
  std::set<std::string> claimed_folders;

  // Set at exit: no new save starts, and the running ones are cancelled.
  std::atomic<bool> closing{false};
  std::condition_variable saves_ended;  // with `saves_mutex`

  // The file calls the journal replay reads through (tests stand between it and the disk).
  ::large::FileOps* file_ops = &::large::system_file_ops();
  // The open of a saved file for the session that takes over (tests make it fail).
  using ReopenSaved = std::function<::large::IoResult<std::shared_ptr<::large::LargeSession>>(
      const std::string& path, std::optional<::large::LineIndex> index, const ::large::OpenEnvironment& env)>;
  ReopenSaved reopen_saved;
};

// Gives every open document the share max(4 MiB, ¾ budget / documents), applied to the
// added-bytes cache of each that has been edited.
void rebalance_large_budgets(Sessions& sessions);
// Takes document `id` out of the registry for good, its server link with it, marks it closed
// (its running work stops) and shares the budgets out again.
void drop_large_document(Sessions& sessions, std::uint64_t id);
// What every open, reopen and recovery of a document is given: the index cache, the session
// folder, the file operations.
::large::OpenEnvironment large_open_environment(Sessions& sessions);

// The session of document `id`, or "doc.notOpen".
std::expected<std::shared_ptr<::large::LargeSession>, CommandError> lookup_large_document(Sessions& sessions,
                                                                                          std::uint64_t id);
// The entry of document `id`, or "doc.notOpen".
std::expected<std::shared_ptr<Document>, CommandError> lookup_document_entry(Sessions& sessions, std::uint64_t id);
// Registers a session under the next id and shares the budget anew.
std::uint64_t register_large_session(Sessions& sessions, std::shared_ptr<::large::LargeSession> session);
// Puts a new session in the place of document `id` (after a save) and shares the budget anew;
// false when the document was closed meanwhile.
bool replace_large_session(Sessions& sessions, std::uint64_t id, std::shared_ptr<::large::LargeSession> session);

// The save of document `id`: registered (an entry exists), and whether it forbids edits.
bool save_registered(Sessions& sessions, std::uint64_t id);
bool edits_refused(Sessions& sessions, std::uint64_t id);
// A new registration, or "save.running" ("already saving") while one exists.
std::expected<std::shared_ptr<SaveProgress>, CommandError> register_running_save(Sessions& sessions, std::uint64_t id,
                                                                                 bool edits_allowed);
void remove_running_save(Sessions& sessions, std::uint64_t id);

void store_large_file_record(Sessions& sessions, std::uint64_t id, LargeFileRecord record);
std::optional<LargeFileRecord> clone_large_file_record(Sessions& sessions, std::uint64_t id);
std::optional<RemoteLink> clone_remote_link(Sessions& sessions, std::uint64_t id);

// The session folders of the open documents that have a journal.
std::vector<std::string> open_session_folders(Sessions& sessions);

// A session folder held for one replay; released when dropped. Empty: nothing held.
class FolderClaim {
 public:
  FolderClaim() = default;
  FolderClaim(Sessions& sessions, std::string folder) : sessions_(&sessions), folder_(std::move(folder)) {}
  FolderClaim(FolderClaim&& o) noexcept : sessions_(std::exchange(o.sessions_, nullptr)), folder_(std::move(o.folder_)) {}
  FolderClaim& operator=(FolderClaim&& o) noexcept;
  FolderClaim(const FolderClaim&) = delete;
  FolderClaim& operator=(const FolderClaim&) = delete;
  ~FolderClaim();
  [[nodiscard]] const std::string& folder() const { return folder_; }

 private:
  void release();
  Sessions* sessions_ = nullptr;
  std::string folder_;
};
// Claims `folder` unless an open document or another replay uses it.
std::optional<FolderClaim> claim_session_folder(Sessions& sessions, const std::string& folder);
// Claims the newest recoverable session folder under `root` recorded for exactly `path` that
// no open document and no other replay uses; none when there is none.
std::optional<FolderClaim> claim_newest_leftover(Sessions& sessions, const std::string& root, const std::string& path);
// Whether an open document or a replay uses `folder`.
bool session_folder_in_use(Sessions& sessions, const std::string& folder);

// At exit: refuses new saves, cancels the running ones and waits for them to end, at most
// `limit` (a save of a server does not look at its cancel flag).
void shut_down_large_saves(Sessions& sessions, std::chrono::milliseconds limit);
// The newest recoverable session folder under `root` recorded for exactly `path` that no open
// document uses; none when there is none.
std::optional<std::string> newest_leftover_session(Sessions& sessions, const std::string& root,
                                                   const std::string& path);

// The window system's clipboard, opened on first use.
struct Clipboard {
  framework::Clipboard desktop;
};

}  // namespace app::large
