// The save of a large document with its progress and cancel, replace-all, and the save of a
// byte range into another file.
#pragma once

#include <vector>

#include "app/large/sessions.h"
#include "app/lib/dispatcher.h"

namespace app::large {

std::vector<Command> save_commands(Sessions& sessions);

}  // namespace app::large
