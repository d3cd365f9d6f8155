// The analysis commands over real folders: analyzer packages read from a packages folder of
// the test's own, detection of project roots among ancestors and subfolders, and job stops.
#include "app/analysis/analysis.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "app/ssh/ssh.h"
#include "app/tests/analysis_fixture.h"
#include "app/tests/command_harness.h"
#include "core/analysis/remote_snapshot.h"
#include "base/tests/test_util.h"

namespace app::analysis {
namespace {

namespace fs = std::filesystem;
using base::testing::read_file;
using base::testing::write_file;
using Json = nlohmann::ordered_json;
using app::testing::Answered;
using app::testing::Harness;
using app::testing::TempDir;

// packages and tree are only paths here; neither folder exists until a test writes into it. Tests
// reach the commands by name through harness, and look into state directly where the job table
// matters.
class AnalysisCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callback reads the member each time it is called, so files a test adds to the folder
    // later are seen by the next command.
    config->packages_dir = [this]() -> std::expected<fs::path, CommandError> { return packages; };
    harness.add(commands(state, ssh, config));
  }
  // A package whose analyzer file is "rules/a.json".
  void analyzer(const std::string& id, std::string_view rules) {
    write_file(packages / id / "package.json", R"({"name":"x","analyzer":"rules/a.json"})");
    write_file(packages / id / "rules" / "a.json", rules);
  }
  // Expects the command to succeed. After a failure it returns a null value, so the caller's
  // comparison fails too instead of parsing an error text as a result.
  Json detect(const std::string& path, const std::vector<std::string>& ids, Json connection = nullptr) {
    auto a = harness.json("analysis_detect", Json{{"connection", connection}, {"path", path}, {"packages", ids}});
    EXPECT_TRUE(a) << a.failure_text();
    return a ? a.json() : Json();
  }

  // dir has to come before packages and tree, whose initialisers use its path. harness comes last,
  // so it is destroyed before the state, ssh and config its commands were built with.
  TempDir dir;
  fs::path packages = fs::path(dir.path()) / "Packages";
  fs::path tree = fs::path(dir.path()) / "tree";
  Analysis state;
  ssh::Ssh ssh;
  std::shared_ptr<Config> config = std::make_shared<Config>();
  Harness harness;
};

TEST_F(AnalysisCommandsTest, AnalyzerPackagesLoadOrFailWithTheirCode) {
  // The rows follow the loading step by step: read the manifest, parse it, take a string under
  // analyzer, check that path, read the file as UTF-8, parse the rules. In the row that breaks off
  // after the colon, the text is 12 characters long, which is the column the message gives. Empty
  // and "." parts inside a path pass, as in sub//./a.json, while a leading "./" does not.
  struct Case {
    const char* manifest;  // null: no package.json
    const char* rules;     // null: no analyzer file
    const char* code;      // null: loads
    const char* message;   // prefix of the message
  } cases[] = {
      {R"({"analyzer":"a.json"})", R"({"id":"x"})", nullptr, nullptr},
      {R"({"analyzer":"sub//./a.json"})", R"({"id":"x","unknown":[1,{"k":null}]})", nullptr, nullptr},
      {nullptr, nullptr, "io", ""},
      {"[1]", nullptr, "analysis.package", "p has no analyzer"},
      {R"({"analyzer":5})", nullptr, "analysis.package", "p has no analyzer"},
      {R"({"analyzer":null})", nullptr, "analysis.package", "p has no analyzer"},
      {R"({"analyzer":{}})", nullptr, "analysis.package", "p has no analyzer"},
      {"{\"analyzer\":", nullptr, "analysis.package", "EOF while parsing a value at line 1 column 12"},
      {"\xEF\xBB\xBF{\"analyzer\":\"a.json\"}", nullptr, "analysis.package", "expected value at line 1 column 1"},
      {R"({"analyzer":""})", nullptr, "packages.invalid", "bad path in package: "},
      {R"({"analyzer":"/etc/passwd"})", nullptr, "packages.invalid", "bad path in package: /etc/passwd"},
      {R"({"analyzer":"./a.json"})", nullptr, "packages.invalid", "bad path in package: ./a.json"},
      {R"({"analyzer":"."})", nullptr, "packages.invalid", "bad path in package: ."},
      {R"({"analyzer":"x/../a.json"})", nullptr, "packages.invalid", "bad path in package: x/../a.json"},
      {R"({"analyzer":"c:a.json"})", nullptr, "packages.invalid", "bad path in package: c:a.json"},
      {R"({"analyzer":"a\\b.json"})", nullptr, "packages.invalid", "bad path in package: a\\b.json"},
      {R"({"analyzer":"missing.json"})", nullptr, "io", ""},
      {R"({"analyzer":"a.json"})", "{\"id\":\"\xff\"}", "io", "stream did not contain valid UTF-8"},
      {R"({"analyzer":"a.json"})", R"({"name":"n"})", "analysis.rules", "p: missing field `id` at line 1"},
      {R"({"analyzer":"a.json"})", R"({"id":"a","id":"b"})", "analysis.rules", "p: duplicate field `id` at line 1"},
      {R"({"analyzer":"a.json"})", R"({"id":"a"} {})", "analysis.rules", "p: trailing characters at line 1"},
      {R"({"analyzer":"a.json"})", R"({"id":"a","facts":null})", "analysis.rules", "p: invalid type: null"},
      {R"({"analyzer":"a.json"})", "\xEF\xBB\xBF{\"id\":\"a\"}", "analysis.rules", "p: expected value at line 1"},
  };
  for (const auto& k : cases) {
    // Each row starts from an empty package, or a file left by an earlier row could turn an
    // expected read failure into a success.
    fs::remove_all(packages);
    fs::create_directories(packages / "p");
    if (k.manifest) write_file(packages / "p" / "package.json", k.manifest);
    if (k.rules) {
      // The file goes where the row's own manifest says, so a row with rules needs a manifest that
      // parses and holds a string under analyzer.
      const std::string name = Json::parse(k.manifest)["analyzer"];
      write_file(packages / "p" / name, k.rules);
    }
    auto rules = load_package_analyzer(*config, "p");
    SCOPED_TRACE(k.manifest ? k.manifest : "(no manifest)");
    // The rows that load give nothing but an id, plus one unknown key that is ignored, so the
    // other members have to be at their empty defaults.
    if (!k.code) {
      ASSERT_TRUE(rules) << rules.error().message;
      EXPECT_EQ(rules->id, "x");
      EXPECT_TRUE(rules->name.is_null());
      EXPECT_FALSE(rules->generic);
      EXPECT_TRUE(rules->detect.files.empty() && rules->facts.empty() && rules->sections.empty());
      EXPECT_TRUE(rules->runtime.is_null() && rules->actions.is_null());
      continue;
    }
    ASSERT_FALSE(rules);
    EXPECT_EQ(rules.error().zova, k.code) << rules.error().message;
    // The rows that fail on a missing file have an empty prefix, which matches any message,
    // because the system's own wording is not checked.
    EXPECT_TRUE(rules.error().message.starts_with(k.message)) << rules.error().message;
  }
  // The id is checked before a path is built from it: a mere lookup of this folder, which does not
  // exist, would have ended in io.
  auto bad_id = load_package_analyzer(*config, "../p");
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error().zova, "packages.invalid");
}

