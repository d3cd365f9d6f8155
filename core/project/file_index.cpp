/*
 * Gathers file paths from a directory walk into one sorted list. Each visitor fills a private
 * list, so the lock is taken only when a visitor is destroyed and hands its list over; the shared
 * atomic counter is what bounds the total. The merge reads the lists without the lock and so needs
 * every visitor gone once run returns.
 */
#include "core/project/file_index.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "base/utf8.h"
#include "core/project/walker.h"

namespace core::project {

namespace {

struct Shared {
  std::atomic<std::size_t> count{0};
  std::size_t limit = 0;
  std::mutex mutex;
  std::vector<std::vector<std::string>> parts;
};

// Collects into its own list and hands it over when the walk drops it.
class IndexVisitor : public WalkVisitor {
 public:
  explicit IndexVisitor(Shared& s) : s_(s) {}
  ~IndexVisitor() override {
    std::lock_guard lock(s_.mutex);
    s_.parts.push_back(std::move(paths_));
  }
  WalkState visit(const WalkEntry& e) override {
    if (e.type != EntryType::File) return WalkState::Continue;
    // fetch_add answers the count before this file: with a limit of 2, the files seeing 0 and 1
    // are kept and the one seeing 2 quits.
    if (s_.count.fetch_add(1, std::memory_order_relaxed) >= s_.limit) return WalkState::Quit;
    paths_.push_back(base::is_valid_utf8(e.path) ? e.path : base::utf8_lossy(e.path));
    return WalkState::Continue;
  }

 private:
  Shared& s_;
  std::vector<std::string> paths_;
};

}  // namespace

std::vector<std::string> build_file_index(const std::vector<std::string>& roots, const PathFilters& filters,
                                          std::size_t limit) {
  if (roots.empty()) return {};
  WalkSettings settings;
  settings.filters = filters;
  FileWalker walker = build_file_walker(roots, std::move(settings));
  Shared shared;
  shared.limit = limit;
  walker.run([&] { return std::make_unique<IndexVisitor>(shared); });
  std::vector<std::string> out;
  std::size_t total = 0;
  for (const auto& p : shared.parts) total += p.size();
  out.reserve(total);
  for (auto& p : shared.parts)
    for (auto& s : p) out.push_back(std::move(s));
  // Sorting comes after the limit has cut the list, so a truncated index is not the first names in
  // byte order.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace core::project
