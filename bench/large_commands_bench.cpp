// The large-file commands through the dispatcher, as the large-file view calls them.
//   open:     a fresh process that starts the dispatcher, calls large_open, then large_viewport
//             for the first 60 rows (asked again until they are all there) and exits, beside
//             `head -n 60` of the same file, both forked by the harness, alternated with the order
//             swapped every pair: warm and after dropping the file's pages, once with the machine
//             idle and once with every core kept busy by spinning processes, and the same
//             process started without an open. Printed without a goal: the command table holds
//             the clipboard, so this process loads GTK, which alone takes longer than twice head;
//             the goal of a fresh open is kiv-bench-open-viewport's.
//   viewport: 1,000 large_viewport calls of 60 rows at random lines of the part of a 10 GiB
//             file scanned so far, while the scan runs, idle and with every core kept busy; under
//             that load beside a fixed piece of work as long as the idle median, timed the same
//             way. Goal: median ≤ 8 ms, worst ≤ 16 ms.
//   kiv-bench-large-commands [open GiB, default 1] [viewport GiB, default 10]
//   kiv-bench-large-commands --open <file>   (one open to 60 rows, as a process of its own)
//   kiv-bench-large-commands --start         (the same process without the open)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/large/commands.h"
#include "app/lib/dispatcher.h"
#include "app/lib/worker_pool.h"
#include "bench/datasets.h"
#include "bench/dispatch.h"
#include "bench/harness.h"

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::ordered_json;
constexpr uint64_t GiB = 1ull << 30;
constexpr uint64_t MiB = 1ull << 20;
constexpr int kOpenRuns = 9;
constexpr int kViewports = 1000;

using bench::ms_since;

// The dispatcher with the large-file commands, as the program has it.
class Commands {
 public:
  explicit Commands(const std::string& root) {
    sessions_.folder.set(root);
    table_ = app::large::commands(sessions_, clipboard_);
    dispatcher_.add(table_);
  }
  // The reply's JSON; a failure ends the benchmark.
  json call(std::string_view name, const json& args) {
    const framework::Answer answer = bench::dispatch_and_wait(dispatcher_, bench::json_call(name, args.dump()));
    const std::string text = bench::answer_text(answer);
    if (answer.status != 200) {
      std::fprintf(stderr, "%s failed: %s\n", std::string(name).c_str(), text.c_str());
      std::exit(1);
    }
    return json::parse(text);
  }

 private:
  app::large::Sessions sessions_;
  app::large::Clipboard clipboard_;
  app::WorkerPool pool_{4};
  app::Dispatcher dispatcher_{pool_};
  std::vector<app::Command> table_;
};

void generate(const std::string& path, uint64_t size) {
  std::mt19937_64 rng(7);
  bench::write_repeated(path, bench::source_like_lines(rng, 64 * MiB), size);
}

void read_whole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  std::vector<char> buf(16 * MiB);
  while (::read(fd, buf.data(), buf.size()) > 0) {
  }
  ::close(fd);
}

const char* drop_pages(const std::string& path) {
  ::sync();
  if (FILE* f = std::fopen("/proc/sys/vm/drop_caches", "w")) {
    const bool ok = std::fputs("1\n", f) >= 0;
    if (std::fclose(f) == 0 && ok) return "drop_caches";
  }
  int fd = ::open(path.c_str(), O_RDONLY);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  return "fadvise DONTNEED";
}

// Every core kept busy by a spinning process, until stopped.
class Load {
 public:
  void start() {
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      pid_t pid = ::fork();
      if (pid == 0) {
        volatile uint64_t x = 0;
        for (;;) x = x + 1;
      }
      pids_.push_back(pid);
    }
  }
  void stop() {
    for (pid_t p : pids_) ::kill(p, SIGKILL);
    for (pid_t p : pids_) ::waitpid(p, nullptr, 0);
    pids_.clear();
  }
  ~Load() { stop(); }

 private:
  std::vector<pid_t> pids_;
};

json first_screen(uint64_t first_line = 0) {
  return {{"firstLine", first_line}, {"rows", 62}, {"firstCol", 0}, {"cols", 201}, {"tabWidth", 4}, {"wrap", nullptr},
          {"firstRow", 0}, {"skipRows", 0}, {"before", 0}};
}

