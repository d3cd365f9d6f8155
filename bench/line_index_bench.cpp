// The line-index scan from the page cache, for each kind of line file (the generator's lines,
// real log lines of 20 to 400 bytes, real lines of 0 to 14 bytes): against `wc -l`, both as
// whole processes, and against a raw loop that only reads the file in 16 MiB pread blocks and
// counts newlines with a count of its own (not the engine's), both in this process; five
// alternated pairs each. Then the index's memory
// per 10 GiB of such lines once the scan is complete.
//   kiv-bench-line-index [size in GiB, default 4]
//   kiv-bench-line-index --scan <file>   (the scan as a process of its own; prints the lines)
//   kiv-bench-line-index --generate <folder> [GiB]   (writes the three files, for a trace)
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/datasets.h"
#include "bench/harness.h"
#include "large/index/index_scan.h"
#include "base/newlines.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

using bench::kGiB;
using bench::kMiB;

// The peer's own newline count, written here rather than taken from the engine, so that a slow
// engine kernel cannot make its own yardstick slow: 32-byte compares summed in byte lanes.
#if defined(__x86_64__)
__attribute__((target("avx2"))) uint64_t peer_count_avx2(const uint8_t* p, size_t n) {
  const __m256i nl = _mm256_set1_epi8('\n');
  uint64_t total = 0;
  size_t i = 0;
  while (n - i >= 64) {
    __m256i acc = _mm256_setzero_si256();
    // Two compares a round add at most 2 to a lane: 127 rounds stay below 256.
    for (size_t r = 0; r < 127 && n - i >= 64; ++r, i += 64) {
      const __m256i a = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), nl);
      const __m256i b = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)), nl);
      acc = _mm256_sub_epi8(_mm256_sub_epi8(acc, a), b);
    }
    const __m256i sad = _mm256_sad_epu8(acc, _mm256_setzero_si256());
    total += static_cast<uint64_t>(_mm256_extract_epi64(sad, 0)) + static_cast<uint64_t>(_mm256_extract_epi64(sad, 1)) +
             static_cast<uint64_t>(_mm256_extract_epi64(sad, 2)) + static_cast<uint64_t>(_mm256_extract_epi64(sad, 3));
  }
  for (; i < n; ++i) total += p[i] == '\n';
  return total;
}
#endif

uint64_t peer_count(const uint8_t* p, size_t n) {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return peer_count_avx2(p, n);
#endif
  uint64_t total = 0;
  for (size_t i = 0; i < n; ++i) total += p[i] == '\n';
  return total;
}

// The raw loop: `block` bytes per pread into one buffer, newlines counted.
uint64_t raw_loop(const std::string& path, size_t block) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<uint8_t> buf(block);
  uint64_t lines = 0;
  off_t pos = 0;
  for (ssize_t n; (n = ::pread(fd, buf.data(), buf.size(), pos)) > 0; pos += n)
    lines += peer_count(buf.data(), static_cast<size_t>(n));
  ::close(fd);
  return lines;
}

struct Scan {
  uint64_t lines = 0;
  uint64_t memory = 0;
  size_t checkpoints = 0;
  size_t long_lines = 0;
};

// The index scan of a session: its own thread, the default configuration.
Scan scan(const std::string& path) {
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
  std::thread t([&] { large::run_index_scan(task); });
  t.join();
  auto index = task.index->read();
  if (!index->complete) {
    std::fprintf(stderr, "the scan did not complete: %s\n", task.error->get().value_or("?").c_str());
    std::exit(1);
  }
  return {index->lines, index->memory_bytes(), index->checkpoints.size(), index->long_lines.size()};
}

std::string length_mix(const std::string& block) {
  std::array<uint64_t, 5> buckets{};  // 0-15, 16-79, 80-159, 160-399, 400+
  uint64_t lines = 0;
  size_t start = 0;
  for (size_t i = 0; i < block.size(); ++i) {
    if (block[i] != '\n') continue;
    const size_t len = i - start;
    ++buckets[len < 16 ? 0 : len < 80 ? 1 : len < 160 ? 2 : len < 400 ? 3 : 4];
    ++lines;
    start = i + 1;
  }
  const char* names[] = {"0-15", "16-79", "80-159", "160-399", "400+"};
  std::string out;
  for (size_t i = 0; i < buckets.size(); ++i)
    out += fmt::format(" {} B {:.0f}%", names[i], 100.0 * static_cast<double>(buckets[i]) / static_cast<double>(lines));
  return out;
}

