// The windows list and window opening: "windows.json" in the hot-exit root, `window_open`,
// which brings a window up or creates it, and `window_key`, the calling window's key.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/hot_exit/hot_exit.h"
#include "app/lib/dispatcher.h"
#include "framework/config.h"

namespace app::windows {

inline constexpr std::size_t kMaxWindowKey = 60;

// What `window_open` needs of the windows; the application's, on the main thread.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual bool exists(const std::string& label) = 0;
  // Leaves the minimised state, shows and focuses, ignoring each step's failure.
  virtual void bring_up(const std::string& label) = 0;
  virtual std::expected<void, std::string> create(const framework::WindowConfig& config) = 0;
};

// "main" for the key "main", else "w-" and the key.
std::string window_label(std::string_view key);
// "main" stays "main"; "w-KEY" gives KEY; any other label is its own key.
std::string window_key_of(std::string_view label);
// How a window of the program is made: hidden until its page shows it, no system frame.
framework::WindowConfig window_config(const std::string& label, const std::string& title);
// Checks the key, then brings the window up or creates it; answers its label.
std::expected<std::string, CommandError> open_window(WindowHost& host, std::string_view key, const std::string& title);

std::vector<Command> commands(hot_exit::HotExit& state);

}  // namespace app::windows
