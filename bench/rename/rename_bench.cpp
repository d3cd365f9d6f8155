// rename_find through the command table, as a process of its own, against `rg -l -i -w NAME`
// with the same excludes, over real PHP projects: a class used in some 1,300 files, a method
// whose class has 140 in its family (the walk asks for every one of their names), a function
// and a variable; and the local word search alone against the same rg line. Five alternated pairs,
// minimum and median of the ratio, the answers compared (the files rg lists against the files
// the word search gives), the files and megabytes that mention the name, peak memory.
//   kiv-bench-rename <folder holding mediawiki, wordpress and php/>
#include <fmt/core.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "app/history/history.h"
#include "app/lib/worker_pool.h"
#include "app/rename/commands.h"
#include "app/ssh/ssh.h"
#include "bench/dispatch.h"
#include "bench/harness.h"

namespace fs = std::filesystem;
using namespace bench;
using json = nlohmann::ordered_json;

namespace {

const std::vector<std::string> kExcluded = {"vendor", "node_modules", "storage", ".git"};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The line (from 1) and UTF-16 column of `name` inside the first `context` of the file.
std::pair<uint32_t, uint32_t> position(const std::string& path, const std::string& context, const std::string& name) {
  const std::string text = read_file(path);
  const size_t at = text.find(context);
  if (at == std::string::npos) {
    std::fprintf(stderr, "%s: no \"%s\"\n", path.c_str(), context.c_str());
    std::exit(1);
  }
  const size_t n = text.find(name, at);
  const uint32_t line = static_cast<uint32_t>(std::count(text.begin(), text.begin() + static_cast<long>(n), '\n') + 1);
  const size_t start = text.rfind('\n', n);
  return {line, static_cast<uint32_t>(start == std::string::npos ? n : n - start - 1)};
}

// The outcome, files and hits of an answer, read without building its tree or its values: a
// common name's answer is most of a megabyte, and the program that asks is not what is
// measured. The answer is the command's own JSON.
struct AnswerCount {
  std::string outcome = "?";
  size_t files = 0;
  size_t hits = 0;
};

AnswerCount count_answer(std::string_view text) {
  AnswerCount count;
  std::vector<std::string_view> open;  // the key each open container is under ("" in arrays)
  std::string_view key;                // the key of the value that follows
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const size_t start = ++i;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      const std::string_view str = text.substr(start, std::min(i, text.size()) - start);
      size_t next = i + 1;
      while (next < text.size() && std::isspace(static_cast<unsigned char>(text[next]))) ++next;
      if (next < text.size() && text[next] == ':') {
        key = str;
        i = next;
        continue;
      }
      if (open.size() == 1 && key == "outcome") count.outcome = std::string(str);
      key = {};
    } else if (c == '{' || c == '[') {
      // A file is an object in the root's "files"; a hit one in a file's "hits".
      if (open.size() == 2 && open[1] == "files") ++count.files;
      if (open.size() == 4 && open[1] == "files" && open[3] == "hits") ++count.hits;
      open.push_back(std::exchange(key, {}));
    } else if (c == '}' || c == ']') {
      if (!open.empty()) open.pop_back();
    } else if (c == ',') {
      key = {};
    }
  }
  return count;
}

// One rename_find through a dispatcher of the rename table; prints files and hits, and writes
// the whole answer to `answer_path` when one is given.
int run_query(const std::string& request_path, const std::string& answer_path = {}) {
  app::ssh::Ssh ssh;
  app::history::History history;
  app::WorkerPool pool(2);
  app::WorkerPool blocking(1, 4, std::chrono::seconds(5));
  app::Dispatcher dispatcher(pool, nullptr, &blocking);
  const auto table = app::rename::commands(ssh, history);
  dispatcher.add(table);
  const std::string body = "{\"request\":" + read_file(request_path) + "}";
  const framework::Answer answer = bench::dispatch_and_wait(dispatcher, bench::json_call("rename_find", body));
  if (!answer_path.empty()) std::ofstream(answer_path, std::ios::binary) << bench::answer_text(answer);
  const AnswerCount count = count_answer(bench::answer_text(answer));
  std::printf("%s %zu %zu\n", count.outcome.c_str(), count.files, count.hits);
  return answer.status == 200 ? 0 : 2;
}

std::vector<std::string> rg_argv(const std::vector<std::string>& roots, const std::string& word) {
  std::vector<std::string> argv{"rg", "-l", "-i", "-w", "--no-messages", "--no-ignore", "-g", "*.php"};
  for (const auto& e : kExcluded) {
    argv.push_back("-g");
    argv.push_back("!" + e + "/");
  }
  argv.push_back("-e");
  argv.push_back(word);
  for (const auto& r : roots) argv.push_back(r);
  return argv;
}

