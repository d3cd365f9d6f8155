// The large-file commands: every table of the module, over the document registry and the
// clipboard connection.
#pragma once

#include <vector>

#include "app/large/sessions.h"
#include "app/lib/dispatcher.h"

namespace app::large {

std::vector<Command> commands(Sessions& sessions, Clipboard& clipboard);

}  // namespace app::large