TEST(AnalysisAncestors, NearestFirstAndAtMostSix) {
  using V = std::vector<std::string>;
  // The path itself comes first, without its trailing slash, and the root is the last entry.
  EXPECT_EQ(ancestor_dirs("/srv/www/shop/app/"), (V{"/srv/www/shop/app", "/srv/www/shop", "/srv/www", "/srv", "/"}));
  // The limit counts the folders above the path: eight levels give the path and six ancestors,
  // seven entries in all, and /a and / are left out.
  EXPECT_EQ(ancestor_dirs("/a/b/c/d/e/f/g/h"),
            (V{"/a/b/c/d/e/f/g/h", "/a/b/c/d/e/f/g", "/a/b/c/d/e/f", "/a/b/c/d/e", "/a/b/c/d", "/a/b/c", "/a/b"}));
  // Cutting the trailing slash leaves the root as an empty string, and nothing lies above it.
  EXPECT_EQ(ancestor_dirs("/"), (V{""}));
  EXPECT_EQ(ancestor_dirs("/srv"), (V{"/srv", "/"}));
  // A relative path ends at its first component; no "." or empty entry follows.
  EXPECT_EQ(ancestor_dirs("rel/dir"), (V{"rel/dir", "rel"}));
  // Backslashes separate as well, and the bare drive is not offered as a folder.
  EXPECT_EQ(ancestor_dirs("C:\\work\\x"), (V{"C:\\work\\x", "C:\\work"}));
}

TEST(AnalysisGenericHits, ShadowedOnlyWhereASpecificOneMatched) {
  using H = std::vector<DetectedAnalyzer>;
  // At /a the specific laravel hit removes both php hits, the repeated one included. At /b nothing
  // specific matched, so its php hit stays.
  const H hits{{"/a", "php"}, {"/a", "laravel"}, {"/b", "php"}, {"/a", "php"}};
  EXPECT_EQ(drop_shadowed_generic_hits(hits, {"php"}), (H{{"/a", "laravel"}, {"/b", "php"}}));
  // With no generic ids nothing is dropped. The repeated hits are not the same pair merged, so the
  // function filters and does not remove duplicates.
  EXPECT_EQ(drop_shadowed_generic_hits(hits, {}), hits);
  EXPECT_EQ(drop_shadowed_generic_hits({}, {"php"}), H{});
}

// The detection rules used below. php is the one marked generic, so it gives way wherever another
// analyzer matched the same root.
constexpr const char* kLaravel = R"({"id":"laravel","detect":{"files":["artisan"],
  "regex":[{"file":"composer.json","regex":"laravel/framework"}]}})";
