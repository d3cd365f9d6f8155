// The commands that hand the launch arguments to the interface.
#pragma once

#include <string>
#include <vector>

#include "app/lib/dispatcher.h"

namespace app::launch {

// `process_args` are the process's own arguments without the program name.
std::vector<Command> commands(std::vector<std::string> process_args);

}  // namespace app::launch
