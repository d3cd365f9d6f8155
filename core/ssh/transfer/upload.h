// The upload engine: local files and folders into a folder on a server, planned first, each
// file through a hidden partial file beside its destination (the destination itself when no
// partial file can be made there), with resume, kept dates and permission bits, the rate
// limit and progress. Knows nothing of jobs or channels.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/ssh/sftp/session.h"
#include "core/ssh/transfer/transfer.h"

namespace core::ssh::transfer {

// The name a local source gets: its last component as text, or the whole path when that is
// no name (the root, a path ending in "..").
std::string upload_name(std::string_view local_path);

// Adds the content of local folder `local` (mapped to `remote`) to the plan, depth first,
// names sorted by their bytes; links to folders and anything not a regular file left out.
std::expected<void, SshError> walk_local_folder(const std::string& local, const std::string& remote, TransferPlan& plan);

std::expected<TransferPlan, SshError> plan_upload(const std::vector<std::string>& sources, const std::string& target,
                                                  OnConflict on_conflict, const sftp::Sftp& sftp);

// Whether the last min(size, 64 KiB) bytes before `size` of the local file and of the
// partial file on the server are the same; every failure answers false.
bool partial_upload_matches(const std::shared_ptr<sftp::Sftp>& sftp, int local_fd, const std::string& partial,
                            std::uint64_t size);

std::expected<TransferResult, SshError> run_upload(const std::vector<std::string>& sources, const std::string& target,
                                                   OnConflict on_conflict, const std::shared_ptr<sftp::Sftp>& sftp,
                                                   const EngineContext& context);

}  // namespace core::ssh::transfer
