#include "core/ssh/transfer/remote_side.h"

#include "core/ssh/sftp/primitives.h"

namespace core::ssh::transfer::detail {

std::expected<void, SshError> ensure_remote_folder(const sftp::Sftp& sftp, const std::string& folder,
                                                   std::string_view file_here) {
  if (auto entry = sftp::stat_remote_entry(sftp, folder)) {
    if (entry->is_dir) return {};
    return std::unexpected(SshError::sftp(folder + ": " + std::string(file_here)));
  }
  return sftp::make_remote_dir(sftp, folder);
}

std::optional<std::uint64_t> resumable_size(const sftp::Sftp& sftp, const std::string& partial, std::uint64_t limit) {
  auto attrs = sftp::sftp_lstat(sftp, partial);
  if (!attrs || !attrs->size || !attrs->permissions || (*attrs->permissions & 0170000) != 0100000) return std::nullopt;
  if (*attrs->size < 1 || *attrs->size > limit) return std::nullopt;
  return *attrs->size;
}

std::expected<std::unique_ptr<sftp::RemoteFile>, SshError> open_partial(const std::shared_ptr<sftp::Sftp>& sftp,
                                                                        const std::string& partial, std::uint64_t offset) {
  if (offset > 0) return sftp::sftp_open_file(sftp, partial, sftp::kOpenWrite);
  (void)sftp::sftp_remove_file(*sftp, partial);
  return sftp::sftp_open_file(sftp, partial, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenExclusive);
}

}  // namespace core::ssh::transfer::detail
