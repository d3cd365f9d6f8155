#include "app/terminal/terminals.h"

#include <chrono>

namespace app::terminal {

void Terminals::insert(std::uint32_t id, TerminalEntry entry) {
  std::shared_ptr<TerminalHandle> replaced;
  {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = table_.try_emplace(id, std::move(entry));
    if (!inserted) {
      replaced = std::move(it->second.handle);
      it->second = std::move(entry);
    }
  }
  if (replaced) replaced->end();
}

std::expected<std::shared_ptr<TerminalHandle>, CommandError> Terminals::lookup(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  auto it = table_.find(id);
  if (it == table_.end()) return std::unexpected(CommandError("terminal", "no terminal " + std::to_string(id)));
  return it->second.handle;
}

std::shared_ptr<TerminalHandle> Terminals::remove(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = table_.find(id);
  if (it == table_.end()) return nullptr;
  auto handle = std::move(it->second.handle);
  table_.erase(it);
  return handle;
}

std::vector<std::shared_ptr<TerminalHandle>> Terminals::remove_window(const std::string& label) {
  std::vector<std::shared_ptr<TerminalHandle>> removed;
  std::lock_guard lock(mutex_);
  for (auto it = table_.begin(); it != table_.end();) {
    if (it->second.window == label) {
      removed.push_back(std::move(it->second.handle));
      it = table_.erase(it);
    } else {
      ++it;
    }
  }
  return removed;
}

std::vector<std::shared_ptr<TerminalHandle>> Terminals::remove_all() {
  std::vector<std::shared_ptr<TerminalHandle>> removed;
  std::lock_guard lock(mutex_);
  for (auto& [id, entry] : table_) removed.push_back(std::move(entry.handle));
  table_.clear();
  return removed;
}

std::size_t Terminals::size() const {
  std::lock_guard lock(mutex_);
  return table_.size();
}

void close_window_terminals(Terminals& terminals, const std::string& label) {
  for (auto& handle : terminals.remove_window(label)) handle->end();
}

void end_all_terminals(Terminals& terminals) {
  auto all = terminals.remove_all();
  for (auto& handle : all) handle->end();
  // A child that ignores the hang-up is killed after the grace; wait that long, no longer.
  const auto deadline = std::chrono::steady_clock::now() + terminals.environment.local.kill_grace +
                        std::chrono::milliseconds(250);
  for (auto& handle : all) handle->wait_ended(deadline);
}

}  // namespace app::terminal
