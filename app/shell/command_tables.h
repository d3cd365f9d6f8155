// Every feature module's command table, each given the state it works on, in one list for
// the dispatcher.
#pragma once

#include <string>
#include <vector>

#include "app/lib/dispatcher.h"
#include "app/shell/state.h"

namespace app {

// `process_args` are the process's own arguments without the program name.
std::vector<std::vector<Command>> command_tables(ManagedState& state, std::vector<std::string> process_args);

}  // namespace app
