// Unsaved buffers and window sessions kept across restarts.
#pragma once

#include <string>

#include "app/lib/set_once.h"

namespace app::hot_exit {

class HotExit {
 public:
  SetOnce<std::string> folder;  // the root of every window's hot-exit files
};

}  // namespace app::hot_exit
