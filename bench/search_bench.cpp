// Whole-file search of a generated file from the page cache, beside `rg --no-mmap -c` on
// the same file and pattern in the same run: a case-sensitive literal, a case-insensitive
// literal, a regular expression with a literal prefix and one without. Best of three.
//   kiv-bench-search [size in GiB, default 4]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "large/search.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t GiB = 1ull << 30;
constexpr uint64_t MiB = 1ull << 20;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Log-like lines of words, with a few warnings, errors and dates among them: a 64 MiB
// block of them written again and again.
void generate(const std::string& path, uint64_t size) {
  std::mt19937_64 rng(7);
  std::vector<std::string> words;
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    const int len = 2 + static_cast<int>(rng() % 9);
    for (int k = 0; k < len; ++k) w.push_back(static_cast<char>('a' + rng() % 26));
    words.push_back(w);
  }
  std::string block;
  block.reserve(64 * MiB + 4096);
  while (block.size() < 64 * MiB) {
    const uint64_t r = rng() % 1000;
    if (r < 4) block += "Warning: ";
    else if (r < 8) block += "WARNING ";
    else if (r < 12) block += fmt::format("error: {} ", words[rng() % words.size()]);
    else if (r < 20) block += fmt::format("{}-{:02}-{:02} ", 2000 + rng() % 25, 1 + rng() % 12, 1 + rng() % 28);
    const int n = 4 + static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) {
      block += words[rng() % words.size()];
      block.push_back(k + 1 < n ? ' ' : '\n');
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  uint64_t written = 0;
  while (written < size) {
    const uint64_t n = std::min<uint64_t>(block.size(), size - written);
    out.write(block.data(), static_cast<std::streamsize>(n));
    written += n;
  }
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

void warm(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  std::vector<uint8_t> buf(16 * MiB);
  off_t pos = 0;
  for (ssize_t n; (n = ::pread(fd, buf.data(), buf.size(), pos)) > 0;) pos += n;
  ::close(fd);
}

// Runs rg and answers its time and the count it printed.
std::pair<double, uint64_t> time_rg(const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::exit(1);
  auto t = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::close(pipe_fds[0]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp("rg", argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::string printed;
  char buf[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) printed.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double s = seconds_since(t);
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
    std::fprintf(stderr, "rg failed (is ripgrep installed?)\n");
    std::exit(1);
  }
  return {s, std::strtoull(printed.c_str(), nullptr, 10)};
}

struct Ours {
  double seconds;
  uint64_t count;
  uint32_t workers;
};

Ours time_search(const std::shared_ptr<large::FileSource>& source, const large::QueryDto& dto, uint32_t threads) {
  auto query = large::compile_search_query(dto, large::kRegexOverlap);
  if (!query) {
    std::fprintf(stderr, "%s\n", query.error().display().c_str());
    std::exit(1);
  }
  auto job = std::make_shared<large::SearchJob>(source->len());
  const uint64_t lookahead = query->overlap;
  large::SearchTask task{std::move(*query), source, lookahead, job, large::kSearchBlock, large::kSearchChunk,
                         threads, large::DocumentEncoding::Utf8};
  auto t = Clock::now();
  large::run_search_job(task);
  const double s = seconds_since(t);
  if (auto e = job->error()) {
    std::fprintf(stderr, "search failed: %s\n", e->c_str());
    std::exit(1);
  }
  return {s, job->count.load(),
          large::search_worker_count(source->len(), large::kSearchChunk, threads, large::available_parallelism())};
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4) * GiB;
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "kiv-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const std::string path = tmpl + "/search.txt";
  fmt::print("generating {:.1f} GiB in {} ...\n", static_cast<double>(size) / GiB, path);
  generate(path, size);
  warm(path);
  auto source = large::FileSource::open(path);
  if (!source) return 1;

  struct Class {
    const char* name;
    large::QueryDto dto;
    std::vector<std::string> rg;
  } classes[] = {
      {"case-sensitive literal", {"Warning", false, true, false}, {"-F", "Warning"}},
      {"case-insensitive literal", {"warning", false, false, false}, {"-F", "-i", "warning"}},
      {"regex, literal prefix", {"error: \\w+", true, true, false}, {"error: \\w+"}},
      {"regex, no literal", {"\\d{4}-\\d{2}-\\d{2}", true, true, false}, {"\\d{4}-\\d{2}-\\d{2}"}},
  };
  auto gbs = [&](double s) { return static_cast<double>(size) / s / 1e9; };
  fmt::print("{:<26} {:>12} {:>12} {:>12} {:>8}   {}\n", "pattern class", "ours GB/s", "1 worker", "rg GB/s",
             "ratio", "counts (ours: matches, rg: lines)");
  for (const auto& c : classes) {
    std::vector<std::string> args{"rg", "--no-mmap", "-c"};
    args.insert(args.end(), c.rg.begin(), c.rg.end());
    args.push_back(path);
    double best_rg = 1e9, best_ours = 1e9, best_one = 1e9;
    uint64_t rg_count = 0, our_count = 0;
    uint32_t workers = 0;
    for (int round = 0; round < 3; ++round) {
      auto [s, n] = time_rg(args);
      best_rg = std::min(best_rg, s);
      rg_count = n;
      Ours o = time_search(*source, c.dto, 0);
      best_ours = std::min(best_ours, o.seconds);
      our_count = o.count;
      workers = o.workers;
    }
    best_one = time_search(*source, c.dto, 1).seconds;
    fmt::print("{:<26} {:>12.2f} {:>12.2f} {:>12.2f} {:>7.2f}x   {} / {}\n", c.name, gbs(best_ours), gbs(best_one),
               gbs(best_rg), best_rg / best_ours, our_count, rg_count);
    if (&c == &classes[0]) fmt::print("  ({} workers; goal for this class: ratio >= 2)\n", workers);
  }
  fs::remove_all(tmpl);
  return 0;
}
