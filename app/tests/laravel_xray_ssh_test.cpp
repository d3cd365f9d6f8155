// The Laravel X-ray's test application on the test sshd: the report over SSH is the local one,
// and the bridge runs there with the server's PHP, refusing writes the same way.
#include <gtest/gtest.h>

#include "app/analysis/analysis.h"
#include "app/tests/command_harness.h"
#include "app/tests/laravel_report.h"
#include "app/tests/ssh_fixture.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace laravel_fixture;

// The same application on the test sshd: the report over SSH is the local one, and the bridge
// runs there with the server's PHP, refusing writes the same way.
class LaravelXraySsh : public testing::SshTest {
 protected:
  // The package and the commands are set up before the sshd check. The application must exist
  // before the home is given to the server, and the connection comes last, once trust() has run.
  LaravelXraySsh() {
    config_->packages_dir = [this]() -> std::expected<fs::path, CommandError> { return packages_.path(); };
    install_package(packages_.path());
    harness_.add(analysis::commands(state_, ssh, config_));
    // Without a test sshd the fixture stops here with app_ empty, so a test has to check
    // sshd_.ok() itself before it uses the application.
    if (!sshd_.ok()) return;
    // The quote and the space in the folder name make a path that is not quoted properly for a
    // shell fail.
    app_ = sshd_.home() + "/sites/it's shop";
    make_application(app_);
    sshd_.give(sshd_.home());
    trust();
    auto r = connect(spec());
    EXPECT_TRUE(r) << r.failure_text();
  }
  // A null connection asks on this machine and "srv" asks over SSH. Both use the same app_, since
  // the server's home is a folder this process can read too.
  testing::Answered bridge(const json& connection, const std::string& action, json params = nullptr) {
    return harness_.call(testing::json_call("analysis_bridge", json{{"job", nullptr}, {"connection", connection}, {"root", app_}, {"package", kPackage},
                                                                      {"spec", {{"php", "php"}}}, {"action", action}, {"params", params}}),
                         std::chrono::seconds(60));
  }

  std::string app_;
  analysis::Analysis state_;
  std::shared_ptr<analysis::Config> config_ = std::make_shared<analysis::Config>();
  testing::TempDir packages_;
};

TEST_F(LaravelXraySsh, TheServersApplicationGivesTheLocalAnswers) {
  if (!sshd_.ok()) GTEST_SKIP() << "no test sshd";
  // The question starts in routes, one level down, and must still be answered with the
  // application's root.
  auto detected = harness_.json("analysis_detect", json{{"connection", "srv"}, {"path", app_ + "/routes"}, {"packages", {kPackage}}});
  ASSERT_TRUE(detected) << detected.failure_text();
  EXPECT_EQ(detected.json(), json::array({{{"root", app_}, {"package", kPackage}}}));

  const auto run = [&](const json& connection) {
    return harness_.json("analysis_run", json{{"connection", connection}, {"root", app_}, {"package", kPackage}});
  };
  auto local = run(nullptr), remote = run("srv");
  ASSERT_TRUE(remote) << remote.failure_text();
  ASSERT_TRUE(local) << local.failure_text();
  // Compared as text, so the order of keys and items counts as well as the values.
  EXPECT_EQ(remote.text(), local.text());
  expect_report(remote.json(), app_);

  const auto before = tree_state(app_);
  for (const auto& [action, params] : panel_actions()) {
    auto here = bridge(nullptr, action, params);
    // A second snapshot between the two calls tells a change made by the local run from one made
    // on the server.
    const auto between = tree_state(app_);
    EXPECT_EQ(changes(before, between), std::vector<std::string>()) << action << " " << params.dump() << " here";
    auto there = bridge("srv", action, params);
    ASSERT_TRUE(there) << action << ": " << there.failure_text();
    EXPECT_EQ(changes(before, tree_state(app_)), std::vector<std::string>()) << action << " " << params.dump() << " on the server";
    json a = here.json(), b = there.json();
    // ms is dropped from both answers, so that a difference there alone does not fail the
    // comparison.
    a.erase("ms");
    b.erase("ms");
    if (action != "info") {
      EXPECT_EQ(b, a) << action;  // info names who runs PHP
    }
    // Two answers that fail alike would pass as equal, so an error is looked for separately.
    EXPECT_FALSE(b.contains("error")) << action << ": " << b.dump();
  }
  const json info = bridge("srv", "info").json();
  EXPECT_EQ(info["user"], sshd_.user());
  EXPECT_EQ(info["db"]["ok"], true);
  const std::string text = info.dump() + bridge("srv", "queues").text();
  for (const auto& s : kSecrets) EXPECT_EQ(text.find(s), std::string::npos) << s;
  // The second statement starts with WITH and still deletes, so a check of the first word for a
  // writing verb would miss it.
  for (const char* sql : {"delete from failed_jobs", "WITH x AS (SELECT 1) DELETE FROM users"})
    EXPECT_EQ(bridge("srv", "query", {{"sql", sql}, {"offset", 0}, {"limit", 100}}).json()["error"], "readOnly") << sql;
  EXPECT_EQ(changes(before, tree_state(app_)), std::vector<std::string>());
}

}  // namespace
}  // namespace app
