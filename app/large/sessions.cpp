#include "app/large/sessions.h"

#include <algorithm>

namespace app::large {

void rebalance_large_budgets(Sessions& sessions) {
  std::uint64_t budget = sessions.budget.load();
  std::uint64_t usable = budget == 0 ? 192ull << 20 : budget * 3 / 4;
  std::lock_guard lock(sessions.mutex);
  std::uint64_t n = std::max<std::uint64_t>(1, sessions.documents.size());
  std::uint64_t share = std::max(kMinShare, usable / n);
  for (auto& [id, doc] : sessions.documents) {
    doc->share = share;
    if (doc->apply_share) doc->apply_share(share);
  }
}

}  // namespace app::large
