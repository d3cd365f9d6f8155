#include "app/terminal/terminals.h"

#include <chrono>

namespace app::terminal {

std::shared_ptr<TerminalHandle> Terminals::emplace_locked(std::uint32_t id, TerminalEntry entry) {
  auto [it, inserted] = table_.try_emplace(id, std::move(entry));
  if (inserted) return nullptr;
  auto replaced = std::move(it->second.handle);
  it->second = std::move(entry);
  return replaced;
}

void Terminals::insert(std::uint32_t id, TerminalEntry entry) {
  std::shared_ptr<TerminalHandle> replaced;
  {
    std::lock_guard lock(mutex_);
    replaced = emplace_locked(id, std::move(entry));
  }
  if (replaced) replaced->end();
}

std::uint64_t Terminals::window_epoch(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = epochs_.find(label);
  return it == epochs_.end() ? 0 : it->second;
}

std::optional<TerminalEntry> Terminals::insert_if_current(std::uint32_t id, TerminalEntry entry, std::uint64_t epoch) {
  std::shared_ptr<TerminalHandle> replaced;
  {
    std::lock_guard lock(mutex_);
    auto e = epochs_.find(entry.window);
    if (ended_ || (e == epochs_.end() ? 0 : e->second) != epoch) return entry;
    replaced = emplace_locked(id, std::move(entry));
  }
  if (replaced) replaced->end();
  return std::nullopt;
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
  ++epochs_[label];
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
  ended_ = true;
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
