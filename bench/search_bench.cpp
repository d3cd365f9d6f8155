// Whole-file search of a file of real-shaped log lines from the page cache, against ripgrep
// (its default engine) on the same file and pattern, both as whole processes, five alternated
// pairs each: all our workers against `rg -c` as a user runs it (its own threads and memory
// maps), one worker against rg's one thread,
// and, with every processor kept busy by a load generator, all workers against one. Classes:
// a literal, a literal without case, a whole-word literal, an expression with a literal
// prefix and one without a literal (the last on a smaller file: it runs at a tenth of the
// speed of the others).
//   kiv-bench-search [size in GiB, default 4]
//   kiv-bench-search --search <file> <pattern> <regex 0|1> <case 0|1> <word 0|1> <threads>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/datasets.h"
#include "bench/harness.h"
#include "large/search/search.h"

namespace {

using bench::kGiB;
using bench::kMiB;

// One search as a process of its own: prints the number of matches.
int search_once(const std::string& path, const large::QueryDto& dto, uint32_t threads) {
  auto source = large::FileSource::open(path);
  if (!source) return 1;
  auto query = large::compile_search_query(dto, large::kRegexOverlap);
  if (!query) {
    std::fprintf(stderr, "%s\n", query.error().display().c_str());
    return 1;
  }
  auto job = std::make_shared<large::SearchJob>((*source)->len());
  const uint64_t lookahead = query->overlap;
  large::SearchTask task{std::move(*query), *source, lookahead, job, large::kSearchBlock, large::kSearchChunk,
                         threads, large::DocumentEncoding::Utf8};
  large::run_search_job(task);
  if (auto e = job->error()) {
    std::fprintf(stderr, "search failed: %s\n", e->c_str());
    return 1;
  }
  fmt::print("{}\n", job->count.load());
  return 0;
}

// Keeps every processor busy until stopped: one spinning process per processor.
class LoadGenerator {
 public:
  explicit LoadGenerator(unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        volatile uint64_t x = 0;
        for (;;) x = x + 1;
      }
      pids_.push_back(pid);
    }
  }
  ~LoadGenerator() {
    for (pid_t p : pids_) ::kill(p, SIGKILL);
    for (pid_t p : pids_) ::waitpid(p, nullptr, 0);
  }

 private:
  std::vector<pid_t> pids_;
};

struct Class {
  const char* name;
  large::QueryDto dto;
  std::vector<std::string> rg;  // the same search for ripgrep
  bool literal;
  bool small_file;
};

