// Dragging local files out of a window onto another application: a native GTK drag with
// the files as "text/uri-list" and the copy action, started from the calling window.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "app/lib/command_error.h"

namespace framework {
class Application;
}
typedef struct _GtkWidget GtkWidget;
typedef struct _GdkPixbuf GdkPixbuf;

namespace app::files {

// The paths worth dragging, in order: absolute ones that exist (links followed, a link
// kept as written). Others are dropped without a word.
std::vector<std::string> drag_paths(const std::vector<std::string>& paths);

// Hands the drag to the main loop and returns at once: the drag itself starts after the
// command has answered, and its outcome is not reported. Nothing to drag starts nothing.
// "dragOut" when no main loop can take it.
// Starts a copy drag of `uris` from `widget` at the pointer, on the main thread, with
// `icon` (may be null) as its image. The widget is a drag source only until the drop or
// the failure; false when GTK refused to start.
bool begin_file_drag(GtkWidget* widget, std::vector<std::string> uris, GdkPixbuf* icon);

std::expected<void, CommandError> drag_out(framework::Application* app, const std::string& window,
                                           const std::vector<std::string>& paths);

}  // namespace app::files
