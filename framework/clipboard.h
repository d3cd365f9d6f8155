// Plain text on the desktop's "CLIPBOARD" selection, from any thread: GTK is reached on the
// main loop, which must be running. Knows nothing of the program.
#pragma once

#include <chrono>
#include <expected>
#include <mutex>
#include <string>

namespace framework {

// What went wrong with the clipboard: nothing in the asked format, a selection the system
// does not support (no window system), another party holding it, a text that could not be
// converted, or anything else with its description.
struct ClipboardError {
  enum class Kind { Empty, Unsupported, Occupied, Conversion, Other };
  Kind kind = Kind::Other;
  std::string description;
};

class Clipboard {
 public:
  // Puts `text` on offer and returns once it is; Unsupported without a window system.
  std::expected<void, ClipboardError> set_text(const std::string& text);
  // The selection's text, "" when it holds none, its text is not UTF-8 or its owner does not
  // answer within `deadline`; Unsupported without a window system.
  std::expected<std::string, ClipboardError> text(std::chrono::milliseconds deadline);

 private:
  // Opens the connection on first use; null when there is no display. Under the lock.
  void* connection();

  std::mutex mutex_;
  void* connection_ = nullptr;  // the display's GtkClipboard, opened on first use
};

}  // namespace framework
