// The project walker: filters, hidden rule, Git ignore files (checked against Git itself on
// generated trees), masks with last-match-wins, size limit, links, several roots, quit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>

#include "base/tests/test_util.h"
#include "core/project/file_index.h"
#include "core/project/walker.h"

namespace core::project {
namespace {

namespace fs = std::filesystem;
using base::testing::TempDir;
using base::testing::write_file;

// Builds temporary trees, walks them and compares the set of visited paths with the expected one.
// The settings go into a walker, which obtains visitors from a factory; these write into one set
// guarded by a mutex, so the order of visits doesn't matter. Later tests use their own counting
// visitors for errors and early stops, or call the file index. The last test generates trees and
// takes Git's own listing as the expected answer. This helper creates missing parent folders
// before writing the file.
void touch(const fs::path& p, const std::string& content = "x") {
  fs::create_directories(p.parent_path());
  write_file(p, content);
}

// Every visited entry as (path relative to `base`, is folder).
class Collect : public WalkVisitor {
 public:
  // The mutex and the set are held by reference and shared between visitors, so both must outlive
  // the walk.
  Collect(std::mutex& m, std::set<std::string>& out, std::string base, bool files_only)
      : m_(m), out_(out), base_(std::move(base)), files_only_(files_only) {}
  WalkState visit(const WalkEntry& e) override {
    // The root itself is not recorded, but the walk must go on into it.
    if (e.depth == 0) return WalkState::Continue;
    // Folders and links are left out of the result only. Returning Continue still lets the walk
    // enter a folder.
    if (files_only_ && e.type != EntryType::File) return WalkState::Continue;
    std::string p = e.path;
    if (!base_.empty() && p.starts_with(base_)) p = p.substr(base_.size());
    // The slash tells a folder "build/" from a file "build" in the expected sets.
    if (e.type == EntryType::Dir) p += "/";
    // Taken only after the path is ready, so visitors on different threads wait for each other
    // just during the insertion.
    std::lock_guard lock(m_);
    out_.insert(p);
    return WalkState::Continue;
  }

