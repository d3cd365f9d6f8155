// The destination side that uploads and copies between servers share: planned folders made
// on a server, the partial file opened fresh (never through a link) or continued, and the
// resume check's size. Private to the engines.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/ssh/sftp/file.h"
#include "core/ssh/transfer/transfer.h"

namespace core::ssh::transfer::detail {

// The folder exists as a folder, or is made; `file_here` is the text of a non-folder there.
std::expected<void, SshError> ensure_remote_folder(const sftp::Sftp& sftp, const std::string& folder,
                                                   std::string_view file_here);
// The size of a partial file that may be continued: a regular file (not a link) of 1 to
// `limit` bytes.
std::optional<std::uint64_t> resumable_size(const sftp::Sftp& sftp, const std::string& partial, std::uint64_t limit);
// Continued (WRITE) at `offset` > 0, or made anew: the old name removed, then WRITE, CREAT
// and EXCL, so that nothing planted under the name is written through. With `mode` the new
// file is created so, and a continued one narrowed to it before a byte is added.
std::expected<std::unique_ptr<sftp::RemoteFile>, SshError> open_partial(const std::shared_ptr<sftp::Sftp>& sftp,
                                                                        const std::string& partial, std::uint64_t offset,
                                                                        std::optional<std::uint32_t> mode);

}  // namespace core::ssh::transfer::detail
