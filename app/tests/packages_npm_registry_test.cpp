// Installs of a language package whose server npm fetches from a loopback registry that
// answers, answers 404, closes the connection or never answers: each install ends with the
// package and its server in place or leaves what was there before; a cancel and the editor's
// end stop npm with everything it started.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/tests/packages_fixture.h"
#include "core/process/spawn.h"

namespace app::packages {
namespace {

using namespace app::packages::testing;  // fs, Json, read_file and write_file too

constexpr std::string_view kServer = "kiv-fake-server";

// scripts/test_npm_registry.mjs serving the fake server package, ended with the test.
class Registry {
 public:
  Registry() {
    core::process::SpawnSpec spec;
    spec.argv = {"node", std::string(KIV_SOURCE_DIR) + "/scripts/test_npm_registry.mjs", std::string(kServer) + "@1.0.0=lib/server.js"};
    spec.in = core::process::Stream::Pipe;
    spec.err = core::process::Stream::Inherit;
    auto spawned = core::process::spawn(spec);
    if (!spawned) throw std::runtime_error("cannot start the registry");
    child_.emplace(spawned->pid);
    in_ = std::move(spawned->in);
    std::string line;
    char c;
    while (::read(spawned->out.get(), &c, 1) == 1 && c != '\n') line += c;
    if (!line.starts_with("port ")) throw std::runtime_error("the registry said " + line);
    port_ = std::stoi(line.substr(5));
  }
  ~Registry() {
    in_.reset();
    child_->kill_and_reap();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  void mode(const std::string& m) {
    const std::string cmd = "curl -sf -X POST " + url() + "-/mode/" + m + " > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

 private:
  std::optional<core::process::Child> child_;
  base::UniqueFd in_;
  int port_ = 0;
};

// npm's settings for the test: the loopback registry, a cache of its own, no retries.
struct NpmSettings {
  NpmSettings(const std::string& registry, const std::string& cache) {
    ::setenv("npm_config_registry", registry.c_str(), 1);
    ::setenv("npm_config_cache", cache.c_str(), 1);
    ::setenv("npm_config_fetch_retries", "0", 1);
  }
  ~NpmSettings() {
    for (const char* name : {"npm_config_registry", "npm_config_cache", "npm_config_fetch_retries"}) ::unsetenv(name);
  }
};

// The processes whose working folder is inside `folder`: npm and whatever it started there.
std::vector<pid_t> processes_in(const fs::path& folder) {
  std::vector<pid_t> found;
  const std::string prefix = fs::weakly_canonical(folder).string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const fs::path cwd = fs::read_symlink(entry.path() / "cwd", ec);
    if (!ec && cwd.string().starts_with(prefix)) found.push_back(std::stoi(name));
  }
  return found;
}

class NpmRegistryTest : public PackagesTest {
 protected:
  void SetUp() override {
    PackagesTest::SetUp();
    node = "/usr/bin/node";
    publish_lang("1");
  }
  // Version `version` of the language package, whose server comes from npm.
  void publish_lang(const std::string& version) {
    index["packages"] = Json::array();
    const Json manifest = {{"type", "language"}, {"npm", {{kServer, "1.0.0"}}}};
    add_package("lang", version, {{"package.json", manifest.dump()}, {"grammar.txt", "v" + version}});
    publish();
  }
  Answered install_lang(std::chrono::seconds limit = std::chrono::seconds(120)) {
    return harness.call(app::testing::json_call("packages_install", {{"source", catalog.string()}, {"id", "lang"}, {"proxy", nullptr}, {"node", node}}),
                        limit);
  }
  // Nothing but the earlier version (none: nothing at all) is in the packages folder.
  void expect_only(const std::optional<std::string>& version, const std::string& why) {
    if (version) {
      EXPECT_EQ(read_file(packages / "lang" / "grammar.txt"), "v" + *version) << why;
      EXPECT_TRUE(fs::exists(packages / "runtime" / "lang" / "node_modules" / kServer / "lib" / "server.js")) << why;
    } else {
      EXPECT_FALSE(fs::exists(packages / "lang")) << why;
      EXPECT_FALSE(fs::exists(packages / "runtime" / "lang")) << why;
    }
    for (const char* scratch : {".tmp-lang", ".old-lang", "runtime/.tmp-lang", "runtime/.old-lang"})
      EXPECT_FALSE(fs::exists(packages / scratch)) << why << ": " << scratch;
    const Json list = harness.json("packages_installed", Json::object()).json();
    EXPECT_EQ(list.size(), version ? 1u : 0u) << why;
    EXPECT_TRUE(processes_in(packages).empty()) << why;
  }
  // Starts an install against the silent registry and waits until npm runs.
  std::future<Answered> hanging_install() {
    registry.mode("silent");
    auto answer = std::async(std::launch::async, [this] { return install_lang(); });
    while (processes_in(packages).empty()) {
      if (answer.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) {
        ADD_FAILURE() << "the install ended before npm ran: " << answer.get().text();
        break;
      }
    }
    return answer;
  }

