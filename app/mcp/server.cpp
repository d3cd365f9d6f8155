#include "app/mcp/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <ctime>
#include <thread>

#include "app/mcp/handler.h"
#include "app/mcp/mcp.h"
#include "base/io_error.h"

namespace app::mcp {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

// Synchronous socket work needs an executor, never a running loop.
boost::asio::io_context& sync_context() {
  static auto* context = new boost::asio::io_context;
  return *context;
}

std::string http_date() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char out[40];
  std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return out;
}

bool header_is(const http::fields& fields, http::field name, std::string_view value) {
  auto it = fields.find(name);
  return it != fields.end() && beast::iequals(it->value(), beast::string_view(value.data(), value.size()));
}

// Closes after the client has stopped sending (a second of silence, two seconds at most), so that an
// answer given before the whole request was read is not lost to a reset.
void linger_close(int fd) {
  ::shutdown(fd, SHUT_WR);
  timeval wait{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char sink[65536];
  std::size_t total = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (total < (64u << 20) && std::chrono::steady_clock::now() < until) {
    ssize_t r = ::recv(fd, sink, sizeof sink, 0);
    if (r <= 0) break;
    total += static_cast<std::size_t>(r);
  }
}

bool peer_ended_sending(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
}

}  // namespace

std::expected<std::shared_ptr<Listener>, std::string> Listener::open(std::uint16_t port) {
  auto fail = [port](int err) {
    return std::unexpected("A porta " + std::to_string(port) + " não está livre (" + base::os_error_text(err) +
                           "). Escolha outra nas configurações.");
  };
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno);
  int on = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    int err = errno;
    ::close(fd);
    return fail(err);
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    int err = errno;
    ::close(fd);
    return fail(err);
  }
  return std::shared_ptr<Listener>(new Listener(fd, ntohs(addr.sin_port), wake[0], wake[1]));
}

Listener::Listener(int fd, std::uint16_t port, int wake_read, int wake_write)
    : fd_(fd), port_(port), wake_read_(wake_read), wake_write_(wake_write) {}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
  ::close(wake_read_);
  ::close(wake_write_);
}

void Listener::start(std::shared_ptr<McpShared> shared) {
  std::thread([self = shared_from_this(), shared = std::move(shared)]() mutable { self->accept_loop(std::move(shared)); })
      .detach();
}

void Listener::stop() {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  stopped_ = true;
  char one = 1;
  (void)!::write(wake_write_, &one, 1);
  // New connection attempts are refused from now on, not once the loop has woken.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  // An agent on a kept-alive connection must not go on calling tools once the server is off.
  for (const auto& [fd, c] : connections_) ::shutdown(fd, SHUT_RDWR);
}

bool Listener::enrol(int fd) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  std::size_t open = 0;
  auto victim = connections_.end();
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (it->second.closing) continue;
    ++open;
    if (!it->second.trusted && (victim == connections_.end() || it->second.order < victim->second.order)) victim = it;
  }
  if (open >= kMaxConnections) {
    // The oldest connection that has not shown the token makes room (its thread sees the end
    // and leaves; the descriptor stays its own until then).
    if (victim == connections_.end()) return false;
    ::shutdown(victim->first, SHUT_RDWR);
    victim->second.closing = true;
  }
  Connection c;
  c.since = std::chrono::steady_clock::now();
  c.order = ++arrivals_;
  connections_[fd] = c;
  return true;
}

void Listener::leave(int fd) {
  std::lock_guard lock(mutex_);
  connections_.erase(fd);
}

void Listener::set_phase(int fd, Phase phase) {
  std::lock_guard lock(mutex_);
  auto it = connections_.find(fd);
  if (it == connections_.end()) return;
  it->second.phase = phase;
  it->second.since = std::chrono::steady_clock::now();
}

void Listener::trust(int fd) {
  std::lock_guard lock(mutex_);
  if (auto it = connections_.find(fd); it != connections_.end()) it->second.trusted = true;
}

void Listener::sweep() {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  for (auto& [fd, c] : connections_) {
    const bool late = (c.phase == Phase::Reading || (c.phase == Phase::Idle && !c.trusted)) && now - c.since > kReadLimit;
    if (!late || c.closing) continue;
    ::shutdown(fd, SHUT_RDWR);
    c.closing = true;
  }
}

bool Listener::hold(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (bytes > kHeldBodyBytes - held_) return false;
  held_ += bytes;
  return true;
}

void Listener::release(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  held_ -= std::min(bytes, held_);
}

void Listener::accept_loop(std::shared_ptr<McpShared> shared) {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
  for (;;) {
    // Woken at least every second to close the connections past their time.
    int r = ::poll(fds, 2, 1000);
    sweep();
    if (r == 0) continue;
    if (r < 0) {
      if (errno != EINTR) ::poll(&fds[1], 1, 100);
      continue;
    }
    if (fds[1].revents != 0) break;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      // Out of descriptors, accept fails at once: pause rather than spin a core.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) ::poll(&fds[1], 1, 100);
      continue;
    }
    if (!enrol(conn)) {
      ::close(conn);
      continue;
    }
    try {
      std::thread([self = shared_from_this(), conn, shared] { self->serve(conn, shared); }).detach();
    } catch (const std::system_error&) {
      leave(conn);
      ::close(conn);
    }
  }
  std::lock_guard lock(mutex_);
  ::close(fd_);
  fd_ = -1;
}

