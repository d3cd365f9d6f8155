// Dragging local files out of the calling window onto another application, through the
// framework's file drag.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "app/lib/error_json.h"

namespace framework {
class Application;
}

namespace app::files {

// The paths worth dragging, in order: absolute ones that exist (links followed, a link
// kept as written). Others are dropped without a word.
std::vector<std::string> drag_paths(const std::vector<std::string>& paths);

// Hands the drag of the paths worth dragging to the window's main loop and returns at once:
// the drag itself starts after the command has answered, and its outcome is not reported.
// Nothing to drag starts nothing; "dragOut" when no main loop can take it.
std::expected<void, CommandError> drag_out(framework::Application* app, const std::string& window,
                                           const std::vector<std::string>& paths);

}  // namespace app::files
