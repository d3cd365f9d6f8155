// The PHP lexer and model over real code, beside PHP itself: token_get_all for the lexer,
// token_get_all with TOKEN_PARSE and PHP-Parser 4 with its NameResolver for the model (each
// in one PHP process over the same files, read before the clock starts, as ours are), and
// `php -l` as users run it. Then hostile files of 1 and 4 MB, whose times must grow linearly.
//   kiv-bench-php-model <file list> <peer.php> <PHP-Parser autoload.php>
//   kiv-bench-php-model --hostile       the hostile files alone (KIV_BENCH_PHP_TREND=1: and 8-32 MB)
//   KIV_BENCH_PHP_OURS_ONLY=1 ...       ours alone over the files, for profiling
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/harness.h"
#include "core/php/model.h"

namespace {

using namespace bench;
namespace php = core::php;

struct File {
  std::string path;
  std::string text;
};

std::vector<File> load(const std::string& list) {
  std::vector<File> files;
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    std::ifstream f(line, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    files.push_back({line, s.str()});
  }
  return files;
}

size_t total_bytes(const std::vector<File>& files) {
  size_t n = 0;
  for (const auto& f : files) n += f.text.size();
  return n;
}

// Seconds PHP spends on the texts (its own clock, after reading them).
double php_peer(const std::string& peer, const std::string& mode, const std::string& list, const std::string& autoload) {
  const std::string cmd = fmt::format("php -d memory_limit=-1 '{}' {} '{}' '{}'", peer, mode, list, autoload);
  FILE* p = ::popen(cmd.c_str(), "r");
  double secs = -1;
  unsigned long long bytes = 0;
  if (p) {
    if (std::fscanf(p, "%lf %llu", &secs, &bytes) != 2) secs = -1;
    ::pclose(p);
  }
  if (secs <= 0) {
    fmt::print(stderr, "php {} failed\n", mode);
    std::exit(1);
  }
  return secs;
}

// `at_min`: the goal must hold in every pair, not only at the median.
void report(const char* what, const Pairs& p, double bytes, double goal, bool at_min = false) {
  // Speed-ups: the peer's time over ours, pair by pair.
  std::vector<double> up;
  for (double r : p.ratio) up.push_back(1 / r);
  const double lo = *std::min_element(up.begin(), up.end());
  const double mid = median(up);
  fmt::print("  {:<44} ours {:7.1f} MB/s, peer {:7.2f} MB/s (medians); {:5.1f}x min, {:5.1f}x median; goal >= {}x{}: {}\n",
             what, bytes / 1e6 / median(p.ours), bytes / 1e6 / median(p.peer), lo, mid, goal, at_min ? " at the minimum" : "",
             verdict((at_min ? lo : mid) >= goal));
}

std::string hostile_php(size_t bytes) {
  std::string s = "<?php ";
  const size_t third = bytes / 3;
  while (s.size() < third) s += "( [ ";
  while (s.size() < 2 * third) s += "} ) ";
  while (s.size() < bytes) s += "fn() => ";
  return s;
}

std::string hostile_blade(size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += "@if( <x-a :b=\"(\" {{ fn() => ";
  return s;
}

std::string repeat(std::string head, std::string_view unit, std::string_view tail, size_t bytes) {
  while (head.size() + tail.size() < bytes) head += unit;
  return head + std::string(tail);
}

// Valid-looking code nested deep: each must cost a constant factor of a flat file's time.
std::string flat_php(size_t bytes) { return repeat("<?php ", "$a = foo($b, 'x')->bar();\n", "", bytes); }
std::string nested_closures(size_t bytes) {
  std::string s = "<?php ";
  size_t depth = 0;
  for (; s.size() + depth < bytes; ++depth) s += "function () use ($a) { $a; ";
  return s + std::string(depth, '}');
}
std::string arrow_free_variables(size_t bytes) {
  std::string s = "<?php ";
  while (s.size() < bytes / 2) s += "fn($x) => ";
  for (size_t k = 0; s.size() < bytes; ++k) s += "$v" + std::to_string(k) + " + ";
  return s + "1;";
}
std::string method_list_chain(size_t bytes) {
  return repeat("<?php class C { function f() { $this->middleware('a')", "->only('x')", "; } }", bytes);
}
std::string deep_arrays(size_t bytes) { return repeat("<?php $a = ", "['k', ", "", bytes); }

double model_seconds(const std::string& path, const std::string& text, const std::shared_ptr<const php::Conventions>& c) {
  const auto t = Clock::now();
  auto m = php::model_php_source(path, text, c);
  const double secs = seconds_since(t);
  if (m.tokens.empty()) std::exit(1);
  return secs;
}

}  // namespace

