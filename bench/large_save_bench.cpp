// Saving a large document after one edit, beside `dd if=… of=… bs=8M conv=fsync` of the same
// bytes on the same file system, alternated in one run: the whole-document save of the engine
// (the save step of large_save) on a generated file of source-like lines (4 GiB by default),
// with the save's own peak memory (the resident set's high-water mark above what the process
// held when the save began). Goals: at most 1.2 × dd's time, at most 64 MB. The order swaps
// every pair, and each side starts alike: the file in the page cache, nothing of the other's
// writes left to flush (the writeback and the freeing of a 4 GiB file land on whatever runs next).
//   kiv-bench-large-save [size in GiB, default 4] [pairs, default 5]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/source_lines.h"
#include "large/edit/edit_batch.h"
#include "large/session/open.h"
#include "large/session/save.h"
#include "large/session/status.h"
#include "large/session/whole_save.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t GiB = 1ull << 30;
constexpr uint64_t MiB = 1ull << 20;

using bench::ms_since;

void generate(const std::string& path, uint64_t size) {
  std::mt19937_64 rng(5);
  const std::string block = bench::source_like_lines(rng, 64 * MiB);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  for (uint64_t written = 0; written < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - written));
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
      std::perror("write");
      std::exit(1);
    }
    written += n;
  }
  ::fsync(fd);
  ::close(fd);
}

// kB of the named line of /proc/self/status.
uint64_t status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::strtoull(line.c_str() + std::strlen(key), nullptr, 10);
  return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Ours {
  double ms = 0;
  double write_ms = 0;  // until the last byte was handed to the kernel; the rest is the flush
  double peak_mb = 0;
  const char* strategy = "";
};

// Every step starts from the same state: the file's bytes in the page cache and nothing dirty.
// The virtual disk's host goes on writing for seconds after a flush returns, and whichever side
// runs then is slowed by it: each step waits the same few seconds first.
void settle(const std::string& path) {
  ::sync();
  bench::warm_file(path);
  std::this_thread::sleep_for(std::chrono::seconds(4));
}

Ours save_once(const std::string& path) {
  auto session = large::open_large_document(path, std::nullopt, std::nullopt);
  if (!session) {
    std::fprintf(stderr, "open failed: %s\n", session.error().display().c_str());
    std::exit(1);
  }
  while (!large::index_status(**session).complete) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const uint64_t middle = (*session)->original->len() / 2;
  auto edited = large::apply_edit_batch(**session, {large::ReplaceOp{{'#'}, middle, middle + 1}}, false);
  if (!edited) {
    std::fprintf(stderr, "edit failed\n");
    std::exit(1);
  }
  Ours o;
  o.strategy = large::must_save_in_place(path) || large::is_network_or_fat_fs(path)
                   ? "in place behind a flushed copy"
                   : "a flushed temporary sibling renamed over the file";
  std::atomic<uint64_t> written{0}, total{0};
  std::atomic<bool> cancel{false};
  settle(path);
  reset_peak();
  const uint64_t before_kb = status_kb("VmRSS:");
  const auto start = Clock::now();
  // Watched as dd is watched, so that each side's time splits into writing and flushing.
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done.load()) {
      const uint64_t t = total.load();
      if (t > 0 && written.load() >= t) {
        o.write_ms = ms_since(start);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  large::WholeSaveOptions options;
  auto saved = large::save_whole_document(**session, options, {&written, &total, &cancel});
  o.ms = ms_since(start);
  done = true;
  watcher.join();
  const uint64_t peak_kb = status_kb("VmHWM:");
  if (!saved || !*saved) {
    std::fprintf(stderr, "save failed: %s\n", saved ? "nothing written" : saved.error().message().c_str());
    std::exit(1);
  }
  o.peak_mb = double(peak_kb > before_kb ? peak_kb - before_kb : 0) / 1024.0;
  return o;
}

// Bytes the process has handed to write() so far, from /proc/PID/io.
uint64_t written_by(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/io", pid));
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("wchar:")) return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}

