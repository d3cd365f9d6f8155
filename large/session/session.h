// One open large document: the shared session handle with its sources, line index, edit
// state, published document and flags, each under the lock its comment names; the edit
// records of a batch; and the snapshot that readers take. Knows nothing of commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include "base/fingerprint.h"
#include "large/edit/document.h"
#include "large/edit/edit_state.h"
#include "large/encoding/encoding.h"
#include "large/error_slot.h"
#include "large/index/index.h"
#include "large/search/search.h"
#include "large/storage/storage.h"
#include "large/view/line_column_cache.h"

namespace large {

struct SearchHandle;

// Replace [start, end) by bytes (already in the document's encoding).
struct ReplaceOp {
  std::vector<uint8_t> bytes;
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const ReplaceOp&) const = default;
};
// Insert a copy of the document's [start, end) at dest.
struct CopyOp {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t dest = 0;
  bool operator==(const CopyOp&) const = default;
};
using EditOp = std::variant<ReplaceOp, CopyOp>;

// An edit made while a background save runs, replayed onto the saved document after it.
struct PendingEdit {
  EditOp edit;
  bool joins_previous = false;
};

struct InsertedSpan {
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const InsertedSpan&) const = default;
};

struct EditStatus {
  std::optional<InsertedSpan> inserted;
  uint64_t version = 0;
  uint64_t length = 0;
  bool modified = false;
  bool can_undo = false;
  bool can_redo = false;
  bool editable = false;
  bool operator==(const EditStatus&) const = default;
};

struct SessionInit {
  std::shared_ptr<ByteSource> original;
  std::optional<std::string> path;
  std::optional<std::string> session_root;
  IndexConfig index_config;
  uint64_t first_text_offset = 0;
  DocumentEncoding encoding = DocumentEncoding::Utf8;
  uint64_t added_budget = kInitialAddedBudget;
  std::optional<LineIndex> index;  // a complete index handed over (a cache file, a save)
  std::optional<base::Fingerprint> fingerprint;     // of the file when it was opened
  std::optional<std::string> requested_encoding;   // the encoding name the opener gave, as given
};

// Owned through shared pointers: the journal flusher keeps a weak one. Dropping the last
// reference stops the index scan, cancels the search and flushes the journal once.
class LargeSession : public std::enable_shared_from_this<LargeSession> {
 public:
  explicit LargeSession(SessionInit init);
  ~LargeSession();
  LargeSession(const LargeSession&) = delete;
  LargeSession& operator=(const LargeSession&) = delete;

  // Immutable after construction.
  const std::shared_ptr<ByteSource> original;
  const std::optional<std::string> path;
  const std::optional<std::string> session_root;
  const uint64_t first_text_offset;  // 3 after a UTF-8 byte-order mark, else 0
  const uint64_t added_budget;
  // The file as it was when the document was opened; a save checks it is still so.
  const std::optional<base::Fingerprint> fingerprint;
  // The encoding name the opener asked for, kept unchanged; detection does not read it.
  const std::optional<std::string> requested_encoding;

  // Shared with the index scan and every LineLookup.
  const std::shared_ptr<SharedLineIndex> index;
  const std::shared_ptr<std::atomic<bool>> index_stop;
  const std::shared_ptr<ErrorSlot> error;  // while set, the document is not editable

  // The edit lock guards `edit`; it is taken before any other lock of the session.
  std::mutex edit_lock;
  std::optional<EditState> edit;
  // Set when making the journal durable failed (guarded by the edit lock): the pages the
  // system dropped are gone even if a later sync succeeds, so edits wait for a rewrite.
  std::optional<std::string> journal_failure;
  // Set (under the edit lock) when a save that takes no pending edits has taken its snapshot:
  // an edit after it would miss the saved file, so edits and undo are refused until the save
  // fails or a successor takes over.
  bool edits_frozen = false;

  // The document lock guards the published edited document (absent while unedited).
  mutable std::shared_mutex document_lock;
  std::optional<DocumentState> document;

  mutable std::shared_mutex encoding_lock;
  DocumentEncoding encoding;

  std::mutex pending_lock;
  std::optional<std::vector<PendingEdit>> pending_edits;  // present while a save runs

  std::atomic<bool> journal_dirty{false};

  // The current whole-file search: a new one replaces it, and it is cancelled when its
  // last holder lets it go. The mutex is held only to copy or swap the handle.
  mutable std::mutex search_lock;
  std::shared_ptr<SearchHandle> search;

  // Column samples of long lines; taken last of the session's locks, and emptied whenever
  // a new document state or encoding is installed.
  mutable std::mutex line_cache_lock;
  mutable LineColumnCache line_cache;

  [[nodiscard]] DocumentEncoding current_encoding() const;
  // The session that took over after a save; set once, later calls change nothing.
  void set_successor(std::shared_ptr<LargeSession> next);
  [[nodiscard]] std::shared_ptr<LargeSession> successor() const;

 private:
  mutable std::mutex successor_lock_;
  std::shared_ptr<LargeSession> successor_;
};

// A view for one read: the published edited document, or the original under the line
// index's read lock. Never fails.
DocumentSnapshot read_document_snapshot(const LargeSession& session);

// Where text starts: 3 in a UTF-8 document that starts with a byte-order mark, else 0.
uint64_t first_text_offset(const LargeSession& session);

}  // namespace large
