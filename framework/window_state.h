// Window geometry kept across starts: what a window's state is, which parts the flags
// select, and the file that holds the state of every window by label.
// Knows nothing of GTK: the window reads and applies a WindowState itself.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace framework {

namespace state_flags {
inline constexpr std::uint32_t kSize = 1, kPosition = 2, kMaximized = 4, kVisible = 8, kDecorations = 16,
                               kFullscreen = 32, kAll = 63;
}  // namespace state_flags

// Sizes and positions in logical pixels; the size and position are those of the window
// when it is neither maximized nor full screen.
struct WindowState {
  std::optional<int> width, height;
  std::optional<int> x, y;
  std::optional<bool> maximized, visible, decorated, fullscreen;

  // Only the parts that `flags` selects.
  WindowState select(std::uint32_t flags) const;
  nlohmann::json to_json() const;
  // Fields of the wrong type or out of range are left out.
  static WindowState from_json(const nlohmann::json& value);
  bool operator==(const WindowState&) const = default;
};

// The state file: one JSON object by window label, written through a temporary sibling
// and a rename, so a crash leaves the old file or the new one.
class WindowStateStore {
 public:
  explicit WindowStateStore(std::filesystem::path file) : file_(std::move(file)) {}

  // Reads the file; a missing or damaged file gives no states.
  void load();
  std::optional<WindowState> get(const std::string& label) const;
  // Replaces the label's state with the parts of `state` that `flags` selects.
  void put(const std::string& label, const WindowState& state, std::uint32_t flags);
  std::expected<void, std::string> save() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::map<std::string, WindowState> states_;
};

}  // namespace framework
