// Opening a large file in a fresh process until the first viewport of 60 rows is known,
// against `head -n 60` of the same file, both whole processes that print the 60 lines, five
// alternated pairs, with the file in the page cache and with its pages dropped before each
// run (only the file's: the programs stay cached, as for a user whose editor is running).
// Files of real-shaped log lines, 1 GiB and 10 GiB by default. No line-index cache is used,
// so every open starts the scan afresh.
//   kiv-bench-open-viewport [size in GiB ...]      (default: 1 10)
//   kiv-bench-open-viewport --open <file>           (one open, as a process of its own)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/datasets.h"
#include "bench/harness.h"
#include "large/session/open.h"
#include "large/view/viewport_render.h"

namespace {

using bench::kGiB;
using bench::kMiB;
constexpr uint32_t kRows = 60;

// Opens the file, asks for the first viewport until its 60 rows are known (an interface asks
// again on its next frame; here every 100 µs) and prints them. Exits without waiting for the
// scan, as a process that has what it wanted does.
int open_once(const std::string& path) {
  auto session = large::open_large_document(path, std::nullopt, std::nullopt);
  if (!session) {
    std::fprintf(stderr, "open failed: %s\n", session.error().display().c_str());
    return 1;
  }
  large::ViewportReq req;
  req.rows = kRows;
  req.cols = 200;
  for (;;) {
    auto reply = large::render_viewport(**session, req);
    if (!reply) {
      std::fprintf(stderr, "viewport failed: %s\n", reply.error().display().c_str());
      return 1;
    }
    if (reply->lines.size() >= kRows) {
      std::string out;
      for (const auto& line : reply->lines) {
        out += line.text;
        out += '\n';
      }
      // One write, as head makes: stdout is line-buffered here.
      for (size_t done = 0; done < out.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
        if (n <= 0) return 1;
        done += static_cast<size_t>(n);
      }
      std::_Exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

void run(uint64_t gib) {
  bench::TempFolder dir("kiv-bench-open");
  const std::string path = dir.file("lines.log");
  fmt::print("\n{} GiB of log lines in {} ...\n", gib, path);
  std::mt19937_64 rng(7);
  const auto text = bench::real_text_lines(8 * kMiB);
  bench::write_repeated(path, bench::log_lines(rng, 64 * kMiB, text), gib * kGiB);
  for (bool cold : {false, true}) {
    if (!cold) bench::warm_file(path);
    auto once = [&](std::vector<std::string> argv) {
      if (cold) bench::drop_file_pages(path);
      auto r = bench::run_checked({std::move(argv), "", false});
      if (r.out_lines != kRows) {
        std::fprintf(stderr, "%s printed %llu lines\n", r.out.c_str(), static_cast<unsigned long long>(r.out_lines));
        std::exit(1);
      }
      return r.seconds;
    };
    const bench::Pairs p = bench::alternate(
        bench::kPairs, [&] { return once({bench::self_exe(), "--open", path}); },
        [&] { return once({"head", "-n", "60", path}); });
    fmt::print("  {:<22} open to 60 rows {:6.2f} ms   head -n 60 {:6.2f} ms   ratio min {:.2f}, median {:.2f}; "
               "goal <= 2: {}\n",
               cold ? "file's pages dropped" : "page cache", 1000 * bench::median(p.ours),
               1000 * bench::median(p.peer), p.ratio_min(), p.ratio_median(), bench::verdict(p.ratio_median() <= 2));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::measure_main(argc, argv)) return 0;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 3 && std::string(argv[1]) == "--open") return open_once(argv[2]);
  std::vector<uint64_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {1, 10};
  fmt::print("open to the first viewport in a fresh process against head -n 60, {} pairs; {}\n", bench::kPairs,
             bench::machine_load());
  for (uint64_t gib : sizes) run(gib);
}
