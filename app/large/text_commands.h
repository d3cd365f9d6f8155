// The commands that read a large document: text of ranges, line spans, copies, find-all and
// the position lookups.
#pragma once

#include <vector>

#include "app/large/sessions.h"
#include "app/lib/dispatcher.h"

namespace app::large {

std::vector<Command> text_commands(Sessions& sessions, Clipboard& clipboard);

}  // namespace app::large
