// No secret of a real Laravel application's .env or boot leaves the analysis commands in the
// clear, locally and over the test sshd: the report, every answer of the bridge (the running
// application's URL, redirect targets from .env and from the code, a boot that fails with a
// secret in its SQL bindings) and what the console prints. The application is the one
// scripts/laravel_app.sh makes, given its secrets by scripts/laravel_secrets.sh.
#include <gtest/gtest.h>

#include <fstream>

#include "app/analysis/analysis.h"
#include "app/ssh/ssh.h"
#include "app/tests/command_harness.h"
#include "app/tests/laravel_fixture.h"
#include "app/tests/laravel_suites.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace laravel_fixture;

// Whole secrets and the pieces a half-masked one would leave.
const std::vector<std::string> kBootSecrets = {
    "St4ging pa@ss", "St4ging", "ss%2Fw0rd", "ss/w0rd", "L3gacy", "pa#ss/w3b", "sk_live_stripe_sk_never_shown",
    "ghp_github_pat_never_shown", "jwt-never-shown", "l1teral-pw-never-shown"};

std::vector<std::string> all_secrets() {
  std::vector<std::string> out = kSecrets;
  out.insert(out.end(), kBootSecrets.begin(), kBootSecrets.end());
  return out;
}

void make_application_with_secrets(const std::string& dir) {
  make_application(dir);
  int status = 0;
  const std::string out =
      run_text(quoted(std::string(KIV_SOURCE_DIR) + "/scripts/laravel_secrets.sh") + " " + quoted(dir) + " 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
}

void set_boot_writes(const std::string& dir, bool on) {
  const fs::path env = fs::path(dir) / ".env";
  std::string text = read_file(env);
  const std::string from = on ? "SHOP_BOOT_WRITES=false" : "SHOP_BOOT_WRITES=true";
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, from.size(), on ? "SHOP_BOOT_WRITES=true" : "SHOP_BOOT_WRITES=false");
  std::ofstream(env, std::ios::binary | std::ios::trunc) << text;
}

// What the panel asks and shows of one application at one place (this machine or "srv").
class Asker {
 public:
  Asker(testing::Harness& harness, json connection, std::string root)
      : harness_(harness), connection_(std::move(connection)), root_(std::move(root)) {}
  testing::Answered bridge(const std::string& action, json params = nullptr) { return ask_bridge(harness_, connection_, root_, action, params); }
  testing::Answered run() {
    return harness_.call(testing::json_call("analysis_run", json{{"connection", connection_}, {"root", root_}, {"package", kPackage}}),
                         std::chrono::seconds(60));
  }
  testing::Answered exec(std::vector<std::string> args) {
    return harness_.call(testing::json_call("analysis_exec", json{{"job", nullptr}, {"connection", connection_}, {"root", root_},
                                                                    {"spec", {{"php", "php"}}}, {"args", args}}),
                         std::chrono::seconds(60));
  }

  // Every text the panel gets, with what the masking must still leave readable.
  void expect_masked() {
    std::string all;
    auto report = run();
    ASSERT_TRUE(report) << report.failure_text();
    all += report.text();
    const json env = report.json();
    for (const auto& s : env["sections"])
      if (s["id"] == "env")
        for (const auto& i : s["items"])
          if (i["name"] == "STRIPE_SK" || i["name"] == "GITHUB_PAT" || i["name"] == "JWT")
            EXPECT_EQ(i["fields"]["value"], "••••••") << i.dump();

    const json info = bridge("info").json();
    EXPECT_FALSE(info.contains("error")) << info.dump();
    bool url = false;
    for (const auto& r : info["rows"])
      if (r["label"]["en"] == "URL") {
        url = true;
        EXPECT_EQ(r["value"], "https://••••••@shop.test");
      }
    EXPECT_TRUE(url) << info.dump();

    const json routes = bridge("routes").json();
    std::map<std::string, std::string> targets;
    for (const auto& i : routes["items"])
      if (i["fields"].contains("redirectsTo")) targets[i["name"]] = i["fields"]["redirectsTo"];
    EXPECT_EQ(targets["legacy"], "https://••••••@legacy.shop.test/start");
    EXPECT_EQ(targets["old-shop"], "https://••••••@old.shop.test/");
    all += info.dump() + routes.dump();
    for (const auto& [action, params] : std::vector<std::pair<std::string, json>>{
             {"migrations", nullptr}, {"tables", nullptr}, {"queues", nullptr}, {"model", {{"class", "User"}, {"path", nullptr}}},
             {"query", {{"table", "cache"}, {"offset", 0}, {"limit", 100}}}})
      all += bridge(action, params).text();

    // The console: what the application prints of its own configuration.
    auto printed = exec({"-r", "require 'vendor/autoload.php'; $app = require 'bootstrap/app.php';"
                               "$app->make(Illuminate\\Contracts\\Console\\Kernel::class)->bootstrap();"
                               "echo config('app.url'), ' ', env('STRIPE_SK'), ' ', env('LEGACY_SITE'), ' ', url('/x');"});
    ASSERT_TRUE(printed) << printed.failure_text();
    EXPECT_EQ(printed.json()["stdout"], "https://••••••@shop.test •••••• https://••••••@legacy.shop.test/start https://shop.test/x");
    all += printed.text();
    for (const auto& s : all_secrets()) EXPECT_EQ(all.find(s), std::string::npos) << "tells " << s;
  }

  // A boot that fails writing a secret to the read-only database: the failure is told, its
  // bindings masked.
  void expect_boot_failure_masked() {
    const auto a = bridge("info");
    ASSERT_TRUE(a) << a.failure_text();
    const json j = a.json();
    EXPECT_EQ(j.value("error", ""), "boot") << j.dump();
    EXPECT_NE(j.value("message", "").find("cache"), std::string::npos) << j.dump();
    EXPECT_NE(j.value("message", "").find("••••••"), std::string::npos) << j.dump();
    for (const auto& s : all_secrets()) EXPECT_EQ(a.text().find(s), std::string::npos) << "tells " << s;
  }

 private:
  testing::Harness& harness_;
  json connection_;
  std::string root_;
};

class LaravelXrayMasking : public LaravelLocalTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    app_ = dir_->path() + "/shop";
    make_application_with_secrets(app_);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static testing::TempDir* dir_;
  static std::string app_;
};
testing::TempDir* LaravelXrayMasking::dir_ = nullptr;
std::string LaravelXrayMasking::app_;

TEST_F(LaravelXrayMasking, NothingThePanelGetsTellsASecret) { Asker(harness_, nullptr, app_).expect_masked(); }

TEST_F(LaravelXrayMasking, ABootThatFailsOnItsSecretTellsItMasked) {
  set_boot_writes(app_, true);
  Asker(harness_, nullptr, app_).expect_boot_failure_masked();
  set_boot_writes(app_, false);
}

class LaravelXrayMaskingSsh : public LaravelSshTest {
 protected:
  LaravelXrayMaskingSsh() { open("shop", make_application_with_secrets); }
};

TEST_F(LaravelXrayMaskingSsh, NothingTheServersApplicationTellsIsASecret) {
  if (!sshd_.ok()) GTEST_SKIP() << "no test sshd";
  Asker asker(harness_, "srv", app_);
  asker.expect_masked();
  set_boot_writes(app_, true);
  asker.expect_boot_failure_masked();
}

}  // namespace
}  // namespace app
