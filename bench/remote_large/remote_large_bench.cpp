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
#include "bench/digest.h"
#include "bench/harness.h"
#include "bench/relay.h"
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

// The first lines of the file as written, tabs stopped every 4 columns as the rows show
// them (the log lines are ASCII), to check the rows against.
std::vector<std::string> head_lines(const std::string& path, int count) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> out;
  for (std::string line; out.size() < static_cast<std::size_t>(count) && std::getline(in, line);) {
    std::string shown;
    for (char ch : line) {
      if (ch == '\t')
        shown.append(4 - shown.size() % 4, ' ');
      else
        shown.push_back(ch);
    }
    out.push_back(shown);
  }
  return out;
}

// `large_open_remote` to the first viewport with all 60 rows, each checked against the
// file's line, then the document closed. `mark` is told when the open answered.
Opened open_to_screen(Commands& c, const std::string& path, const std::vector<std::string>& expected,
                      const std::function<void(std::string_view)>& mark = {}) {
  Opened o;
  const auto start = Clock::now();
  const json opened = c.call("large_open_remote", {{"connection", "srv"}, {"path", path}, {"uri", "ssh://srv" + path},
                                                    {"readonly", nullptr}, {"agent", nullptr}});
  if (mark) mark("large_open_remote answered");
  const auto id = opened["id"].get<std::uint64_t>();
  o.agent = opened["agent"].get<bool>();
  for (;;) {
    ++o.viewports;
    const json v = c.call("large_viewport", {{"id", id}, {"req", first_screen()}});
    if (v["lines"].size() >= kRows) {
      o.ms = bench::ms_since(start);
      for (int i = 0; i < kRows; ++i) {
        const json& row = v["lines"][i];
        const std::string text = row["text"].get<std::string>();
        if (row["line"].get<std::uint64_t>() != static_cast<std::uint64_t>(i) ||
            expected[static_cast<std::size_t>(i)].compare(0, text.size(), text) != 0 || (text.empty() && !expected[i].empty())) {
          fmt::print(stderr, "row {} differs from the file's line:\n  {:?}\n  {:?}\n", i, text, expected[static_cast<std::size_t>(i)]);
          std::exit(1);
        }
      }
      if (mark) mark("60 rows on screen");
      break;
    }
    if (bench::ms_since(start) > 60'000) {
      fmt::print(stderr, "no 60 rows within a minute\n");
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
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
  const std::vector<std::string> expected = head_lines(file, kRows);
  const std::string peer_digest = [&] {
    std::ifstream in(file, std::ios::binary);
    std::string head(kPeerBytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    return bench::sha256_hex(head);
  }();

  // Forked before any thread of ours exists.
  bench::Relay relay(static_cast<std::uint16_t>(std::stoi(env["PORT"])), added);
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
    const auto first = open_to_screen(commands, file, expected);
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
                                  true};
    const auto peer = [&] {
      const bench::Run r = bench::run_checked(peer_run);
      if (r.out_bytes != kPeerBytes || bench::sha256_hex(r.out) != peer_digest) {
        fmt::print(stderr, "ssh printed {} bytes, not the file's first {}\n", r.out_bytes, kPeerBytes);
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
          const Opened o = open_to_screen(commands, file, expected);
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
    // One more open with every step traced, so that the next gap shows.
    {
      std::mutex m;
      std::vector<std::pair<double, std::string>> steps;
      const auto start = Clock::now();
      const auto mark = [&](std::string_view step) {
        std::lock_guard lock(m);
        steps.emplace_back(bench::ms_since(start), std::string(step));
      };
      app::large::set_remote_open_trace(mark);
      const Opened o = open_to_screen(commands, file, expected, mark);
      app::large::set_remote_open_trace({});
      fmt::print("  one open traced ({:.0f} ms to 60 rows, {} ms round trip added):\n", o.ms, added.count());
      for (const auto& [at, step] : steps) fmt::print("    {:6.0f} ms  {}\n", at, step);
    }
    if (std::system(fmt::format("ssh {} -o ControlPath={} -O exit {} 2>/dev/null", common, control, target).c_str()) != 0)
      fmt::print(stderr, "the master connection did not end\n");
  }
  ::unlink(file.c_str());
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
