// Project snapshots over real temporary trees, and the snapshot glob dialect (held against
// git's own glob pathspecs for the brace-free forms).
#include "core/analysis/snapshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

namespace core::analysis {
namespace {

namespace fs = std::filesystem;

// A temporary project folder that lives as long as the object. Each test builds its own, so counts
// and limits are not disturbed by files of another test.
class Tree {
 public:
  // mkdtemp writes the chosen name over the X's in place, so it needs a writable array and not a
  // string literal. The path is copied into root_ before the array goes out of scope.
  Tree() {
    char tmpl[] = "/tmp/kiv-analysis-snap-XXXXXX";
    root_ = ::mkdtemp(tmpl);
  }
  // remove_all deletes symbolic links themselves and does not follow them, so a tree that links
  // into another one leaves that one's files alone.
  ~Tree() { fs::remove_all(root_); }
  const std::string& root() const { return root_; }
  // Creates the folders above the file as needed; for a name directly under the root the parent is
  // the root, which already exists. Binary mode keeps the bytes as given, which the tests with
  // invalid UTF-8 rely on.
  void file(const std::string& rel, std::string_view text = "x") {
    fs::create_directories(fs::path(root_ + "/" + rel).parent_path());
    std::ofstream(root_ + "/" + rel, std::ios::binary) << text;
  }
  // resize_file needs an existing file, so an empty one is made first. The added length reads back
  // as zero bytes, which gives large files without writing their content from here.
  void sized(const std::string& rel, uintmax_t size) {
    file(rel, "");
    fs::resize_file(root_ + "/" + rel, size);
  }

