// The local history of saved versions.
#pragma once

#include <string>

#include "app/lib/set_once.h"

namespace app::history {

class History {
 public:
  SetOnce<std::string> folder;
};

}  // namespace app::history