struct Dd {
  double ms = 0;
  double write_ms = 0;
};

Dd dd_once(const std::string& path, uint64_t size) {
  const std::string out = path + ".dd";
  settle(path);
  const auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    const std::string in_arg = "if=" + path, out_arg = "of=" + out;
    ::execlp("dd", "dd", in_arg.c_str(), out_arg.c_str(), "bs=8M", "conv=fsync", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  Dd d;
  while (::waitpid(pid, nullptr, WNOHANG) == 0) {
    if (d.write_ms == 0 && written_by(pid) >= size) d.write_ms = ms_since(start);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  d.ms = ms_since(start);
  std::filesystem::remove(out);
  return d;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t gib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4;
  const int rounds = std::max(bench::kPairs, argc > 2 ? std::atoi(argv[2]) : bench::kPairs);
  const std::string path = (std::filesystem::temp_directory_path() / fmt::format("kiv-bench-save-{}.txt", ::getpid())).string();
  std::printf("generating %llu GiB in %s ...\n", static_cast<unsigned long long>(gib), path.c_str());
  generate(path, gib * GiB);
  std::vector<double> ours, dd, ratio, peaks, write_ratio;
  const char* strategy = "";
  const uint64_t size = gib * GiB;
  // The first few GiB a run takes for the page cache come from memory this virtual machine has
  // handed back to its host, which the kernel's zeroing of new pages faults in again: whichever
  // side goes first pays seconds for it, so one pair warms up uncounted.
  {
    const Ours o = save_once(path);
    const Dd d = dd_once(path, size);
    std::printf("warm-up pair, not counted: save %.0f ms, dd %.0f ms\n", o.ms, d.ms);
  }
  for (int i = 0; i < rounds; ++i) {
    Ours o;
    Dd d;
    if (i % 2 == 0) {
      o = save_once(path);
      d = dd_once(path, size);
    } else {
      d = dd_once(path, size);
      o = save_once(path);
    }
    ours.push_back(o.ms);
    dd.push_back(d.ms);
    ratio.push_back(o.ms / d.ms);
    write_ratio.push_back(o.write_ms / d.write_ms);
    peaks.push_back(o.peak_mb);
    strategy = o.strategy;
    std::printf("pair %d (%s first): save %.0f ms (writing %.0f, flushing %.0f; peak +%.1f MB), dd %.0f ms (writing %.0f, "
                "flushing %.0f), ratio %.2f, writing alone %.2f\n",
                i + 1, i % 2 == 0 ? "ours" : "dd", o.ms, o.write_ms, o.ms - o.write_ms, o.peak_mb, d.ms, d.write_ms,
                d.ms - d.write_ms, o.ms / d.ms, o.write_ms / d.write_ms);
  }
  const double m = median(ratio);
  const double worst = *std::max_element(ratio.begin(), ratio.end());
  const double peak = *std::max_element(peaks.begin(), peaks.end());
  const auto over = std::count_if(ratio.begin(), ratio.end(), [](double r) { return r > 1.2; });
  std::printf("writing alone, before the flush: ratio median %.2f min %.2f max %.2f\n", median(write_ratio),
              *std::min_element(write_ratio.begin(), write_ratio.end()),
              *std::max_element(write_ratio.begin(), write_ratio.end()));
  std::printf("save after one edit of %llu GiB (%s): median %.0f ms against dd %.0f ms, ratio median %.2f min %.2f; "
              "max %.2f; goal ≤ 1.2× (median): %s, in every pair: %s (%d of %d over); the save's own peak memory %.1f MB, goal ≤ 64 MB: %s; %s\n",
              static_cast<unsigned long long>(gib), strategy, median(ours), median(dd), m,
              *std::min_element(ratio.begin(), ratio.end()), worst, m <= 1.2 ? "met" : "MISSED",
              over == 0 ? "met" : "MISSED", static_cast<int>(over), static_cast<int>(ratio.size()), peak,
              peak <= 64 ? "met" : "MISSED", bench::machine_load().c_str());
  std::filesystem::remove(path);
}