constexpr const char* kPhp = R"({"id":"php","generic":true,"detect":{"files":["composer.json"]}})";
constexpr const char* kSymfony = R"({"id":"symfony","detect":{"files":["bin/console","config/*.yaml"]}})";
// A json condition alone gives no hit in the table below, although lib/composer.json does have a
// name at that pointer.
constexpr const char* kJsonOnly = R"({"id":"j","detect":{"json":[{"file":"composer.json","pointer":"/name"}]}})";
// Matches a composer.json unless artisan lies beside it: lib qualifies and shop does not. It is
// not marked generic, so it shadows php in lib.
constexpr const char* kUnlessArtisan = R"({"id":"u","detect":{"any":[{"files":["composer.json"]}],
  "unless":{"files":["artisan"]}}})";

TEST_F(AnalysisCommandsTest, DetectionFindsTheNearestRootThenSubfolders) {
  analyzer("laravel", kLaravel);
  analyzer("php", kPhp);
  analyzer("symfony", kSymfony);
  analyzer("jsononly", kJsonOnly);
  analyzer("unless", kUnlessArtisan);
  // A package that cannot be loaded is passed over, as is the id "missing" further down; the other
  // packages in the same request still report their hits.
  write_file(packages / "broken" / "package.json", "{");
  // shop: a Laravel project; lib: plain composer; sf: Symfony; .hidden: plain composer.
  write_file(tree / "shop" / "artisan", "#!/usr/bin/env php");
  write_file(tree / "shop" / "composer.json", R"({"require":{"laravel/framework":"^11"}})");
  write_file(tree / "shop" / "app" / "Models" / "User.php", "<?php");
  // A manifest nested in the shop project. It makes this folder a root for php alone, but with
  // laravel also asked for, the specific hit higher up wins over the nearer generic one.
  write_file(tree / "shop" / "packages" / "widget" / "composer.json", R"({"name":"shop/widget"})");
  write_file(tree / "lib" / "composer.json", R"({"name":"a/b"})");
  write_file(tree / "sf" / "bin" / "console", "");
  write_file(tree / "sf" / "config" / "services.yaml", "");
  write_file(tree / ".hidden" / "composer.json", "{}");
  fs::create_directories(tree / "empty");
  // If links were followed, the search from tree would report the shop project a second time under
  // this name.
  fs::create_directory_symlink(tree / "shop", tree / "link");
  const std::string t = tree.string();

  // want is the whole answer, so the order of the hits counts. Subfolders are searched only for
  // the path asked for: "empty" and "nowhere" find nothing, although their parent holds sf, which
  // matches symfony. An id given twice is reported twice.
  struct Case {
    std::string path;
    std::vector<std::string> ids;
    Json want;
  } cases[] = {
      // Inside the project: its root, the generic one shadowed.
      {t + "/shop/app/Models", {"php", "laravel"}, Json::array({{{"root", t + "/shop"}, {"package", "laravel"}}})},
      {t + "/shop///", {"laravel", "laravel"},
       Json::array({{{"root", t + "/shop"}, {"package", "laravel"}}, {{"root", t + "/shop"}, {"package", "laravel"}}})},
      // A folder of its own manifest inside a project: the project, whose analyzer is specific.
      {t + "/shop/packages/widget", {"php", "laravel"}, Json::array({{{"root", t + "/shop"}, {"package", "laravel"}}})},
      {t + "/shop/packages/widget", {"php"}, Json::array({{{"root", t + "/shop/packages/widget"}, {"package", "php"}}})},
      // A generic analyzer alone where nothing specific matched; "unless" is specific.
      {t + "/lib", {"laravel", "php"}, Json::array({{{"root", t + "/lib"}, {"package", "php"}}})},
      {t + "/lib", {"php", "unless"}, Json::array({{{"root", t + "/lib"}, {"package", "unless"}}})},
      {t + "/shop", {"unless"}, Json::array()},
      // Nothing at the path or above: every subfolder, in byte order, hidden ones too, links not.
      {t, {"broken", "jsononly", "php", "symfony", "laravel", "missing"},
       Json::array({{{"root", t + "/.hidden"}, {"package", "php"}},
                    {{"root", t + "/lib"}, {"package", "php"}},
                    {{"root", t + "/sf"}, {"package", "symfony"}},
                    {{"root", t + "/shop"}, {"package", "laravel"}}})},
      {t + "/empty", {"symfony"}, Json::array()},
      {t + "/nowhere", {"symfony"}, Json::array()},
      {t, {}, Json::array()},
      {t, {"jsononly"}, Json::array()},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    EXPECT_EQ(detect(k.path, k.ids), k.want);
  }
}

TEST_F(AnalysisCommandsTest, DetectionOfAnOfflineConnection) {
  analyzer("php", kPhp);
  // Nothing loads: no lookup at all.
  EXPECT_EQ(detect("/srv", {"missing"}, "c1"), Json::array());
  // With an analyzer to try, the connection is needed, and its absence is a failure instead of an
  // empty list.
  auto a = harness.json("analysis_detect", Json{{"connection", "c1"}, {"path", "/srv"}, {"packages", {"php"}}});
  ASSERT_FALSE(a);
  EXPECT_EQ(Json::parse(a.text())["zova"], "ssh.offline");
  // "" is this machine.
  write_file(tree / "composer.json", "{}");
  EXPECT_EQ(detect(tree.string(), {"php"}, ""), Json::array({{{"root", tree.string()}, {"package", "php"}}}));
}

// Hostile rules: a costly pattern in a `matches` condition over a long fact value, and in a
// detection rule. Too costly for the text, each command says which bound it would pass (a
// detection's is its own), never "no analyzer"; searched in pieces, a cancel of its job stops it
// mid-way and it answers with the stop, never late with a result.
TEST_F(AnalysisCommandsTest, CostlyPatternsStopWithinTheirBounds) {
  std::string ab;
  // This gives 1 MiB of the block "ababa" repeated: at i = 5k + j the sum has the parity of j. The
  // text holds no "c", so the patterns below, which end in one, can never match and have to be
  // tried to the end.
  for (size_t i = 0; i < (1u << 20); ++i) ab += "ab"[(i * 7 + i / 5) % 2];
  write_file(tree / "a.txt", ab);
  // With 60000 further classes the pattern is about 240 kB long, enough for its estimated cost
  // over 1 MiB to be refused.
  std::string refused = "[ab]*a";
  for (int i = 0; i < 60000; ++i) refused += "[ab]";
  refused += "c";
  // The same shape with a repeat of 1000 passes the cost check, yet runs long enough to be
  // cancelled midway.
  const std::string pieces = "[ab]*a[ab]{1000}c";
  // The fact captures the whole text of a.txt, and the section's condition then searches that
  // value with the given pattern. The raw strings need the J delimiter because the JSON itself
  // contains a parenthesis followed by a quote.
  const auto matching = [](const std::string& regex) {
    return R"J({"id":"m","facts":[{"id":"long","from":[{"regex":{"file":"a.txt","regex":"^([ab]+)"}}]}],
        "sections":[{"id":"s","when":[{"fact":"long","matches":")J" + regex + R"J("}],
        "source":{"kind":"files","include":["a.txt"]}}]})J";
  };
  // Here the pattern searches the file itself. The files entry names a.txt too, which exists.
  const auto detecting = [](const std::string& regex) {
    return R"J({"id":"d","detect":{"files":["a.txt"],"regex":[{"file":"a.txt","regex":")J" + regex + R"J("}]}})J";
  };
  struct Case {
    std::string command;
    std::function<std::string(const std::string&)> rules;
    std::string zova;
    std::string detail;
  } cases[] = {
      {"analysis_run", matching, "analysis.tooLong", "60 s"},
      {"analysis_detect", detecting, "analysis.detectTooLong", "30 s"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.command);
    // The two commands name their folder and packages differently: a run takes one root and one
    // package, a detection a path and a list.
    const auto args = [&](const std::string& package) {
      return k.command == "analysis_run" ? Json{{"root", tree.string()}, {"package", package}}
                                         : Json{{"path", tree.string()}, {"packages", {package}}};
    };
    // This one has to end as an error that names the command's own bound. An empty detection
    // result would read as "no analyzer here".
    analyzer("refused", k.rules(refused));
    auto a = harness.json(k.command, args("refused"));
    ASSERT_FALSE(a);
    const Json error = Json::parse(a.text());
    EXPECT_EQ(error["zova"], k.zova);
    EXPECT_EQ(error["detail"], k.detail);
    EXPECT_NE(error["message"].get<std::string>().find("a pattern too costly for the text it searches"), std::string::npos);

    analyzer("pieces", k.rules(pieces));
    Json with_job = args("pieces");
    with_job["job"] = "an-hostile";
    std::optional<Answered> answered;
    // The command blocks until it has its answer, so it runs on a thread of its own while this one
    // cancels it.
    std::thread run([&] { answered = harness.json(k.command, with_job); });
    // A cancel for an id that is not in the table does nothing, so the test waits for the entry
    // first. The table is shared with the running command and is read under its mutex.
    const auto registered = [&] {
      std::lock_guard lock(state.jobs_mutex);
      return state.jobs.contains("an-hostile");
    };
    while (!registered()) std::this_thread::yield();
    EXPECT_TRUE(harness.json("analysis_cancel", Json{{"job", "an-hostile"}}));
    // answered is written by the other thread, so it may be read only after the join.
    run.join();
    ASSERT_TRUE(answered);
    ASSERT_FALSE(*answered) << answered->text().substr(0, 200);
    EXPECT_EQ(Json::parse(answered->text())["zova"], "analysis.stopped");
    // The command has ended, so its entry has to be gone, even after a stop.
    EXPECT_TRUE(state.jobs.empty());
  }
}

TEST_F(AnalysisCommandsTest, RunReportsTheProjectOrFailsBeforeReading) {
  // The project and its rules are copied from the source tree, so the run works on files of the
  // test's own.
  const fs::path data = fs::path(KIV_SOURCE_DIR) / "testdata" / "analysis";
  write_file(packages / "lv" / "package.json", R"({"analyzer":"rules.json"})");
  fs::copy_file(data / "laravel.rules.json", packages / "lv" / "rules.json");
  fs::copy(data / "laravel", tree, fs::copy_options::recursive);
  const auto run = [&](const Json& args) { return harness.json("analysis_run", args); };

  auto a = run(Json{{"connection", ""}, {"root", tree.string()}, {"package", "lv"}});
  ASSERT_TRUE(a) << a.failure_text();
  const Json report = a.json();
  EXPECT_EQ(report["analyzer"], "laravel");
  EXPECT_GT(report["files"].get<int>(), 0);
  // files counts what was listed and read what also had its text loaded, so read can be equal or
  // smaller but never larger.
  EXPECT_LE(report["read"].get<int>(), report["files"].get<int>());
  EXPECT_EQ(report["truncated"], false);
  // A local root that does not exist is an empty project, no failure.
  a = run(Json{{"connection", nullptr}, {"root", tree.string() + "/nowhere"}, {"package", "lv"}});
  ASSERT_TRUE(a) << a.failure_text();
  EXPECT_EQ(a.json()["files"], 0);

  // message is a prefix, empty where the text comes from the system. The last row uses a package
  // that loads, so what fails there is the connection.
  struct Fail {
    std::string package;
    Json connection;
    std::string code, message;
  } fails[] = {
      {"missing", nullptr, "io", ""},
      {"../lv", nullptr, "packages.invalid", "bad package id: ../lv"},
      {"badglob", nullptr, "analysis.rules", "error parsing glob 'app/[*.php': "},
      {"lv", "c9", "ssh.offline", "not connected: c9"},
  };
  write_file(packages / "badglob" / "package.json", R"({"analyzer":"r.json"})");
  write_file(packages / "badglob" / "r.json", R"({"id":"b","sections":[{"id":"s","source":{"kind":"files","include":["app/[*.php"]}}]})");
  // The badglob package is written after the table but before this loop, which is when it is
  // needed. Its pattern opens a character class and never closes it.
  for (const auto& k : fails) {
    SCOPED_TRACE(k.package);
    a = run(Json{{"connection", k.connection}, {"root", tree.string()}, {"package", k.package}});
    ASSERT_FALSE(a);
    const Json error = Json::parse(a.text());
    EXPECT_EQ(error["zova"], k.code);
    EXPECT_TRUE(error["message"].get<std::string>().starts_with(k.message)) << error["message"];
  }
}

TEST(AnalysisRemoteScripts, SnapshotScriptAndListing) {
  // The literal is read with its text; the glob has read set to false, so its matches are only
  // listed, as records of size 0. A literal above 1048576 bytes also gets a size 0 record. Each
  // record is the byte 1, the size, a space, the path, a line break and then that many bytes.
  core::analysis::SnapshotRequest request{{"composer.json"}, {{"app/Models/*.php", false}}};
  EXPECT_EQ(core::analysis::build_remote_snapshot_script({"/srv/app", "/srv/app/api"}, request),
            "for d in '/srv/app' '/srv/app/api'; do :\n"
            "for f in 'composer.json'; do p=\"${d%/}/$f\"; [ -f \"$p\" ] || continue; s=$(wc -c < \"$p\" | tr -d ' '); "
            "if [ \"$s\" -le 1048576 ]; then printf '\\001%s %s\\n' \"$s\" \"$p\"; head -c \"$s\" \"$p\"; else printf "
            "'\\001%s %s\\n' 0 \"$p\"; fi; done\n"
            "(cd \"$d\" 2>/dev/null && find 'app/Models' -mindepth 1 -maxdepth 1 -type d \\( -name 'vendor' -o -name "
            "'node_modules' -o -name '.git' -o -name '.svn' -o -name '.hg' -o -name '.idea' \\) -prune -o -type f -path "
            "'app/Models/*.php' -print 2>/dev/null | head -n 100) | while IFS= read -r q; do p=\"${d%/}/${q#./}\"; printf "
            "'\\001%s %s\\n' 0 \"$p\"; done\n"
            "done");
  const std::pair<const char*, const char*> patterns[] = {
      {"app/Models/*.php", "app/Models/*.php"},
      {"**/composer.json", "./*composer.json"},
      {"resources/views/**/*.blade.php", "resources/views/*.blade.php"},
      {"config/*.{php,json}", "config/*.*"},
      {"*.php", "./*.php"},
  };
  for (const auto& [glob, want] : patterns)
    EXPECT_EQ(core::analysis::find_path_pattern(glob, core::analysis::glob_walk_root(glob).base), want) << glob;

  decltype(core::analysis::ProjectSnapshot::files) files;
  // The first record loses its "./" and reads xyz, but the later record for the same path, of size
  // 0, replaces that text with an empty one. "+2" is accepted as a size, the invalid byte becomes
  // U+FFFD, and a size of 9 with five bytes left takes those five.
  core::analysis::parse_snapshot_listing(std::string("\x01" "3 ./a b\nxyz" "\x01+2 c\n\xff!" "\x01" "0 a b\n" "\x01" "9 d\nshort"), files);
  using Files = decltype(files);
  EXPECT_EQ(files, (Files{{"a b", ""}, {"c", "\xEF\xBF\xBD!"}, {"d", "short"}}));
  files.clear();
  // A negative size ends the parsing: the record before it is kept, while the valid one after it
  // is not read.
  core::analysis::parse_snapshot_listing(std::string("\x01" "1 a\nx" "\x01-1 b\ny" "\x01" "1 c\nz"), files);
  EXPECT_EQ(files, (Files{{"a", "x"}}));

  core::analysis::ProjectSnapshot all;
  // /srv/apple shares the letters of the root but does not lie under it, so it is left out; the
  // others lose the root and its slash.
  all.files = {{"/srv/app/a", "1"}, {"/srv/app/api/b", "2"}, {"/srv/apple", "3"}};
  EXPECT_EQ(core::analysis::snapshot_rebase_under_root(all, "/srv/app/").files, (Files{{"a", "1"}, {"api/b", "2"}}));

  bool truncated = false;
  std::string many;
  // One name more than the 20000 the listing keeps, so the result is cut and the flag set.
  for (int i = 0; i < 20001; ++i) many += "./f" + std::to_string(i) + "\n";
  EXPECT_EQ(core::analysis::parse_remote_listing(many, truncated).size(), 20000u);
  EXPECT_TRUE(truncated);
  truncated = false;
  // Cutting at the start of the last line leaves exactly 20000 names, which is the limit itself
  // and not a truncation.
  many.resize(many.rfind("./f20000"));
  EXPECT_EQ(core::analysis::parse_remote_listing(many, truncated).size(), 20000u);
  EXPECT_FALSE(truncated);

  // Reading scripts: exact paths first with their own limit; names of one script bounded.
  std::vector<std::string> listed{"composer.json", "it's.php"};
  // The names add up to about 176 kB, far more than the 62000 bytes one script stays under, so the
  // glob matches have to be split over several scripts.
  for (int i = 0; i < 3000; ++i) listed.push_back("app/Models/" + std::string(40, 'm') + std::to_string(i) + ".php");
  // composer.json stands among the exact paths and the patterns. It is read by the first script,
  // whose limit per file is 8388608 bytes.
  core::analysis::ListingRequest reading{{}, {"composer.json"}, {"app/Models/*.php", "*.php", "composer.json"}};
  const auto scripts = core::analysis::build_remote_read_scripts("/r", reading, listed);
  ASSERT_GE(scripts.size(), 3u);
  // The budget is put in front as b, and t adds up the sizes taken so far. The script compares
  // physical folders with R before it reads. It names a path that leads out with byte 2 and a
  // link's target inside with byte 3, both on stderr, so that stdout carries nothing but file
  // records.
  EXPECT_EQ(core::analysis::with_read_budget(scripts[0], 100),
            "b=100; t=0\ncd '/r' || exit 3\nR=$(pwd -P) || exit 3; R=${R%/}\nfor f in 'composer.json'; do [ -f \"./$f\" ] "
            "|| continue; case \"$f\" in */*) d=$(cd -P -- \"./${f%/*}\" 2>/dev/null && pwd -P) || continue;; *) d=$R;; esac; "
            "case \"$d/\" in \"$R\"/*) ;; *) printf '\\002%s\\n' \"$f\" >&2; continue;; esac; if [ -h \"./$f\" ]; then "
            "l=$(readlink -f -- \"./$f\" 2>/dev/null) || continue; case \"$l\" in \"$R\"/*) ;; *) printf '\\002%s\\n' \"$f\" >&2; "
            "continue;; esac; printf '\\003%s\\n%s\\n' \"$f\" \"${l#\"$R\"/}\" >&2; fi; s=$(wc -c < \"./$f\" | tr -d ' '); "
            "[ \"$s\" -le 8388608 ] || continue; [ $((t + s)) -le \"$b\" ] || continue; t=$((t + s)); printf '\\001%s "
            "%s\\n' \"$s\" \"$f\"; head -c \"$s\" \"./$f\"; done\n");
  for (size_t i = 1; i < scripts.size(); ++i) {
    // Files found through a pattern have the lower limit of 1 MiB.
    EXPECT_NE(scripts[i].find("-le 1048576"), std::string::npos);
    EXPECT_LT(scripts[i].size(), 62000u);
  }
  // The listed order is kept within a group.
  EXPECT_NE(scripts[1].find("for f in 'it'\\''s.php' 'app/Models/"), std::string::npos);
}

