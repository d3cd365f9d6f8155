// The MCP server's windows through the framework's application: operations are posted to
// the GUI thread; which windows exist and their titles are read from a snapshot that the
// window events keep, so a request naming a window never waits for the GUI thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/mcp/host.h"
#include "app/windows/focus.h"

namespace framework {
class Application;
struct WindowEvent;
}  // namespace framework

namespace app::mcp {

// The open windows and their titles, written on the GUI thread, read from any thread.
class WindowSnapshot {
 public:
  void put(const std::string& label, std::string title);
  void remove(const std::string& label);
  bool has(const std::string& label) const;
  std::optional<std::string> title(const std::string& label) const;
  // In label order, the framework's order.
  std::vector<std::pair<std::string, std::string>> windows() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> windows_;
};

// GUI thread: brings `snapshot` in step with a window's event.
void note_window_event(WindowSnapshot& snapshot, framework::Application& app, const framework::WindowEvent& event);

std::shared_ptr<Host> application_host(framework::Application& app, windows::Focus& focus,
                                       std::shared_ptr<WindowSnapshot> snapshot);

}  // namespace app::mcp