bool hostile_files(const std::shared_ptr<const php::Conventions>& conventions);

int main(int argc, char** argv) {
  if (measure_main(argc, argv)) return 0;
  if (argc == 2 && std::string(argv[1]) == "--hostile") {
    auto prepared = php::prepare_conventions(php::read_convention_profile(php::kLaravelProfile)->conventions);
    return hostile_files(std::make_shared<const php::Conventions>(*prepared)) ? 0 : 1;
  }
  if (argc < 4) {
    fmt::print(stderr, "usage: {} <file list> <peer.php> <PHP-Parser autoload.php>\n", argv[0]);
    return 2;
  }
  const std::string list = argv[1], peer = argv[2], autoload = argv[3];
  const auto files = load(list);
  const double bytes = static_cast<double>(total_bytes(files));
  auto prepared = php::prepare_conventions(php::read_convention_profile(php::kLaravelProfile)->conventions);
  const auto conventions = std::make_shared<const php::Conventions>(*prepared);
  fmt::print("kiv-bench-php-model: {} files, {:.1f} MB; {}\n", files.size(), bytes / 1e6, machine_load());
  if (std::getenv("KIV_BENCH_PHP_OURS_ONLY")) {  // for profiling ours alone
    for (int round = 0; round < 3; ++round) {
      auto t = Clock::now();
      for (const auto& f : files) php::tokenize_php_file(f.path, f.text);
      const double lex = bytes / 1e6 / seconds_since(t);
      t = Clock::now();
      for (const auto& f : files) php::model_php_source(f.path, f.text, conventions);
      fmt::print("  lexer {:.1f} MB/s, model {:.1f} MB/s\n", lex, bytes / 1e6 / seconds_since(t));
    }
    return 0;
  }

  size_t tokens = 0;
  const auto lexer = [&] {
    const auto t = Clock::now();
    size_t n = 0;
    for (const auto& f : files) n += php::tokenize_php_file(f.path, f.text).size();
    tokens = n;
    return seconds_since(t);
  };
  struct Totals {
    size_t classes = 0, members = 0, functions = 0, occurrences = 0;
  } totals;
  const auto model = [&] {
    Totals n;
    const auto t = Clock::now();
    for (const auto& f : files) {
      const auto m = php::model_php_source(f.path, f.text, conventions);
      n.classes += m.classes.size();
      for (const auto& c : m.classes) n.members += c.members.size();
      for (const auto& s : m.scopes) n.functions += s.kind == php::PhpScopeKind::Function;
      n.occurrences += m.occurrences.size();
    }
    const double secs = seconds_since(t);
    totals = n;
    return secs;
  };

  report("lexer beside token_get_all", alternate(kPairs, lexer, [&] { return php_peer(peer, "lexer", list, autoload); }), bytes, 4);
  report("model beside token_get_all(TOKEN_PARSE)", alternate(kPairs, model, [&] { return php_peer(peer, "parse", list, autoload); }),
         bytes, 2, true);
  report("model beside PHP-Parser 4 + NameResolver",
         alternate(kPairs, model, [&] { return php_peer(peer, "phpparser", list, autoload); }), bytes, 25);
  fmt::print("  totals: {} tokens, {} classes, {} members, {} functions and methods, {} occurrences\n", tokens,
             totals.classes, totals.members, totals.functions, totals.occurrences);

  // `php -l` as users run it: one process per file, as many at once as processors.
  {
    TempFolder dir("kiv-bench-php-lint");
    const std::string sample = dir.file("sample.txt");
    std::ofstream out(sample);
    size_t sample_bytes = 0, count = 0;
    const size_t step = std::max<size_t>(1, files.size() / 500);
    for (size_t k = 0; k < files.size() && count < 500; k += step, ++count) {
      out << files[k].path << "\n";
      sample_bytes += files[k].text.size();
    }
    out.close();
    const auto t = Clock::now();
    const std::string cmd =
        fmt::format("xargs -P{} -n1 php -l < '{}' > /dev/null 2>&1", std::thread::hardware_concurrency(), sample);
    if (std::system(cmd.c_str()) < 0) return 1;
    const double lint = sample_bytes / 1e6 / seconds_since(t);
    const double ours = bytes / 1e6 / median(std::vector<double>{model(), model(), model()});
    fmt::print("  php -l (xargs -P{} -n1, {} files, {:.1f} MB): {:.2f} MB/s; the model on one thread: {:.1f} MB/s, {:.0f}x\n",
               std::thread::hardware_concurrency(), count, sample_bytes / 1e6, lint, ours, ours / lint);
  }

  hostile_files(conventions);
  return 0;
}

