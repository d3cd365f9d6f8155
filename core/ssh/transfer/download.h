// The download engine: remote files and folders into a local folder, planned first, each file
// through a hidden partial file beside its destination (never reached through a link), with
// resume, kept dates, the rate limit and progress. Knows nothing of jobs or channels.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ssh/sftp/session.h"
#include "core/ssh/transfer/transfer.h"

namespace core::ssh::transfer {

// Trailing "/" removed, the part after the last "/", any "/" left made "_".
std::string safe_local_name(std::string_view remote_path);

std::expected<TransferPlan, SshError> plan_download(const std::vector<std::string>& sources, const std::string& target,
                                                    OnConflict on_conflict, const sftp::Sftp& sftp);

std::expected<TransferResult, SshError> run_download(const std::vector<std::string>& sources, const std::string& target,
                                                     OnConflict on_conflict, const std::shared_ptr<sftp::Sftp>& sftp,
                                                     const EngineContext& context);

// "{path}: {system text}", the path as text.
std::string local_failure(std::string_view path, int err);

}  // namespace core::ssh::transfer
