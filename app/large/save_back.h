// The save of a document of a server opened without the agent: the document goes into a
// private local copy, then over an SFTP session of its own into a fresh hidden sibling that
// is renamed over the file (in place only when no sibling may be made there), and the
// document is opened anew on the saved file.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/large/remote_commands.h"
#include "app/large/sessions.h"

namespace app::ssh {
class Ssh;
}  // namespace app::ssh

namespace app::large {

// TMPDIR (else /tmp) or `temp_dir`, joined with "kiv-code-remote-save-" and the user id; made
// 0700 when missing and used only when it is a folder of the user's own, not a link, closed
// to others.
std::expected<std::string, CommandError> remote_save_folder(const std::optional<std::string>& temp_dir);

// Runs inside the document's registered save; true once the file is written and reopened.
// A failed upload in place keeps the local copy and names it in the error.
std::expected<bool, CommandError> save_back_over_sftp(Sessions& sessions, ssh::Ssh& ssh, std::uint64_t id,
                                                      const RemoteLink& link,
                                                      std::shared_ptr<::large::LargeSession> session,
                                                      std::shared_ptr<SaveProgress> progress,
                                                      const RemoteOpenLimits& limits = {},
                                                      const SaveBackOptions& options = {});

}  // namespace app::large
