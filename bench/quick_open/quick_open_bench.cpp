// Quick open over 500,000 paths held in memory (the index's cap), side by side with
// `fzf --filter` on the same list, for a fixed mix of queries.
//   quick_open_bench [runs per query, default 15]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/project/fuzzy.h"

using Clock = std::chrono::steady_clock;

namespace {

std::vector<std::string> make_paths(std::size_t n) {
  const char* dirs[] = {"src", "lib", "app", "components", "views", "models", "controllers", "utils", "test",
                        "tests", "docs", "assets", "config", "services", "store", "api", "core", "common",
                        "internal", "pkg", "vendor", "node_modules", "resources", "public", "scripts", "build"};
  const char* stems[] = {"main", "index", "util", "helper", "Button", "ButtonView", "UserController", "config",
                         "router", "store", "reducer", "action", "service", "client", "server", "handler",
                         "parser", "lexer", "token", "README", "CHANGELOG", "LICENSE", "app", "AppController",
                         "settings", "layout", "Modal", "Dialog", "table", "schema", "migration", "test_main"};
  const char* exts[] = {".rs", ".ts", ".tsx", ".js", ".php", ".py", ".go", ".c", ".h", ".cpp", ".json", ".md",
                        ".css", ".vue", ".yml", ".txt"};
  std::mt19937_64 rng(7);
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string p = "/home/user/projects/p" + std::to_string(rng() % 40);
    const int depth = 1 + static_cast<int>(rng() % 5);
    for (int d = 0; d < depth; ++d) {
      p += '/';
      p += dirs[rng() % std::size(dirs)];
      if (rng() % 3 == 0) p += std::to_string(rng() % 20);
    }
    p += '/';
    p += stems[rng() % std::size(stems)];
    if (rng() % 2) p += "_" + std::to_string(i % 997);
    p += exts[rng() % std::size(exts)];
    out.push_back(std::move(p));
  }
  std::sort(out.begin(), out.end());
  return out;
}

double cpu_ms() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double load_average() {
  double l = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &l) != 1) l = 0;
    std::fclose(f);
  }
  return l;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[k];
}

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char ch : s) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

double fzf_once(const std::string& list, const std::string& query) {
  const std::string cmd = "fzf --filter=" + quote(query) + " < " + quote(list);
  const auto start = Clock::now();
  FILE* f = ::popen(cmd.c_str(), "r");
  static char buf[1 << 16];
  while (f && fread(buf, 1, sizeof buf, f) > 0) {
  }
  if (f) ::pclose(f);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const auto paths = make_paths(500000);
  const core::project::PathList index(paths);
  const std::string list = (std::filesystem::temp_directory_path() / "kiv-bench-quick-open.txt").string();
  {
    std::ofstream out(list);
    for (const auto& p : paths) out << p << '\n';
  }
  const std::vector<std::string> queries = {"main",     "readme",      "src/comp",    "usrctrl",
                                            "test",     "ButtonView",  "cfg.json",    "^/home/user/projects/p1",
                                            ".rs$",     "'index",      "util !test",  "xyzq",
                                            "a",        "appctrl ts",  "modal dialog", "lib/parser.rs"};
  std::vector<double> all;
  double ours_total = 0, fzf_total = 0;
  std::printf("%-26s %9s %9s %9s %9s %8s\n", "query", "ours p50", "ours max", "ours cpu", "fzf p50", "hits");
  std::vector<double> cpu_all;
  for (const auto& q : queries) {
    std::vector<double> t, cpu;
    std::size_t hits = 0;
    for (int i = 0; i < runs; ++i) {
      const auto start = Clock::now();
      const double c0 = cpu_ms();
      hits = core::project::fuzzy_rank_files(index, q, 60).size();
      cpu.push_back(cpu_ms() - c0);
      t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    cpu_all.insert(cpu_all.end(), cpu.begin(), cpu.end());
    std::vector<double> f;
    for (int i = 0; i < std::max(3, runs / 5); ++i) f.push_back(fzf_once(list, q));
    all.insert(all.end(), t.begin(), t.end());
    const double p50 = percentile(t, 0.5), fp50 = percentile(f, 0.5);
    ours_total += p50;
    fzf_total += fp50;
    std::printf("%-26s %7.2fms %7.2fms %7.1fms %7.1fms %8zu\n", q.c_str(), p50, *std::max_element(t.begin(), t.end()),
                percentile(cpu, 0.5), fp50, hits);
  }
  std::printf("ours over all queries: p50 %.2f ms, p95 %.2f ms (goals 16 ms, 40 ms)\n", percentile(all, 0.5),
              percentile(all, 0.95));
  std::printf("sum of medians: ours %.1f ms, fzf --filter %.1f ms, ratio %.2fx\n", ours_total, fzf_total,
              ours_total / fzf_total);
  std::printf("processor time per query (all threads): p50 %.1f ms, p95 %.1f ms; %u processors, load average %.1f\n",
              percentile(cpu_all, 0.5), percentile(cpu_all, 0.95), std::thread::hardware_concurrency(), load_average());
  std::filesystem::remove(list);
  return 0;
}
