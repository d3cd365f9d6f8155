// Find in files to the last result, against rg with the same ignore settings and its own
// threads and memory maps (as a user runs it), both as whole processes that print every
// matched line (ours its channel messages, rg its lines), five alternated pairs each, with the
// peak memory of both; on a generated tree and on a tree of real files. The first run of each
// pattern checks that both found the same files and lines.
//   find_bench <folder for the trees> [pairs, default 5] [generated|real: one tree only]
//   find_bench --find <root> <pattern> <regex 0|1> <case 0|1> <word 0|1>   (ours, one search)
//   find_bench --generate <folder for the trees>   (only the generated tree, for other benchmarks)
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/datasets.h"
#include "bench/harness.h"
#include "core/search/find.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 100000;
constexpr int kDirs = 2500;

const char* kWords[] = {"return", "static", "const", "value", "index", "buffer", "count", "result", "struct",
                        "if", "else", "for", "while", "int", "char", "void", "size_t", "string", "vector",
                        "node", "parent", "child", "left", "right", "error", "status", "handle", "config",
                        "update", "render", "parse", "token", "stream", "offset", "length", "data", "item",
                        "SIZE_MAX", "INT_MAX"};

// 100,000 files of 2 to 22 KB of generated source lines, with a .gitignore and an ignored file.
void generate(const fs::path& root) {
  if (fs::exists(root / ".ready")) return;
  std::printf("generating %d files under %s ...\n", kFiles, root.c_str());
  fs::remove_all(root);
  std::mt19937_64 rng(42);
  std::vector<fs::path> dirs;
  for (int d = 0; d < kDirs; ++d) {
    fs::path p = root / ("pkg" + std::to_string(d % 50)) / ("mod" + std::to_string(d / 50 % 10)) /
                 ("part" + std::to_string(d));
    fs::create_directories(p);
    dirs.push_back(p);
  }
  std::string text;
  for (int f = 0; f < kFiles; ++f) {
    text.clear();
    const size_t target = 2000 + rng() % 20000;
    int line = 0;
    while (text.size() < target) {
      const int indent = static_cast<int>(rng() % 4) * 2;
      text.append(static_cast<size_t>(indent), ' ');
      const int words = 3 + static_cast<int>(rng() % 9);
      for (int w = 0; w < words; ++w) {
        if (w) text += ' ';
        text += kWords[rng() % std::size(kWords)];
        if (rng() % 5 == 0) text += "_" + std::to_string(rng() % 1000);
      }
      if (rng() % 4000 == 0) text += " kivNeedleMarker";
      text += ++line % 7 == 0 ? ";\n" : "\n";
    }
    std::ofstream(dirs[static_cast<size_t>(f) % dirs.size()] / ("file" + std::to_string(f) + ".c"), std::ios::binary)
        << text;
  }
  std::ofstream(root / ".gitignore") << "*.log\nbuild/\n";
  std::ofstream(root / "ignored.log") << "return kivNeedleMarker\n";
  std::ofstream(root / ".ready") << "ok\n";
}

struct Case {
  const char* name;
  std::string pattern;
  bool regex, case_sensitive, whole_word;
  bool goal = true;
};

// Ours as a process: every channel message on a line of its own.
int find_once(const std::string& root, const Case& c) {
  core::search::FindSettings s;
  s.pattern = c.pattern;
  s.regex = c.regex;
  s.case_sensitive = c.case_sensitive;
  s.whole_word = c.whole_word;
  s.max_results = UINT64_MAX;
  s.filters = core::project::build_path_filters({}, {}, false, true);
  auto tally = std::make_shared<core::search::FindTally>();
  tally->pending = 1;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::mutex m;
  core::search::run_local_find(
      s, {root},
      [&](std::string text) {
        std::lock_guard lock(m);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        return true;
      },
      cancel, tally);
  std::fflush(stdout);
  return 0;
}

std::vector<std::string> ours_argv(const std::string& root, const Case& c) {
  return {bench::self_exe(), "--find", root, c.pattern, c.regex ? "1" : "0", c.case_sensitive ? "1" : "0",
          c.whole_word ? "1" : "0"};
}

std::vector<std::string> rg_argv(const std::string& root, const Case& c) {
  std::vector<std::string> a{"rg", "--no-ignore-global", "--no-ignore-dot", "--no-require-git", "--no-config",
                             "-n", "-0", "--no-heading", "--color", "never"};
  if (!c.regex) a.push_back("-F");
  a.push_back(c.case_sensitive ? "-s" : "-i");
  if (c.whole_word) a.push_back("-w");
  a.insert(a.end(), {"-e", c.pattern, root});
  return a;
}

using Lines = std::set<std::pair<std::string, uint64_t>>;

Lines ours_lines(const std::string& out) {
  Lines lines;
  size_t pos = 0;
  while (pos < out.size()) {
    const size_t end = out.find('\n', pos);
    const auto msg = nlohmann::json::parse(out.substr(pos, end - pos));
    pos = end + 1;
    if (msg["kind"] != "batch") continue;
    std::string path;  // a match without one is in the file of the match before
    for (const auto& m : msg["matches"]) {
      if (m.contains("path")) path = m["path"];
      lines.insert({path, m["line"].get<uint64_t>()});
    }
  }
  return lines;
}

Lines rg_lines(const std::string& out) {
  Lines lines;
  size_t pos = 0;
  while (pos < out.size()) {
    const size_t nul = out.find('\0', pos);
    const size_t end = out.find('\n', nul);
    if (nul == std::string::npos || end == std::string::npos) break;
    lines.insert({out.substr(pos, nul - pos), std::strtoull(out.c_str() + nul + 1, nullptr, 10)});
    pos = end + 1;
  }
  return lines;
}