void Listener::serve(int fd, std::shared_ptr<McpShared> shared) {
  boost::system::error_code ec;
  tcp::socket socket(sync_context());
  socket.assign(tcp::v4(), fd, ec);
  if (ec) {
    leave(fd);
    ::close(fd);
    return;
  }
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::empty_body> head;
    head.header_limit(kHeadLimit);
    // The body's cap is the handler's: it answers 413 when it reads the body. (An empty limit
    // would refuse every body: this Boost compares a length with it as greater than nothing.)
    head.body_limit(std::numeric_limits<std::uint64_t>::max());
    if (buffer.size() == 0) {
      // The time for a head runs from its first byte; until then the connection is idle.
      pollfd p{fd, POLLIN, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
    }
    set_phase(fd, Phase::Reading);
    http::read_header(socket, buffer, head, ec);
    if (ec) break;
    const unsigned version = head.get().version();
    // No HTTP/2 (its preface reads as version 2.0) and nothing newer.
    if (version != 10 && version != 11) break;
    const http::request_header<> fields = head.get();
    bool keep = head.get().keep_alive();
    const bool expects_continue = header_is(fields, http::field::expect, "100-continue");
    bool body_taken = false;
    // The body bytes this request holds, given back whatever way it ends.
    std::size_t held = 0;
    struct Release {
      Listener& self;
      std::size_t& bytes;
      ~Release() { self.release(bytes); }
    } release_held{*this, held};

    McpRequest request;
    request.method = std::string(fields.method_string());
    request.target = std::string(fields.target());
    request.header = [&fields](std::string_view name) -> std::optional<std::string> {
      auto it = fields.find(beast::string_view(name.data(), name.size()));
      if (it == fields.end()) return std::nullopt;
      return std::string(it->value());
    };
    request.read_body = [&]() -> std::optional<std::string> {
      body_taken = true;
      if (head.is_done()) return std::string();
      if (auto length = head.content_length(); length && *length > kBodyLimit) {
        keep = false;
        return std::nullopt;
      }
      if (expects_continue) {
        http::response<http::empty_body> go{http::status::continue_, version};
        http::write(socket, go, ec);
        if (ec) {
          keep = false;
          return std::nullopt;
        }
      }
      // What all connections hold at once is bounded by the bytes they hold, not by the lengths
      // they declare: a body that trickles in takes no room from the others until it has come.
      http::request_parser<http::buffer_body> rest(std::move(head));
      rest.body_limit(kBodyLimit);
      std::string body;
      char chunk[65536];
      while (!rest.is_done()) {
        rest.get().body().data = chunk;
        rest.get().body().size = sizeof chunk;
        http::read(socket, buffer, rest, ec);
        if (ec == http::error::need_buffer) ec = {};
        if (ec) break;
        const std::size_t got = sizeof chunk - rest.get().body().size;
        // Its room grows as a string's would, and is held before it is taken.
        if (const std::size_t need = body.size() + got; need > body.capacity()) {
          const std::size_t grown = std::min(std::max(need, body.capacity() * 2), std::max(need, kBodyLimit));
          if (!hold(grown - held)) {
            ec = http::error::body_limit;
            break;
          }
          held = grown;
          body.reserve(grown);
        }
        body.append(chunk, got);
      }
      set_phase(fd, Phase::Handling);
      if (ec) {
        keep = false;
        return std::nullopt;
      }
      return body;
    };

    request.client_fd = socket.native_handle();
    if (token_passes(request.header("authorization"), shared->token_copy())) trust(fd);
    if (head.is_done()) set_phase(fd, Phase::Handling);

    McpResponse answer = handle_mcp_request(*shared, request);

    if (!body_taken && !head.is_done()) {
      // An answer given before the body: drop the body, unless the client still waits to send it.
      // A length over the cap is not read at all, and what is read is not kept: a refused
      // client could otherwise fill memory.
      auto length = head.content_length();
      if (expects_continue || (length && *length > kBodyLimit)) {
        keep = false;
      } else {
        http::request_parser<http::buffer_body> rest(std::move(head));
        rest.body_limit(kBodyLimit);
        char sink[16384];
        while (!rest.is_done()) {
          rest.get().body().data = sink;
          rest.get().body().size = sizeof sink;
          http::read(socket, buffer, rest, ec);
          if (ec == http::error::need_buffer) ec = {};
          if (ec) {
            keep = false;
            break;
          }
        }
      }
    }

    // A client that ended its sending side before the answer is written gets none.
    if (peer_ended_sending(socket.native_handle())) break;

    http::response<http::string_body> response{static_cast<http::status>(answer.status), version};
    try {
      for (const auto& [name, value] : answer.headers) response.set(name, value);
    } catch (const std::exception&) {
      response = http::response<http::string_body>{http::status::ok, version};
      answer.body.clear();
    }
    response.set(http::field::date, http_date());
    response.body() = std::move(answer.body);
    response.keep_alive(keep);
    response.prepare_payload();
    http::write(socket, response, ec);
    if (ec || !keep) break;
    set_phase(fd, Phase::Idle);
  }
  linger_close(socket.native_handle());
  leave(fd);
  socket.close(ec);
}

}  // namespace app::mcp
