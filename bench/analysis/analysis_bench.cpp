// A rule package's evaluation over a Laravel-shaped project (19,000 files, 84 MB, 11
// sections), against ripgrep running each section's pattern over its folders, the way a
// user would list the same findings by hand. Ours twice: run_rules over the snapshot held in
// memory (the evaluation's share), and the whole analysis_run through the command table as
// the panel calls it (the package read from its folder, the snapshot taken, the report
// written); rg is a fresh process per section, its files in the page cache. Five alternated
// pairs each; the answers are compared section by section.
#include <fmt/format.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>

#include <nlohmann/json.hpp>

#include "app/analysis/analysis.h"
#include "app/lib/dispatcher.h"
#include "app/lib/worker_pool.h"
#include "app/ssh/ssh.h"
#include "bench/harness.h"
#include "core/analysis/run.h"

namespace {

namespace fs = std::filesystem;
using core::analysis::ProjectSnapshot;

// Makes the missing parent folders first, as ofstream creates none. The stream is a temporary, so
// the file is flushed and closed before the function returns.
void put(const fs::path& root, const std::string& rel, const std::string& text) {
  fs::create_directories((root / rel).parent_path());
  std::ofstream(root / rel, std::ios::binary) << text;
}

// Whole comment lines until at least `bytes` are in, so the result may run over by part of a line.
// No word here completes a pattern of scanned(): "$this->items" is not one of the relation calls.
// New words must keep to that, or the match counts shift.
std::string pad(std::mt19937& rng, size_t bytes) {
  static const char* words[] = {"$value", "return", "array", "string", "if", "foreach", "$this->items", "null", "=>", "count"};
  std::string out;
  while (out.size() < bytes) {
    out += "        // ";
    for (int i = 0; i < 8; ++i) {
      out += words[rng() % 10];
      out += ' ';
    }
    out += "\n";
  }
  return out;
}

// The project: what each section scans, and bulk it never reads.
void generate(const fs::path& root) {
  // A fixed seed, and plain remainders instead of a library distribution, give the same project on
  // each run.
  std::mt19937 rng(45);
  put(root, "composer.json", R"({"require":{"php":"^8.2","laravel/framework":"^11.0","guzzlehttp/guzzle":"^7.8"}})");
  put(root, "composer.lock", R"({"packages":[{"name":"laravel/framework","version":"v11.9.2"},{"name":"guzzlehttp/guzzle","version":"7.8.1"}]})");
  put(root, ".env", "APP_NAME=Bench\nAPP_ENV=local\nAPP_KEY=base64:abc\nDB_PASSWORD=secret\n");
  put(root, "artisan", "#!/usr/bin/env php\n");
  const char* verbs[] = {"get", "post", "put", "patch", "delete"};
  // 12 files of 300 routes make 3,600 matches, under the 5,000 that main compares at most.
  for (int f = 0; f < 12; ++f) {
    std::string t = "<?php\n\nuse Illuminate\\Support\\Facades\\Route;\n\n";
    for (int i = 0; i < 300; ++i)
      t += fmt::format("Route::{}('/r{}/{}', [C{}Controller::class, 'm{}'])->name('r{}.{}');\n", verbs[i % 5], f, i, i % 40, i, f, i);
    put(root, fmt::format("routes/r{}.php", f), t);
  }
  for (int m = 0; m < 400; ++m) {
    std::string t = fmt::format("<?php\n\nnamespace App\\Models;\n\nclass Model{} extends Model\n{{\n", m);
    t += "    protected $fillable = ['name', 'email'];\n";
    // The remainder wraps the last models round to the first (Model399 has many Model0), so each
    // relation names a model that exists. Three per file make 1,200 matches.
    t += fmt::format("    public function a() {{ return $this->hasMany(Model{}::class); }}\n", (m + 1) % 400);
    t += fmt::format("    public function b() {{ return $this->belongsTo(Model{}::class); }}\n", (m + 2) % 400);
    t += fmt::format("    public function c() {{ return $this->hasOne(Model{}::class); }}\n", (m + 3) % 400);
    t += pad(rng, 2600) + "}\n";
    put(root, fmt::format("app/Models/Model{}.php", m), t);
  }
  // Two view() calls in each controller, with padding between and after them: 3,200 matches spread
  // over the files.
  for (int c = 0; c < 1600; ++c) {
    std::string t = fmt::format("<?php\n\nnamespace App\\Http\\Controllers;\n\nclass C{}Controller extends Controller\n{{\n", c);
    t += fmt::format("    public function index() {{ return view('pages.c{}.index'); }}\n", c);
    t += pad(rng, 2200);
    t += fmt::format("    public function show() {{ return view('pages.c{}.show'); }}\n", c);
    t += pad(rng, 2200) + "}\n";
    // The files lie at three depths, so an include pattern for this folder has to descend into
    // subfolders.
    const char* dir = c % 3 == 0 ? "" : c % 3 == 1 ? "Admin/" : "Api/V1/";
    put(root, fmt::format("app/Http/Controllers/{}C{}Controller.php", dir, c), t);
  }
  for (int v = 0; v < 4000; ++v) {
    std::string t = "@extends('layouts.app')\n\n";
    // fmt halves doubled braces, so the four here leave Blade's two. The row text below is not
    // formatted and has its braces as they will stand in the file.
    t += fmt::format("@section('s{}')\n<h1>{{{{ __('title.v{}') }}}}</h1>\n", v % 50, v);
    for (int i = 0; i < 40; ++i) t += "<div class=\"row\"><span>{{ $item->name }}</span> <em>{{ $item->value }}</em></div>\n";
    t += "@endsection\n";
    put(root, fmt::format("resources/views/pages/p{}/v{}.blade.php", v / 100, v), t);
  }
  // The counter fills the six digits of the migration's time part, so the 1,500 names are distinct
  // and sort in order.
  for (int g = 0; g < 1500; ++g)
    put(root, fmt::format("database/migrations/2024_01_01_{:06}_create_t{}_table.php", g, g),
        fmt::format("<?php\n\nreturn new class extends Migration {{\n    public function up() {{\n        Schema::create('t{}', function (Blueprint $t) {{\n{}        }});\n    }}\n}};\n",
                    g, pad(rng, 1500)));
  for (int c = 0; c < 40; ++c) {
    std::string t = "<?php\n\nreturn [\n";
    for (int i = 0; i < 10; ++i) t += fmt::format("    'k{}' => env('CONF{}_KEY{}', 'x'),\n", i, c, i);
    put(root, fmt::format("config/c{}.php", c), t + "];\n");
  }
  // Bulk no section reads: tests, services, assets.
  for (int i = 0; i < 3000; ++i)
    put(root, fmt::format("tests/Feature/G{}/T{}Test.php", i / 100, i), "<?php\n\nclass T extends TestCase\n{\n" + pad(rng, 4300) + "}\n");
  for (int i = 0; i < 6000; ++i)
    put(root, fmt::format("app/Services/S{}/Service{}.php", i / 200, i), "<?php\n\nclass Service\n{\n" + pad(rng, 5200) + "}\n");
  // 2,444 brings the total to the round figure: 4 single files, 12 routes, 400 models, 1,600
  // controllers, 4,000 views, 1,500 migrations, 40 configs, 3,000 tests and 6,000 services make
  // 16,556, and these make 19,000.
  for (int i = 0; i < 2444; ++i) put(root, fmt::format("public/js/chunk{}.js", i), std::string(4800, 'x') + "\n");
}

// One search in the terms both sides share: rg gets the folder, glob and regex as they are, and
// rules_text builds the rule section of the same id from them.
struct Section {
  std::string id, base, glob, regex;
};

// The eight sections with a counterpart in rg. Each regex goes unchanged to both engines, so it
// must mean the same in both. The ids also serve as keys when main compares the counts.
const std::vector<Section>& scanned() {
  static const std::vector<Section> s = {
      {"routes", "routes", "*.php", "Route::(get|post|put|patch|delete)\\('([^']*)'"},
      {"models", "app/Models", "*.php", "extends Model"},
      {"relations", "app/Models", "*.php", "\\$this->(hasMany|belongsTo|hasOne|belongsToMany)\\((\\w+)::class"},
      {"views", "app/Http/Controllers", "*.php", "view\\('([^']+)'"},
      {"sections", "resources/views", "*.blade.php", "@section\\('(\\w+)'"},
      {"translations", "resources/views", "*.blade.php", "__\\('([^']+)'\\)"},
      {"migrations", "database/migrations", "*.php", "Schema::create\\('(\\w+)'"},
      {"envKeys", "config", "*.php", "env\\('([A-Z0-9_]+)'"},
  };
  return s;
}

// Writes the rules as JSON: the eight searches of scanned(), then controllers, env and packages,
// which rg is not asked about, 11 sections in all.
std::string rules_text() {
  nlohmann::json sections = nlohmann::json::array();
  for (const auto& s : scanned()) {
    std::string include = s.base + (s.base == "app/Http/Controllers" || s.base == "resources/views" ? "/**/" : "/") + s.glob;
    // This one lists files whose text matches, not matches. The counts still agree with rg's
    // because each generated model holds "extends Model" exactly once: 400 files, 400 matches.
    if (s.id == "models")
      sections.push_back({{"id", s.id}, {"source", {{"kind", "files"}, {"include", {include}}, {"match", s.regex},
                                                     {"fields", {{"table", {{"path", "stem"}, {"transform", "snakePlural"}}}}}}}});
    else
      sections.push_back({{"id", s.id}, {"source", {{"kind", "matches"}, {"include", {include}}, {"regex", s.regex},
                                                     {"fields", {{"kind", {{"template", "$1"}}}}}}}});
  }
  sections.push_back({{"id", "controllers"},
                      {"source", {{"kind", "files"}, {"include", {"app/Http/Controllers/**/*.php"}}, {"read", false},
                                  {"fields", {{"class", {{"path", "full"}, {"strip", {"app/"}}, {"suffix", {".php"}}, {"sep", "\\"}}}}}}}});
  sections.push_back({{"id", "env"}, {"source", {{"kind", "env"}, {"file", ".env"}}}});
  sections.push_back({{"id", "packages"},
                      {"source", {{"kind", "json"}, {"file", "composer.json"}, {"installed", {{"file", "composer.lock"}}},
                                  {"entries", {{{"pointer", "/require"}}}}}}});
  // With nlohmann's brace lists, a list of name and value pairs becomes an object, and one more
  // pair of braces round it an array holding that object, which is what version and facts are
  // given here.
  nlohmann::json rules = {{"id", "bench"},
                          {"detect", {{"files", {"artisan", "composer.json"}}}},
                          {"version", {{{"lock", {{"file", "composer.lock"}, {"name", "laravel/framework"}}}}}},
                          {"facts", {{{"id", "env"}, {"from", {{{"env", "APP_ENV"}}}}}}},
                          {"sections", sections}};
  return rules.dump();
}

uint64_t rg_lines(const fs::path& root, const Section& s, double* seconds) {
  bench::RunSpec spec;
  // --no-ignore and --no-config keep ignore files and the user's rg settings from changing the
  // count. "--" ends the options, so a pattern can never be read as one.
  spec.argv = {"rg", "--no-ignore", "--no-config", "-o", "-n", "-g", s.glob, "--", s.regex, (root / s.base).string()};
  bench::Run r = bench::run_checked(spec, 1);
  // Adds to the sum and does not reset it: the caller starts at 0 and gets the total over all
  // sections.
  if (seconds) *seconds += r.seconds;
  return r.out_lines;
}

// analysis_run through a dispatcher of the analysis table, as the panel calls it.
class CommandRun {
 public:
  explicit CommandRun(const fs::path& packages) {
    // Captures the path by value, because the config outlives the constructor's argument.
    config_->packages_dir = [packages]() -> std::expected<fs::path, app::CommandError> { return packages; };
    table_ = app::analysis::commands(state_, ssh_, config_);
    dispatcher_.add(table_);
  }
  // The report's text; empty when the command failed.
  std::string run(const fs::path& root) {
    framework::Call call;
    call.name = "analysis_run";
    const std::string body = nlohmann::json{{"connection", nullptr}, {"root", root.string()}, {"package", "bench"}}.dump();
    call.body.assign(body.begin(), body.end());
    call.content_type = "application/json";
    call.window = "main";
    // The reply's callback holds references to these locals, so this function must not return
    // before the answer is in; the wait below sees to that.
    std::mutex m;
    std::condition_variable cv;
    std::optional<framework::Answer> answer;
    dispatcher_.dispatch(std::move(call), framework::Reply([&](framework::Answer a) {
                           std::lock_guard lock(m);
                           answer = std::move(a);
                           // Notified with the lock still held: the waiter cannot wake, return and
                           // destroy `cv` until this call on it is over.
                           cv.notify_all();
                         }));
    // Locked only after dispatch, so a reply given on this very thread could still take the mutex.
    // The predicate covers an answer that came before the wait began.
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return answer.has_value(); });
    if (answer->status != 200) {
      fmt::print(stderr, "analysis_run: {}\n", std::string(answer->body.begin(), answer->body.end()));
      return {};
    }
    return std::string(answer->body.begin(), answer->body.end());
  }

 private:
  app::analysis::Analysis state_;
  app::ssh::Ssh ssh_;
  std::shared_ptr<app::analysis::Config> config_ = std::make_shared<app::analysis::Config>();
  std::vector<app::Command> table_;
  app::WorkerPool pool_{2};
  app::WorkerPool blocking_{1, 4, std::chrono::seconds(5)};
  // Declared after the two pools it is given, so it is destroyed before them.
  app::Dispatcher dispatcher_{pool_, nullptr, &blocking_};
};

}  // namespace

