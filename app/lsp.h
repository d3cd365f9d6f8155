// Running language servers: child processes spoken to with "Content-Length" frames over
// their standard input and output, opaque messages both ways. `lsp_start`, `lsp_send` and
// `lsp_stop`; every message a server writes becomes "lsp-message", its end "lsp-exit".
// Knows nothing of the protocol the messages carry.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/lib/dispatcher.h"

namespace app::lsp {

class Server;

// Where events go: the event name and its payload.
using Emit = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

// The table the commands and each server's output reader share; it outlives whichever of
// them ends last.
struct Table {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<Server>> by_id;
  // Servers asked to stop and given a moment to leave by themselves; stop_all ends them at once.
  std::vector<std::shared_ptr<Server>> leaving;
  // Held around every event; once `silent`, no reader emits again (the application is ending).
  std::mutex emit_mutex;
  bool silent = false;
};

// Limits of what a server writes.
inline constexpr size_t kMaxBodyBytes = 268435456;
inline constexpr size_t kMaxHeaderLine = 65536;
inline constexpr size_t kStderrTail = 8192;
// What may wait for a server to read its input; past it the server counts as stuck and is
// stopped. A single message larger than this still goes out when nothing else waits.
inline constexpr size_t kMaxQueuedBytes = 128u << 20;

class Servers {
 public:
  Servers();
  ~Servers();
  Servers(const Servers&) = delete;
  Servers& operator=(const Servers&) = delete;

  // When unset, the application's event to every window. Tests set it.
  Emit emit;
  // The bound of each server's backlog (tests lower it).
  size_t max_queued_bytes = kMaxQueuedBytes;
  const std::shared_ptr<Table> table;

  // At exit: takes every server out, then stops each at once after the lock is released. No
  // event follows: the windows that would receive them are going.
  void stop_all();
};

std::vector<Command> commands(Servers& servers);

}  // namespace app::lsp
