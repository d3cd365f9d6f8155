// What the program does as windows come and go: the data folders handed out at setup,
// the focus record, what a destroyed window leaves behind, and the children ended at exit.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "app/lib/app_dirs.h"
#include "app/shell/state.h"

namespace app {

// Hands "Session", "Session/large" and "History" of the data folder to their owners
// and "Cache/LineIndex" for the line-index cache. Fails with the path error.
std::expected<void, std::string> hand_out_data_folders(ManagedState& state, const EnvLookup& env = process_env());

void on_window_focused(ManagedState& state, const std::string& label);
// Stops the window's project watcher, ends the terminals it opened and fails the calls waiting on it.
void on_window_destroyed(ManagedState& state, const std::string& label);
// Calls waiting on the window's page fail at once: the page died or was replaced.
void on_page_gone(ManagedState& state, const std::string& label);
// Stops every language server and command-line agent still running and ends every terminal.
void on_exit(ManagedState& state);

// The window that had the focus last when it still exists, else "main".
std::string focused_window_label(ManagedState& state, const std::function<bool(const std::string&)>& exists);

// Whether a minimised window goes to the tray: the option is on and the icon exists.
bool minimise_to_tray_applies(ManagedState& state);

}  // namespace app
