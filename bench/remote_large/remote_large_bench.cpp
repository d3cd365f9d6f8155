// Opening a large file of a server: `large_open_remote` of a generated 10 GiB log through the
// dispatcher (the agent already Ready on the connection from an earlier open) to the first
// `large_viewport` of 60 rows, asked every 10 ms, beside `ssh` over an open master connection
// printing the file's first MiB, alternated pair by pair. Both reach the test sshd through a
// TCP relay that holds every byte half the added round trip in each direction, so that channel
// opens, exec requests, SFTP and the agent's traffic all pay it, as on a distant server.
// Goal: the open to 60 rows within 500 ms. Run by bench/remote_large/run.sh.
//   kiv-bench-remote-large <sshd.env> <GiB> <added ms> <pairs>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/large/commands.h"
#include "app/large/remote_commands.h"
#include "bench/datasets.h"
#include "bench/harness.h"
#include "bench/ssh_commands.h"

namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using bench::Clock;

constexpr double kGoalMs = 500;
constexpr int kRows = 60;
constexpr std::uint64_t kPeerBytes = 1 << 20;
// Real log lines at the head, where the open and the agent's first index part look; the rest a
// hole, so that 10 GiB cost neither the disk nor the time to write them.
constexpr std::uint64_t kWrittenBytes = 512 * bench::kMiB;

// ---- The relay ----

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

void no_delay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Serves the listening socket until killed: each connection is relayed to the server's port,
// every piece read delivered `half` later, in order and without holding back what follows it.
[[noreturn]] void run_relay(int listener, std::uint16_t target, std::chrono::milliseconds half) {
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
    if (pid == 0) run_relay(listener, target, round_trip / 2);
    ::close(listener);
  }
  ~Relay() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// ---- The commands ----

// The SSH and large-file commands through the dispatcher, as the window calls them; a failed
// call ends the benchmark.
class Commands {
 public:
  explicit Commands(const std::string& root)
      : commands_(root, [this](app::ssh::Ssh& ssh) {
          return std::vector{app::large::commands(sessions_, clipboard_), app::large::remote_commands(sessions_, ssh)};
        }) {
    fs::create_directories(root + "/session");
    sessions_.folder.set(root + "/session");
  }

  void connect(const std::string& id, std::map<std::string, std::string>& env, std::uint16_t port) {
    if (!commands_.connect(id, env, port)) std::exit(1);
  }
  json call(std::string_view name, const json& args) {
    auto r = commands_.call(name, args);
    if (!r) std::exit(1);
    return *r;
  }

 private:
  app::large::Sessions sessions_;
  app::large::Clipboard clipboard_;
  bench::SshCommands commands_;
};

// Log lines at the head, then a hole up to `size`.
void generate(const std::string& path, std::uint64_t size) {
  std::mt19937_64 rng(11);
  const auto text = bench::real_text_lines();
  const std::string block = bench::log_lines(rng, 64 * bench::kMiB, text);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const std::uint64_t written = std::min(size, kWrittenBytes);
  for (std::uint64_t at = 0; at < written;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), written - at));
    if (fd < 0 || ::write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
      std::perror("write");
      std::exit(1);
    }
    at += n;
  }
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) std::perror("ftruncate");
  ::fchmod(fd, 0644);
  ::close(fd);
}

json first_screen() {
  return {{"firstLine", 0}, {"rows", kRows},    {"firstCol", 0},  {"cols", 200}, {"tabWidth", 4},
          {"wrap", nullptr}, {"firstRow", 0}, {"skipRows", 0}, {"before", 0}};
}

struct Opened {
  double ms = 0;
  int viewports = 0;
  bool agent = false;
};

