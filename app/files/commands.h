// The commands of local file operations and desktop chores: create, rename, move,
// trash, copy, duplicate, exists, reveal, dragging files out, image reads, opening
// addresses, the nearest folder and the Git repositories of a folder.
#pragma once

#include <span>

#include "app/lib/dispatcher.h"

namespace app::files {

std::span<const Command> commands();

}  // namespace app::files
