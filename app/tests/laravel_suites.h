// The Laravel X-ray's package asked through the analysis commands: one bridge question of an
// application here or on a server, the package installed for a suite on this machine, and the
// test sshd with an application made on it.
#pragma once

#include <functional>
#include <string>

#include "app/analysis/analysis.h"
#include "app/ssh/ssh.h"
#include "app/tests/command_harness.h"
#include "app/tests/laravel_fixture.h"
#include "app/tests/ssh_fixture.h"

namespace app::laravel_fixture {

// One question of the bridge, as the panel asks it, of the application at `root` on `connection`
// (null: this machine).
inline testing::Answered ask_bridge(testing::Harness& harness, const nlohmann::ordered_json& connection, const std::string& root,
                                    const std::string& action, const nlohmann::ordered_json& params) {
  return harness.call(testing::json_call("analysis_bridge", nlohmann::ordered_json{{"job", nullptr}, {"connection", connection}, {"root", root},
                                                                                   {"package", kPackage}, {"spec", {{"php", "php"}}},
                                                                                   {"action", action}, {"params", params}}),
                      std::chrono::seconds(60));
}

// The package installed into a packages folder of the test's own, and the analysis commands.
class LaravelLocalTest : public ::testing::Test {
 protected:
  LaravelLocalTest() {
    config_->packages_dir = [this]() -> std::expected<fs::path, CommandError> { return packages_.path(); };
    config_->temp_dir = temp_.path();
    install_package(packages_.path());
    harness_.add(analysis::commands(state_, ssh_, config_));
  }

  testing::TempDir packages_, temp_;
  analysis::Analysis state_;
  ssh::Ssh ssh_;
  std::shared_ptr<analysis::Config> config_ = std::make_shared<analysis::Config>();
  testing::Harness harness_;
};

// The package installed, and an application that `make` makes at sites/NAME of the test sshd's
// home, reached as "srv".
class LaravelSshTest : public testing::SshTest {
 protected:
  LaravelSshTest() {
    config_->packages_dir = [this]() -> std::expected<fs::path, CommandError> { return packages_.path(); };
    install_package(packages_.path());
    harness_.add(analysis::commands(state_, ssh, config_));
  }
  void open(const std::string& name, const std::function<void(const std::string&)>& make) {
    if (!sshd_.ok()) return;
    app_ = sshd_.home() + "/sites/" + name;
    make(app_);
    sshd_.give(sshd_.home());
    trust();
    auto r = connect(spec());
    EXPECT_TRUE(r) << r.failure_text();
  }

  std::string app_;
  analysis::Analysis state_;
  std::shared_ptr<analysis::Config> config_ = std::make_shared<analysis::Config>();
  testing::TempDir packages_;
};

}  // namespace app::laravel_fixture