std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> v;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (measure_main(argc, argv)) return 0;
  if (argc >= 3 && std::string(argv[1]) == "--query") return run_query(argv[2], argc >= 4 ? argv[3] : "");
  if (argc >= 2 && std::string(argv[1]) == "--idle") return 0;
  if (argc < 2) {
    std::fprintf(stderr, "usage: kiv-bench-rename <folder holding mediawiki, wordpress and php/>\n");
    return 1;
  }
  const std::string base = argv[1];
  const std::vector<std::string> roots = {base + "/mediawiki", base + "/wordpress", base + "/php/Illuminate", base + "/php/Doctrine"};
  for (const auto& r : roots)
    if (!fs::is_directory(r)) {
      std::fprintf(stderr, "missing %s\n", r.c_str());
      return 1;
    }
  struct Query {
    const char* what;
    std::string file, context, name;
    bool judged;
    double goal = 8.0;
  };
  const std::vector<Query> queries = {
      {"class Title", base + "/mediawiki/includes/Title.php", "\nclass Title", "Title", true, 4.0},
      {"method ApiBase::getModuleName", base + "/mediawiki/includes/api/ApiBase.php", "function getModuleName", "getModuleName", true},
      {"function wp_insert_post", base + "/wordpress/wp-includes/post.php", "function wp_insert_post", "wp_insert_post", true},
      {"variable $postarr", base + "/wordpress/wp-includes/post.php", "function wp_insert_post", "postarr", true},
  };
  TempFolder tmp("kiv-bench-rename");
  std::printf("rename_find against rg -l -i -w, %d alternated pairs; load %s\n", kPairs, machine_load().c_str());
  bool all_met = true;
  {
    // What the process costs before any query: its libraries loaded (the window-free part of
    // the commands only), nothing asked. A running program pays none of it.
    std::vector<double> idle;
    for (int i = 0; i < kPairs; ++i) idle.push_back(run_checked({{self_exe(), "--idle"}, "", true}).seconds);
    std::printf("%-32s %.3f s (min %.3f), printed beside each query\n", "process start, no query", median(idle),
                *std::min_element(idle.begin(), idle.end()));
  }
  for (const auto& q : queries) {
    const auto [line, col] = position(q.file, q.context, q.name);
    json request = {{"roots", roots},
                    {"filters", {{"folderExcludes", json::array()}, {"fileExcludes", json::array()}, {"showHidden", false}, {"useGitignore", false}}},
                    {"path", q.file}, {"line", line}, {"col", col}, {"open", json::array()}, {"choice", nullptr}};
    const std::string request_path = (tmp.path() / "request.json").string();
    std::ofstream(request_path) << request.dump();
    const RunSpec ours{{self_exe(), "--query", request_path}, "", true};
    const RunSpec peer{rg_argv(roots, q.name), "", true};
    Run last_ours, last_peer;
    uint64_t peak = 0;
    const Pairs p = alternate(
        kPairs,
        [&] {
          last_ours = run_checked(ours);
          peak = std::max(peak, last_ours.max_rss_kb);
          return last_ours.seconds;
        },
        [&] {
          last_peer = run_checked(peer, 1);
          return last_peer.seconds;
        });
    // KIV_BENCH_RENAME_ANSWERS=<folder>: each query's whole answer is kept there (one more run,
    // untimed), so that two builds' answers can be compared.
    if (const char* keep = std::getenv("KIV_BENCH_RENAME_ANSWERS")) {
      std::string file = q.what;
      for (char& c : file)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      run_checked({{self_exe(), "--query", request_path, (fs::path(keep) / (file + ".json")).string()}, "", true});
    }
    const auto rg_files = lines_of(last_peer.out);
    uint64_t bytes = 0;
    for (const auto& f : rg_files) {
      struct stat st {};
      if (::stat(f.c_str(), &st) == 0) bytes += static_cast<uint64_t>(st.st_size);
    }
    std::string answer = last_ours.out;
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    const bool met = p.ratio_median() <= q.goal;
    if (q.judged) all_met = all_met && met;
    const std::string verdict_text =
        q.judged ? fmt::format("goal <= {}x {}", q.goal, met ? "met" : "MISSED") : "(printed, not judged)";
    std::printf("%-32s ours %.3f s (min %.3f)  rg %.3f s  ratio min %.2f median %.2f  %s; answer %s (outcome, files, hits); "
                "%zu files, %.1f MB mention it; peak %.0f MB\n",
                q.what, median(p.ours), *std::min_element(p.ours.begin(), p.ours.end()), median(p.peer), p.ratio_min(),
                p.ratio_median(), verdict_text.c_str(),
                answer.c_str(), rg_files.size(), static_cast<double>(bytes) / 1e6, static_cast<double>(peak) / 1024.0);
  }
  // The word search alone, the same line as rg.
  {
    std::vector<std::string> words{(fs::path(self_exe()).parent_path() / "kiv-bench-rename-words").string(), "Title"};
    words.insert(words.end(), roots.begin(), roots.end());
    Run a, b;
    const Pairs p = alternate(
        kPairs, [&] { return (a = run_checked({words, "", true})).seconds; },
        [&] { return (b = run_checked({rg_argv(roots, "Title"), "", true}, 1)).seconds; });
    const bool same = lines_of(a.out) == lines_of(b.out);
    const bool met = p.ratio_median() <= 1.0;
    all_met = all_met && met;
    std::printf("%-32s ours %.3f s  rg %.3f s  ratio min %.2f median %.2f  goal <= 1.0x %s; %s (%zu and %zu files)\n",
                "word search alone (Title)", median(p.ours), median(p.peer), p.ratio_min(), p.ratio_median(), verdict(met),
                same ? "same files" : "FILES DIFFER", lines_of(a.out).size(), lines_of(b.out).size());
  }
  std::printf("%s\n", all_met ? "all goals met" : "a goal was MISSED");
  return 0;
}