void run(const bench::LineData& data, uint64_t size) {
  bench::TempFolder dir("kiv-bench-lines");
  const std::string path = dir.file("lines.txt");
  std::mt19937_64 rng(42);
  const std::string block = data.make(rng, 64 * kMiB);
  bench::write_repeated(path, block, size);
  // Flushed before the pairs: the writeback of the file just written would land on them.
  if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    ::fdatasync(fd);
    ::close(fd);
  }
  bench::warm_file(path);
  fmt::print("\n{} ({:.1f} GiB; line lengths{})\n", data.name, static_cast<double>(size) / kGiB, length_mix(block));
  const uint64_t want = raw_loop(path, 16 * kMiB);
  auto gbs = [&](double seconds) { return static_cast<double>(size) / seconds / 1e9; };

  // Whole processes: `wc -l` and the scan in a process of its own.
  const bench::Pairs processes = bench::alternate(
      bench::kPairs,
      [&] {
        auto r = bench::run_checked({{bench::self_exe(), "--scan", path}, "", true});
        if (std::strtoull(r.out.c_str(), nullptr, 10) != want) {
          std::fprintf(stderr, "the scan counted %s lines, the raw loop %llu\n", r.out.c_str(),
                       static_cast<unsigned long long>(want));
          std::exit(1);
        }
        return r.seconds;
      },
      [&] {
        auto r = bench::run_checked({{"wc", "-l", path}, "", true});
        if (std::strtoull(r.out.c_str(), nullptr, 10) != want) {
          std::fprintf(stderr, "wc -l counted %s\n", r.out.c_str());
          std::exit(1);
        }
        return r.seconds;
      });
  // In this process: the raw 16 MiB loop and the scan.
  Scan last;
  const bench::Pairs in_process = bench::alternate(
      bench::kPairs,
      [&] {
        const auto t = bench::Clock::now();
        last = scan(path);
        return bench::seconds_since(t);
      },
      [&] {
        const auto t = bench::Clock::now();
        raw_loop(path, 16 * kMiB);
        return bench::seconds_since(t);
      });
  std::vector<double> small_reads;
  for (int i = 0; i < bench::kPairs; ++i) {
    const auto t = bench::Clock::now();
    raw_loop(path, 256 * 1024);
    small_reads.push_back(bench::seconds_since(t));
  }
  const double vs_wc = 1 / processes.ratio_median(), vs_raw = 1 / in_process.ratio_median();
  fmt::print("  index scan, process   {:6.2f} GB/s   wc -l {:6.2f} GB/s   scan/wc -l {:.2f}x (min {:.2f}x, median {:.2f}x)"
             "; goal >= 1.3x: {}\n",
             gbs(bench::median(processes.ours)), gbs(bench::median(processes.peer)), vs_wc,
             1 / processes.ratio_max(), vs_wc, bench::verdict(vs_wc >= 1.3));
  fmt::print("  index scan, in process {:5.2f} GB/s   raw 16 MiB pread loop {:6.2f} GB/s   scan/raw {:.0f}% (min {:.0f}%, "
             "median {:.0f}%); goal >= 75%: {}\n",
             gbs(bench::median(in_process.ours)), gbs(bench::median(in_process.peer)), 100 * vs_raw,
             100 / in_process.ratio_max(), 100 * vs_raw, bench::verdict(vs_raw >= 0.75));
  fmt::print("  (raw 256 KiB pread loop, the reading alone of a scan in small pieces: {:.2f} GB/s)\n",
             gbs(bench::median(small_reads)));
  const double per_10 = static_cast<double>(last.memory) * (10.0 * kGiB / static_cast<double>(size));
  fmt::print("  index memory {:.1f} MB per 10 GiB ({} checkpoints, {} long lines in {:.1f} GiB)\n", per_10 / 1e6,
             last.checkpoints, last.long_lines, static_cast<double>(size) / kGiB);
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::measure_main(argc, argv)) return 0;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 3 && std::string(argv[1]) == "--scan") {
    fmt::print("{}\n", scan(argv[2]).lines);
    return 0;
  }
  if (argc >= 3 && std::string(argv[1]) == "--generate") {
    const uint64_t gib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
    const char* names[] = {"source-like.txt", "log-lines.txt", "short-lines.txt"};
    const auto sets = bench::line_data_sets();
    for (size_t i = 0; i < sets.size(); ++i) {
      std::mt19937_64 rng(42);
      const std::string path = std::string(argv[2]) + "/" + names[i];
      bench::write_repeated(path, sets[i].make(rng, 64 * kMiB), gib * kGiB);
      fmt::print("{}\n", path);
    }
    return 0;
  }
  const uint64_t size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4) * kGiB;
  fmt::print("line-index scan against wc -l and a raw loop, {} pairs each, kernel {}; {}\n", bench::kPairs,
             base::active_newline_kernel().name, bench::machine_load());
  for (const auto& data : bench::line_data_sets()) run(data, size);
  return 0;
}
