// The small commands about the program itself: its version, its memory and the sync
// dialog's defaults.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "app/lib/dispatcher.h"

namespace app::version {

inline constexpr std::string_view kVersion = "0.8.3";

std::span<const Command> commands();

// Resident memory of this process in MiB, or nothing when the kernel does not say.
std::optional<double> process_memory_mb();

}  // namespace app::version
