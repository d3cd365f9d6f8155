// The tray icon's state.
#pragma once

#include <mutex>

namespace app::tray {

class Tray {
 public:
  std::mutex mutex;
  bool minimize_to_tray = false;
  bool icon_exists = false;
};

}  // namespace app::tray
