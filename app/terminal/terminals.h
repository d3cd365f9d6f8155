// The registry of running terminals, local and over SSH, by a 32-bit id counted from 1 and
// never reused while the program runs. Its one lock is held only to look up, insert or
// remove: terminals are ended after it is released.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/lib/app_dirs.h"
#include "app/lib/error_json.h"
#include "core/terminal/local_terminal.h"
#include "core/terminal/profiles.h"
#include "core/terminal/terminal_handle.h"

namespace app::terminal {

using core::terminal::TerminalHandle;

struct TerminalEntry {
  std::string window;  // label of the window that spawned it
  std::shared_ptr<TerminalHandle> handle;
};

// Where terminals find the environment, the shells file and how local children are ended;
// tests put their own.
struct Environment {
  EnvLookup env = process_env();
  std::string shells_file = std::string(core::terminal::kShellsFile);
  core::terminal::LocalTerminalOptions local;
};

class Terminals {
 public:
  Environment environment;

  // The next id: 1 for the first terminal of the process.
  std::uint32_t next_id() { return counter_.fetch_add(1) + 1; }
  // An entry already under `id` (only after the counter wrapped) is replaced and released.
  void insert(std::uint32_t id, TerminalEntry entry);
  // How often the window's terminals were taken out (it closed or its page started over).
  std::uint64_t window_epoch(const std::string& label) const;
  // Inserts as above unless the entry's window was taken out since `epoch` was read, or every
  // terminal was (the program ends): then the entry is handed back to be ended.
  std::optional<TerminalEntry> insert_if_current(std::uint32_t id, TerminalEntry entry, std::uint64_t epoch);
  // A new reference to the terminal, or "no terminal {id}".
  std::expected<std::shared_ptr<TerminalHandle>, CommandError> lookup(std::uint32_t id) const;
  // Takes the entry out; null when there is none.
  std::shared_ptr<TerminalHandle> remove(std::uint32_t id);
  // Takes out every entry of the window (labels compared exactly).
  std::vector<std::shared_ptr<TerminalHandle>> remove_window(const std::string& label);
  // Takes out every entry; nothing is inserted any more (the program ends).
  std::vector<std::shared_ptr<TerminalHandle>> remove_all();
  std::size_t size() const;

 private:
  // Under the lock: the entry in place, and the handle it replaced.
  std::shared_ptr<TerminalHandle> emplace_locked(std::uint32_t id, TerminalEntry entry);

  mutable std::mutex mutex_;
  std::unordered_map<std::uint32_t, TerminalEntry> table_;
  std::unordered_map<std::string, std::uint64_t> epochs_;
  bool ended_ = false;
  std::atomic<std::uint32_t> counter_{0};
};

// Removes every terminal the window opened and ends each after the lock is released.
void close_window_terminals(Terminals& terminals, const std::string& label);

// At exit: ends every terminal and gives the children a moment to go.
void end_all_terminals(Terminals& terminals);

}  // namespace app::terminal
