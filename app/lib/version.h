// The program's version and its command.
#pragma once

#include <span>

#include "app/lib/dispatcher.h"

namespace app {

inline constexpr std::string_view kVersion = "0.8.3";

std::span<const Command> version_commands();

}  // namespace app
