// Opening a large file until the first viewport reply holds 60 rows, for generated files of
// 1 GiB and 10 GiB (or the sizes given), with the file in the page cache and after its pages
// were dropped, beside `head -n 60` on the same file in the same run. No line-index cache is
// used, so every open starts the scan afresh; until the scan's first 16 MiB block is in,
// the viewport knows only line 0, so the reply is asked for again every half millisecond.
//   kiv-bench-open-viewport [size in GiB ...]   (default: 1 10)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/source_lines.h"
#include "large/open.h"
#include "large/viewport_render.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t GiB = 1ull << 30;
constexpr uint64_t MiB = 1ull << 20;
constexpr int kRuns = 7;
constexpr uint32_t kRows = 60;

using bench::ms_since;

// Source-like lines: a 64 MiB block of them written again and again up to the size.
void generate(const std::string& path, uint64_t size) {
  std::mt19937_64 rng(7);
  const std::string block = bench::source_like_lines(rng, 64 * MiB);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    std::perror("open");
    std::exit(1);
  }
  for (uint64_t written = 0; written < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - written));
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
      std::perror("write");
      std::exit(1);
    }
    written += n;
  }
  ::close(fd);
}

void read_whole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  std::vector<char> buf(16 * MiB);
  while (::read(fd, buf.data(), buf.size()) > 0) {
  }
  ::close(fd);
}

// Drops the file's pages: the system-wide drop when allowed, else the file's own.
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

struct Timing {
  double open_ms = 0;
  double full_ms = 0;  // open until a reply with 60 rows
  uint64_t polls = 0;
};

Timing open_to_rows(const std::string& path) {
  Timing t;
  const auto start = Clock::now();
  auto session = large::open_large_document(path, std::nullopt, std::nullopt);
  if (!session) {
    std::fprintf(stderr, "open failed: %s\n", session.error().display().c_str());
    std::exit(1);
  }
  t.open_ms = ms_since(start);
  large::ViewportReq req;
  req.rows = kRows;
  req.cols = 200;
  for (;;) {
    ++t.polls;
    auto reply = large::render_viewport(**session, req);
    if (!reply) {
      std::fprintf(stderr, "viewport failed: %s\n", reply.error().display().c_str());
      std::exit(1);
    }
    if (reply->lines.size() >= kRows) break;
    // An interface asks again on its next frame, not in a tight loop that would keep the
    // index's read lock taken and the scan waiting.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  t.full_ms = ms_since(start);
  // Stop the scan and wait until its thread has let go of the index.
  std::weak_ptr<large::SharedLineIndex> index = (*session)->index;
  (*session)->index_stop->store(true);
  session->reset();
  while (!index.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return t;
}

double head_ms(const std::string& path) {
  const auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execlp("head", "head", "-n", "60", path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return ms_since(start);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void run(uint64_t gib) {
  const std::string path =
      (std::filesystem::temp_directory_path() / fmt::format("kiv-bench-open-{}-{}.txt", gib, ::getpid())).string();
  std::printf("generating %llu GiB in %s ...\n", static_cast<unsigned long long>(gib), path.c_str());
  generate(path, gib * GiB);
  for (bool cold : {false, true}) {
    std::vector<double> open, full, head;
    uint64_t polls = 0;
    const char* how = "page cache";
    if (!cold) read_whole(path);
    for (int i = 0; i < kRuns; ++i) {
      if (cold) how = drop_pages(path);
      Timing t = open_to_rows(path);
      open.push_back(t.open_ms);
      full.push_back(t.full_ms);
      polls += t.polls;
      if (cold) drop_pages(path);
      head.push_back(head_ms(path));
    }
    const double m = median(full);
    std::printf(
        "%3llu GiB %-28s open %6.2f ms, first reply with %u rows %6.2f ms (best %6.2f, %.1f polls), "
        "head -n 60 %5.2f ms, ratio %.1f; goal 50 ms warm: %s\n",
        static_cast<unsigned long long>(gib), cold ? fmt::format("after {}", how).c_str() : "warm (page cache)",
        median(open), kRows, m, *std::min_element(full.begin(), full.end()), double(polls) / kRuns, median(head),
        m / median(head), cold ? "-" : (m <= 50 ? "met" : "MISSED"));
  }
  std::filesystem::remove(path);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint64_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {1, 10};
  for (uint64_t gib : sizes) run(gib);
}