// The run's listing: walks from the first wildcard component, "**" to 12 levels, merged at
// the first one's place, nested ones dropped under a deep walk; patterns that leave the root
// refused.
TEST(AnalysisListing, WalksFromTheGatheredGlobs) {
  using core::analysis::ListingWalk;
  // Marks every glob as one to be read, since those are the ones that get compiled. After an error
  // it returns no walks, so the comparison fails as well.
  const auto walks = [](std::vector<std::string> globs) {
    core::analysis::SnapshotRequest request;
    for (auto& g : globs) request.globs.push_back({g, true});
    auto listing = core::analysis::listing_request(request);
    EXPECT_TRUE(listing) << listing.error();
    return listing ? listing->walks : std::vector<ListingWalk>{};
  };
  using W = std::vector<ListingWalk>;
  EXPECT_EQ(walks({"app/Models/*.php"}), (W{{"app/Models", 1}}));
  EXPECT_EQ(walks({"app/Http/*/*.php"}), (W{{"app/Http", 2}}));
  EXPECT_EQ(walks({"*.php"}), (W{{".", 1}}));
  EXPECT_EQ(walks({"app/**/*.php"}), (W{{"app", 12}}));
  // A deep walk of "." leaves config in the list, while the deep walk of resources in the next
  // case does absorb resources/views.
  EXPECT_EQ(walks({"**/composer.json", "config/*.php"}), (W{{".", 12}, {"config", 1}}));
  EXPECT_EQ(walks({"resources/views/*.php", "resources/**/*.php", "resources/views/x/*.php"}), (W{{"resources", 12}}));
  // The two vendor globs need depths 2 and 3. They become one walk of depth 3 that keeps the first
  // one's place before app.
  EXPECT_EQ(walks({"vendor/*/composer.json", "app/*.php", "vendor/*/*/x.json"}), (W{{"vendor", 3}, {"app", 1}}));
  // Literals and globs go through different members of the request, so both kinds are tried. The
  // last two step out only after entering a folder, which a check of the first component alone
  // would miss.
  for (std::string bad : {"../outside-secret.txt", "/etc/passwd", "a/../../b", "app/../../*.php"}) {
    core::analysis::SnapshotRequest request;
    if (core::analysis::is_glob_pattern(bad))
      request.globs.push_back({bad, true});
    else
      request.literals.push_back(bad);
    auto listing = core::analysis::listing_request(request);
    ASSERT_FALSE(listing) << bad;
    EXPECT_EQ(listing.error(), "pattern outside the project: " + bad);
  }
  core::analysis::SnapshotRequest broken{{".env"}, {{"app/[*.php", false}}};
  EXPECT_TRUE(core::analysis::listing_request(broken)) << "a listed-only glob is not read, so not compiled";
  // Once the same glob is to be read it has to compile, and the error quotes the pattern and the
  // reason.
  broken.globs[0].read = true;
  EXPECT_EQ(core::analysis::listing_request(broken).error(), "error parsing glob 'app/[*.php': unclosed character class; missing ']'");
}

