#include "app/shell/lifecycle.h"

#include "core/process/spawn.h"

namespace app {

std::expected<void, std::string> hand_out_data_folders(ManagedState& state, const EnvLookup& env) {
  auto dirs = resolve_app_dirs(env);
  if (!dirs) return std::unexpected(dirs.error());
  std::string session = dirs->data + "/Session";
  state.large_sessions.folder.set(session + "/large");
  state.hot_exit.folder.set(session);
  state.large_sessions.index_cache_folder.set(dirs->data + "/Cache/LineIndex");
  state.history.folder.set(dirs->data + "/History");
  return {};
}

void on_window_focused(ManagedState& state, const std::string& label) { state.focus.record(label); }

void on_window_destroyed(ManagedState& state, const std::string& label) {
  state.watching.remove_window(label);
  terminal::close_window_terminals(state.terminals, label);
  state.ssh.prompts.drop_window(label);
  mcp::fail_window_replies(*state.mcp.shared, label, "The window closed before answering.");
}

void on_page_gone(ManagedState& state, const std::string& label) {
  // The page comes back, but not with the calls it was working on.
  mcp::fail_window_replies(*state.mcp.shared, label,
                           "The window's page ended before answering; it is loading again. Call the tool again.");
}

void on_exit(ManagedState& state) {
  state.lsp_servers.stop_all();
  state.clis.stop_all();
  // npm and what it started end with the editor; the install leaves what was there before.
  state.package_installs->end_all();
  terminal::end_all_terminals(state.terminals);
  state.ssh.shut_down();
  state.sync.shut_down();
  // Saves still running end cleanly (their temporaries removed) before the process does.
  large::shut_down_large_saves(state.large_sessions, std::chrono::seconds(30));
  // Whatever else still runs (a package install, a probe) ends with its group too.
  core::process::end_all_children();
}

std::string focused_window_label(ManagedState& state, const std::function<bool(const std::string&)>& exists) {
  return windows::focused_window_label(state.focus, exists);
}

bool minimise_to_tray_applies(ManagedState& state) {
  std::lock_guard lock(state.tray.mutex);
  return state.tray.minimize_to_tray && state.tray.icon != nullptr;
}

}  // namespace app
