// Surviving a web process that dies as it starts. WebKit's launcher then ends the whole program
// with g_error("readPIDFromPeer: ...") from a main-loop callback, and GLib aborts on any error,
// whatever handler is set. The program's own g_log (which the program exports, so the libraries
// call it) takes exactly those messages on the main thread: it reports the death and goes on
// running the main loop from there, never returning into the launcher. Every other message goes
// to GLib's g_logv unchanged. Knows nothing of windows: it calls what the application set.
#pragma once

#include <functional>

namespace framework {

// `died` runs on the main loop after each such death; `ended` runs when the program ends while
// a death's frames are still below the loop, just before the process exits (status 0).
void set_launch_guard(std::function<void()> died, std::function<void()> ended);

// The program is ending (quit, or its last window gone): a loop run after a death stops, `ended`
// runs and the process exits. Nothing when no death happened.
void end_launch_waits();

}  // namespace framework
