// Opening a local file as a large document: repairing what an interrupted save left (an
// in-place rewrite that did not finish, a file missing while backups of it exist), the file
// byte source and fingerprint, a finished line index handed over or found in the cache
// folder, then the session start. Knows nothing of the commands that call it.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "large/index/index.h"
#include "large/io.h"
#include "large/session/session.h"
#include "large/storage/file_ops.h"

namespace large {

// The index settings of every local document.
inline constexpr IndexConfig kOpenIndexConfig{1024, 1'048'576, 1'048'576, 16'777'216, 65'536};

// The line-index cache folder of the process, owned by the application's large-file state:
// the first call sets it, later calls change nothing. Until it is set nothing is cached.
class IndexCacheDir {
 public:
  void set_index_cache_dir(std::filesystem::path folder);
  [[nodiscard]] std::optional<std::filesystem::path> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> folder_;
};

// Where an opened document keeps what outlives it.
struct OpenEnvironment {
  std::optional<std::filesystem::path> index_cache_dir;  // none: no cache read or written
  std::optional<std::string> session_root;               // none: edits are not journaled
  uint64_t added_budget = kInitialAddedBudget;
  // The file calls a recovery reads the journal through; none: the plain system calls.
  FileOps* file_ops = nullptr;
};

// Puts back what an interrupted save of `path` left: every "inplace" marker whose copy (or
// backup, from an in-place text save) still exists has the file rewritten from it (artefact
// and marker then removed); a marker whose text names nothing of this file is removed; a
// marker whose copy a save of this process is using right now is left to that save. With nothing restored and
// nothing at the path, the newest "bak" artefact is renamed to it. Answers whether the
// file was restored from a copy; a failed rewrite or rename fails.
IoResult<bool> repair_interrupted_save(const std::filesystem::path& path);

// Repairs, then opens `path` as a session. `encoding` is stored with the session unchanged;
// `handed_over` is a finished index of the same file (a save's), used and cached when it
// covers the file exactly.
IoResult<std::shared_ptr<LargeSession>> open_large_document(const std::string& path,
                                                            std::optional<std::string> encoding,
                                                            std::optional<LineIndex> handed_over,
                                                            const OpenEnvironment& env = {});

}  // namespace large