// Differences between the two answers, in words.
std::string compare(const Lines& ours, const Lines& rg) {
  std::vector<std::pair<std::string, uint64_t>> only_ours, only_rg;
  std::set_difference(ours.begin(), ours.end(), rg.begin(), rg.end(), std::back_inserter(only_ours));
  std::set_difference(rg.begin(), rg.end(), ours.begin(), ours.end(), std::back_inserter(only_rg));
  if (only_ours.empty() && only_rg.empty()) return "the same files and lines as rg";
  std::string s = fmt::format("DIFFERENT from rg: {} lines only ours, {} only rg's", only_ours.size(), only_rg.size());
  if (!only_ours.empty()) s += fmt::format("; e.g. ours {}:{}", only_ours[0].first, only_ours[0].second);
  if (!only_rg.empty()) s += fmt::format("; e.g. rg's {}:{}", only_rg[0].first, only_rg[0].second);
  return s;
}

void run_tree(const std::string& name, const std::string& root, const std::vector<Case>& cases, int pairs) {
  std::uintmax_t bytes = 0, files = 0;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && !e.is_symlink()) {
      bytes += e.file_size();
      ++files;
    }
  fmt::print("\n{}: {} files, {:.2f} GiB in {}\n", name, files, static_cast<double>(bytes) / (1 << 30), root);
  fmt::print("  {:<22} {:>9} {:>9} {:>16} {:>12} {:>10} {:>10}   {}\n", "pattern", "ours s", "rg s",
             "ratio min/median", "lines", "ours MB", "rg MB", "goals");
  for (const auto& c : cases) {
    // Warm the page cache, and check the answers.
    const auto a = bench::run_checked({ours_argv(root, c), "", true});
    const auto b = bench::run_checked({rg_argv(root, c), "", true}, 1);
    const Lines ours = ours_lines(a.out), theirs = rg_lines(b.out);
    uint64_t ours_kb = 0, rg_kb = 0;
    const bench::Pairs p = bench::alternate(
        pairs,
        [&] {
          auto r = bench::run_checked({ours_argv(root, c), "", false});
          ours_kb = std::max(ours_kb, r.max_rss_kb);
          return r.seconds;
        },
        [&] {
          auto r = bench::run_checked({rg_argv(root, c), "", false}, 1);
          rg_kb = std::max(rg_kb, r.max_rss_kb);
          return r.seconds;
        });
    // An answer that differs from rg's fails both goals, whatever its time.
    const bool same = ours == theirs;
    const bool time_met = same && p.ratio_median() <= 1.0, memory_met = same && ours_kb <= 2 * rg_kb;
    fmt::print("  {:<22} {:9.3f} {:9.3f} {:7.2f} /{:6.2f} {:12} {:10.1f} {:10.1f}   time <= 1.0x: {}, memory <= 2x: {}\n",
               c.name, bench::median(p.ours), bench::median(p.peer), p.ratio_min(), p.ratio_median(), ours.size(),
               static_cast<double>(ours_kb) / 1024, static_cast<double>(rg_kb) / 1024,
               c.goal ? bench::verdict(time_met) : "-", c.goal ? bench::verdict(memory_met) : "-");
    fmt::print("  {:<22} {}\n", "", compare(ours, theirs));
  }
  fmt::print("  ({})\n", bench::machine_load());
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::measure_main(argc, argv)) return 0;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 7 && std::string(argv[1]) == "--find")
    return find_once(argv[2], {"", argv[3], argv[4][0] == '1', argv[5][0] == '1', argv[6][0] == '1'});
  if (argc == 3 && std::string(argv[1]) == "--generate") {
    generate(fs::path(argv[2]) / "generated");
    return 0;
  }
  const fs::path folder = argc > 1 ? argv[1] : "/tmp/kiv-bench-find";
  const int pairs = argc > 2 ? std::max(bench::kPairs, std::atoi(argv[2])) : bench::kPairs;
  const std::string only = argc > 3 ? argv[3] : "";
  // The interface's node_modules, beside this program's build folder or from the working folder.
  fs::path node_modules = fs::current_path() / "web" / "node_modules";
  for (fs::path p = fs::path(bench::self_exe()).parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path())
    if (fs::exists(p / "web" / "node_modules")) {
      node_modules = p / "web" / "node_modules";
      break;
    }
  fmt::print("find in files against rg with its own threads (ignore files as ours: .gitignore without a "
             "repository, no global or .ignore files), {} pairs; {}\n",
             pairs, bench::machine_load());
  if (only != "real") {
    generate(folder / "generated");
    run_tree("generated tree", (folder / "generated").string(),
             {{"rare literal", "kivNeedleMarker", false, true, false},
              {"literal, ignore case", "BUFFER_12", false, false, false},
              {"common literal", "return", false, true, false},
              {"whole word", "int", false, true, true},
              {"expression", "\\w+_MAX\\b", true, true, false}},
             pairs);
  }
  if (only == "generated") return 0;
  bench::make_real_tree(folder / "real", node_modules);
  run_tree("real tree", (folder / "real").string(),
           {{"rare literal", "ENOTRECOVERABLE", false, true, false},
            {"literal, ignore case", "deprecated", false, false, false},
            {"common literal", "return", false, true, false},
            {"whole word", "int", false, true, true},
            {"expression", "\\w+_MAX\\b", true, true, false}},
           pairs);
  return 0;
}
