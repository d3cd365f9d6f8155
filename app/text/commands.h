// The commands that open and save local text files and the configuration files, and the
// Sublime Text files the settings import reads.
#pragma once

#include <span>

#include "app/lib/dispatcher.h"

namespace app::text {

std::span<const Command> commands();

}  // namespace app::text
