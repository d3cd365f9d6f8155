// The engine of copies between two servers: every chunk read over the source's SFTP session
// and written over the destination's, each file through a hidden partial file on the
// destination server. Names a source server lists never leave the target folder.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/ssh/sftp/session.h"
#include "core/ssh/transfer/transfer.h"

namespace core::ssh::transfer {

// Trailing "/" removed, then the part after the last "/".
std::string server_copy_name(std::string_view remote_path);

std::expected<TransferPlan, SshError> plan_server_copy(const std::vector<std::string>& sources, const std::string& target,
                                                       OnConflict on_conflict, const sftp::Sftp& from, const sftp::Sftp& to);

std::expected<TransferResult, SshError> run_server_copy(const std::vector<std::string>& sources, const std::string& target,
                                                        OnConflict on_conflict, const std::shared_ptr<sftp::Sftp>& from,
                                                        const std::shared_ptr<sftp::Sftp>& to, const EngineContext& context);

}  // namespace core::ssh::transfer
