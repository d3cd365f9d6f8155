// The hot-exit commands: each window's session, the snapshot and journal of each unsaved
// buffer, each document's undo history, and the removal of buffers that no session names.
#pragma once

#include <vector>

#include "app/hot_exit/hot_exit.h"
#include "app/lib/dispatcher.h"

namespace app::hot_exit {

std::vector<Command> commands(HotExit& state);

}  // namespace app::hot_exit
