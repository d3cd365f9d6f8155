// Opening a large file in a fresh process until the first viewport of 60 rows is known,
// against `head -n 60` of the same file, both whole processes that print the 60 lines, five
// alternated pairs, with the file in the page cache and with its pages dropped before each
// run (only the file's: the programs stay cached, as for a user whose editor is running).
// Files of real-shaped log lines, 1 GiB and 10 GiB by default. No line-index cache is used,
// so every open starts the scan afresh. The goal's open is kiv-bench-open-viewport-static, the
// same open linked statically as the remote agent is; the open linked with the shared
// libraries is printed beside it. Both must print what head prints.
//   kiv-bench-open-viewport [size in GiB ...]      (default: 1 10)
//   kiv-bench-open-viewport --open <file>           (one open, as a process of its own)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/datasets.h"
#include "bench/harness.h"
#include "bench/open_first_rows.h"

namespace {

using bench::kGiB;
using bench::kMiB;
using bench::kFirstRows;

// Whether the open printed head's lines as the view shows them: tabs expanded and each line
// cut at the viewport's 200 columns. Runs of blanks compare as one.
bool same_rows(const std::string& ours, const std::string& head) {
  auto lines = [](const std::string& text) {
    std::vector<std::string> out(1);
    bool blank = false;
    for (char c : text) {
      if (c == '\n') {
        out.emplace_back();
        blank = false;
      } else if (c == ' ' || c == '\t') {
        if (!blank) out.back() += ' ';
        blank = true;
      } else {
        out.back() += c;
        blank = false;
      }
    }
    return out;
  };
  const auto a = lines(ours), b = lines(head);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!b[i].starts_with(a[i]) || (a[i].empty() && !b[i].empty())) return false;
  return true;
}

// The statically linked open beside this program (a build with the sanitizers has none).
std::string static_open() {
  const auto p = std::filesystem::path(bench::self_exe()).parent_path() / "kiv-bench-open-viewport-static";
  return std::filesystem::exists(p) ? p.string() : std::string();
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
    const std::string first_rows = bench::run_checked({{"head", "-n", "60", path}, "", true}).out;
    auto once = [&](std::vector<std::string> argv) {
      if (cold) bench::drop_file_pages(path);
      auto r = bench::run_checked({argv, "", true});
      if (r.out_lines != kFirstRows || !same_rows(r.out, first_rows)) {
        std::fprintf(stderr, "%s printed %llu lines, not head's 60\n", argv[0].c_str(),
                     static_cast<unsigned long long>(r.out_lines));
        std::exit(1);
      }
      return r.seconds;
    };
    const std::string where = cold ? "file's pages dropped" : "page cache";
    auto report = [&](const char* what, const bench::Pairs& p, bool verdict) {
      fmt::print("  {:<22} {:<26} {:6.2f} ms   head -n 60 {:6.2f} ms   ratio min {:.2f}, median {:.2f}", where, what,
                 1000 * bench::median(p.ours), 1000 * bench::median(p.peer), p.ratio_min(), p.ratio_median());
      if (verdict) fmt::print("; goal <= 2: {}", bench::verdict(p.ratio_median() <= 2));
      fmt::print("\n");
    };
    const std::string linked = static_open();
    if (!linked.empty()) {
      const bench::Pairs p = bench::alternate(
          bench::kPairs, [&] { return once({linked, path}); }, [&] { return once({"head", "-n", "60", path}); });
      report("open to 60 rows", p, true);
    }
    // The same open linked with the shared libraries, as the editor's programs are.
    const bench::Pairs d = bench::alternate(
        bench::kPairs, [&] { return once({bench::self_exe(), "--open", path}); },
        [&] { return once({"head", "-n", "60", path}); });
    report(linked.empty() ? "open to 60 rows" : "the same, shared libraries", d, linked.empty());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::measure_main(argc, argv)) return 0;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 3 && std::string(argv[1]) == "--open") return bench::open_first_rows(argv[2]);
  std::vector<uint64_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {1, 10};
  fmt::print("open to the first viewport in a fresh process against head -n 60, {} pairs; {}\n", bench::kPairs,
             bench::machine_load());
  for (uint64_t gib : sizes) run(gib);
}
