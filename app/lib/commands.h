// Every feature module's command table, in one list for the dispatcher.
#pragma once

#include <span>
#include <vector>

#include "app/lib/dispatcher.h"

namespace app {

// `launch` is the table of launch-argument commands made for this process.
std::vector<std::span<const Command>> command_tables(std::span<const Command> launch);

}  // namespace app
