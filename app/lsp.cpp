#include "app/lsp.h"

#include <vector>

namespace app::lsp {

void Servers::stop_all() {
  std::vector<std::unique_ptr<ServerHandle>> taken;
  {
    std::lock_guard lock(mutex);
    for (auto& [id, handle] : by_id) taken.push_back(std::move(handle));
    by_id.clear();
  }
  taken.clear();
}

}  // namespace app::lsp
