// The background search of a large document with its status, hit pages and index, clearing
// it, and the single find.
#pragma once

#include <vector>

#include "app/large/sessions.h"
#include "app/lib/dispatcher.h"

namespace app::large {

std::vector<Command> search_commands(Sessions& sessions);

}  // namespace app::large
