// The local history commands: `history_add`, `history_list` and `history_read`.
#pragma once

#include <vector>

#include "app/history/history.h"
#include "app/lib/dispatcher.h"

namespace app::history {

std::vector<Command> commands(History& history);

}  // namespace app::history
