// The small commands about the program itself: version, memory, the large-file budget
// and the sync dialog's defaults.
#pragma once

#include <optional>
#include <span>

#include "app/lib/dispatcher.h"

namespace app {

inline constexpr std::string_view kVersion = "0.8.3";

std::span<const Command> version_commands();

// Resident memory of this process in MiB, or nothing when the kernel does not say.
std::optional<double> process_memory_mb();

}  // namespace app