 private:
  std::mutex& m_;
  std::set<std::string>& out_;
  std::string base_;
  bool files_only_;
};

std::set<std::string> walk(const std::vector<std::string>& roots, WalkSettings s, bool files_only = true,
                           std::string base = {}) {
  // With several roots the default strips only the first one's prefix, so such callers pass a
  // common base.
  if (base.empty() && !roots.empty()) base = roots[0] + "/";
  std::mutex m;
  std::set<std::string> out;
  // Each call of the factory gives a new visitor onto the same mutex and set. The set is returned
  // right after, so run must not come back while visitors are still working.
  build_file_walker(roots, std::move(s)).run([&] { return std::make_unique<Collect>(m, out, base, files_only); });
  return out;
}

// Here hidden entries are walked by default and ignore files are off, so a test sees everything it
// doesn't filter out.
WalkSettings settings(std::vector<std::string> folders = {}, std::vector<std::string> files = {}, bool hidden = true,
                      bool gitignore = false, std::vector<std::string> masks = {}) {
  WalkSettings s;
  s.filters = build_path_filters(folders, files, hidden, gitignore);
  s.masks = std::move(masks);
  return s;
}

using Set = std::set<std::string>;

TEST(Walker, NameFiltersAndHiddenRule) {
  TempDir t;
  touch(t / "node_modules/a.js");
  touch(t / "src/node_modules/b.js");
  touch(t / "src/node_modules.txt");
  touch(t / "lib/node_modules");  // a file of that name is walked
  touch(t / "a.pyc");
  touch(t / "src/b.pyc");
  touch(t / "c.py");
  touch(t / ".env");
  touch(t / ".cache/x");
  const std::string r = t.path().string();
  // The folder pattern removes "node_modules" at both depths but not the file of that name. The
  // unclosed "[abc" and "{x" are dropped, and the patterns beside them still work.
  EXPECT_EQ(walk({r}, settings({"node_modules", "[abc"}, {"*.pyc", "{x"}, true)),
            (Set{".cache/x", ".env", "c.py", "lib/node_modules", "src/node_modules.txt"}));
  // "*.PYC" leaves the ".pyc" files in because case counts. ".env" and everything under ".cache"
  // go with the hidden rule.
  EXPECT_EQ(walk({r}, settings({}, {"*.PYC"}, false)),
            (Set{"a.pyc", "c.py", "lib/node_modules", "node_modules/a.js", "src/b.pyc", "src/node_modules.txt",
                 "src/node_modules/b.js"}));
}

TEST(Walker, GitignoreAboveTheRootWithoutRepository) {
  TempDir t;
  // "proj/out/" is written relative to this file's folder, so the walker has to put "proj/" in
  // front of paths below its root to match it.
  write_file(t / ".gitignore", "*.log\nproj/out/\n");
  touch(t / "proj/a.log");
  touch(t / "proj/deep/b.log");
  touch(t / "proj/out/c.txt");
  touch(t / "proj/keep.txt");
  const std::string r = (t / "proj").string();
  EXPECT_EQ(walk({r}, settings({}, {}, true, true)), (Set{"keep.txt"}));
  EXPECT_EQ(walk({r}, settings({}, {}, true, false)), (Set{"a.log", "deep/b.log", "keep.txt", "out/c.txt"}));
}

TEST(Walker, IgnoreFilesStopAtTheRepositoryTopAndReadInfoExclude) {
  TempDir t;
  write_file(t / ".gitignore", "*.txt\n");  // above the repository: not Git's
  // No "git init" is run. A ".git" folder is enough to mark the repository's top, where the search
  // for ignore files ends.
  fs::create_directories(t / "repo/.git/info");
  write_file(t / "repo/.git/info/exclude", "*.tmp\n");
  touch(t / "repo/sub/a.txt");
  touch(t / "repo/sub/b.tmp");
  touch(t / "repo/sub/c.c");
  // Walked from the repository's top and from a folder inside it.
  EXPECT_EQ(walk({(t / "repo").string()}, settings({".git"}, {}, true, true)), (Set{"sub/a.txt", "sub/c.c"}));
  // Started in "sub", the walk still finds the exclude file above it, so "b.tmp" is gone. "a.txt"
  // stays because the "*.txt" rule lies outside the repository.
  EXPECT_EQ(walk({(t / "repo/sub").string()}, settings({}, {}, true, true)), (Set{"a.txt", "c.c"}));
}

TEST(Walker, MasksDecideBeforeIgnoreFilesAndHiddenRule) {
  TempDir t;
  touch(t / "a.php");
  touch(t / "a.js");
  touch(t / "vendor/v.php");
  touch(t / "src/vendor/w.php");
  touch(t / "src/s.php");
  touch(t / "src/deep/d.php");
  touch(t / "x.min.js");
  touch(t / "build/out.php");
  touch(t / ".env");
  touch(t / "ignored.php");
  write_file(t / ".gitignore", "ignored.php\n");
  const std::string r = t.path().string();
  // Ignore files are on in each of these calls, so a listed "ignored.php" shows that a mask
  // overruled them.
  auto with = [&](std::vector<std::string> masks, bool hidden = true) {
    return walk({r}, settings({}, {}, hidden, true, std::move(masks)));
  };
  // "ignored.php" is listed because "*.php" decides first. One inclusion is enough to drop files
  // that no mask names, such as "a.js", and "-vendor" removes that folder at both depths.
  EXPECT_EQ(with({"*.php", "-vendor"}), (Set{"a.php", "build/out.php", "ignored.php", "src/deep/d.php", "src/s.php"}));
  EXPECT_EQ(with({"*.php", "-vendor/"}), with({"*.php", "-vendor"}));
  // With exclusions alone, files that no mask names stay in and the ignore file decides about
  // them, so "ignored.php" is missing here.
  EXPECT_EQ(with({"!*.min.js"}), (Set{".env", ".gitignore", "a.js", "a.php", "build/out.php", "src/deep/d.php",
                                      "src/s.php", "src/vendor/w.php", "vendor/v.php"}));
  // The mask names the folder and not the files inside it, and only files are collected.
  EXPECT_EQ(with({"src"}), Set{});
  // "*" stops at "/", so "src/deep/d.php" and "src/vendor/w.php" are not reached.
  EXPECT_EQ(with({"src/*.php"}), (Set{"src/s.php"}));
  // Hidden entries are off, but the mask names ".env" and lets it through.
  EXPECT_EQ(with({".env"}, false), (Set{".env"}));
  // A blank mask is dropped. Were it kept as an inclusion, it would shut out every file.
  EXPECT_EQ(with({"  "}), with({}));
  EXPECT_EQ(with({"/"}), Set{});
  // "-" excludes every folder: only files lying in the root are visited.
  EXPECT_EQ(with({"-"}), (Set{".env", ".gitignore", "a.js", "a.php", "x.min.js"}));
  // The later mask decides for the entry itself; what lies inside stays excluded.
  // (The inclusion also leaves out every file that no mask names.)
  EXPECT_EQ(walk({r}, settings({}, {}, true, false, {"-build", "build"}), false),
            (Set{"build/", "src/", "src/deep/", "src/vendor/", "vendor/"}));
  // The reverse order: the exclusion is now last, so the folder itself is left out too.
  EXPECT_EQ(walk({r}, settings({}, {}, true, false, {"build", "-build"}), false).count("build/"), 0u);
}

TEST(Walker, MaskGlobs) {
  EXPECT_EQ(mask_globs({" *.php ", "-vendor/", "!x", "-", "/", "a/b", "", "--"}),
            (std::vector<std::string>{"*.php", "!**/vendor", "!**/vendor/**", "!**/x", "!**/x/**", "!**/", "!**//**",
                                      "**/", "a/b", "!**/-", "!**/-/**"}));
}

TEST(Walker, SizeLimitLinksAndSeveralRoots) {
  TempDir t;
  touch(t / "p/small", std::string(1000, 'a'));
  touch(t / "p/big", std::string(1001, 'a'));
  fs::create_directories(t / "target");
  touch(t / "target/inside");
  fs::create_directory_symlink(t / "target", t / "p/lib");
  fs::create_symlink(t / "p/small", t / "p/link");
  touch(t / "q/other");
  WalkSettings s = settings({"lib"});
  // The limit is inclusive: the file of 1000 bytes passes and the one of 1001 is dropped.
  s.max_file_size = 1000;
  const std::string p = (t / "p").string(), q = (t / "q").string();
  // The link to a folder is tested against the file patterns and never entered.
  EXPECT_EQ(walk({p}, s, false), (Set{"lib", "link", "small"}));
  // The base is the parent of both roots, so the results keep "p/" and "q/". No limit is set here,
  // so "big" is back.
  EXPECT_EQ(walk({p, q}, settings(), true, t.path().string() + "/"), (Set{"p/big", "p/small", "q/other"}));
  // A root that is a file is visited as that file; a missing root reaches the visitor as an error.
  std::atomic<int> files{0}, errors{0};
  // Collect skips depth 0 and would miss a root that is a file, so this visitor counts files at
  // any depth. The counters are atomic because visitors may run on several threads.
  struct V : WalkVisitor {
    std::atomic<int>& f;
    std::atomic<int>& e;
    V(std::atomic<int>& a, std::atomic<int>& b) : f(a), e(b) {}
    WalkState visit(const WalkEntry& en) override {
      if (en.type == EntryType::File) ++f;
      return WalkState::Continue;
    }
    WalkState error(const WalkError&) override {
      ++e;
      // Continue keeps the missing root from ending the walk of the other one.
      return WalkState::Continue;
    }
  };
  build_file_walker({(t / "p/small").string(), (t / "missing").string()}, settings()).run([&] {
    return std::make_unique<V>(files, errors);
  });
  EXPECT_EQ(files.load(), 1);
  EXPECT_EQ(errors.load(), 1);
}

TEST(Walker, QuitStopsEveryWorker) {
  TempDir t;
  for (int d = 0; d < 20; ++d)
    for (int f = 0; f < 50; ++f) touch(t / ("d" + std::to_string(d)) / ("f" + std::to_string(f)));
  std::atomic<int> seen{0};
  struct V : WalkVisitor {
    std::atomic<int>& n;
    explicit V(std::atomic<int>& s) : n(s) {}
    WalkState visit(const WalkEntry& e) override {
      if (e.type != EntryType::File) return WalkState::Continue;
      // The increment and the reading of its result are one atomic step, so exactly one visit sees
      // 10. That visit and later ones ask to quit.
      return ++n >= 10 ? WalkState::Quit : WalkState::Continue;
    }
  };
  build_file_walker({t.path().string()}, settings()).run([&] { return std::make_unique<V>(seen); });
  // 10 + 12 * 50 is 610. The room above 10 is for files that other workers visit before the
  // request reaches them.
  EXPECT_LT(seen.load(), 10 + 12 * 50);
  // The tree holds 20 * 50 = 1000 files, so a lower count means that the walk ended early.
  EXPECT_LT(seen.load(), 1000);
}

TEST(FileIndex, SortedRegularFilesAndTheLimit) {
  TempDir t;
  touch(t / "b.txt");
  touch(t / "B.txt");
  touch(t / "a/c.txt");
  fs::create_symlink(t / "b.txt", t / "link.txt");
  const std::string r = t.path().string();
  const auto filters = build_path_filters({}, {}, true, false);
  // The order is by bytes, not the tree's natural order: "B" comes before "a", and "a" before "b".
  // The link is not listed although its target is a regular file.
  EXPECT_EQ(build_file_index({r}, filters), (std::vector<std::string>{r + "/B.txt", r + "/a/c.txt", r + "/b.txt"}));
  EXPECT_EQ(build_file_index({r}, filters, 2).size(), 2u);
  EXPECT_TRUE(build_file_index({}, filters).empty());
  // A missing root gives an empty index and no error.
  EXPECT_TRUE(build_file_index({r + "/missing"}, filters).empty());
  // Overlapping roots list a file twice.
  EXPECT_EQ(build_file_index({r, r + "/a"}, filters).size(), 4u);
}

// ---- Against Git itself -------------------------------------------------------------------

std::string run_capture(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  // A command that can't be started yields an empty string.
  if (!f) return out;
  // The output is appended by byte count and not as a C string, because "ls-files -z" puts NUL
  // bytes between names.
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  ::pclose(f);
  return out;
}

TEST(Walker, AgreesWithGitOnGeneratedTrees) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git is not installed";
  const std::vector<std::string> names = {"a", "b", "src", "build", "gen", "tmp", "docs", "keep.log", "x.log",
                                          "y.md", "z.c", "w.txt", ".hidden", "x.tmp"};
  const std::vector<std::string> patterns = {"*.log", "!keep.log", "/build", "build/", "tmp/", "docs/*.md", "**/gen",
                                             "gen/**", "a/**/z.c", "*.md", "!y.md", "src/", "/a/b", "x.*", ".hidden",
                                             "!/src/keep.log", "b", "*.c", "!z.c", "a/*", "!a/w.txt", "# note"};
  size_t listed_total = 0, ignored_total = 0;
  for (unsigned seed = 1; seed <= 12; ++seed) {
    // A fixed seed and plain remainders of the generator's output give the same tree on each run,
    // so a reported seed can be replayed.
    std::mt19937 rng(seed);
    TempDir t;
    const fs::path root = t / "repo";
    fs::create_directories(root);
    // The root is in the list from the start, so the remainder below never divides by zero.
    std::vector<fs::path> dirs{root};
    for (int i = 0; i < 60; ++i) {
      const fs::path parent = dirs[rng() % dirs.size()];
      // Counts path components: a parent more than four levels below the root gets no children,
      // which bounds the depth.
      if (std::distance(root.begin(), root.end()) + 4 < std::distance(parent.begin(), parent.end())) continue;
      const fs::path p = parent / names[rng() % names.size()];
      // A name drawn twice in one folder keeps its first entry, so a file is never turned into a
      // folder.
      if (fs::exists(p)) continue;
      if (rng() % 3 == 0) {
        fs::create_directories(p);
        dirs.push_back(p);
      } else {
        write_file(p, "content\n");
      }
    }
    for (const auto& d : dirs) {
      if (rng() % 2) continue;
      std::string text;
      // One to five patterns in random order, and repeats are possible. The order matters because
      // a later pattern overrules an earlier one.
      for (int k = 0, n = 1 + static_cast<int>(rng() % 5); k < n; ++k) text += patterns[rng() % patterns.size()] + "\n";
      if (!fs::exists(d / ".gitignore")) write_file(d / ".gitignore", text);
    }
    const fs::path home = t / "home";
    fs::create_directories(home);
    // An empty home, no XDG folder and no system configuration keep the machine's own ignore
    // settings out of Git's answer.
    const std::string env = "env -u XDG_CONFIG_HOME HOME='" + home.string() + "' GIT_CONFIG_NOSYSTEM=1 ";
    ASSERT_EQ(std::system((env + "git -C '" + root.string() + "' init -q").c_str()), 0);
    // Nothing has been added to the repository, so "--others" supplies the names, and
    // "--exclude-standard" applies the ignore files to them.
    const std::string listed =
        run_capture(env + "git -C '" + root.string() + "' ls-files -z --others --cached --exclude-standard");
    Set want;
    for (size_t start = 0; start < listed.size();) {
      // With "-z" each name ends in a NUL, the last one too, so the search finds one for every
      // name and the loop stops exactly at the end.
      const size_t end = listed.find('\0', start);
      want.insert(listed.substr(start, end - start));
      start = end + 1;
    }
    // Git doesn't list its own ".git" folder, so the walker has to be told to skip it.
    const Set got = walk({root.string()}, settings({".git"}, {}, true, true));
    EXPECT_EQ(got, want) << "seed " << seed;
    listed_total += want.size();
    // Walking again without ignore files and subtracting gives the number of files that the rules
    // removed.
    ignored_total += walk({root.string()}, settings({".git"}, {}, true, false)).size() - got.size();
  }
  // The trees exercise the rules: many files listed, many ignored.
  EXPECT_GT(listed_total, 100u);
  EXPECT_GT(ignored_total, 50u);
}

}  // namespace
}  // namespace core::project