// A read script run by sh over a real folder: it reads only what lies inside the root (no
// link, no linked folder that leads out) and stops at its budget, passing over what does
// not fit but not what still does.
TEST(AnalysisListing, ReadScriptsStayInsideTheRootAndTheirBudget) {
  TempDir dir;
  // outside is a sibling of root, so the links below lead to a file that exists and can be read;
  // leaving it out has to be the script's own decision.
  const fs::path root = fs::path(dir.path()) / "root", outside = fs::path(dir.path()) / "outside";
  write_file(outside / "secret.txt", "outside secret");
  write_file(root / "in.txt", "inside");
  write_file(root / "big.txt", std::string(300, 'b'));
  write_file(root / "small.txt", "s");
  write_file(root / "sub" / "deep.txt", "deep");
  fs::create_symlink(outside / "secret.txt", root / "out-link.txt");
  fs::create_symlink(root / "in.txt", root / "in-link.txt");
  fs::create_directory_symlink(outside, root / "out-dir");
  const std::vector<std::string> listed{"big.txt", "in-link.txt", "in.txt", "out-dir/secret.txt", "out-link.txt",
                                        "small.txt", "sub/deep.txt"};
  // The two links are exact paths and match the patterns as well. They belong to the first script,
  // and the remaining names follow in a second one.
  core::analysis::ListingRequest reading{{}, {"in-link.txt", "out-link.txt"}, {"*.txt", "*/*.txt", "in-link.txt", "out-link.txt"}};
  // As the run does: each script gets what the output of those before it left.
  core::analysis::ProjectSnapshot links;
  // Runs the scripts one after another with sh and collects their files in one map. links is reset
  // on each call, so it describes the latest read alone.
  const auto read = [&](uint64_t budget) {
    decltype(core::analysis::ProjectSnapshot::files) files;
    links = {};
    for (const auto& script : core::analysis::build_remote_read_scripts(root.string(), reading, listed)) {
      const fs::path file = fs::path(dir.path()) / "script.sh", errors = fs::path(dir.path()) / "errors";
      write_file(file, core::analysis::with_read_budget(script, budget));
      // stderr goes to a file of its own because it carries the link records, which must not mix
      // with the file records on stdout.
      FILE* p = ::popen(("sh '" + file.string() + "' 2>'" + errors.string() + "'").c_str(), "r");
      std::string out;
      char buf[4096];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      ::pclose(p);
      // The output counts with its record headers. Taking the smaller of the two values stops the
      // unsigned budget from wrapping round when the output is larger than what was left.
      budget -= std::min<uint64_t>(budget, out.size());
      core::analysis::parse_snapshot_listing(out, files);
      core::analysis::parse_link_records(read_file(errors), links);
    }
    std::vector<std::string> keys;
    for (const auto& [k, v] : files) keys.push_back(k);
    return std::pair{keys, files};
  };
  auto [all, texts] = read(1000);
  EXPECT_EQ(all, (std::vector<std::string>{"big.txt", "in-link.txt", "in.txt", "small.txt", "sub/deep.txt"}));
  EXPECT_EQ(texts["in-link.txt"], "inside");
  // What leads out is named, and where a link inside leads.
  std::sort(links.outside.begin(), links.outside.end());
  EXPECT_EQ(links.outside, (std::vector<std::string>{"out-dir/secret.txt", "out-link.txt"}));
  // The target is given relative to the root. Links that lead out do not appear here.
  EXPECT_EQ(links.link_targets, (std::map<std::string, std::string, std::less<>>{{"in-link.txt", "in.txt"}}));
  // Within one script the budget is compared with file sizes alone: 6 for in.txt and 1 for
  // small.txt make 7 of the 9 bytes left, and the 4 of sub/deep.txt would make 11.
  auto [some, _] = read(30);
  // The exact path first (its record 21 bytes), then in path order within the 9 left:
  // big.txt does not fit, in.txt and small.txt do, sub/deep.txt no longer does.
  EXPECT_EQ(some, (std::vector<std::string>{"in-link.txt", "in.txt", "small.txt"}));
}

