// Quick-open ranks held against a ranking recorded from the matcher on a fixed list of
// generated, real-shaped paths: any change to the scoring's speed must leave every rank,
// score and matched position as it was. Record again (only when the ranking is meant to
// change) with KIV_FUZZY_RECORD=<file>.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <unordered_map>
#include <string>
#include <vector>

#include "core/project/fuzzy.h"

namespace core::project {
namespace {

// Paths shaped like a system tree and a few projects: shared prefixes, mixed case, digits,
// punctuation, non-ASCII names, and a few very long ones (which the greedy matcher scores).
std::vector<std::string> generated_paths(std::size_t count) {
  static const char* kRoots[] = {"/usr", "/home/user/src", "/opt/chroot/usr", "/srv/mirror", "/var/lib/lxc/ct"};
  static const char* kDirs[] = {"lib",        "include",   "share",      "doc",       "python3",    "dist-packages",
                                "node_modules", "linux",   "gtk-3.0",    "test",      "tests",      "util",
                                "utils",      "src",       "bin",        "x86_64-linux-gnu", "json", "locale",
                                "man",        "man3",      "Widgets",    "GtkWidget", "caf\xC3\xA9", "d\xC3\xA9j\xC3\xA0",
                                "perl5",      "os",        "__pycache__", "my docs",  "stdio",      "CMakeFiles"};
  static const char* kStems[] = {"stdio",     "readme",    "README",    "utils",     "test_util",  "json",
                                 "__init__",  "libc",      "CMakeLists", "Makefile", "widget",     "GtkWidget",
                                 "main",      "copyright", "os",        "path",      "pyos",       "usrbinls",
                                 "UtilTest",  "na\xC3\xAFve", "e\xCC\x81t\xC3\xA9", "index",   "a",         "stdio_ext",
                                 "linux-gate", "x",        "ls",        "node_modules", "unistd",  "mod-17"};
  static const char* kExts[] = {".h", ".c", ".py", ".so.6", ".md", ".txt", ".js", ".gz", "", ".pyc", ".html", ".3.gz"};
  std::mt19937 rng(50);
  const auto pick = [&](const auto& table) { return std::string(table[rng() % std::size(table)]); };
  std::vector<std::string> out;
  out.reserve(count);
  while (out.size() < count) {
    std::string p = pick(kRoots);
    for (unsigned d = 0, depth = 1 + rng() % 6; d < depth; ++d) p += "/" + pick(kDirs);
    if (rng() % 7 == 0) p += "/" + std::to_string(rng() % 1000);
    p += "/" + pick(kStems);
    if (rng() % 5 == 0) p += "-" + std::to_string(rng() % 100);
    p += pick(kExts);
    if (rng() % 997 == 0) {
      std::string deep;
      for (int i = 0; i < 400; ++i) deep += "/" + pick(kDirs);
      p = deep + p;
    }
    out.push_back(std::move(p));
  }
  return out;
}

// The bench's queries, the worst ones first, and each kind of atom.
const char* const kQueries[] = {
    "util !test", "a",          "stdio",        "usrbinls",      "readme",     "pyos",      "libc.so",
    "node_modules", "include/linux", "copyright", "^/usr/share/doc", ".h$",     "'python3",  "xyzq",
    "gtk widget", "lib/python3 json", "README",  "GtkWidget",     "cafe",       "caf\xC3\xA9", "deja",
    "^/usr/lib",  "test$",      "'util !test",  "src/ main",     "!/usr",      "u/l/p/j",   "usrlibpython3distpackages",
    "x",          "main.c$",    "^/home/user/src/json/index.js$", "e\xCC\x81t", "!a",    "ut il",     "mod-1 !.gz"};

struct Config {
  std::size_t paths, limit;
  bool positions;
};
constexpr Config kConfigs[] = {{30000, 60, true}, {3000, 60, false}, {30000, 7, false}, {30000, 300, false}};

// One line per hit: its place in the list, its score and, where kept, its positions; then a
// digest of every path's own score and positions.
std::string ranking(const std::vector<std::string>& all) {
  std::ostringstream out;
  // Paths repeat in the list: a hit is named by the first place of its path.
  std::unordered_map<std::string, std::size_t> place;
  for (std::size_t i = 0; i < all.size(); ++i) place.emplace(all[i], i);
  const PathList whole(all), head(std::span<const std::string>(all).first(3000));
  for (const char* q : kQueries) {
    for (const auto& c : kConfigs) {
      out << "query\t" << q << '\t' << c.paths << '\t' << c.limit << '\n';
      for (const auto& hit : fuzzy_rank_files(c.paths == all.size() ? whole : head, q, c.limit)) {
        out << place.at(hit.path) << ' ' << hit.score;
        if (c.positions)
          for (const auto x : hit.indices) out << ' ' << x;
        out << '\n';
      }
    }
    const auto atoms = parse_query(q);
    std::uint64_t digest = 1469598103934665603ull;
    const auto mix = [&](std::uint64_t v) { digest = (digest ^ v) * 1099511628211ull; };
    for (std::size_t i = 0; i < 3000; ++i) {
      std::vector<std::uint32_t> pos;
      const auto s = score_path(all[i], atoms, &pos);
      mix(s ? *s + 1 : 0);
      for (const auto x : pos) mix(x);
    }
    out << "digest " << digest << '\n';
  }
  return out.str();
}

TEST(FuzzyRanking, EqualsTheRecordedRanking) {
  const auto all = generated_paths(30000);
  const std::string got = ranking(all);
  if (const char* record = std::getenv("KIV_FUZZY_RECORD")) {
    std::ofstream(record, std::ios::binary) << got;
    GTEST_SKIP() << "recorded to " << record;
  }
  std::ifstream in(std::string(KIV_SOURCE_DIR) + "/testdata/fuzzy/ranking.txt", std::ios::binary);
  ASSERT_TRUE(in) << "testdata/fuzzy/ranking.txt is missing";
  const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Compared line by line, so a difference names its query.
  std::istringstream a(got), b(want);
  std::string la, lb, query;
  for (int line = 1;; ++line) {
    const bool more_a = static_cast<bool>(std::getline(a, la)), more_b = static_cast<bool>(std::getline(b, lb));
    if (!more_a && !more_b) break;
    if (lb.starts_with("query\t")) query = lb;
    ASSERT_EQ(la, lb) << "line " << line << " of " << query;
  }
}

}  // namespace
}  // namespace core::project
