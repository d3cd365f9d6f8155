// The tray icon: made, changed and removed as the main window's interface configures it,
// its menu (Open, the MCP switch, Exit), the remote-control badge on every window's icon,
// and hiding a window to it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/idle_inhibit.h"
#include "app/lib/dispatcher.h"
#include "app/windows/focus.h"
#include "framework/tray.h"

namespace app::tray {

struct Labels {
  std::string open, start_mcp, stop_mcp, exit, tooltip;
};

class Tray {
 public:
  std::mutex mutex;
  std::unique_ptr<framework::Tray> icon;
  std::string power = "auto";  // "auto", "on" or "off": see saves_power
  Labels labels;
  bool minimize_to_tray = false;
  bool keep_awake_with_mcp = false;
  bool mcp_running = false;
  bool remote_control = false;
  bool badge_shown = false;
  bool keeping_awake = false;
  desktop::IdleInhibit idle;  // held while keeping_awake
};

inline constexpr std::string_view kTrayId = "kiv-code";

std::vector<Command> commands(Tray& tray, windows::Focus& focus);

// Whether a hidden window's page is slowed to save power: "on" always, "off" never, "auto"
// (and anything else) only while no agent may call through the MCP server.
bool saves_power(std::string_view power, bool mcp_running);

// What a click on a menu item does (main thread). Beside the tray's own items, the menu
// event "quit" closes the main window as the user would (its page may keep it open).
void on_menu_item(framework::Application& app, windows::Focus& focus, const std::string& id);
// The window that menu item `id` closes: "main" for "quit" exactly, else none.
std::optional<std::string_view> window_closed_by_menu_item(std::string_view id);

}  // namespace app::tray
