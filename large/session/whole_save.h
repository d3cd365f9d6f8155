// The whole-document save of a local large document: its current content (a snapshot of the
// piece tree, so that edits made meanwhile do not change what is written) streamed block by
// block through an optional replacement step and an optional decoding to UTF-8 into a private
// temporary beside the file, indexed on the way so that the saved file is never scanned again,
// flushed and installed by a rename or in place; then the session's journal removed. Also the
// save of a byte range into another file. Knows nothing of commands or of the documents map.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "base/save_error.h"
#include "large/index/index.h"
#include "large/search/replace.h"
#include "large/session/session.h"

namespace large {

// What a running save publishes and reads; owned by the caller.
struct SaveFigures {
  std::atomic<uint64_t>* written = nullptr;  // source bytes consumed so far
  std::atomic<uint64_t>* total = nullptr;    // the content's length
  const std::atomic<bool>* cancel = nullptr;
};

struct WholeSaveOptions {
  // A plain save opens the session's pending-edit log, so that edits go on meanwhile and can
  // be replayed onto the session that follows; the other forms refuse edits instead.
  bool collect_pending = true;
  // Every block passes through this replacement step (replace-all).
  ReplaceState* replace = nullptr;
  // The content is decoded from the document's single-byte encoding into UTF-8 (a conversion).
  bool to_utf8 = false;
};

struct SavedDocument {
  std::filesystem::path target;  // the file written, links resolved
  LineIndex index;               // complete, of the bytes as now stored
  // A failure after the new content was installed (removing the journal): the file is saved
  // all the same, and the caller reports it after it has taken the saved file.
  std::optional<base::SaveError> after_install;
};

// The save; none when the document was never edited and there is nothing to write (a plain
// save only: the other forms write a never-edited document too, once it is indexed). On
// failure the file and the session are as before, the temporary is gone and the pending-edit
// log is closed again.
std::expected<std::optional<SavedDocument>, base::SaveError> save_whole_document(LargeSession& session,
                                                                                 const WholeSaveOptions& options,
                                                                                 const SaveFigures& figures);

// Takes the edits logged while a plain save ran and closes the log; the caller holds the
// session's edit lock.
std::vector<PendingEdit> take_pending_edits(LargeSession& session);

// The form a range goes out in when its document is a UTF-16 file's UTF-8 working copy.
struct Utf16Output {
  bool big_endian = false;
  bool bom = false;
  // The UTF-16 file itself: as much the document's own file as the working copy is.
  std::filesystem::path source;
};

// Writes [start, min(end, length)) of the document as it is now into `target` through a
// private temporary beside it (encoded as UTF-16 on the way when asked), then installs it
// with one rename: an existing target is replaced, a symbolic link there included, and the
// file a link named is left alone; the new file takes the permission bits and owner of the
// file it replaces. "sameFile" when `target` resolves to the document's own file (or to the
// UTF-16 file its working copy mirrors). Never
// writes the document's file or journal.
std::expected<void, base::SaveError> write_range_to_file(const LargeSession& session, uint64_t start, uint64_t end,
                                                         const std::filesystem::path& target, const SaveFigures& figures,
                                                         std::optional<Utf16Output> utf16 = std::nullopt);

}  // namespace large
