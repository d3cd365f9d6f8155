// Line-index scan of a generated 4 GiB file from the page cache, beside `wc -l` and a raw
// loop that only reads the file in 16 MiB pread blocks and counts newlines, in the same
// run on the same file; then the index's memory per GiB once the scan is complete.
//   kiv-bench-line-index [size in GiB, default 4]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "large/index_scan.h"
#include "large/newlines.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t GiB = 1ull << 30;
constexpr uint64_t MiB = 1ull << 20;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Mix {
  std::array<uint64_t, 5> buckets{};  // 0-15, 16-79, 80-159, 160-1023, 1024+
  uint64_t lines = 0;
  void add(uint64_t len) {
    ++lines;
    size_t b = len < 16 ? 0 : len < 80 ? 1 : len < 160 ? 2 : len < 1024 ? 3 : 4;
    ++buckets[b];
  }
};

// A 64 MiB block of source-code-like lines, written again and again, then one 3 MiB line.
Mix generate(const std::string& path, uint64_t size) {
  std::mt19937_64 rng(42);
  std::vector<char> block;
  block.reserve(64 * MiB + 4096);
  Mix block_mix;
  while (block.size() < 64 * MiB) {
    uint64_t r = rng() % 100, len;
    if (r < 20) len = rng() % 16;
    else if (r < 70) len = 16 + rng() % 64;
    else if (r < 95) len = 80 + rng() % 80;
    else len = 160 + rng() % 2000;
    for (uint64_t i = 0; i < len; ++i) block.push_back(static_cast<char>('!' + rng() % 90));
    block.push_back('\n');
    block_mix.add(len);
  }
  Mix mix;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  uint64_t written = 0;
  const uint64_t long_line = 3 * MiB;
  while (written + block.size() + long_line <= size) {
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    written += block.size();
    for (size_t i = 0; i < mix.buckets.size(); ++i) mix.buckets[i] += block_mix.buckets[i];
    mix.lines += block_mix.lines;
  }
  std::string tail(size - written, 'L');
  tail.back() = '\n';
  out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
  mix.add(tail.size() - 1);
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  return mix;
}

uint64_t raw_loop(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  std::vector<uint8_t> buf(16 * MiB);
  uint64_t lines = 0;
  off_t pos = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf.data(), buf.size(), pos);
    if (n <= 0) break;
    lines += large::count_newlines(std::span<const uint8_t>(buf).first(static_cast<size_t>(n)));
    pos += n;
  }
  ::close(fd);
  return lines;
}

double time_wc(const std::string& path) {
  auto t = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execlp("wc", "wc", "-l", path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "wc -l failed\n");
    std::exit(1);
  }
  return seconds_since(t);
}

// Resident memory of the process in bytes.
uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

struct ScanResult {
  double seconds;
  int64_t resident_growth;
  uint64_t lines;
  uint64_t memory;
  size_t checkpoints;
  size_t long_lines;
};

ScanResult time_scan(const std::string& path) {
  auto source = large::FileSource::open(path);
  if (!source) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    std::exit(1);
  }
  large::ScanTask task{path,
                       std::nullopt,
                       *source,
                       std::make_shared<large::SharedLineIndex>(large::LineIndex({}, (*source)->len())),
                       std::make_shared<std::atomic<bool>>(false),
                       std::make_shared<large::ErrorSlot>(),
                       large::IndexConfig{},
                       std::nullopt};
  const uint64_t before = resident_bytes();
  auto t = Clock::now();
  std::thread scan([&] { large::run_index_scan(task); });  // the one scan thread
  scan.join();
  double s = seconds_since(t);
  const int64_t growth = static_cast<int64_t>(resident_bytes()) - static_cast<int64_t>(before);
  auto index = task.index->read();
  if (!index->complete) {
    std::fprintf(stderr, "the scan did not complete: %s\n", task.error->get().value_or("?").c_str());
    std::exit(1);
  }
  return {s, growth, index->lines, index->memory_bytes(), index->checkpoints.size(), index->long_lines.size()};
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4) * GiB;
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "kiv-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const std::string path = tmpl + "/lines.txt";

  fmt::print("generating {:.1f} GiB in {} ...\n", static_cast<double>(size) / GiB, path);
  Mix mix = generate(path, size);
  fmt::print("line-length mix ({} lines):", mix.lines);
  const char* names[] = {"0-15", "16-79", "80-159", "160-1023", "1024+"};
  for (size_t i = 0; i < mix.buckets.size(); ++i)
    fmt::print(" {} B {:.1f}%", names[i], 100.0 * static_cast<double>(mix.buckets[i]) / static_cast<double>(mix.lines));
  fmt::print(" (one line of 3 MiB at the end)\n");
  fmt::print("kernel: {}\n", large::active_newline_kernel().name);

  raw_loop(path);  // bring the file into the page cache
  double best_wc = 1e9, best_raw = 1e9, best_scan = 1e9;
  ScanResult last{};
  for (int round = 0; round < 3; ++round) {
    best_wc = std::min(best_wc, time_wc(path));
    auto t = Clock::now();
    uint64_t raw_lines = raw_loop(path);
    best_raw = std::min(best_raw, seconds_since(t));
    last = time_scan(path);
    best_scan = std::min(best_scan, last.seconds);
    if (raw_lines != last.lines) {
      std::fprintf(stderr, "line counts differ: raw %llu, index %llu\n", static_cast<unsigned long long>(raw_lines),
                   static_cast<unsigned long long>(last.lines));
      return 1;
    }
  }
  auto gbs = [&](double s) { return static_cast<double>(size) / s / 1e9; };
  fmt::print("wc -l          {:6.2f} GB/s  ({:.3f} s)\n", gbs(best_wc), best_wc);
  fmt::print("raw pread loop {:6.2f} GB/s  ({:.3f} s)\n", gbs(best_raw), best_raw);
  fmt::print("index scan     {:6.2f} GB/s  ({:.3f} s)\n", gbs(best_scan), best_scan);
  fmt::print("scan / wc -l   {:.2f}x  (goal >= 1.5x)\n", best_wc / best_scan);
  fmt::print("scan / raw     {:.0f}%   (goal >= 75%)\n", 100.0 * best_raw / best_scan);
  const double per_gib = static_cast<double>(last.memory) / (static_cast<double>(size) / GiB);
  fmt::print("index memory   {} bytes for {} checkpoints and {} long lines: {:.0f} bytes per GiB\n", last.memory,
             last.checkpoints, last.long_lines, per_gib);
  fmt::print("               (the process kept {} more resident bytes after the scan)\n", last.resident_growth);

  fs::remove_all(tmpl);
  return 0;
}
