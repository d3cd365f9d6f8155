// Node.js for packages: discovery over fake programs, the npm beside node, and npm installs that
// run no install scripts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "app/tests/packages_fixture.h"
#include "core/packages/node.h"
#include "core/packages/npm.h"

namespace app::packages {
namespace {

using namespace app::packages::testing;  // fs, Json, read_file and write_file too

// A fake "node": a shell script printing `out` and exiting with `status`.
void fake_node(const fs::path& path, const std::string& out, int status = 0) {
  // The shell's printf takes the text as its format, so the `\\n` of a caller reaches it as `\n`
  // and prints a newline; a single quote or a percent sign in the text would change the script.
  write_file(path, fmt::format("#!/bin/sh\nprintf '{}'\nexit {}\n", out, status));
  fs::permissions(path, fs::perms::owner_all);
}

// The first half asks the node_info command about one configured path at a time; the second calls
// the search functions directly, with a home folder and a PATH made for the test.
TEST_F(PackagesTest, NodeDiscovery) {
  const fs::path bin = fs::path(dir.path()) / "bin";
  fake_node(bin / "good" / "node", "v20.11.1\\n");
  // More than one leading `v` is dropped: `vv7` is reported as version `7`.
  fake_node(bin / "vv" / "node", "vv7");
  fake_node(bin / "silent" / "node", "");
  // Prints a version that could be read, but the exit status 1 makes the answer null all the same.
  fake_node(bin / "failing" / "node", "v1.0.0", 1);
  struct Case {
    Json configured;
    Json answer;
  } cases[] = {
      {"  " + (bin / "good" / "node").string() + " ", {{"path", (bin / "good" / "node").string()}, {"version", "20.11.1"}}},
      {(bin / "vv" / "node").string(), {{"path", (bin / "vv" / "node").string()}, {"version", "7"}}},
      {(bin / "silent" / "node").string(), nullptr},
      {(bin / "failing" / "node").string(), nullptr},
      {(bin / "missing" / "node").string(), nullptr},
  };
  for (const auto& c : cases) {
    auto got = harness.json("node_info", {{"configured", c.configured}});
    // A path that gives no usable Node.js is no command error: the call succeeds and its answer is
    // null.
    ASSERT_TRUE(got) << c.configured;
    EXPECT_EQ(got.json(), c.answer) << c.configured;
  }

  // The search: PATH in order (one program once), the fixed folders, Volta, then nvm, greatest first.
  const fs::path home = fs::path(dir.path()) / "home";
  for (const char* v : {"v18.19.0", "v20.11.1", "v9.0.0"}) fake_node(home / ".nvm/versions/node" / v / "bin" / "node", v);
  fake_node(home / ".volta/bin/node", "v1");
  // A folder that is itself named `node`, in a folder of the PATH: it must not become a candidate.
  fs::create_directories(bin / "folder-node" / "node");
  const char* old_path = std::getenv("PATH");
  // Copied before setenv, which may invalidate the string that getenv pointed to.
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", ((bin / "silent").string() + ":" + (bin / "folder-node").string() + ":" + (bin / "good").string() +
                    ":" + (bin / "good/").string() + ":/usr/bin").c_str(), 1);
  // Both calls need the test's PATH, and it is put back before the checks, so a failed ASSERT
  // cannot leave it changed for later tests.
  const auto candidates = core::packages::node_candidates(home.string());
  auto found = core::packages::discover_node(std::nullopt, home.string());
  ::setenv("PATH", saved.c_str(), 1);
  // The silent program is listed, since listing candidates does not ask for a version. `good` is
  // in the PATH twice, once with a trailing slash, and is expected once.
  std::vector<std::string> expected = {(bin / "silent/node").string(), (bin / "good/node").string()};
  if (fs::is_regular_file("/usr/bin/node")) expected.push_back("/usr/bin/node");
  if (fs::is_regular_file("/usr/local/bin/node")) expected.insert(expected.end() - (fs::is_regular_file("/usr/bin/node") ? 1 : 0), "/usr/local/bin/node");
  expected.push_back((home / ".volta/bin/node").string());
  // The version folders are ordered as text, not as numbers: `9` sorts above `2` and `2` above
  // `1`, so v9.0.0 comes before v20.11.1.
  for (const char* v : {"v9.0.0", "v20.11.1", "v18.19.0"}) expected.push_back((home / ".nvm/versions/node" / v / "bin/node").string());
  EXPECT_EQ(candidates, expected);
  ASSERT_TRUE(found);
  // The silent program stands first among the candidates but gives no version, so the search goes
  // on to the next one.
  EXPECT_EQ(found->path, (bin / "good/node").string());
}