int main(int argc, char** argv) {
  // Comes before any set-up: a call that measure_main takes ends here, with no project generated.
  if (bench::measure_main(argc, argv)) return 0;
  bench::TempFolder tmp("kiv-bench-analysis");
  const fs::path root = tmp.path() / "project";
  generate(root);
  uint64_t files = 0, bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) {
      ++files;
      bytes += e.file_size();
    }
  // A walk of its own before anything is timed, so that the first pair does not pay for reading
  // the disk.
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) bench::warm_file(e.path().string());

  auto rules = core::analysis::read_rules(rules_text());
  if (!rules) {
    fmt::print(stderr, "rules: {}\n", rules.error());
    return 1;
  }
  // The listing is derived from what the rules ask for, so the snapshot follows their patterns,
  // and a pattern that cannot be used ends the run here, before any measurement.
  const auto listing = core::analysis::listing_request(core::analysis::snapshot_request(*rules));
  if (!listing) {
    fmt::print(stderr, "the rules' patterns: {}\n", listing.error());
    return 1;
  }
  // Taken once and outside the clock: the first set of pairs times the evaluation alone, and the
  // second pays for a snapshot in each run.
  const ProjectSnapshot snapshot = core::analysis::collect_local_listing(root.string(), *listing);

  // KIV_BENCH_ANALYSIS_PROFILE=N: only N runs of ours, for a profiler.
  if (const char* n = std::getenv("KIV_BENCH_ANALYSIS_PROFILE")) {
    std::vector<double> times;
    for (int i = 0, k = std::atoi(n); i < k; ++i) {
      auto t = bench::Clock::now();
      (void)core::analysis::run_rules(*rules, snapshot);
      times.push_back(bench::ms_since(t));
    }
    fmt::print("ours alone: min {:.1f} ms, median {:.1f} ms ({})\n", *std::min_element(times.begin(), times.end()),
               bench::median(times), bench::machine_load());
    // Each section runs alone in a Rules of its own, which shows where the time goes. The best of
    // ten runs drops those that other work on the machine disturbed.
    for (const auto& section : rules->sections) {
      core::analysis::Rules one;
      one.id = "one";
      one.sections.push_back(section);
      double best = 1e9;
      for (int i = 0; i < 10; ++i) {
        auto t = bench::Clock::now();
        (void)core::analysis::run_rules(one, snapshot);
        best = std::min(best, bench::ms_since(t));
      }
      fmt::print("  {}: {:.2f} ms\n", section.id, best);
    }
    return 0;
  }
  // The answers, section by section (rg prints each match on a line of its own).
  auto result = nlohmann::json::parse(core::analysis::run_rules(*rules, snapshot).value());
  std::map<std::string, size_t> ours;
  for (const auto& s : result["sections"]) ours[s["id"]] = s["items"].size();
  bool same = true;
  std::string answers;
  for (const auto& s : scanned()) {
    uint64_t rg = rg_lines(root, s, nullptr);
    // At most 5,000 items of a section are compared. The largest generated counts are 4,000
    // (sections and translations), so here the cap changes nothing and `want` is rg's own count.
    uint64_t want = std::min<uint64_t>(rg, 5000);
    // operator[] adds a missing id with 0, so a section absent from the result shows up as a
    // difference, not as an error.
    if (ours[s.id] != want) same = false;
    answers += fmt::format(" {} {}/{}", s.id, ours[s.id], rg);
  }

  bench::Pairs p = bench::alternate(
      bench::kPairs,
      [&] {
        auto t = bench::Clock::now();
        std::string text = core::analysis::run_rules(*rules, snapshot).value();
        double s = bench::seconds_since(t);
        // Using the text keeps the evaluation from being dropped as unused work, and an empty
        // report ends the benchmark instead of passing for a fast run.
        if (text.empty()) std::abort();
        return s;
      },
      [&] {
        double s = 0;
        // The peer's time is the sum of eight rg processes run one after another; their line
        // counts were compared above and are ignored here.
        for (const auto& sec : scanned()) rg_lines(root, sec, &s);
        return s;
      });
  fmt::print("analysis run over a Laravel-shaped project ({} files, {:.0f} MB, {} sections; snapshot {} files, {} read) "
             "against rg --no-ignore -o -n per section ({})\n",
             files, static_cast<double>(bytes) / 1e6, result["sections"].size(), snapshot.files.size(),
             result["read"].get<uint64_t>(), bench::machine_load());
  fmt::print("  ours median {:.1f} ms (min {:.1f}), rg median {:.1f} ms (min {:.1f}); ratio min {:.3f} median {:.3f}\n",
             1000 * bench::median(p.ours), 1000 * *std::min_element(p.ours.begin(), p.ours.end()),
             1000 * bench::median(p.peer), 1000 * *std::min_element(p.peer.begin(), p.peer.end()), p.ratio_min(),
             p.ratio_median());
  fmt::print("  answers (ours/rg):{}: {}\n", answers, same ? "the same" : "DIFFERENT");
  // A differing answer misses the goal whatever the ratio.
  fmt::print("  goal <= 0.15x rg: {}\n", bench::verdict(same && p.ratio_median() <= 0.15));

  // The whole command: the package installed in a packages folder of its own.
  const fs::path packages = tmp.path() / "packages";
  // The folder's name is the "package" that CommandRun::run asks for, and analyzer.json holds the
  // same rules as above, so both reports can be compared directly.
  put(packages, "bench/package.json", R"({"analyzer":"analyzer.json"})");
  put(packages, "bench/analyzer.json", rules_text());
  CommandRun command(packages);
  // One run before the timed ones, for its answer.
  const std::string report = command.run(root);
  bool command_same = !report.empty();
  if (command_same) {
    auto j = nlohmann::json::parse(report);
    std::map<std::string, size_t> counted;
    for (const auto& sec : j["sections"]) counted[sec["id"]] = sec["items"].size();
    // Compares the sections' whole content, not only their counts. The rest of the report is left
    // out of the comparison.
    command_same = counted == ours && j["sections"] == result["sections"];
  }
  bench::Pairs c = bench::alternate(
      bench::kPairs,
      [&] {
        auto t = bench::Clock::now();
        std::string text = command.run(root);
        double s = bench::seconds_since(t);
        if (text.empty()) std::abort();
        return s;
      },
      [&] {
        double s = 0;
        for (const auto& sec : scanned()) rg_lines(root, sec, &s);
        return s;
      });
  fmt::print("analysis_run through the command table (package read, snapshot taken, report written) against the same "
             "rg runs ({})\n",
             bench::machine_load());
  fmt::print("  ours median {:.1f} ms (min {:.1f}), rg median {:.1f} ms (min {:.1f}); ratio min {:.3f} median {:.3f}\n",
             1000 * bench::median(c.ours), 1000 * *std::min_element(c.ours.begin(), c.ours.end()),
             1000 * bench::median(c.peer), 1000 * *std::min_element(c.peer.begin(), c.peer.end()), c.ratio_min(),
             c.ratio_median());
  // Both medians are of our side but come from separate sets of pairs, so the share is an
  // estimate, not a split of one run.
  fmt::print("  evaluation's share of the command: {:.0f}%\n", 100 * bench::median(p.ours) / bench::median(c.ours));
  fmt::print("  answers (command/evaluation): {}\n", command_same ? "the same" : "DIFFERENT");
  fmt::print("  goal <= 0.8x rg: {}\n", bench::verdict(command_same && c.ratio_median() <= 0.8));
  return 0;
}
