// A local terminal's own part of its output speed: `cat` of source-like lines on a 200 x 50
// pseudo-terminal, taken by the terminal's reader and flusher threads and acknowledged as each
// batch arrives, against the same `cat` read by a plain loop in 64 KiB chunks (the ceiling),
// alternated with the order swapped every pair. Each keeps what arrived in memory; both must
// deliver the same bytes (SHA-256, taken after the clock stops).
// What the page adds on top is measured by bench/terminal/run.sh.
//   kiv-bench-pump [megabytes, default 128] [pairs, default 7]
#include <fcntl.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "bench/datasets.h"
#include "bench/digest.h"
#include "bench/harness.h"
#include "bench/source_lines.h"
#include "core/terminal/output_pump.h"

namespace {

using core::terminal::LocalFlow;

// Room for what arrives, reserved before the clock starts: the terminal turns "\n" into "\r\n".
size_t room = 0;

int spawn_cat(const std::string& file, pid_t& pid) {
  winsize ws{};
  ws.ws_col = 200;
  ws.ws_row = 50;
  int master = -1;
  pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    ::execlp("cat", "cat", file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid < 0 ? -1 : master;
}

struct Taken {
  double seconds = 0;
  std::string data;
  uint64_t pieces = 0;  // reads of the plain loop, batches of the terminal
};

Taken bare(const std::string& file) {
  Taken t;
  t.data.reserve(room);
  const auto start = bench::Clock::now();
  pid_t pid = -1;
  const int master = spawn_cat(file, pid);
  if (master < 0) std::exit(1);
  std::vector<char> buffer(65536);
  for (;;) {
    const ssize_t n = ::read(master, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    t.data.append(buffer.data(), static_cast<size_t>(n));
    ++t.pieces;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  t.seconds = bench::seconds_since(start);
  return t;
}

Taken pumped(const std::string& file) {
  Taken t;
  t.data.reserve(room);
  const auto start = bench::Clock::now();
  pid_t pid = -1;
  const int master = spawn_cat(file, pid);
  if (master < 0) std::exit(1);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  const int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  LocalFlow flow;
  core::terminal::PumpSink sink{[&](std::vector<std::uint8_t> batch) {
                                  t.data.append(reinterpret_cast<const char*>(batch.data()), batch.size());
                                  ++t.pieces;
                                  flow.ack(batch.size());
                                },
                                [](std::optional<int>) {}};
  std::thread reader([&] { core::terminal::read_loop(flow, master, stop); });
  std::thread waiter([&] {
    int status = 0;
    ::waitpid(pid, &status, 0);
    flow.record_exit(WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt,
                     std::chrono::steady_clock::now());
  });
  core::terminal::flush_loop(flow, sink, core::terminal::steady_pump_clock());
  t.seconds = bench::seconds_since(start);
  const uint64_t one = 1;
  ssize_t ignored = ::write(stop, &one, sizeof one);
  (void)ignored;
  reader.join();
  waiter.join();
  ::close(master);
  ::close(stop);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::measure_main(argc, argv)) return 0;
  const uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 128;
  const int pairs = argc > 2 ? std::atoi(argv[2]) : 7;
  bench::TempFolder dir("kiv-bench-pump");
  const std::string file = dir.file("lines.txt");
  {
    std::mt19937_64 rng(11);
    const std::string block = bench::source_like_lines(rng, 8 * bench::kMiB);
    bench::write_repeated(file, block, megabytes * bench::kMiB);
    room = megabytes * bench::kMiB + megabytes * bench::kMiB / 8;
  }
  fmt::print("a local terminal's reader and flusher against a plain read loop: cat of {} MiB on a 200 x 50 "
             "pseudo-terminal, {} pairs; {}\n",
             megabytes, pairs, bench::machine_load());
  // What the terminal must deliver: the file with each "\n" as "\r\n".
  std::string expected;
  {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {}), shown;
    shown.reserve(room);
    for (char c : text) {
      if (c == '\n') shown += '\r';
      shown += c;
    }
    expected = bench::sha256_hex(shown);
  }
  bool same = true;
  uint64_t batches = 0, reads = 0;
  auto check = [&](const Taken& t) {
    if (bench::sha256_hex(t.data) != expected) same = false;
  };
  const auto p = bench::alternate(
      pairs,
      [&] {
        auto t = pumped(file);
        check(t);
        batches += t.pieces;
        return t.seconds;
      },
      [&] {
        auto t = bare(file);
        check(t);
        reads += t.pieces;
        return t.seconds;
      });
  for (size_t i = 0; i < p.ratio.size(); ++i)
    fmt::print("  pair {}: terminal {:.0f} MB/s, plain loop {:.0f} MB/s\n", i + 1,
               static_cast<double>(megabytes * bench::kMiB) / 1e6 / p.ours[i],
               static_cast<double>(megabytes * bench::kMiB) / 1e6 / p.peer[i]);
  fmt::print("  {} batches of the terminal, {} reads of the plain loop in all; what arrived {}\n", batches, reads,
             same ? "was the same every time" : "DIFFERED");
  // Speed of ours over the loop's: the inverse of the time ratio.
  const double speed_min = 1 / p.ratio_max(), speed_median = 1 / p.ratio_median();
  fmt::print("  terminal / plain loop speed: min {:.2f}, median {:.2f} (the page's goal of 0.90 holds this part "
             "too): {}\n",
             speed_min, speed_median, bench::verdict(same && speed_median >= 0.9));
  return same ? 0 : 1;
}
