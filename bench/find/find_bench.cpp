// Find in files over a large generated source tree, side by side with ripgrep on the same tree
// and patterns, each timed to its last result (warm page cache, best of the runs).
//   find_bench <tree folder> [runs]
// The tree is generated on the first run (100,000 files, about 1.1 GiB) and kept.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/search/find.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFiles = 100000;
constexpr int kDirs = 2500;

const char* kWords[] = {"return", "static", "const", "value", "index", "buffer", "count", "result", "struct",
                        "if", "else", "for", "while", "int", "char", "void", "size_t", "string", "vector",
                        "node", "parent", "child", "left", "right", "error", "status", "handle", "config",
                        "update", "render", "parse", "token", "stream", "offset", "length", "data", "item"};

void generate(const fs::path& root) {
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
    const size_t target = 2000 + rng() % 20000;  // 2 to 22 KB, about 12 KB on average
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
  // A few ignored and hidden things the search must skip.
  std::ofstream(root / ".gitignore") << "*.log\nbuild/\n";
  std::ofstream(root / "ignored.log") << "return kivNeedleMarker\n";
  std::ofstream(root / ".ready") << "ok\n";
}

struct Case {
  const char* name;
  std::string pattern;
  bool regex, case_sensitive, whole_word;
};

struct Outcome {
  double seconds;
  std::uint64_t lines;
  std::size_t bytes = 0;  // JSON text handed to the channel
};

Outcome ours(const std::string& root, const Case& c) {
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
  std::uint64_t lines = 0;
  std::size_t bytes = 0;
  std::mutex m;
  const auto start = Clock::now();
  core::search::run_local_find(s, {root}, [&](std::string text) {
    std::lock_guard lock(m);
    bytes += text.size();
    if (text.starts_with("{\"kind\":\"done\"")) lines = nlohmann::json::parse(text)["lines"];
    return true;
  }, cancel, tally);
  return {std::chrono::duration<double>(Clock::now() - start).count(), lines, bytes};
}

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char ch : s) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

Outcome rg(const std::string& root, const Case& c) {
  std::string cmd = "rg --no-ignore-global --no-ignore-dot --no-require-git -j8 --no-config -n --no-heading --color never ";
  cmd += c.regex ? "-P " : "-F ";
  cmd += c.case_sensitive ? "-s " : "-i ";
  if (c.whole_word) cmd += "-w ";
  cmd += "-e " + quote(c.pattern) + " " + quote(root);
  const auto start = Clock::now();
  FILE* f = ::popen(cmd.c_str(), "r");
  std::uint64_t lines = 0;
  static char buf[1 << 16];
  size_t n;
  while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) lines += static_cast<std::uint64_t>(std::count(buf, buf + n, '\n'));
  if (f) ::pclose(f);
  return {std::chrono::duration<double>(Clock::now() - start).count(), lines};
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path root = argc > 1 ? argv[1] : "/tmp/kiv-bench-find";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  if (!fs::exists(root / ".ready")) {
    std::printf("generating %d files under %s ...\n", kFiles, root.c_str());
    fs::remove_all(root);
    generate(root);
  }
  std::uintmax_t total = 0, files = 0;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) {
      total += e.file_size();
      ++files;
    }
  std::printf("tree: %ju files, %.2f GiB\n", files, static_cast<double>(total) / (1 << 30));
  const Case cases[] = {
      {"rare literal", "kivNeedleMarker", false, true, false},
      {"common literal", "parent child", false, true, false},
      {"literal, ignore case", "BUFFER_12", false, false, false},
      {"whole word", "count", false, true, true},
      {"expression", "stream_[0-9]+ offset", true, true, false},
      {"expression, ignore case", "render\\s+TOKEN_\\d{3}", true, false, false},
  };
  const std::string r = root.string();
  std::printf("%-26s %10s %10s %8s %12s %10s\n", "pattern", "ours s", "rg s", "ratio", "lines", "JSON MB");
  double worst = 0;
  for (const auto& c : cases) {
    ours(r, c);  // warm up
    rg(r, c);
    Outcome best_ours{1e9, 0}, best_rg{1e9, 0};
    for (int i = 0; i < runs; ++i) {
      auto a = ours(r, c);
      auto b = rg(r, c);
      if (a.seconds < best_ours.seconds) best_ours = a;
      if (b.seconds < best_rg.seconds) best_rg = b;
    }
    const double ratio = best_ours.seconds / best_rg.seconds;
    worst = std::max(worst, ratio);
    std::printf("%-26s %10.3f %10.3f %7.2fx %12llu %10.1f%s\n", c.name, best_ours.seconds, best_rg.seconds, ratio,
                static_cast<unsigned long long>(best_ours.lines), static_cast<double>(best_ours.bytes) / 1e6,
                best_ours.lines == best_rg.lines ? "" : "  (ripgrep: different count)");
    if (best_ours.lines != best_rg.lines)
      std::printf("%-26s ripgrep lines %llu\n", "", static_cast<unsigned long long>(best_rg.lines));
  }
  std::printf("worst ratio %.2fx (goal <= 1.30x)\n", worst);
  return 0;
}