TEST(NpmCommand, ChoosesTheNpmBesideNode) {
  TempDir dir;
  const fs::path root(dir.path());
  // Empty files are enough, because npm_command only builds a command line and nothing is run
  // here.
  write_file(root / "usr/local/lib/node_modules/npm/bin/npm-cli.js", "");
  write_file(root / "usr/local/bin/node", "");
  write_file(root / "own/bin/node_modules/npm/bin/npm-cli.js", "");
  fs::create_directories(root / "plain/bin");
  // A colon separates the entries of a PATH, so this name would be read as two folders, one ending
  // in `co` and one named `lon`.
  fs::create_directories(root / "co:lon");
  const std::vector<std::string> rest = {"install", "--omit=dev", "--no-audit", "--no-fund", "--loglevel=error",
                                         "--no-update-notifier", "--ignore-scripts"};
  auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
  };
  const std::string local = (root / "usr/local/bin/node").string();
  auto cmd = core::packages::npm_command(local);
  // Node itself is the program and npm's script its first argument. The `..` stays in the text as
  // it is, so the expected path is joined as a string.
  EXPECT_EQ(cmd.argv, with({local, (root / "usr/local/bin").string() + "/../lib/node_modules/npm/bin/npm-cli.js"}));
  EXPECT_TRUE(cmd.path->starts_with((root / "usr/local/bin").string() + ":"));
  cmd = core::packages::npm_command((root / "own/bin/node").string());
  EXPECT_EQ(cmd.argv[1], (root / "own/bin").string() + "/node_modules/npm/bin/npm-cli.js");
  cmd = core::packages::npm_command((root / "plain/bin/node").string());
  // With no npm-cli.js in either place the command is a bare `npm`, looked up in a PATH that
  // starts with node's folder. No node file exists there, and none is needed to build the command.
  EXPECT_EQ(cmd.argv, with({"npm"}));
  EXPECT_TRUE(cmd.path->starts_with((root / "plain/bin").string() + ":"));
  cmd = core::packages::npm_command("");
  EXPECT_EQ(cmd.argv, with({"npm"}));
  EXPECT_FALSE(cmd.path);
  // A folder that cannot stand in a PATH leaves the child's PATH as it is.
  cmd = core::packages::npm_command((root / "co:lon/node").string());
  EXPECT_FALSE(cmd.path);

  EXPECT_EQ(core::packages::npm_status_text(1, std::nullopt, false), "exit status: 1");
  EXPECT_EQ(core::packages::npm_status_text(std::nullopt, 9, false), "signal: 9 (SIGKILL)");
  EXPECT_EQ(core::packages::npm_status_text(std::nullopt, 6, true), "signal: 6 (SIGABRT) (core dumped)");
  // Keys are sorted at each level, `a` before `b` and `x` before `y`, so the same dependencies
  // give the same text whatever order they came in.
  EXPECT_EQ(core::packages::runtime_manifest("p", nlohmann::json::parse(R"({"b":"1","a":{"y":[],"x":{}}})")),
            "{\n  \"dependencies\": {\n    \"a\": {\n      \"x\": {},\n      \"y\": []\n    },\n    \"b\": \"1\"\n  },\n"
            "  \"name\": \"kiv-runtime-p\",\n  \"private\": true\n}");
}

// npm's settings for one test, through the environment its child inherits.
struct NpmEnvironment {
  explicit NpmEnvironment(const std::string& cache) {
    ::setenv("npm_config_offline", "true", 1);
    ::setenv("npm_config_cache", cache.c_str(), 1);
  }
  // Runs also when a failed ASSERT leaves the test early, so later tests in this process do not
  // inherit the settings.
  ~NpmEnvironment() {
    ::unsetenv("npm_config_offline");
    ::unsetenv("npm_config_cache");
  }
};

