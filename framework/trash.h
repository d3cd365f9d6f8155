// The desktop's trash (the freedesktop.org trash, through GIO). Knows nothing of the program.
#pragma once

#include <expected>
#include <string>

namespace framework {

// Moves the entry at `path` (absolute; a link itself, not its target) to the trash; the
// failure is GIO's text.
std::expected<void, std::string> move_to_trash(const std::string& path);

}  // namespace framework
