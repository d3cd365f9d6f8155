// The commands that open and save local text files and the configuration files, and the
// Sublime Text files the settings import reads.
#pragma once

#include <span>

#include "app/lib/dispatcher.h"
#include "app/sync/sync.h"

namespace app::text {

// `sync` is woken after every configuration write but "projects.json".
std::vector<Command> commands(sync::Sync& sync);

}  // namespace app::text
