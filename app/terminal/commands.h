// The commands of terminals and command batches: spawning and driving terminals, their
// profiles and shell paths, local persistent sessions, the SSH persistent-session commands
// (registered by the SSH module with its session lookup) and the batch store.
#pragma once

#include <span>
#include <vector>

#include "app/lib/dispatcher.h"
#include "app/terminal/ssh_seam.h"
#include "app/terminal/terminals.h"

namespace app::terminal {

// terminal_spawn, _write, _resize, _ack, _kill, _reset, _profiles, _shell_path and the
// local persistent-session commands.
std::vector<Command> commands(Terminals& terminals, LookupSshSession ssh);

// ssh_multiplexers, ssh_persistent_sessions, ssh_persistent_end, ssh_persistent_capture.
std::vector<Command> ssh_persistent_commands(LookupSshSession ssh);

// batch_folder, _scripts, _read, _save_script, _save_log, _logs, _append_log.
std::span<const Command> batch_commands();

}  // namespace app::terminal
