// How a saved large document is put in place over its file: the tests that choose between a
// rename and an in-place rewrite, the free-space check, the in-place rewrite behind a flushed
// copy that the open document reads from meanwhile, and the content copy both use. The
// artefact names and the rename come from the durable write; document_save.h composes them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "base/durable_write.h"
#include "base/fingerprint.h"
#include "base/save_error.h"
#include "large/io.h"
#include "large/storage/file_ops.h"
#include "large/storage/storage.h"

namespace large {

// Bytes kept free beyond the content: the larger of 2 % of the new size and 64 MiB.
inline constexpr uint64_t kSaveSpaceMargin = 67'108'864;
// Block of the content copies.
inline constexpr uint64_t kCopyBlockBytes = 8'388'608;

// The file (links followed) has more than one hard link or belongs to another user; false
// when its status cannot be read.
bool must_save_in_place(const std::filesystem::path& path);

// The file system holding the path is SMB, SMB2, CIFS, NFS, 9P, FAT or exFAT, where a rename
// over the file cannot be trusted; false when the query fails or the path holds a NUL byte.
bool is_network_or_fat_fs(const std::filesystem::path& path);
bool is_network_or_fat_fs_type(uint64_t type);

// Free bytes for an ordinary user on the path's file system (available blocks times the
// fragment size, or the block size when that is 0), saturating; none when the query fails.
std::optional<uint64_t> available_disk_space(const std::filesystem::path& path);

// What a save needs free: the new content, the copy an in-place rewrite keeps of the old
// content (0 for a rename), and the margin. Saturates.
uint64_t save_space_needed(uint64_t new_size, uint64_t copy_size);

// NoSpace {needed, free} when the target's folder is known to lack the room.
std::expected<void, base::SaveError> check_save_space(const std::filesystem::path& target, uint64_t new_size,
                                                      uint64_t copy_size);

// Rewrites the existing file `to` with the bytes of `from` under the same identity, cuts it
// to their length and flushes it. `from` must still hold as many bytes as it had when it was
// opened: one that ends early fails ("the original is shorter") rather than cut `to` short.
IoResult<void> copy_file_contents_in_place(const std::filesystem::path& from, const std::filesystem::path& to,
                                           FileOps& ops = system_file_ops());

// Puts the flushed new content `temporary` into `target` in place, behind a flushed copy of
// the old content that `source` (the open document's original) reads from from then on and
// owns. Answers true when the target holds the new content, false when the strategy did not
// apply (the source cannot read from the copy; nothing changed, no artefact left). When the
// rewrite fails the old content is copied back; when even that fails, the copy and its
// "inplace" marker stay on disk for the next open to repair from, the source disowns the
// copy, and the error says where the copy is.
std::expected<bool, base::SaveError> save_in_place_with_copy(const std::filesystem::path& target,
                                                             const std::filesystem::path& temporary,
                                                             ByteSource& source, FileOps& ops = system_file_ops());

// A new private (0600) "tmp" artefact of the target for the save's content, created
// exclusively.
struct SaveTemporary {
  std::filesystem::path path;
  UniqueFd fd;  // write-only
};
std::expected<SaveTemporary, base::SaveError> create_save_temporary(const std::filesystem::path& target);

// Before the content is written: a symbolic link resolved to the file it names (the answer,
// which every later step uses), stale artefacts cleared, the file still as `expected` says,
// and room for the new content (and for the copy when the file will be rewritten in place).
std::expected<std::filesystem::path, base::SaveError> prepare_large_save(const std::filesystem::path& target,
                                                                         const base::Fingerprint& expected,
                                                                         uint64_t new_size);

// After the content is flushed to `temporary`: the target checked once more, then rewritten
// in place behind a copy when it must be (several links, another owner, a network or FAT
// file system) and the source can read from a copy, else the temporary renamed over it.
// Answers the target's new fingerprint. The temporary is left to the caller on failure.
std::expected<base::Fingerprint, base::SaveError> install_large_save(const std::filesystem::path& target,
                                                                     const std::filesystem::path& temporary,
                                                                     ByteSource& source,
                                                                     const base::Fingerprint& expected,
                                                                     FileOps& ops = system_file_ops());

}  // namespace large