// Hostile files: unmatched openers then other closers and nested arrow functions, a template
// of unclosed directive arguments, bound attributes and echoes, and deep valid-looking code
// (closures taking a variable, arrow functions with free variables, a long method-list chain,
// deep arrays); the last four also against a flat file of the same size.
bool hostile_files(const std::shared_ptr<const php::Conventions>& conventions) {
  bool linear = true;
  const std::tuple<const char*, std::string (*)(size_t), const char*> shapes[] = {
      {"PHP", &hostile_php, "h.php"},
      {"Blade", &hostile_blade, "h.blade.php"},
      {"nested closures with use", &nested_closures, "h.php"},
      {"arrow functions, free variables", &arrow_free_variables, "h.php"},
      {"a long method-list chain", &method_list_chain, "h.php"},
      {"deep arrays", &deep_arrays, "h.php"},
  };
  for (size_t k = 2; k < std::size(shapes); ++k) {
    const auto& [name, make, path] = shapes[k];
    const std::string hostile = make(4 << 20), flat = flat_php(4 << 20);
    const Pairs p = alternate(kPairs, [&] { return model_seconds(path, hostile, conventions); },
                              [&] { return model_seconds(path, flat, conventions); });
    const bool ok = p.ratio_median() <= 10;
    linear = linear && ok;
    fmt::print("  {} beside flat code, 4 MB: {:.1f} ms against {:.1f} ms (medians); {:.1f}x median; goal <= 10x: {}\n", name,
               median(p.ours) * 1e3, median(p.peer) * 1e3, p.ratio_median(), verdict(ok));
  }
  for (const auto& [name, make, path] : shapes) {
    const std::string small = make(1 << 20), large = make(4 << 20);
    // The 4 MB file against the 1 MB one, alternated pair by pair.
    const Pairs p = alternate(kPairs, [&] { return model_seconds(path, large, conventions); },
                              [&] { return model_seconds(path, small, conventions); });
    const bool ok = p.ratio_median() <= 5;
    linear = linear && ok;
    fmt::print("  hostile {}: 1 MB {:.1f} ms, 4 MB {:.1f} ms (medians); {:.1f}x min, {:.1f}x median; goal <= 5x: {}\n", name,
               median(p.peer) * 1e3, median(p.ours) * 1e3, p.ratio_min(), p.ratio_median(), verdict(ok));
    if (std::getenv("KIV_BENCH_PHP_TREND"))
      for (size_t mb : {8, 16, 32})
        fmt::print("    {} MB: {:.1f} ms\n", mb, 1e3 * model_seconds(path, make(mb << 20), conventions));
  }
  return linear;
}
