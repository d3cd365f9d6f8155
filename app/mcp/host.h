// The windows as the MCP server's threads reach them. Operations are handed to the GUI
// thread and return at once; queries wait for its answer. Tests give a host of their own.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace app::mcp {

struct WindowStates {
  bool visible = false, minimized = false, maximized = false, fullscreen = false, focused = false;
  int width = 0, height = 0;  // inner size, physical pixels
  double scale = 1;
};

enum class WindowOp { Minimize, Unminimize, Maximize, Unmaximize, Show, Hide, FullscreenOn, FullscreenOff, Focus };

// What part of a page to capture, in CSS pixels, and how to encode it.
struct CaptureRequest {
  double x = 0, y = 0, width = 0, height = 0, scale = 1;
  bool png = false;
  int quality = 82;
};

class Host {
 public:
  virtual ~Host() = default;
  // Labels of the open windows, in the framework's order.
  virtual std::vector<std::string> labels() = 0;
  virtual bool exists(const std::string& label) = 0;
  // The window that had the focus last while it is open, else "main".
  virtual std::string focused_label() = 0;
  virtual std::optional<std::string> title(const std::string& label) = 0;
  // Every open window with its title (empty when unknown), in the framework's order.
  virtual std::vector<std::pair<std::string, std::string>> titled_windows() {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& label : labels()) out.emplace_back(label, title(label).value_or(""));
    return out;
  }
  // `chosen` while a window has that label, else the window focused last (or "main").
  virtual std::string window_in_use(const std::optional<std::string>& chosen) {
    if (chosen && exists(*chosen)) return *chosen;
    return focused_label();
  }
  // The window in use and every open window with its title, at one moment.
  virtual std::pair<std::string, std::vector<std::pair<std::string, std::string>>> windows_in_use(
      const std::optional<std::string>& chosen) {
    return {window_in_use(chosen), titled_windows()};
  }
  // None when no window has the label.
  virtual std::optional<WindowStates> states(const std::string& label) = 0;
  virtual std::expected<void, std::string> apply(const std::string& label, WindowOp op) = 0;
  // Keeps the geometry of every window; failures are dropped.
  virtual void save_geometry() = 0;
  // Sends "agent-request" to that window only; false when it cannot be sent.
  virtual bool emit_request(const std::string& label, const nlohmann::json& payload) = 0;
  // Sends "agent-cancel" {id} to that window: nobody waits for that request's answer any more.
  virtual void emit_cancel(const std::string& label, std::uint64_t id) = 0;
  // The picture as Base64 text, or the failure text.
  virtual std::expected<std::string, std::string> capture(const std::string& label, const CaptureRequest& request) = 0;
};

}  // namespace app::mcp
