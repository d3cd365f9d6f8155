#include "app/terminal.h"

#include <vector>

namespace app::terminal {

void close_window_terminals(Terminals& terminals, const std::string& label) {
  std::vector<std::shared_ptr<Terminal>> removed;
  {
    std::lock_guard lock(terminals.mutex);
    for (auto it = terminals.by_id.begin(); it != terminals.by_id.end();) {
      if (it->second->window() == label) {
        removed.push_back(std::move(it->second));
        it = terminals.by_id.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& t : removed) t->end();
}

}  // namespace app::terminal
