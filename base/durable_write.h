// The durable write: replaces a local file's content without ever leaving it half written,
// behind a fingerprint check, through a temporary sibling and a rename or in place behind a
// flushed backup. Also the pieces every save path shares: artefact names next to a target,
// stale-artefact cleanup, the list of artefacts in use, flushing a path and installing a
// temporary file over the original. Knows nothing of encodings or of the interface.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/fingerprint.h"
#include "base/save_error.h"

namespace base {

enum class DurableWriteMode { Auto = 0, Temporary = 1, InPlace = 2 };

// Artefact suffixes.
inline constexpr std::string_view kArtefactTmp = "tmp";
inline constexpr std::string_view kArtefactBak = "bak";
inline constexpr std::string_view kArtefactCopy = "copy";
inline constexpr std::string_view kArtefactInplace = "inplace";

// Writes `data` as the whole new content of `path`. With `expected` the file must still match
// it (checked before writing and again before the rename); without, nothing may exist at the
// path. Answers the fingerprint of the written file. Blocking. Saves of one target in this
// process run one after another; a rewrite in place that a crash interrupted is put back
// from its backup before anything else happens.
std::expected<Fingerprint, SaveError> durable_write(const std::filesystem::path& path,
                                                    std::span<const uint8_t> data,
                                                    const std::optional<Fingerprint>& expected,
                                                    DurableWriteMode mode);

// ".{name}.kiv-code-{suffix}-" and eight hex digits, in the target's folder. Io "the path has
// no file name" when the last component is not a normal name.
std::expected<std::filesystem::path, SaveError> sibling_artefact_path(const std::filesystem::path& path,
                                                                      std::string_view suffix);

// The existing artefacts of that target and suffix; empty when the folder cannot be listed.
std::vector<std::filesystem::path> list_sibling_artefacts(const std::filesystem::path& path,
                                                          std::string_view suffix);

// Removes "tmp" artefacts, and (without an "inplace" marker, which names the only whole copy
// of an interrupted rewrite) "bak" and "copy" artefacts of the target that are not in use.
// Every failure is ignored.
void remove_stale_artefacts(const std::filesystem::path& path);

// Puts back what an in-place rewrite of `path` that did not finish left: for every
// "inplace" marker that names a "copy" or "bak" artefact of the path that still exists as a
// regular file, the file is rewritten from it (a backup also gives back its modification
// time) and the artefact removed; then the marker goes. A marker whose text names nothing
// of the path is removed; one whose copy a save of this process reads from is left to that
// save. Answers whether the file was restored; a failed rewrite fails and keeps its marker.
IoResult<bool> repair_interrupted_rewrite(const std::filesystem::path& path);

// The file a save of `path` writes: a symbolic link resolved to what it names.
IoResult<std::filesystem::path> resolve_save_target(const std::filesystem::path& path);

// Held while one save of a target runs in this process: a second save of the same resolved
// path waits for it, so neither clears the other's artefacts.
class SaveTargetLock {
 public:
  explicit SaveTargetLock(const std::filesystem::path& target);
  ~SaveTargetLock();
  SaveTargetLock(const SaveTargetLock&) = delete;
  SaveTargetLock& operator=(const SaveTargetLock&) = delete;

 private:
  std::string key_;
};

// Gives `temporary` the target's owner and permission bits (when the target can be read),
// renames it over `path` and flushes the folder.
std::expected<void, SaveError> install_temp_over_original(const std::filesystem::path& path,
                                                          const std::filesystem::path& temporary);

// Removes its file when dropped, unless released.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::filesystem::path p) : path_(std::move(p)) {}
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  ~TempFileGuard();
  const std::filesystem::path& path() const { return path_; }
  void release() { released_ = true; }

 private:
  std::filesystem::path path_;
  bool released_ = false;
};

// Artefacts that open large documents read from; never removed as stale. One per process.
class InUseArtefacts {
 public:
  void add(const std::filesystem::path& p);
  // Takes the path off the list; answers whether it was there.
  bool remove(const std::filesystem::path& p);
  bool contains(const std::filesystem::path& p) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> paths_;
};
InUseArtefacts& in_use_artefacts();

}  // namespace base
