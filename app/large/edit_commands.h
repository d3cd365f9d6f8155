// The commands that change a large document (edits, batches, undo, redo, line operations),
// its edit state, and the cursor motions.
#pragma once

#include <vector>

#include "app/large/sessions.h"
#include "app/lib/dispatcher.h"

namespace app::large {

std::vector<Command> edit_commands(Sessions& sessions);

}  // namespace app::large
