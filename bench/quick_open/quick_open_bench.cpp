// Quick open over 500,000 real paths (from `find /usr`, the index's cap), two ways:
//   in process: the query alone on the built index, p50 and p95 per query and over all
//     queries (goals 16 ms and 40 ms);
//   process against process: ours reading the list, building the index and answering the
//     query (its best 60, as the window shows) against `fzf --filter` on the same list,
//     five alternated pairs per query, the ratio's minimum and median (goal: faster for
//     every query).
//   quick_open_bench [runs per query in process, default 15]
//   quick_open_bench --query <list file> <query>   (ours, one fresh process)
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/datasets.h"
#include "bench/harness.h"
#include "core/project/fuzzy.h"

namespace {

constexpr std::size_t kLimit = 60;

double cpu_ms() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Ours as a process: the list read, the index built, the query answered and printed.
int query_once(const std::string& list, const std::string& query) {
  std::string bytes;
  {
    std::ifstream in(list, std::ios::binary | std::ios::ate);
    bytes.resize(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const auto index = core::project::PathList::from_lines(std::move(bytes));
  std::string out;
  for (const auto& hit : core::project::fuzzy_rank_files(index, query, kLimit)) {
    out += hit.path;
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  // Exits without freeing the index, as a process that has what it wanted does.
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::measure_main(argc, argv)) return 0;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 4 && std::string(argv[1]) == "--query") return query_once(argv[2], argv[3]);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  fmt::print("quick open over paths from find /usr; {}\n", bench::machine_load());
  const auto paths = bench::usr_paths(500'000);
  bench::TempFolder tmp("kiv-bench-quick-open");
  const std::string list = tmp.file("paths.txt");
  {
    std::ofstream out(list, std::ios::binary);
    for (const auto& p : paths) out << p << '\n';
  }
  const core::project::PathList index(paths);
  const std::vector<std::string> queries = {
      "stdio",         "readme",    "include/linux", "pyos",          "copyright", "^/usr/share/doc",
      ".h$",           "'python3",  "util !test",    "xyzq",          "a",         "gtk widget",
      "lib/python3 json", "libc.so", "usrbinls",     "node_modules"};

  fmt::print("{} paths, {} queries\n\nin process, query on the built index ({} runs each):\n", paths.size(),
             queries.size(), runs);
  fmt::print("  {:<20} {:>9} {:>9} {:>9} {:>8}\n", "query", "p50 ms", "p95 ms", "cpu ms", "hits");
  std::vector<double> all, cpu_all;
  for (const auto& q : queries) {
    std::vector<double> t, cpu;
    std::size_t hits = 0;
    for (int i = 0; i < runs; ++i) {
      const auto start = bench::Clock::now();
      const double c0 = cpu_ms();
      hits = core::project::fuzzy_rank_files(index, q, kLimit).size();
      cpu.push_back(cpu_ms() - c0);
      t.push_back(bench::ms_since(start));
    }
    all.insert(all.end(), t.begin(), t.end());
    cpu_all.insert(cpu_all.end(), cpu.begin(), cpu.end());
    fmt::print("  {:<20} {:9.2f} {:9.2f} {:9.1f} {:8}\n", q, bench::percentile(t, 0.5), bench::percentile(t, 0.95),
               bench::percentile(cpu, 0.5), hits);
  }
  const double p50 = bench::percentile(all, 0.5), p95 = bench::percentile(all, 0.95);
  fmt::print("  all queries: p50 {:.2f} ms (goal <= 16 ms: {}), p95 {:.2f} ms (goal <= 40 ms: {}); processor time "
             "p50 {:.1f} ms, p95 {:.1f} ms\n",
             p50, bench::verdict(p50 <= 16), p95, bench::verdict(p95 <= 40), bench::percentile(cpu_all, 0.5),
             bench::percentile(cpu_all, 0.95));

  fmt::print("\nprocess against process: ours (read the list, build the index, answer the best {}) against "
             "fzf --filter (the list on its input), {} pairs:\n",
             kLimit, bench::kPairs);
  fmt::print("  {:<20} {:>9} {:>9} {:>16} {:>9} {:>9}   {}\n", "query", "ours ms", "fzf ms", "ratio min/median",
             "ours MB", "fzf MB", "goal: faster");
  int missed = 0;
  for (const auto& q : queries) {
    uint64_t ours_kb = 0, fzf_kb = 0;
    const bench::Pairs p = bench::alternate(
        bench::kPairs,
        [&] {
          auto r = bench::run_checked({{bench::self_exe(), "--query", list, q}, "", false});
          ours_kb = std::max(ours_kb, r.max_rss_kb);
          return r.seconds;
        },
        [&] {
          // fzf ends with 1 when nothing matches.
          auto r = bench::run_checked({{"fzf", "--filter", q}, list, false}, 1);
          fzf_kb = std::max(fzf_kb, r.max_rss_kb);
          return r.seconds;
        });
    const bool met = p.ratio_median() < 1.0;
    missed += !met;
    fmt::print("  {:<20} {:9.1f} {:9.1f} {:7.2f} /{:6.2f} {:9.1f} {:9.1f}   {}\n", q, 1000 * bench::median(p.ours),
               1000 * bench::median(p.peer), p.ratio_min(), p.ratio_median(), static_cast<double>(ours_kb) / 1024,
               static_cast<double>(fzf_kb) / 1024, bench::verdict(met));
  }
  fmt::print("  faster than fzf --filter for every query: {}\n", missed ? "MISSED" : "met");
  return 0;
}