struct OpenTiming {
  double ms = 0;
  int viewports = 0;
};

OpenTiming open_to_screen(Commands& c, const std::string& path) {
  OpenTiming t;
  const auto start = Clock::now();
  const json opened = c.call("large_open", {{"path", path}});
  const uint64_t id = opened["id"].get<uint64_t>();
  for (;;) {
    ++t.viewports;
    const json v = c.call("large_viewport", {{"id", id}, {"req", first_screen()}});
    if (v["lines"].size() >= 60) break;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  t.ms = ms_since(start);
  c.call("large_close", {{"id", id}, {"discard", true}});
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One open to 60 rows in this fresh process: the dispatcher's start counts, as it does for the
// program. Exits without waiting for the scan.
// One open to 60 rows as a process of its own; without a path, the same process and no open.
int open_once(const std::string* path) {
  const auto tmp = std::filesystem::temp_directory_path();
  const std::string root = (tmp / fmt::format("kiv-bench-large-{}", ::getpid())).string();
  // Never destroyed: a process that has what it wanted exits without stopping its threads.
  auto* c = new Commands(root + "/Session/large");
  const int viewports = path ? open_to_screen(*c, *path).viewports : 0;
  std::filesystem::remove_all(root);
  std::printf("%d\n", viewports);
  std::fflush(stdout);
  std::_Exit(0);
}

void open_bench(const std::string& path) {
  Load load;
  for (bool busy : {false, true}) {
    if (busy) load.start();
    for (bool cold : {false, true}) {
      int viewports = 0;
      const char* how = "page cache";
      if (!cold) read_whole(path);
      const bench::Pairs p = bench::alternate(
          kOpenRuns,
          [&] {
            if (cold) how = drop_pages(path);
            const auto r = bench::run_checked({{bench::self_exe(), "--open", path}, "", true});
            viewports += std::atoi(r.out.c_str());
            return r.seconds * 1000;
          },
          [&] {
            if (cold) drop_pages(path);
            const auto r = bench::run_checked({{"head", "-n", "60", path}, "", false});
            if (r.out_lines != 60) {
              std::fprintf(stderr, "head printed %llu lines\n", static_cast<unsigned long long>(r.out_lines));
              std::exit(1);
            }
            return r.seconds * 1000;
          });
      std::vector<double> starts;
      for (int i = 0; i < kOpenRuns; ++i)
        starts.push_back(bench::run_checked({{bench::self_exe(), "--start"}, "", true}).seconds * 1000);
      std::printf("open to 60 rows, fresh process, %-4s %-24s ours %7.2f ms (min %6.2f; the process started without "
                  "an open %6.2f), head -n 60 %6.2f ms (min %6.2f), ratio min %.2f median %.2f, %.1f viewport calls; "
                  "printed (the goal is kiv-bench-open-viewport's)\n",
                  busy ? "busy" : "idle", cold ? fmt::format("after {}", how).c_str() : "warm", bench::median(p.ours),
                  *std::min_element(p.ours.begin(), p.ours.end()), bench::median(starts), bench::median(p.peer),
                  *std::min_element(p.peer.begin(), p.peer.end()), p.ratio_min(), p.ratio_median(),
                  double(viewports) / kOpenRuns);
    }
    if (busy) load.stop();
  }
  std::printf("(%s)\n", bench::machine_load().c_str());
}

struct Reference {
  double median = 0, worst = 0;
};
// The fixed work: `n` dependent additions the compiler cannot drop.
void spin(uint64_t n) {
  volatile uint64_t x = 0;
  for (uint64_t i = 0; i < n; ++i) x = x + i;
}
// Iterations of spin per millisecond, measured idle.
uint64_t iterations_per_ms() {
  constexpr uint64_t kProbe = 50'000'000;
  const auto start = Clock::now();
  spin(kProbe);
  return static_cast<uint64_t>(kProbe / std::max(ms_since(start), 0.001));
}
// A fixed piece of work of about `ms`, timed `n` times with the viewport loop's pause between:
// what the scheduler alone adds under the same load.
Reference fixed_work(double ms, uint64_t per_ms, int n) {
  std::vector<double> times;
  const uint64_t count = static_cast<uint64_t>(ms * static_cast<double>(per_ms));
  for (int k = 0; k < n; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = Clock::now();
    spin(count);
    times.push_back(ms_since(start));
  }
  return {median(times), *std::max_element(times.begin(), times.end())};
}

// Returns the median time of a viewport.
double viewport_bench(Commands& c, const std::string& path, const char* how, std::optional<double> reference_ms,
                      uint64_t per_ms) {
  drop_pages(path);
  const json opened = c.call("large_open", {{"path", path}});
  const uint64_t id = opened["id"].get<uint64_t>();
  std::mt19937_64 rng(11);
  std::vector<double> times;
  uint64_t scanned_at_end = 0;
  while (static_cast<int>(times.size()) < kViewports) {
    const json st = c.call("large_status", {{"id", id}});
    const uint64_t known = st["knownLines"].get<uint64_t>();
    scanned_at_end = st["scannedBytes"].get<uint64_t>();
    if (known < 200) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    const uint64_t line = rng() % (known - 100);
    const auto start = Clock::now();
    const json v = c.call("large_viewport", {{"id", id}, {"req", first_screen(line)}});
    times.push_back(ms_since(start));
    if (v["lines"].size() < 60) {
      std::fprintf(stderr, "a viewport at line %llu came back with %zu rows\n", static_cast<unsigned long long>(line),
                   v["lines"].size());
      std::exit(1);
    }
  }
  const json st = c.call("large_status", {{"id", id}});
  c.call("large_close", {{"id", id}, {"discard", true}});
  const double m = median(times);
  const double worst = *std::max_element(times.begin(), times.end());
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  const auto pct = [&](double p) { return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * sorted.size()))]; };
  std::printf("large_viewport, %s, 60 rows at %d random lines of the scanned part (%.1f GiB scanned by the end, scan %s): "
              "median %.2f ms, p95 %.2f ms, p99 %.2f ms, worst %.2f ms; goal median ≤ 8 ms: %s, worst ≤ 16 ms: %s\n",
              how, kViewports, double(scanned_at_end) / GiB, st["complete"].get<bool>() ? "finished" : "still running", m,
              pct(0.95), pct(0.99), worst, m <= 8 ? "met" : "MISSED", worst <= 16 ? "met" : "MISSED");
  if (reference_ms) {
    const Reference r = fixed_work(*reference_ms, per_ms, kViewports);
    std::printf("  a fixed piece of work as long as the idle median (%.2f ms), timed the same way under the same load: "
                "median %.2f ms, worst %.2f ms\n",
                *reference_ms, r.median, r.worst);
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::measure_main(argc, argv)) return 0;
  if (argc == 3 && std::string(argv[1]) == "--open") {
    const std::string path = argv[2];
    return open_once(&path);
  }
  if (argc == 2 && std::string(argv[1]) == "--start") return open_once(nullptr);
  const uint64_t open_gib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1;
  const uint64_t view_gib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10;
  const auto tmp = std::filesystem::temp_directory_path();
  const std::string root = (tmp / fmt::format("kiv-bench-large-{}", ::getpid())).string();
  std::printf("%s; other engineers' work may load this machine, so compare the ratios of one run\n",
              bench::machine_load().c_str());
  if (open_gib > 0) {
    const std::string path = (tmp / fmt::format("kiv-bench-large-open-{}.txt", ::getpid())).string();
    std::printf("generating %llu GiB in %s ...\n", static_cast<unsigned long long>(open_gib), path.c_str());
    generate(path, open_gib * GiB);
    open_bench(path);
    std::filesystem::remove(path);
  }
  if (view_gib > 0) {
    const std::string path = (tmp / fmt::format("kiv-bench-large-view-{}.txt", ::getpid())).string();
    std::printf("generating %llu GiB in %s ...\n", static_cast<unsigned long long>(view_gib), path.c_str());
    generate(path, view_gib * GiB);
    Commands c(root + "/Session/large");
    const uint64_t per_ms = iterations_per_ms();
    const double idle = viewport_bench(c, path, "idle", std::nullopt, per_ms);
    Load load;
    load.start();
    viewport_bench(c, path, "every core kept busy", idle, per_ms);
    load.stop();
    std::printf("(%s)\n", bench::machine_load().c_str());
    std::filesystem::remove(path);
  }
  std::filesystem::remove_all(root);
}
