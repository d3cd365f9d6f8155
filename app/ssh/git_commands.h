// The remote Git commands `ssh_git_status`, `ssh_git_head_text`, `ssh_git_run`, `ssh_git_trust`
// and `ssh_git_repositories` over a connection's live session, and the binding of the remote
// steps to that session that the folder compare and the find jobs share.
#pragma once

#include <memory>
#include <vector>

#include "app/lib/dispatcher.h"
#include "app/ssh/ssh.h"
#include "core/ssh/remote/exec_step.h"
#include "core/ssh/remote/stream_exec.h"

namespace app::ssh {

// Runs lines on the session's connection; a limited line abandoned at its limit is a time-out.
core::ssh::remote::RemoteExec session_exec(std::shared_ptr<SshSession> session);

// The same for commands whose output is read while they run.
core::ssh::remote::StreamExec session_stream(std::shared_ptr<SshSession> session);

std::vector<Command> git_commands(Ssh& ssh);

}  // namespace app::ssh