// A run keeps an environment file's secrets out of its report whatever rule reads them (a
// link to one under another name too), reads nothing beside the project (no "..", no link
// that leads out, which it names) and walks "**" twelve levels down.
TEST_F(AnalysisCommandsTest, RunsKeepSecretsAndTheProjectToThemselves) {
  testing::write_guard_packages(packages);
  // The project is a subfolder of tree, so there is room beside it for files that a run must not
  // reach.
  const fs::path root = tree / "project";
  testing::write_guard_project(root);
  const auto run = [&](const std::string& package) {
    return harness.json("analysis_run", Json{{"root", root.string()}, {"package", package}});
  };
  auto guard = run("guard");
  ASSERT_TRUE(guard) << guard.failure_text();
  // The whole answer is searched as text, so a secret would be found in whichever field it turned
  // up.
  testing::expect_no_guard_secret(guard.text());
  const Json report = guard.json();
  EXPECT_EQ(report["version"], "••••••");
  testing::expect_guard_deep_paths(report);

  // A pattern with ".." is refused as a fault of the rules; the run gives no partial report.
  auto dotdot = run("dotdot");
  ASSERT_FALSE(dotdot);
  EXPECT_EQ(Json::parse(dotdot.text())["zova"], "analysis.rules");
  EXPECT_EQ(Json::parse(dotdot.text())["message"], "pattern outside the project: ../outside-secret.txt");

  // Here the run fails as a whole, where the aliases package below gets a report with its values
  // masked.
  auto links = run("links");
  ASSERT_FALSE(links);
  testing::expect_links_refused(links.text());

  auto aliases = run("aliases");
  ASSERT_TRUE(aliases) << aliases.failure_text();
  testing::expect_aliases_masked(aliases.json());
}