std::vector<std::string> ours_argv(const std::string& path, const Class& c, uint32_t threads) {
  return {bench::self_exe(), "--search", path, c.dto.pattern, c.dto.regex ? "1" : "0", c.dto.case_sensitive ? "1" : "0",
          c.dto.whole_word ? "1" : "0", std::to_string(threads)};
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::measure_main(argc, argv)) return 0;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 8 && std::string(argv[1]) == "--search")
    return search_once(argv[2], {argv[3], argv[4][0] == '1', argv[5][0] == '1', argv[6][0] == '1'},
                       static_cast<uint32_t>(std::strtoul(argv[7], nullptr, 10)));
  const uint64_t size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4) * kGiB;
  const uint64_t small = std::min<uint64_t>(size, 512 * kMiB);
  bench::TempFolder dir("kiv-bench-search");
  const std::string path = dir.file("server.log"), small_path = dir.file("small.log");
  {
    std::mt19937_64 rng(7);
    const auto block = bench::log_lines(rng, 64 * kMiB, bench::real_text_lines());
    bench::write_repeated(path, block, size);
    bench::write_repeated(small_path, block, small);
  }
  bench::warm_file(path);
  bench::warm_file(small_path);
  const uint32_t workers = large::search_worker_count(size, large::kSearchChunk, 0, large::available_parallelism());
  fmt::print("whole-file search of log lines ({:.1f} GiB; the expression without a literal {:.1f} GiB) against rg "
             "13, {} pairs each; {} workers; {}\n",
             static_cast<double>(size) / kGiB, static_cast<double>(small) / kGiB, bench::kPairs, workers,
             bench::machine_load());
  const Class classes[] = {
      {"literal", {"Copyright", false, true, false}, {"-F", "Copyright"}, true, false},
      {"literal without case", {"license", false, false, false}, {"-F", "-i", "license"}, true, false},
      {"whole-word literal", {"int", false, true, true}, {"-F", "-w", "int"}, true, false},
      {"expression, literal prefix", {"ERROR \\w+\\[\\d+\\]", true, true, false}, {"ERROR \\w+\\[\\d+\\]"}, false,
       false},
      {"expression, no literal", {"\\d{4}-\\d{2}-\\d{2}", true, true, false}, {"\\d{4}-\\d{2}-\\d{2}"}, false, true},
  };
  for (const auto& c : classes) {
    const std::string& file = c.small_file ? small_path : path;
    const double bytes = static_cast<double>(c.small_file ? small : size);
    auto gbs = [&](double s) { return bytes / s / 1e9; };
    uint64_t ours_count = 0, rg_count = 0;
    auto ours = [&](uint32_t threads) {
      auto r = bench::run_checked({ours_argv(file, c, threads), "", true});
      ours_count = std::strtoull(r.out.c_str(), nullptr, 10);
      return r.seconds;
    };
    auto rg = [&](bool one_thread) {
      // Matches, not lines: the unit ours counts. Otherwise rg's defaults, as a user runs it.
      std::vector<std::string> args{"rg", "--count-matches"};
      if (one_thread) args.push_back("-j1");
      args.insert(args.end(), c.rg.begin(), c.rg.end());
      args.push_back(file);
      auto r = bench::run_checked({args, "", true}, 1);
      rg_count = std::strtoull(r.out.c_str(), nullptr, 10);
      return r.seconds;
    };
    const bench::Pairs all = bench::alternate(bench::kPairs, [&] { return ours(0); }, [&] { return rg(false); });
    const bench::Pairs one = bench::alternate(bench::kPairs, [&] { return ours(1); }, [&] { return rg(true); });
    // A count that differs from rg's fails every goal of its class.
    const bool same = ours_count == rg_count;
    fmt::print("\n{} ({} matches; rg: {} matches{})\n", c.name, ours_count, rg_count,
               same ? ", the same" : "; DIFFERENT from rg");
    const double speed_all = same ? 1 / all.ratio_median() : 0, speed_one = same ? 1 / one.ratio_median() : 0;
    fmt::print("  all workers {:6.2f} GB/s   rg           {:6.2f} GB/s   ours/rg {:.2f}x (min {:.2f}x, median {:.2f}x){}\n",
               gbs(bench::median(all.ours)), gbs(bench::median(all.peer)), speed_all, 1 / all.ratio_max(), speed_all,
               &c == &classes[0] ? fmt::format("; goal >= 2x: {}", bench::verdict(speed_all >= 2)) : "");
    fmt::print("  one worker  {:6.2f} GB/s   rg -j1       {:6.2f} GB/s   ours/rg {:.2f}x (min {:.2f}x, median {:.2f}x){}\n",
               gbs(bench::median(one.ours)), gbs(bench::median(one.peer)), speed_one, 1 / one.ratio_max(), speed_one,
               c.literal ? fmt::format("; goal >= 1x: {}", bench::verdict(speed_one >= 1)) : "");
    {
      LoadGenerator load(std::thread::hardware_concurrency());
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const bench::Pairs busy = bench::alternate(bench::kPairs, [&] { return ours(0); }, [&] { return ours(1); });
      const double gain = same ? 1 / busy.ratio_median() : 0;
      fmt::print("  every processor busy: all workers {:6.2f} GB/s, one worker {:6.2f} GB/s, all/one {:.2f}x (min "
                 "{:.2f}x, median {:.2f}x); goal >= 1x: {}\n",
                 gbs(bench::median(busy.ours)), gbs(bench::median(busy.peer)), gain, 1 / busy.ratio_max(), gain,
                 bench::verdict(gain >= 1));
    }
  }
  return 0;
}
