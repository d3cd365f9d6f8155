// Viewports of 60 rows at 100 random lines inside the scanned part of a generated file
// (10 GiB by default) while its line-index scan runs, unwrapped and wrapped; then revisits
// of its lines longer than 1 MiB at random columns and rows once the scan is done. Each
// viewport is timed on its own; median and worst are printed against the 5 ms goal. The
// file's pages are dropped first so that the scan runs at the disk's pace.
//   kiv-bench-viewport [size in GiB, default 10]
#include <fcntl.h>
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
#include "large/session/open.h"
#include "large/view/viewport.h"
#include "large/view/viewport_render.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t GiB = 1ull << 30;
constexpr uint64_t MiB = 1ull << 20;
constexpr uint32_t kRows = 60;
constexpr int kViewports = 100;
constexpr uint64_t kLongLines = 8;

using bench::ms_since;

// Source-like lines in a 64 MiB block written again and again, with a line of 2 to 4 MiB
// (ASCII with tabs, accents and wide characters) after every size / 8 bytes.
void generate(const std::string& path, uint64_t size) {
  std::mt19937_64 rng(11);
  const std::string block = bench::source_like_lines(rng, 64 * MiB);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    std::perror("open");
    std::exit(1);
  }
  auto put = [&](const std::string& s, uint64_t n) {
    if (::write(fd, s.data(), n) != static_cast<ssize_t>(n)) {
      std::perror("write");
      std::exit(1);
    }
  };
  const uint64_t every = size / kLongLines;
  uint64_t next_long = every / 2;
  for (uint64_t written = 0; written < size;) {
    if (written >= next_long) {
      std::string line;
      const uint64_t want = 2 * MiB + rng() % (2 * MiB);
      const char* pieces[] = {"word ", "\t", "caf\xC3\xA9 ", "\xE4\xB8\xAD\xE6\x96\x87", "x=1; "};
      while (line.size() < want) line += pieces[rng() % 5];
      line.push_back('\n');
      const uint64_t n = std::min<uint64_t>(line.size(), size - written);
      put(line, n);
      written += n;
      next_long += every;
      continue;
    }
    const uint64_t n = std::min<uint64_t>({block.size(), size - written, next_long - written});
    put(block, n);
    written += n;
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

struct Times {
  std::vector<double> ms;
  int during_scan = 0;
  int long_lines = 0;  // viewports that showed part of a line over 1 MiB
  bool has_goal = true;
  void print(const char* what) {
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2], worst = ms.back();
    fmt::print("{:<52} median {:6.3f} ms  worst {:6.3f} ms  ({} viewports{})  goal <= 5 ms: {}\n", what, median,
               worst, ms.size(),
               (during_scan ? fmt::format(", {} while the scan ran", during_scan) : std::string()) +
                   (long_lines ? fmt::format(", {} showing a long line", long_lines) : std::string()),
               !has_goal ? "none (a first pass measures the line whole)" : worst <= 5 ? "met" : "MISSED");
    if (std::getenv("KIV_BENCH_VERBOSE"))
      fmt::print("    slowest: {:.3f} {:.3f} {:.3f} {:.3f}\n", ms.end()[-1], ms.end()[-2], ms.end()[-3], ms.end()[-4]);
  }
};

// The time of one viewport, and whether one of its rows belongs to a line over 1 MiB.
std::pair<double, bool> timed_render(const large::LargeSession& s, const large::ViewportReq& req) {
  const auto t = Clock::now();
  auto reply = large::render_viewport(s, req);
  const double ms = ms_since(t);
  if (!reply) {
    std::fprintf(stderr, "viewport failed: %s\n", reply.error().display().c_str());
    std::exit(1);
  }
  bool long_line = false;
  for (const auto& row : reply->lines) long_line = long_line || row.byte_len > MiB;
  return {ms, long_line};
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10) * GiB;
  const std::string path =
      (std::filesystem::temp_directory_path() / fmt::format("kiv-bench-viewport-{}.txt", ::getpid())).string();
  fmt::print("generating {:.1f} GiB with {} lines of 2-4 MiB in {} ...\n", double(size) / GiB, kLongLines, path);
  generate(path, size);
  fmt::print("pages dropped with {}\n", drop_pages(path));

  auto opened = large::open_large_document(path, std::nullopt, std::nullopt);
  if (!opened) {
    std::fprintf(stderr, "open failed: %s\n", opened.error().display().c_str());
    return 1;
  }
  const std::shared_ptr<large::LargeSession> session = *opened;
  auto scanned = [&] { return session->index->read()->scanned; };
  auto complete = [&] { return session->index->read()->complete; };
  while (scanned() < 256 * MiB && !complete()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::mt19937_64 rng(5);
  Times flat, wrapped;
  for (int i = 0; i < 2 * kViewports; ++i) {
    // A random line inside the part scanned so far.
    uint64_t line = 0;
    {
      auto snap = large::read_document_snapshot(*session);
      const uint64_t at = rng() % std::max<uint64_t>(snap.index().scanned, 1);
      auto l = large::line_of_offset(snap, at);
      if (l && *l) line = (*l)->value;
    }
    large::ViewportReq req;
    req.first_line = line;
    req.rows = kRows;
    req.cols = 200;
    Times& into = i % 2 ? wrapped : flat;
    if (i % 2) req.wrap = 120;
    const bool running = !complete();
    auto [ms, long_line] = timed_render(*session, req);
    into.ms.push_back(ms);
    into.during_scan += running;
    into.long_lines += long_line;
  }
  const auto scan_wait = Clock::now();
  while (!complete()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  fmt::print("the scan ended {:.0f} ms after the last of those viewports\n", ms_since(scan_wait));
  flat.print("60 rows x 200 columns at random lines");
  wrapped.print("60 wrapped rows of 120 at random lines");

  std::vector<large::LongLine> longs = session->index->read()->long_lines;
  if (longs.empty()) {
    std::fprintf(stderr, "no long lines were indexed\n");
    return 1;
  }
  Times first, columns, rows;
  first.has_goal = false;
  for (const auto& l : longs) {  // the first visit of each long line, at its end
    large::ViewportReq req;
    req.first_line = l.line;
    req.rows = kRows;
    req.cols = 200;
    req.first_col = (l.end - l.start) / 2 * 2;  // well past its last column: measures the line whole
    first.ms.push_back(timed_render(*session, req).first);
  }
  for (int i = 0; i < kViewports; ++i) {
    const auto& l = longs[rng() % longs.size()];
    const uint64_t bytes = l.end - l.start;
    large::ViewportReq req;
    req.first_line = l.line;
    req.rows = kRows;
    req.cols = 200;
    req.first_col = rng() % bytes;  // columns are at least as many as bytes here, minus wide ones
    columns.ms.push_back(timed_render(*session, req).first);
    large::ViewportReq wrap_req;
    wrap_req.first_line = l.line;
    wrap_req.rows = kRows;
    wrap_req.wrap = 120;
    wrap_req.first_row = rng() % (bytes / 120);
    rows.ms.push_back(timed_render(*session, wrap_req).first);
  }
  first.print("first visit of a long line (to its end)");
  columns.print("long-line revisits, 200 columns from a random one");
  rows.print("long-line revisits, 60 wrapped rows from a random row");

  std::filesystem::remove(path);
  return 0;
}