// The run's snapshot reads at most 96 MiB of texts: files past the total keep their place in
// the listing without text, a smaller one after them may still fit.
TEST_F(AnalysisCommandsTest, TheLocalSnapshotReadsWithinItsTotal) {
  analyzer("all", R"({"id":"all","sections":[{"id":"s","source":{"kind":"files","include":["big/*.bin"]}}]})");
  for (int i = 0; i < 97; ++i) {
    // The padded numbers keep the names in numeric order, and z.bin sorts after them. It is
    // therefore the last to be considered, when the total is nearly used up.
    const fs::path f = tree / "big" / fmt::format("f{:03}.bin", i);
    write_file(f, "");
    // Each file is 1 KiB under the limit for a single file, so none is passed over for its own
    // size and the total alone decides.
    fs::resize_file(f, core::analysis::kGlobReadLimit - 1024);  // sparse: nothing on the disk
  }
  write_file(tree / "big" / "z.bin", "small");
  auto a = harness.json("analysis_run", Json{{"root", tree.string()}, {"package", "all"}});
  ASSERT_TRUE(a) << a.failure_text();
  const Json report = a.json();
  EXPECT_EQ(report["files"], 98);
  // 96 files of 1023 KiB make 98208 KiB, which leaves 96 KiB of the 98304 allowed. The 97th does
  // not fit, but the five bytes of z.bin do.
  EXPECT_EQ(report["read"], 97) << "96 files of 1023 KiB, then the small one";
}

// A run reaches the job table: cancelled while it works, it ends at once with its stop.
TEST_F(AnalysisCommandsTest, ARunStopsWhenCancelled) {
  // One field per item that scans the file up to it for enclosing blocks: a long run.
  std::string text;
  // The text is 5000 lines of 17 bytes, 85 kB. As each item scans from the start, the work grows
  // with the square of the number of lines.
  for (int i = 0; i < 5000; ++i) text += "g('x') { ITEM; }\n";
  write_file(tree / "big.php", text);
  analyzer("slow", R"J({"id":"slow","sections":[{"id":"s","source":{"kind":"matches","include":["big.php"],
      "regex":"(ITEM)","fields":{"in":{"enclosing":"g\\('([^']*)'\\)"}}}}]})J");
  std::optional<testing::Answered> answered;
  std::thread run([&] { answered = harness.json("analysis_run", Json{{"root", tree.string()}, {"package", "slow"}, {"job", "an-run"}}); });
  // The cancel may be sent only once the run has its entry in the table, or it would reach nothing
  // and the run would go on to its end.
  const auto registered = [&] {
    std::lock_guard lock(state.jobs_mutex);
    return state.jobs.contains("an-run");
  };
  while (!registered()) std::this_thread::yield();
  EXPECT_TRUE(harness.json("analysis_cancel", Json{{"job", "an-run"}}));
  run.join();
  ASSERT_TRUE(answered);
  ASSERT_FALSE(*answered);
  EXPECT_EQ(Json::parse(answered->text())["zova"], "analysis.stopped");
  EXPECT_TRUE(state.jobs.empty());
}

TEST_F(AnalysisCommandsTest, CancelReachesOnlyARegisteredRun) {
  // The returned registration stands for the run: while it is held the run counts as going on, and
  // destroying it ends the run and gives up its entry.
  auto first = register_analysis_job(state, "an-1");
  auto unnamed = register_analysis_job(state, "");
  // Cancelling an unknown id is no failure; it answers null and leaves the other runs alone.
  auto a = harness.json("analysis_cancel", Json{{"job", "an-2"}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a.text(), "null");
  EXPECT_FALSE(first->job()->cancelled);
  // An empty id reaches nothing, so a run registered without a name cannot be cancelled this way.
  EXPECT_TRUE(harness.json("analysis_cancel", Json{{"job", ""}}));
  EXPECT_FALSE(unnamed->job()->cancelled);
  EXPECT_TRUE(harness.json("analysis_cancel", Json{{"job", "an-1"}}));
  EXPECT_TRUE(first->job()->cancelled);
  // The deadline is already now, so true can only come from the cancel that was made before the
  // wait.
  EXPECT_TRUE(first->job()->wait_cancelled_until(std::chrono::steady_clock::now()));
  // A later run under the id replaces the entry, stops the earlier one and starts only once
  // that one has ended; the earlier one leaving keeps the entry.
  const auto earlier = first->job();
  // The flag is cleared so that the next cancel seen on this job can only come from the second
  // registration. earlier is a handle of its own, needed after first has been reset.
  earlier->cancelled = false;
  std::unique_ptr<JobRegistration> second;
  // Registering under a taken id blocks until the earlier run has ended, so on this thread it
  // would wait for first for ever.
  std::thread later([&] { second = register_analysis_job(state, "an-1"); });
  const auto replaced = [&] {
    std::lock_guard lock(state.jobs_mutex);
    return state.jobs.at("an-1") != earlier;
  };
  while (!replaced()) std::this_thread::yield();
  // The hour is only an upper bound: the wait returns as soon as the second registration cancels
  // this job.
  EXPECT_TRUE(earlier->wait_cancelled_until(std::chrono::steady_clock::now() + std::chrono::hours(1)));
  // first is still held, so the second registration has not returned, although its entry is
  // already in the table.
  EXPECT_FALSE(second);
  first.reset();
  later.join();
  ASSERT_TRUE(second);
  // This reaches the second job, which shows that the first one's leaving did not take the new
  // entry with it.
  EXPECT_TRUE(harness.json("analysis_cancel", Json{{"job", "an-1"}}));
  EXPECT_TRUE(second->job()->cancelled);
  second.reset();
  // The unnamed registration is still held here, yet the table is empty: a run without an id never
  // gets an entry.
  EXPECT_TRUE(state.jobs.empty());
}

}  // namespace
}  // namespace app::analysis
