// The MCP endpoint's transport: a listener on 127.0.0.1, its accept loop, and one thread per
// connection serving HTTP/1.0 and 1.1 requests through the request handler.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace app::mcp {

struct McpShared;

inline constexpr std::size_t kHeadLimit = 417792;
// All connections at once. Past it a new connection takes the place of the oldest one that
// has not shown the token; when every one has, the new one is closed: a client with the token
// never loses its kept-alive connection to clients without it.
inline constexpr std::size_t kMaxConnections = 256;
// A request's head and body arrive within this from the head's first byte, or the connection
// closes; a connection that has not shown the token waits for its next request no longer.
inline constexpr std::chrono::seconds kReadLimit{10};
// The request bodies held at once, over all connections.
inline constexpr std::size_t kHeldBodyBytes = 64u << 20;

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
  // What a connection does now: waits for a request (idle), reads one, or has it handled.
  enum class Phase { Idle, Reading, Handling };
  void set_phase(int fd, Phase phase);
  // The connection has shown the token.
  void trust(int fd);
  // Connections past their time are shut down (their threads see the end and leave).
  void sweep();
  // A body's bytes taken from what all connections may hold at once; false past it.
  bool hold(std::size_t bytes);
  void release(std::size_t bytes);

  struct Connection {
    Phase phase = Phase::Idle;
    bool trusted = false;
    bool closing = false;  // shut down, its thread about to leave
    std::chrono::steady_clock::time_point since;  // of the phase
    std::uint64_t order = 0;  // of arrival
  };

  int fd_;
  std::uint16_t port_;
  int wake_read_, wake_write_;
  std::mutex mutex_;
  std::map<int, Connection> connections_;
  std::uint64_t arrivals_ = 0;
  std::size_t held_ = 0;  // body bytes held now
  bool stopped_ = false;
};

}  // namespace app::mcp
