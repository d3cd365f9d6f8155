// Plain text on the desktop's "CLIPBOARD" selection, from any thread: GTK is reached on the
// main loop, which must be running. Knows nothing of the program.
#pragma once

#include <chrono>
#include <expected>
#include <mutex>
#include <string>

namespace framework {

class Clipboard {
 public:
  // Puts `text` on offer and returns once it is; "no display" without a window system.
  std::expected<void, std::string> set_text(const std::string& text);
  // The selection's text, "" when it holds none, its text is not UTF-8 or its owner does not
  // answer within `deadline`; "no display" without a window system.
  std::expected<std::string, std::string> text(std::chrono::milliseconds deadline);

 private:
  // Opens the connection on first use; null when there is no display. Under the lock.
  void* connection();

  std::mutex mutex_;
  void* connection_ = nullptr;  // the display's GtkClipboard, opened on first use
};

}  // namespace framework