  Registry registry;
  NpmSettings settings{registry.url(), (fs::path(dir.path()) / "npm-cache").string()};
  std::string node;
};

TEST_F(NpmRegistryTest, AFailedFetchLeavesNothingAndSaysWhy) {
  const struct {
    std::string mode;
    std::string reason;  // in npm's last lines
  } cases[] = {
      {"404", "404 Not Found"},
      {"close", "ECONNRESET"},
  };
  for (const auto& c : cases) {
    registry.mode(c.mode);
    auto failed = install_lang();
    ASSERT_FALSE(failed) << c.mode;
    EXPECT_EQ(code(failed), "packages.npm") << c.mode;
    EXPECT_TRUE(message(failed).starts_with("npm install failed (exit status: ")) << message(failed);
    EXPECT_NE(failure(failed)["detail"].get<std::string>().find(c.reason), std::string::npos) << failed.text();
    expect_only(std::nullopt, c.mode);
  }
  // Once the registry answers, the same install works.
  registry.mode("ok");
  auto installed = install_lang();
  ASSERT_TRUE(installed) << installed.text();
  expect_only("1", "installed");

  // An update whose npm fails leaves version 1 and its server as they were. Each try has an
  // empty cache, from which npm could otherwise take what the registry does not give.
  publish_lang("2");
  int fresh = 0;
  for (const auto& c : cases) {
    ::setenv("npm_config_cache", (fs::path(dir.path()) / ("npm-cache-" + std::to_string(++fresh))).c_str(), 1);
    registry.mode(c.mode);
    ASSERT_FALSE(install_lang()) << c.mode;
    expect_only("1", "update, " + c.mode);
  }
  registry.mode("ok");
  ASSERT_TRUE(install_lang());
  expect_only("2", "updated");

  // No Node.js to run npm with: nothing changes.
  publish_lang("3");
  node = "";
  EXPECT_EQ(code(install_lang()), "packages.noNode");
  expect_only("2", "no node");
}

TEST_F(NpmRegistryTest, ACancelStopsNpmAndLeavesTheEarlierVersion) {
  EXPECT_EQ(harness.json("packages_cancel", {{"id", "lang"}}).text(), "false") << "nothing runs";
  auto first = hanging_install();
  // One install of a package for the whole program: another window's ask is refused, not queued
  // behind it, and every window can learn that it runs.
  EXPECT_EQ(harness.json("packages_installing", Json::object()).text(), R"(["lang"])");
  EXPECT_EQ(code(install_lang()), "packages.busy");
  ASSERT_EQ(harness.json("packages_cancel", {{"id", "lang"}}).text(), "true");
  auto cancelled = first.get();
  EXPECT_EQ(harness.json("packages_installing", Json::object()).text(), "[]");
  EXPECT_EQ(code(cancelled), "packages.cancelled") << cancelled.text();
  expect_only(std::nullopt, "cancelled first install");

  registry.mode("ok");
  ASSERT_TRUE(install_lang());
  publish_lang("2");
  auto update = hanging_install();
  ASSERT_EQ(harness.json("packages_cancel", {{"id", "lang"}}).text(), "true");
  EXPECT_EQ(code(update.get()), "packages.cancelled");
  expect_only("1", "cancelled update");
}

TEST_F(NpmRegistryTest, TheEditorsEndStopsNpm) {
  auto running = hanging_install();
  config->runs->end_all();  // what the editor does as it ends
  EXPECT_EQ(code(running.get()), "packages.cancelled");
  expect_only(std::nullopt, "ended during the install");
  registry.mode("ok");
  EXPECT_EQ(code(install_lang()), "packages.cancelled") << "nothing starts once the editor ends";
  expect_only(std::nullopt, "after the end");
}

}  // namespace
}  // namespace app::packages
