// A TCP relay in a process of its own that holds every byte half an added round trip in each
// direction, so that channel opens, window adjustments, SFTP and everything else on an SSH
// connection pay it, as on a distant server. Made before the benchmark starts any thread
// (it forks).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/harness.h"

namespace bench {

namespace relay_detail {

// One direction of a relayed connection: what came, each piece due at its time.
struct Direction {
  int from = -1, to = -1;
  std::deque<std::pair<Clock::time_point, std::string>> queue;
  std::size_t at = 0;  // written of the front piece
  bool ended = false;  // `from` said end of stream
  bool shut = false;   // and that went on to `to`
};

struct Link {
  Direction up, down;  // client to server, server to client
  bool broken = false;
};

inline void no_delay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Serves the listening socket until killed: each connection is relayed to the server's port,
// every piece read delivered `half` later, in order and without holding back what follows it.
[[noreturn]] inline void run_relay(int listener, std::uint16_t target, std::chrono::milliseconds half) {
  std::vector<std::unique_ptr<Link>> links;
  char buf[65536];
  for (;;) {
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    std::optional<Clock::time_point> next_due;
    const auto now = Clock::now();
    for (auto& l : links)
      for (Direction* d : {&l->up, &l->down}) {
        fds.push_back({d->from, static_cast<short>(d->ended ? 0 : POLLIN), 0});
        short out = 0;
        if (!d->queue.empty()) {
          if (d->queue.front().first <= now)
            out = POLLOUT;
          else if (!next_due || d->queue.front().first < *next_due)
            next_due = d->queue.front().first;
        }
        fds.push_back({d->to, out, 0});
      }
    int timeout = -1;
    if (next_due)
      timeout = static_cast<int>(std::max<long>(
          0, std::chrono::ceil<std::chrono::milliseconds>(*next_due - Clock::now()).count()));
    if (::poll(fds.data(), fds.size(), timeout) < 0) continue;
    if (fds[0].revents & POLLIN) {
      const int client = ::accept(listener, nullptr, nullptr);
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(target);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (client >= 0 && server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        no_delay(client);
        no_delay(server);
        auto l = std::make_unique<Link>();
        l->up.from = l->down.to = client;
        l->up.to = l->down.from = server;
        links.push_back(std::move(l));
      } else {
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
      }
      continue;  // the descriptor table changed
    }
    std::size_t i = 1;
    for (auto& l : links)
      for (Direction* d : {&l->up, &l->down}) {
        const short in = fds[i++].revents, out = fds[i++].revents;
        if (in) {
          const ssize_t n = ::read(d->from, buf, sizeof buf);
          if (n > 0)
            d->queue.emplace_back(Clock::now() + half, std::string(buf, static_cast<std::size_t>(n)));
          else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            d->ended = true;
        }
        if (out & (POLLERR | POLLHUP)) l->broken = true;
        const auto now2 = Clock::now();
        while (!d->queue.empty() && d->queue.front().first <= now2) {
          const std::string& front = d->queue.front().second;
          const ssize_t n = ::write(d->to, front.data() + d->at, front.size() - d->at);
          if (n < 0) {
            if (errno != EAGAIN && errno != EINTR) l->broken = true;
            break;
          }
          d->at += static_cast<std::size_t>(n);
          if (d->at < front.size()) break;
          d->queue.pop_front();
          d->at = 0;
        }
        if (d->ended && d->queue.empty() && !d->shut) {
          ::shutdown(d->to, SHUT_WR);
          d->shut = true;
        }
      }
    std::erase_if(links, [](const std::unique_ptr<Link>& l) {
      if (!l->broken && !(l->up.shut && l->down.shut)) return false;
      ::close(l->up.from);
      ::close(l->up.to);
      return true;
    });
  }
}

}  // namespace relay_detail

// The relay in a process of its own, so that its work does not share our process's time.
struct Relay {
  pid_t pid = -1;
  std::uint16_t port = 0;
  Relay(std::uint16_t target, std::chrono::milliseconds round_trip) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
      std::perror("relay");
      std::exit(1);
    }
    port = ntohs(at.sin_port);
    pid = ::fork();
    if (pid == 0) {
      // Gone with the benchmark, however it ends.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      relay_detail::run_relay(listener, target, round_trip / 2);
    }
    ::close(listener);
  }
  ~Relay() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

}  // namespace bench