// Three calls for one id: the first installs, the second finds the same dependencies in place and
// does nothing, the third fails and must not disturb the first one's result.
TEST_F(PackagesTest, NpmInstallsRunNoInstallScripts) {
  NpmEnvironment offline((fs::path(dir.path()) / "npm-cache").string());
  // A local dependency whose install script would leave a marker.
  const fs::path dep = fs::path(dir.path()) / "dep";
  const fs::path marker = fs::path(dir.path()) / "marker";
  write_file(dep / "package.json", Json({{"name", "kiv-dep"}, {"version", "1.0.0"},
                                         {"scripts", {{"postinstall", "touch " + marker.string()}, {"install", "touch " + marker.string()}}}})
                                       .dump());
  write_file(dep / "index.js", "module.exports = 1;");
  // A `file:` dependency is taken from the disk, so it can be installed although npm is offline.
  const Json deps = {{"kiv-dep", "file:" + dep.string()}};
  const Json args = {{"id", "lang"}, {"node", "/usr/bin/node"}, {"dependencies", deps}};
  auto got = harness.call(app::testing::json_call("packages_npm_install", args), std::chrono::seconds(120));
  ASSERT_TRUE(got) << got.text();
  EXPECT_EQ(got.text(), "true");
  EXPECT_FALSE(fs::exists(marker));
  const fs::path runtime = packages / "runtime" / "lang";
  EXPECT_TRUE(fs::exists(runtime / "node_modules" / "kiv-dep" / "index.js"));
  EXPECT_EQ(read_file(runtime / ".installed"), read_file(runtime / "package.json"));

  // Every window hears that the install began and ended: npm's lines come between.
  {
    // The block releases the lock before npm_lines() is called below, which takes the same
    // non-recursive mutex.
    std::lock_guard lock(mutex);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), std::make_pair(std::string("packages-changed"), Json({{"id", "lang"}, {"installing", true}})));
    EXPECT_EQ(events.back(), std::make_pair(std::string("packages-changed"), Json({{"id", "lang"}, {"installing", false}})));
  }
  const size_t before = npm_lines().size();
  // `false` means that nothing had to be done; the unchanged count of npm events shows that npm
  // was not started again.
  EXPECT_EQ(harness.json("packages_npm_install", args).text(), "false");
  EXPECT_EQ(npm_lines().size(), before);

  // A dependency that cannot be had fails and leaves the earlier runtime folder as it was; its
  // marker names the earlier dependencies, so the next call runs again.
  const Json broken = {{"id", "lang"}, {"node", "/usr/bin/node"}, {"dependencies", {{"kiv-no-such-dep", "1.0.0"}}}};
  auto failed = harness.call(app::testing::json_call("packages_npm_install", broken), std::chrono::seconds(120));
  ASSERT_FALSE(failed);
  EXPECT_EQ(code(failed), "packages.npm");
  // Only the start is compared, as the exit status is npm's to choose.
  EXPECT_TRUE(message(failed).starts_with("npm install failed (exit status: ")) << message(failed);
  EXPECT_FALSE(failure(failed)["detail"].get<std::string>().empty());
  EXPECT_EQ(read_file(runtime / ".installed"), read_file(runtime / "package.json"));
  EXPECT_TRUE(fs::exists(runtime / "node_modules" / "kiv-dep" / "index.js"));
  // The scratch folder of the failed run is gone too.
  EXPECT_FALSE(fs::exists(packages / "runtime" / ".tmp-lang"));
  const auto lines = npm_lines();
  ASSERT_GT(lines.size(), before);
  EXPECT_EQ(lines.back()["id"], "lang");
}

TEST_F(PackagesTest, TheNpmOfTheNodeFolderRuns) {
  // A Node folder with an npm program of its own and no npm-cli.js: that npm runs, not the one
  // this process's PATH finds first.
  const fs::path bin = fs::path(dir.path()) / "node-folder" / "bin";
  const fs::path ran = fs::path(dir.path()) / "ran";
  fs::create_directories(bin);
  // Only the link lies in this folder, its target is in /usr/bin: npm is looked for beside the
  // path as given, not beside the resolved program.
  fs::create_symlink("/usr/bin/node", bin / "node");
  // The script records its arguments in a file and prints one line, which must arrive as the last
  // npm event.
  write_file(bin / "npm", "#!/bin/sh\necho \"the folder's npm: $*\" > " + ran.string() + "\necho \"installed by the folder's npm\"\n");
  fs::permissions(bin / "npm", fs::perms::owner_all);
  const Json args = {{"id", "own"}, {"node", (bin / "node").string()}, {"dependencies", {{"a", "1.0.0"}}}};
  auto got = harness.call(app::testing::json_call("packages_npm_install", args), std::chrono::seconds(60));
  ASSERT_TRUE(got) << got.text();
  EXPECT_EQ(got.text(), "true");
  EXPECT_TRUE(read_file(ran).starts_with("the folder's npm: install --omit=dev")) << read_file(ran);
  const auto lines = npm_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back()["line"], "installed by the folder's npm");
}

}  // namespace
}  // namespace app::packages
