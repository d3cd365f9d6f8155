// Dragging local files out of a window onto another application: a native GTK drag with
// the files as "text/uri-list" and the copy action, started from a window at the pointer.
// Knows nothing of the program.
#pragma once

#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkPixbuf GdkPixbuf;

namespace framework {

class Application;

// Starts a copy drag of `uris` from `widget` at the pointer, on the main thread, with
// `icon` (may be null) as its image. The widget is a drag source only until the drop or
// the failure; false when GTK refused to start.
bool begin_file_drag(GtkWidget* widget, std::vector<std::string> uris, GdkPixbuf* icon);

// Hands a drag of the absolute `paths` from the window `window` (with the program's icon)
// to the main loop and returns at once; a window closed meanwhile ends it silently. False
// when no path could be made a URI, and then nothing starts. Any thread.
bool start_file_drag(Application& app, const std::string& window, const std::vector<std::string>& paths);

}  // namespace framework
