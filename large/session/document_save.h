// The whole save of a large document over its file: the document's bytes streamed into a
// private temporary beside the file, flushed, then installed by a rename or by an in-place
// rewrite behind a copy the open document reads from. The one sequence the save commands
// call; knows nothing of commands, progress events or pending edits.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>

#include "base/fingerprint.h"
#include "base/save_error.h"
#include "large/edit/document.h"
#include "large/edit/edit_state.h"
#include "large/session/session.h"
#include "large/storage/file_ops.h"
#include "large/storage/storage.h"

namespace large {

// Told the bytes written so far after each block; answering false stops the save, which
// then fails as Cancelled.
using SaveProgress = std::function<bool(uint64_t written)>;

// Block of the streamed content.
inline constexpr uint64_t kSaveBlockBytes = 8'388'608;

// Writes all of `content` over `target`, which must still be as `expected` says: a link is
// resolved to the file it names, stale artefacts are cleared, room is checked, the bytes go
// to a private temporary (removed again whatever happens), then it is installed. `original`
// is the open document's source, which reads from the copy when the file is rewritten in
// place. Answers the file's new fingerprint.
std::expected<base::Fingerprint, base::SaveError> save_document(const std::filesystem::path& target,
                                                                const ByteSource& content,
                                                                const base::Fingerprint& expected,
                                                                ByteSource& original,
                                                                const SaveProgress& progress = {},
                                                                FileOps& ops = system_file_ops());

// What a save takes: a lookup over the session's line index and original, and its own
// references to an edit state's parts.
std::shared_ptr<LineLookup> snapshot_save_source(const LargeSession& session);
DocumentState clone_save_handles(const EditState& state);

}  // namespace large
