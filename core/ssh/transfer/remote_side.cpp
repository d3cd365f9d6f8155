/*
 * Prepares the receiving server for a transfer: it makes planned folders, judges whether a partial
 * file can be continued, and opens that file. The offset ties the last two together: a caller
 * takes it from resumable_size, after its own check of the content, and hands it to open_partial,
 * where 0 means a fresh file.
 */
#include "core/ssh/transfer/remote_side.h"

#include "core/ssh/sftp/primitives.h"

namespace core::ssh::transfer::detail {

std::expected<void, SshError> ensure_remote_folder(const sftp::Sftp& sftp, const std::string& folder,
                                                   std::string_view file_here) {
  auto entry = sftp::stat_remote_entry_if_any(sftp, folder);
  if (!entry) return std::unexpected(entry.error());
  if (*entry) {
    if ((*entry)->is_dir) return {};
    return std::unexpected(SshError::sftp(folder + ": " + std::string(file_here)));
  }
  return sftp::make_remote_dir(sftp, folder);
}

std::optional<std::uint64_t> resumable_size(const sftp::Sftp& sftp, const std::string& partial, std::uint64_t limit) {
  auto attrs = sftp::sftp_lstat(sftp, partial);
  // LSTAT describes a link itself, so a link fails the type check here. A failed query also gives
  // nullopt: the caller starts anew instead of failing.
  if (!attrs || !attrs->size || !attrs->permissions || (*attrs->permissions & 0170000) != 0100000) return std::nullopt;
  if (*attrs->size < 1 || *attrs->size > limit) return std::nullopt;
  return *attrs->size;
}

std::expected<std::unique_ptr<sftp::RemoteFile>, SshError> open_partial(const std::shared_ptr<sftp::Sftp>& sftp,
                                                                        const std::string& partial, std::uint64_t offset,
                                                                        std::optional<std::uint32_t> mode) {
  if (offset > 0) {
    if (mode)
      if (auto r = sftp::chmod_remote(*sftp, partial, *mode & 0777); !r) return std::unexpected(r.error());
    // The handle is not moved to the offset; the caller must seek before its first write.
    return sftp::sftp_open_file(sftp, partial, sftp::kOpenWrite);
  }
  (void)sftp::sftp_remove_file(*sftp, partial);
  sftp::Attrs attrs;
  if (mode) attrs.permissions = *mode & 0777;
  // If the removal above failed and the name is still there, the exclusive create fails here
  // instead of writing into it.
  return sftp::sftp_open_file_with_attrs(sftp, partial, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenExclusive, attrs);
}

}  // namespace core::ssh::transfer::detail
