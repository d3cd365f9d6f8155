// Terminals opened by the windows.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace app::terminal {

class Terminal {
 public:
  virtual ~Terminal() = default;
  virtual const std::string& window() const = 0;
  // Ends the terminal's process or channel.
  virtual void end() = 0;
};

class Terminals {
 public:
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Terminal>> by_id;
};

// Removes every terminal the window opened and ends each after the lock is released.
void close_window_terminals(Terminals& terminals, const std::string& label);

}  // namespace app::terminal
