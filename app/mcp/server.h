// The MCP endpoint's transport: a listener on 127.0.0.1, its accept loop, and one thread per
// connection serving HTTP/1.0 and 1.1 requests through the request handler.
#pragma once

#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace app::mcp {

struct McpShared;

inline constexpr std::size_t kHeadLimit = 417792;
// Connections waiting for a request's head; past it the one that has waited longest is closed,
// so idle connections hold a bounded number of threads and a new client is always served.
inline constexpr std::size_t kMaxIdleConnections = 64;

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // A listening socket on 127.0.0.1:`port`, or the text the start reports.
  static std::expected<std::shared_ptr<Listener>, std::string> open(std::uint16_t port);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t port() const { return port_; }
  // Starts the accept loop on a thread of its own.
  void start(std::shared_ptr<McpShared> shared);
  // Ends the accept loop (the listening socket closes) and every open connection.
  void stop();

 private:
  Listener(int fd, std::uint16_t port, int wake_read, int wake_write);
  void accept_loop(std::shared_ptr<McpShared> shared);
  void serve(int fd, std::shared_ptr<McpShared> shared);
  bool enrol(int fd);
  void leave(int fd);
  // A connection waits for a request's head (idle), or serves one (busy).
  void set_idle(int fd, bool idle);

  int fd_;
  std::uint16_t port_;
  int wake_read_, wake_write_;
  std::mutex mutex_;
  std::set<int> connections_;
  std::list<int> idle_;  // the idle connections, the longest waiting first
  bool stopped_ = false;
};

}  // namespace app::mcp
