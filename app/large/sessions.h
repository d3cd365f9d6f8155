// The registry of open large-file documents and the clipboard connection the large-file
// copy shares with the clipboard commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/lib/set_once.h"

namespace app::large {

inline constexpr std::uint64_t kDefaultBudget = 256ull << 20;
inline constexpr std::uint64_t kMinShare = 4ull << 20;

// One open document as the registry sees it. The large-file commands fill in the
// session; the budget and memory reports need only these members.
struct Document {
  std::optional<std::string> path;
  std::atomic<std::uint64_t> share{0};
  // Bytes its added-bytes store keeps in memory (0 before the first edit).
  std::function<std::uint64_t()> in_use;
  // Applies a new share to its added-bytes store, when it has one.
  std::function<void(std::uint64_t)> apply_share;
  std::shared_ptr<void> session;
};

class Sessions {
 public:
  // 0 means never set.
  std::atomic<std::uint64_t> budget{0};
  std::uint64_t effective_budget() const {
    std::uint64_t b = budget.load();
    return b == 0 ? kDefaultBudget : b;
  }

  SetOnce<std::string> folder;
  // Where line-index cache files live; until set, none is written or read.
  SetOnce<std::string> index_cache_folder;

  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<Document>> documents;  // by document id
};

// Gives every open document the share max(4 MiB, ¾ budget / documents).
void rebalance_large_budgets(Sessions& sessions);

class Clipboard {
 public:
  std::mutex mutex;
  // The connection is the window system's clipboard, opened on first use.
  void* connection = nullptr;
};

}  // namespace app::large
