/*
 * Narrows a drag to the paths that can be dragged and hands those to the framework. The filter
 * runs before the application is looked at, so a drag with nothing left succeeds even without one.
 */
#include "app/files/drag_out.h"

#include "core/files/paths.h"
#include "framework/file_drag.h"

namespace app::files {

std::vector<std::string> drag_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& path : paths) {
    // The empty test must come first, because front() needs a character. A relative path such as
    // "docs/a.txt" is dropped by its first character, before the disk is asked.
    if (!path.empty() && path.front() == '/' && core::files::exists(path)) out.push_back(path);
  }
  return out;
}

std::expected<void, CommandError> drag_out(framework::Application* app, const std::string& window,
                                           const std::vector<std::string>& paths) {
  auto kept = drag_paths(paths);
  if (kept.empty()) return {};
  if (!app) return std::unexpected(CommandError("dragOut", "the event loop is not running"));
  (void)framework::start_file_drag(*app, window, kept);
  return {};
}

}  // namespace app::files