 private:
  std::string root_;
};

// A snapshot has three states for a path: no key, a key without text, and a key with text. This is
// false for the first two, so tests that must tell them apart also ask contains().
bool has_text(const ProjectSnapshot& s, const std::string& k) {
  auto it = s.files.find(k);
  return it != s.files.end() && it->second.has_value();
}

TEST(AnalysisSnapshot, ReadLimitsAtTheirEdges) {
  Tree t;
  t.sized("big/exact.txt", kLiteralReadLimit);
  t.sized("big/over.txt", kLiteralReadLimit + 1);
  t.sized("g/exact.json", kGlobReadLimit);
  t.sized("g/over.json", kGlobReadLimit + 1);
  // The first list holds literal paths, the second globs with a flag that asks for the text of
  // their matches. The two kinds have separate read limits, and each is tried at its exact size
  // and one byte above.
  SnapshotRequest q{{"big/exact.txt", "big/over.txt", "missing.txt", "g"}, {{"g/*.json", true}}};
  auto s = collect_local_snapshot(t.root(), q);
  EXPECT_TRUE(has_text(s, "big/exact.txt"));
  EXPECT_EQ(s.files.at("big/exact.txt")->size(), kLiteralReadLimit);
  EXPECT_FALSE(has_text(s, "big/over.txt"));
  // A file over the limit keeps its key and loses only its text, while a missing file gets no key
  // at all.
  EXPECT_TRUE(s.files.contains("big/over.txt"));
  EXPECT_FALSE(s.files.contains("missing.txt"));
  EXPECT_TRUE(s.files.contains("g"));
  EXPECT_FALSE(has_text(s, "g"));  // a folder: present, no text
  EXPECT_TRUE(has_text(s, "g/exact.json"));
  EXPECT_FALSE(has_text(s, "g/over.json"));
  // truncated speaks of paths that were not listed; a text left out for its size does not set it.
  EXPECT_FALSE(s.truncated);
}

TEST(AnalysisSnapshot, MatchLimitMarksOnlyWhenMoreIsMet) {
  // With 100 files the match limit is filled exactly and nothing is left out, so truncated stays
  // false. With 101 there are still 100 entries, and the one left over sets it.
  for (bool more : {false, true}) {
    Tree t;
    for (int i = 0; i < (more ? 101 : 100); ++i) t.file("m/f" + std::to_string(i) + ".php");
    auto s = collect_local_snapshot(t.root(), {{}, {{"m/*.php", false}}});
    EXPECT_EQ(s.files.size(), 100u);
    EXPECT_EQ(s.truncated, more);
  }
}

TEST(AnalysisSnapshot, VisitLimit) {
  for (int count : {2000, 2001}) {
    Tree t;
    for (int i = 0; i < count; ++i) t.file("v/f" + std::to_string(i) + ".txt");
    // No file here ends in .php, so the match limit cannot play a part: truncated can come only
    // from the number of entries looked at, 2000 passing and 2001 not.
    auto s = collect_local_snapshot(t.root(), {{}, {{"v/*.php", false}}});
    EXPECT_EQ(s.truncated, count > 2000) << count;
  }
}

TEST(AnalysisSnapshot, WalkFileLimit) {
  Tree t;
  fs::create_directories(t.root() + "/w");
  // One file more than the walk returns. Each is closed at once, so the loop never holds more than
  // one open.
  for (int i = 0; i < 20001; ++i) {
    std::FILE* f = std::fopen((t.root() + "/w/" + std::to_string(i)).c_str(), "w");
    std::fclose(f);
  }
  std::vector<std::pair<std::string, uint64_t>> list;
  bool truncated = false;
  walk_local_project_files(t.root(), "", 3, list, truncated);
  EXPECT_EQ(list.size(), 20000u);
  EXPECT_TRUE(truncated);
  // Removing one file leaves exactly 20000, the same list size as before, but now complete. The
  // list and the flag are reset first so that the second result owes nothing to the first call.
  std::remove((t.root() + "/w/0").c_str());
  list.clear();
  truncated = false;
  walk_local_project_files(t.root(), "", 3, list, truncated);
  EXPECT_EQ(list.size(), 20000u);
  EXPECT_FALSE(truncated);
}

TEST(AnalysisSnapshot, LinksFoldersAndNames) {
  Tree t;
  t.file("real/config.php", "<?php");
  ASSERT_EQ(::symlink((t.root() + "/real/config.php").c_str(), (t.root() + "/real/link.php").c_str()), 0);
  t.file("vendor/composer/installed.json", "{}");
  t.file("vendor/composer/vendor/deep.json", "{}");
  t.file("app/vendor/x.json", "{}");
  t.file("app/a.json", "{}");
  // Neither the two bytes of the name nor the last byte of the text is valid UTF-8, so both show
  // how such bytes are replaced.
  t.file("bad/\xff\xfe.txt", "caf\xe9");
  auto s = collect_local_snapshot(
      t.root(), {{"real/link.php", "bad/\xff\xfe.txt"}, {{"real/*.php", true}, {"vendor/composer/**/*.json", true}, {"app/**/*.json", true}, {"bad/*.txt", true}}});
  EXPECT_EQ(s.files.at("real/link.php"), "<?php");  // a literal follows the link
  EXPECT_TRUE(s.files.contains("real/config.php"));
  std::set<std::string> keys;
  for (const auto& [k, v] : s.files) keys.insert(k);
  EXPECT_TRUE(keys.contains("vendor/composer/installed.json"));
  EXPECT_FALSE(keys.contains("vendor/composer/vendor/deep.json"));
  EXPECT_TRUE(keys.contains("app/a.json"));
  EXPECT_FALSE(keys.contains("app/vendor/x.json"));
  // The walk's key has U+FFFD, the bytes ef bf bd, for each invalid byte of the name. The literal
  // keeps the key exactly as it was asked for, so the same file stands under two keys; its text is
  // converted in the same way.
  EXPECT_TRUE(keys.contains("bad/\xef\xbf\xbd\xef\xbf\xbd.txt"));
  EXPECT_EQ(s.files.at("bad/\xff\xfe.txt"), "caf\xef\xbf\xbd");
  // The same link met by a walk is not listed, even alone.
  auto w = collect_local_snapshot(t.root(), {{}, {{"real/link.php", true}, {"real/l*.php", true}}});
  // The first pattern has no wildcard, but it was passed as a glob and is therefore looked for by
  // a walk.
  EXPECT_FALSE(w.files.contains("real/link.php")) << "walks never follow links";
}

// Nothing outside the root is looked at: not through "..", an absolute pattern, a link that
// leads out or a folder linked from outside; links that stay inside are followed.
TEST(AnalysisSnapshot, NothingOutsideTheRoot) {
  Tree outside;
  outside.file("secret.txt", "outside");
  outside.file("dir/leak.txt", "outside");
  Tree t;
  t.file("in.txt", "inside");
  ASSERT_EQ(::symlink((outside.root() + "/secret.txt").c_str(), (t.root() + "/out.txt").c_str()), 0);
  ASSERT_EQ(::symlink((outside.root() + "/dir").c_str(), (t.root() + "/linked").c_str()), 0);
  ASSERT_EQ(::symlink((t.root() + "/in.txt").c_str(), (t.root() + "/abs-in.txt").c_str()), 0);
  ASSERT_EQ(::symlink("in.txt", (t.root() + "/rel-in.txt").c_str()), 0);
  // Both trees are made directly in the same temporary folder, so one step up from t's root and
  // down into the other tree's name reaches a file that really exists. A wrong path would pass the
  // test for the wrong reason.
  const std::string up = "../" + std::filesystem::path(outside.root()).filename().string() + "/secret.txt";
  SnapshotRequest q{{"in.txt", "out.txt", "abs-in.txt", "rel-in.txt", up, outside.root() + "/secret.txt"},
                    {{"linked/*.txt", true}}};
  // Besides collecting the keys, this checks that no entry carries the outside text, which would
  // catch a leak under a key that looks harmless.
  const auto keys = [](const ProjectSnapshot& s) {
    std::set<std::string> out;
    for (const auto& [k, v] : s.files) {
      out.insert(k);
      EXPECT_NE(v.value_or(""), "outside") << k;
    }
    return out;
  };
  EXPECT_EQ(keys(collect_local_snapshot(t.root(), q)), (std::set<std::string>{"abs-in.txt", "in.txt", "rel-in.txt"}));
  // Relies on the order in q: the last two literals, the ".." path and the absolute one, are
  // dropped, and the four names written relative to the root stay.
  q.literals.resize(4);
  auto listing = listing_request(q);
  ASSERT_TRUE(listing) << listing.error();
  auto s = collect_local_listing(t.root(), *listing);
  EXPECT_EQ(keys(s), (std::set<std::string>{"abs-in.txt", "in.txt", "rel-in.txt"}));
  EXPECT_EQ(s.files.at("abs-in.txt"), "inside");
  // What leads out is named, for the run to refuse; what a link inside names is kept.
  EXPECT_EQ(s.outside, (std::vector<std::string>{"out.txt", "linked"}));
  // Targets are given relative to the root whichever way the link was written, so the absolute and
  // the relative link both map to in.txt.
  EXPECT_EQ(s.link_targets,
            (std::map<std::string, std::string, std::less<>>{{"abs-in.txt", "in.txt"}, {"rel-in.txt", "in.txt"}}));
}

// The listing's files are read side by side: each keeps its own text, and the limit on the
// total takes them in the listing's order.
TEST(AnalysisSnapshot, TheListingReadsItsFilesSideBySide) {
  Tree t;
  // Counting from 1000 gives all names the same width, so they sort in number order: f1000 to
  // f1399. Each text differs, so a text stored under a neighbour's key would show.
  for (int i = 0; i < 400; ++i) t.file("a/f" + std::to_string(1000 + i) + ".txt", "text " + std::to_string(i));
  for (int i = 0; i < 97; ++i) t.sized("z/b" + std::to_string(10 + i) + ".bin", kGlobReadLimit);
  auto listing = listing_request({{}, {{"a/*.txt", true}, {"z/*.bin", true}}});
  ASSERT_TRUE(listing) << listing.error();
  auto s = collect_local_listing(t.root(), *listing);
  ASSERT_EQ(s.files.size(), 497u);
  uint64_t small = 0;
  for (int i = 0; i < 400; ++i) {
    const auto& text = s.files.at("a/f" + std::to_string(1000 + i) + ".txt");
    EXPECT_EQ(text, "text " + std::to_string(i));
    // Summed from the texts actually read, 3090 bytes for "text 0" to "text 399". They count
    // against the total first, because a/ sorts before z/.
    small += text.value_or("").size();
  }
  // Of the large files, those that fit under the total after the small ones, first to last.
  const uint64_t fit = (kListingReadTotal - small) / kGlobReadLimit;
  uint64_t seen = 0;
  // Goes through the map in key order, where b100.bin comes before b11.bin. The first `fit` large
  // files must have their text and the later ones keep a key without it, so the total cuts texts
  // and not the list of paths.
  for (const auto& [path, text] : s.files) {
    if (!path.starts_with("z/")) continue;
    EXPECT_EQ(text.has_value(), seen < fit) << path;
    if (text) EXPECT_EQ(text->size(), kGlobReadLimit) << path;
    ++seen;
  }
}

// The run's listing walks "**" twelve levels down: the root and eleven folders below it.
TEST(AnalysisSnapshot, TheListingWalksTwelveLevels) {
  Tree t;
  std::string dir;
  // The file is written before dir grows, so level 1 is the root itself and level 13 lies twelve
  // folders down, one past what the walk reaches.
  for (int level = 1; level <= 13; ++level) {
    t.file(dir + "composer.json", "{}");
    dir += "d" + std::to_string(level) + "/";
  }
  auto listing = listing_request({{}, {{"**/composer.json", true}}});
  ASSERT_TRUE(listing);
  auto s = collect_local_listing(t.root(), *listing);
  EXPECT_EQ(s.files.size(), 12u);
  EXPECT_TRUE(s.files.contains("d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/composer.json"));
  EXPECT_FALSE(s.files.contains("d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/composer.json"));
  EXPECT_TRUE(has_text(s, "d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/composer.json"));
}

TEST(AnalysisSnapshot, DoubleStarReachesFourLevels) {
  Tree t;
  std::string dir;
  for (int depth = 0; depth <= 5; ++depth) {
    t.file(dir + "composer.json", "{}");
    dir += "d" + std::to_string(depth) + "/";
  }
  // This collector reaches less far than the listing: the root and four folders below it, which is
  // the depth of 5 that glob_walk_root gives for this pattern.
  auto s = collect_local_snapshot(t.root(), {{}, {{"**/composer.json", false}}});
  EXPECT_TRUE(s.files.contains("composer.json"));
  EXPECT_TRUE(s.files.contains("d0/d1/d2/d3/composer.json"));
  EXPECT_FALSE(s.files.contains("d0/d1/d2/d3/d4/composer.json"));
}

TEST(AnalysisSnapshot, LiteralTextWinsOverAGlob) {
  Tree t;
  t.file("c/app.php", "A");
  // The glob matches the same file without asking for text and must not wipe what the literal
  // read. "c/[" has an unclosed class; it matches nothing, and neither fails the call nor marks
  // the result truncated.
  auto s = collect_local_snapshot(t.root(), {{"c/app.php"}, {{"c/*.php", false}, {"c/[", true}}});
  EXPECT_EQ(s.files.at("c/app.php"), "A");
  EXPECT_FALSE(s.truncated);
}

TEST(AnalysisSnapshot, WalkRootsAndSorting) {
  const std::tuple<std::string, std::string, size_t> cases[] = {
      {"app/Models/*.php", "app/Models", 1}, {"config/*.{php,json}", "config", 1}, {"*.php", ".", 1},
      {"**/composer.json", ".", 5},          {"resources/views/**/*.blade.php", "resources/views", 5},
      {"src/*/Controllers/*.php", "src", 3}, {"composer.json", ".", 1},           {"a/b", "a", 1}};
  for (const auto& [p, base, depth] : cases) {
    auto w = glob_walk_root(p);
    EXPECT_EQ(w.base, base) << p;
    EXPECT_EQ(w.depth, depth) << p;
  }
  std::vector<std::string> lit, globs, read;
  sort_pattern_literal_or_glob("composer.json", false, lit, globs, read);
  sort_pattern_literal_or_glob("config/*.php", false, lit, globs, read);
  // The same glob a second time, now asking for text: it is added to globs again, without a check
  // for duplicates, and also to read.
  sort_pattern_literal_or_glob("config/*.php", true, lit, globs, read);
  EXPECT_EQ(lit, std::vector<std::string>{"composer.json"});
  EXPECT_EQ(globs.size(), 2u);
  EXPECT_EQ(read, std::vector<std::string>{"config/*.php"});
}

TEST(AnalysisSnapshot, PatternsOverASnapshot) {
  ProjectSnapshot s;
  s.files["composer.json"] = "{}";
  // A path without text still counts as present, so patterns match on names alone.
  s.files["sub/composer.json"] = std::nullopt;
  s.files["b.php"] = "";
  s.files["a.php"] = "";
  EXPECT_EQ(match_snapshot_paths(s, "composer.json"), std::vector<std::string_view>{"composer.json"});
  EXPECT_TRUE(snapshot_has_match(s, "sub/composer.json"));
  // The result is in path order, although b.php was put in first.
  EXPECT_EQ(match_snapshot_paths(s, "*.php"), (std::vector<std::string_view>{"a.php", "b.php"}));
  // Patterns that do not compile match nothing here and raise no error, unlike
  // compile_glob_patterns, which returns one.
  EXPECT_TRUE(match_snapshot_paths(s, "[").empty());
  EXPECT_FALSE(snapshot_has_match(s, "{a"));
}

TEST(AnalysisGlob, DialectByTable) {
  struct Case {
    std::string pattern, path;
    bool match;
  };
  const Case cases[] = {
      {"*.php", "a.php", true},          {"*.php", "a/b.php", false},        {"?.php", "/.php", false},
      {"a?c", "abc", true},              {"a?c", "a\xc3\xa9" "c", true},    {"[a-c]x", "bx", true},
      {"[!a-c]x", "bx", false},          {"[^a-c]x", "dx", true},            {"a[/]b", "a/b", false},
      {"[]]", "]", true},                {"\\*", "*", true},                 {"\\*", "a", false},
      {"{a,b}.php", "b.php", true},      {"{a,{b,c}d}.php", "cd.php", true}, {"{a,{b,c}d}.php", "c.php", false},
      {"x{,y}", "x", true},              {"a,b", "a,b", true},               {"**", "a/b/c", true},
      {"**/x", "x", true},               {"**/x", "a/b/x", true},            {"a/**/x", "a/x", true},
      {"a/**/x", "a/b/c/x", true},       {"a/**", "a/b/c", true},            {"a/**", "a", false},
      {"a**b", "axxb", true},            {"a**b", "ax/xb", false},           {"**.php", "a/b.php", false},
      {"app/{Models,Http/*}/*.php", "app/Http/Controllers/U.php", true},
      {"a/**/*.php", "a/x.php", true},   {"a/**/*.php", "a/b/c.php", true},  {"a/**/*.php", "b/a/x.php", false},
      {"**/*.php", "x.php", true},       {"a/*.php", "a/b/c.php", false},    {"a/*.php", "a/.php", true},
      {"a/*.php", "a/php", false},       {"x*", "x/y", false},
  };
  for (const auto& c : cases) {
    auto set = compile_glob_patterns({c.pattern});
    ASSERT_TRUE(set) << c.pattern << ": " << set.error();
    EXPECT_EQ(set->matches(c.path), c.match) << c.pattern << " / " << c.path;
  }
  const std::pair<std::string, std::string> errors[] = {
      {"a[bc", "error parsing glob 'a[bc': unclosed character class; missing ']'"},
      {"[z-a]", "error parsing glob '[z-a]': invalid range; 'z' > 'a'"},
      {"a}", "error parsing glob 'a}': unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
      {"{a,{b}", "error parsing glob '{a,{b}': unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
      {"a\\", "error parsing glob 'a\\': dangling '\\'"},
  };
  for (const auto& [p, want] : errors) {
    // The faulty pattern comes second, after a valid one: a single bad pattern fails the whole
    // set, and the message has to quote that pattern.
    auto set = compile_glob_patterns({"ok/*.php", p});
    ASSERT_FALSE(set) << p;
    EXPECT_EQ(set.error(), want);
  }
}

TEST(AnalysisGlob, ThirtyGroupsInARowAnswerAtOnce) {
  std::string pattern, path;
  for (int i = 0; i < 30; ++i) {
    pattern += "{a,b,{c,d}}";
    // Takes a from the outer group and d from the nested one in turn, so both levels of braces are
    // used along the path.
    path += i % 2 ? "d" : "a";
  }
  auto set = compile_glob_patterns({pattern});
  ASSERT_TRUE(set);
  // Expanded, the pattern would be 4^30 alternatives; compiled, a few hundred steps.
  EXPECT_TRUE(set->matches(path));
  // One letter after the last group must fail, since a pattern has to cover the whole path.
  EXPECT_FALSE(set->matches(path + "e"));
}

// Asks git which tracked files the pattern selects. ls-files reads the index, so the files must
// have been added before this is called. Root and pattern go into single quotes in a shell command
// and must not contain one themselves.
std::set<std::string> git_glob(const std::string& root, const std::string& pattern) {
  std::string cmd = "cd '" + root + "' && git ls-files -z ':(glob)" + pattern + "'";
  std::set<std::string> out;
  std::FILE* p = ::popen(cmd.c_str(), "r");
  std::string buf;
  // An int, so that EOF stays distinct from every byte value.
  int c;
  while ((c = std::fgetc(p)) != EOF) {
    // With -z git ends each name with a zero byte and does not quote unusual ones, so a name is
    // complete when the zero arrives.
    if (c == 0) {
      out.insert(buf);
      buf.clear();
    } else {
      buf += static_cast<char>(c);
    }
  }
  ::pclose(p);
  return out;
}

TEST(AnalysisGlob, AgreesWithGitPathspecs) {
  Tree t;
  const std::vector<std::string> paths = {"composer.json", "a.php", "app/a.php", "app/Models/User.php",
                                          "app/Models/Sub/Deep.php", "app/Http/Controllers/UserController.php",
                                          "config/app.php", "config/db.json", "routes/web.php", "x/y/z/w/v.php",
                                          "b1.txt", "c9.txt", "app/x.php.bak"};
  for (const auto& p : paths) t.file(p);
  // Adding the files to the index is enough for ls-files; no commit is made, so no author identity
  // has to be configured.
  ASSERT_EQ(std::system(("cd '" + t.root() + "' && git init -q && git add -A").c_str()), 0);
  const std::string patterns[] = {"*.php", "app/*.php", "app/**/*.php", "**/*.php", "**/User.php", "app/**",
                                  "config/*", "?1.txt", "[a-c][0-9].txt", "[!b]9.txt", "app/*/*.php", "**/Models/**/*.php",
                                  "*/*/*/*/*.php", "app/M*/*.php", "a*"};
  for (const auto& pat : patterns) {
    auto set = compile_glob_patterns({pat});
    ASSERT_TRUE(set) << pat;
    std::set<std::string> ours;
    for (const auto& p : paths)
      if (set->matches(p)) ours.insert(p);
    // Compares whole sets, so a path matched too many fails just as one missed does. The patterns
    // have no braces, because git's glob pathspecs do not expand them.
    EXPECT_EQ(ours, git_glob(t.root(), pat)) << pat;
  }
}

}  // namespace
}  // namespace core::analysis
