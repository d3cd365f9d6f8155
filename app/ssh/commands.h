// The SSH connection commands (connect, disconnect, live, answer, the stored secrets, forgetting
// a host key), the SSH persistent-session commands over the real session lookup, and the
// lookup the terminal commands use for their `remote` branch.
#pragma once

#include <functional>
#include <vector>

#include "app/lib/dispatcher.h"
#include "app/ssh/conn_spec.h"
#include "app/ssh/ssh.h"
#include "app/terminal/ssh_seam.h"

namespace app::ssh {

std::vector<Command> commands(Ssh& ssh);

// Answers a command whose work may wait without a limit (answers at prompts, a transfer of
// hours) from a thread of its own, whatever the work throws, so that it never holds a worker.
// The attempt counts from this call, so shutting the state down waits for it.
Deferred answer_from_own_thread(Ssh& ssh, std::function<Result()> work);

// The live sessions as the terminal commands see them.
terminal::LookupSshSession terminal_lookup(Ssh& ssh);

// The program's own known-hosts file: the data folder, "Kiv Zova", "ssh", "known_hosts";
// "io" "unknown path" when there is no data folder.
std::expected<std::string, CommandError> app_known_hosts_path(const EnvLookup& env);
// That file and, when HOME is set, ~/.ssh/known_hosts.
std::expected<core::ssh::KnownHostsFiles, CommandError> known_hosts_files(const EnvLookup& env);
// "~/" and "~\" joined onto HOME (the rest alone without HOME); other paths unchanged.
std::string expand_tilde(const std::string& path, const EnvLookup& env);

// The plan for a connection's settings: the mode, the stored secrets, the keepalive.
core::ssh::ConnectPlan connect_plan(const ConnSpec& spec, Ssh& ssh);

// Connects and authenticates one connection (through `jump` when given), asking the
// window `window`; settles typed secrets after a successful login.
std::expected<core::ssh::Connected, CommandError> authenticate_session(Ssh& ssh, const ConnSpec& spec,
                                                                       const std::shared_ptr<core::ssh::Connection>& jump,
                                                                       const std::string& window, bool unattended,
                                                                       const EventSink& sink);

}  // namespace app::ssh