// `large_open_remote` to the first viewport with all 60 rows, then the document closed.
Opened open_to_screen(Commands& c, const std::string& path) {
  Opened o;
  const auto start = Clock::now();
  const json opened = c.call("large_open_remote", {{"connection", "srv"}, {"path", path}, {"uri", "ssh://srv" + path},
                                                    {"readonly", nullptr}, {"agent", nullptr}});
  const auto id = opened["id"].get<std::uint64_t>();
  o.agent = opened["agent"].get<bool>();
  for (;;) {
    ++o.viewports;
    const json v = c.call("large_viewport", {{"id", id}, {"req", first_screen()}});
    if (v["lines"].size() >= kRows) break;
    if (bench::ms_since(start) > 60'000) {
      fmt::print(stderr, "no 60 rows within a minute\n");
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  o.ms = bench::ms_since(start);
  c.call("large_close", {{"id", id}, {"discard", true}});
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::measure_main(argc, argv)) return 0;
  if (argc != 5) {
    fmt::print(stderr, "usage: kiv-bench-remote-large <sshd.env> <GiB> <added ms> <pairs>\n");
    return 2;
  }
  auto env = bench::read_env(argv[1]);
  const std::uint64_t size = std::stoull(argv[2]) * bench::kGiB;
  const auto added = std::chrono::milliseconds(std::stoi(argv[3]));
  const int pairs = std::max(bench::kPairs, std::atoi(argv[4]));
  const std::string home = env["REMOTE_HOME"];
  const std::string file = home + "/remote-large.log";
  generate(file, size);

  // Forked before any thread of ours exists.
  Relay relay(static_cast<std::uint16_t>(std::stoi(env["PORT"])), added);
  const std::string root = home + "/../bench-remote-large";
  const std::string control = root + "/master.sock";
  fs::create_directories(root);
  const std::string common = fmt::format(
      "-o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -F /dev/null -o LogLevel=ERROR "
      "-i {} -p {}",
      env["CLIENT_KEY"], relay.port);
  const std::string target = env["USER"] + "@127.0.0.1";
  {
    Commands commands(root);
    commands.connect("srv", env, relay.port);
    // The earlier open that deploys the agent and leaves it Ready on this connection.
    const auto first = open_to_screen(commands, file);
    if (!first.agent) {
      fmt::print(stderr, "the agent did not serve the first open\n");
      return 1;
    }

    // The peer's master connection, opened once and kept, as a user's ControlMaster is.
    if (std::system(fmt::format("ssh {} -o ControlMaster=yes -o ControlPath={} -f -N {}", common, control, target)
                        .c_str()) != 0) {
      fmt::print(stderr, "the master connection did not open\n");
      return 1;
    }
    const bench::RunSpec peer_run{{"ssh", "-o", "BatchMode=yes", "-F", "/dev/null", "-o", "ControlMaster=no", "-o",
                                   "ControlPath=" + control, "-p", std::to_string(relay.port), target, "head", "-c",
                                   std::to_string(kPeerBytes), file},
                                  "",
                                  false};
    const auto peer = [&] {
      const bench::Run r = bench::run_checked(peer_run);
      if (r.out_bytes != kPeerBytes) {
        fmt::print(stderr, "ssh printed {} bytes, not {}\n", r.out_bytes, kPeerBytes);
        std::exit(1);
      }
      return r.seconds * 1000;
    };
    peer();  // the master's first channel

    fmt::print(
        "remote large file: {} GiB on the test sshd, {} ms added round trip (the relay), {} pairs; first open with the "
        "agent's deployment {:.0f} ms\n  {}\n",
        size >> 30, added.count(), pairs, first.ms, bench::machine_load());
    std::vector<int> polls;
    const bench::Pairs p = bench::alternate(
        pairs,
        [&] {
          const Opened o = open_to_screen(commands, file);
          if (!o.agent) {
            fmt::print(stderr, "an open went without the agent\n");
            std::exit(1);
          }
          polls.push_back(o.viewports);
          return o.ms;
        },
        peer);
    for (int pair = 0; pair < pairs; ++pair)
      fmt::print("  pair {}: large_open_remote to 60 rows {:.0f} ms ({} viewports), ssh head -c 1 MiB {:.0f} ms, "
                 "ratio {:.2f}\n",
                 pair + 1, p.ours[pair], polls[pair], p.peer[pair], p.ratio[pair]);
    const double median = bench::median(p.ours);
    fmt::print("  open to 60 rows: min {:.0f} ms, median {:.0f} ms (goal {:.0f} ms: {}); ssh median {:.0f} ms\n",
               *std::min_element(p.ours.begin(), p.ours.end()), median, kGoalMs, bench::verdict(median <= kGoalMs),
               bench::median(p.peer));
    fmt::print("  ratio ours / ssh: min {:.2f}, median {:.2f}\n  {}\n", p.ratio_min(), p.ratio_median(),
               bench::machine_load());
    if (std::system(fmt::format("ssh {} -o ControlPath={} -O exit {} 2>/dev/null", common, control, target).c_str()) != 0)
      fmt::print(stderr, "the master connection did not end\n");
  }
  ::unlink(file.c_str());
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
