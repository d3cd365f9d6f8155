// The nineteen managed state objects, created empty in this order at start-up and
// shared with every command, hook and handler for the life of the process.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "app/agent_cli.h"
#include "app/history.h"
#include "app/hot_exit.h"
#include "app/large/sessions.h"
#include "app/lsp.h"
#include "app/project.h"
#include "app/search.h"
#include "app/terminal.h"
#include "app/tray.h"
#include "app/windows.h"

namespace app {

// States whose subsystems are not built yet hold only their lock.
namespace analysis { struct Analysis { std::mutex mutex; }; }
namespace compare { struct Compare { std::mutex mutex; }; }
namespace updates { struct Pending { std::mutex mutex; }; }
namespace ssh { struct Ssh { std::mutex mutex; }; }
namespace sync { struct Sync { std::mutex mutex; }; }
namespace mcp {
// Wakes everyone who waits for a window to be resized; a later waiter is not woken.
class ResizeSignal {
 public:
  void wake_all() {
    std::lock_guard lock(mutex_);
    ++generation_;
    cv_.notify_all();
  }
  // True when woken before `timeout`.
  template <typename Duration>
  bool wait_for(Duration timeout) {
    std::unique_lock lock(mutex_);
    std::uint64_t seen = generation_;
    return cv_.wait_for(lock, timeout, [&] { return generation_ != seen; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t generation_ = 0;
};
struct Mcp {
  std::mutex mutex;
  ResizeSignal window_resized;
};
}  // namespace mcp
namespace remote { struct Remote { std::mutex mutex; }; }

struct ManagedState {
  large::Sessions large_sessions;
  analysis::Analysis analysis;
  large::Clipboard large_clipboard;
  hot_exit::HotExit hot_exit;
  project::Watching watching;
  search::Search search;
  compare::Compare compare;
  lsp::Servers lsp_servers;
  updates::Pending updates;
  windows::Focus focus;
  history::History history;
  terminal::Terminals terminals;
  ssh::Ssh ssh;
  sync::Sync sync;
  mcp::Mcp mcp;
  tray::Tray tray;
  agent_cli::Clis clis;
  agent_cli::CodexFollow codex_follow;
  remote::Remote remote;
};

}  // namespace app
