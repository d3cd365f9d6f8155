// Analyzer detection on the test sshd: the same tree, under a folder whose name a shell would
// misread, gives the answers the local detection gives; hidden folders are no candidates there
// and links to folders are.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "app/analysis/analysis.h"
#include "app/tests/analysis_fixture.h"
#include "app/tests/ssh_fixture.h"
#include "app/tests/followed_run.h"
#include "base/tests/test_util.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using base::testing::write_file;
using json = nlohmann::ordered_json;

// Builds one project tree and three analyzer packages, connects to the test sshd as "srv", and
// lets each test send the analysis commands through the shared harness. The sshd serves folders
// this process writes directly, so a command sent with connection "srv" and one sent with null
// look at the same files and their answers can be compared. The constructor does the set-up in a
// fixed order: commands registered, files written, tree given over, host key trusted, connection
// made. Tests that add files to the tree give the home folder over again before they run anything
// on the server.
class SshAnalysis : public testing::SshTest {
 protected:
  SshAnalysis() {
    // The folder is looked up when the lambda is called, not here. It holds `this`, so it must not
    // be called after the fixture is gone.
    config_->packages_dir = [this]() -> std::expected<fs::path, CommandError> { return packages_.path(); };
    harness_.add(analysis::commands(state_, ssh, config_));
    // This only ends the set-up; each test checks sshd_.ok() again and skips itself, since neither
    // tree nor connection exists then.
    if (!sshd_.ok()) return;
    write_file(fs::path(packages_.path()) / "laravel" / "package.json", R"({"analyzer":"a.json"})");
    write_file(fs::path(packages_.path()) / "laravel" / "a.json",
               R"({"id":"laravel","detect":{"files":["artisan"],"regex":[{"file":"composer.json","regex":"laravel/framework"}]}})");
    write_file(fs::path(packages_.path()) / "php" / "package.json", R"({"analyzer":"a.json"})");
    // "generic" makes this a fallback: shop has a composer.json too, yet only laravel and models
    // are expected there, while lib, which matches nothing else, is answered with php.
    write_file(fs::path(packages_.path()) / "php" / "a.json", R"({"id":"php","generic":true,"detect":{"files":["composer.json"]}})");
    // The id inside this analyzer is "m", but requests and answers use "models", the name of the
    // package's folder.
    write_file(fs::path(packages_.path()) / "models" / "package.json", R"({"analyzer":"a.json"})");
    write_file(fs::path(packages_.path()) / "models" / "a.json",
               R"({"id":"m","detect":{"regex":[{"file":"app/**/*.php","regex":"class \\w+ extends Model"}]}})");
    fs::create_directories(sshd_.home() + "/.ssh");
    const std::string t = tree();
    write_file(t + "/shop/artisan", "#!/usr/bin/env php");
    write_file(t + "/shop/composer.json", R"({"require":{"laravel/framework":"^11"}})");
    write_file(t + "/shop/app/Models/User.php", "<?php class User extends Model {}");
    write_file(t + "/lib/composer.json", R"({"name":"a/b"})");
    write_file(t + "/.hidden/composer.json", "{}");
    // A second way to lib's composer.json, reached through a link, which tells a search that
    // follows links from one that does not.
    fs::create_directory_symlink(t + "/lib", t + "/zlink");
    // Has to follow the last write to the tree, or later files would not be covered.
    sshd_.give(sshd_.home());
    trust();
    auto r = connect(spec());
    EXPECT_TRUE(r) << r.failure_text();
  }
  // Unquoted, a shell would split this name at the space, open a quote at the apostrophe and run x
  // for $(x), so each path sent to the server tests the quoting.
  std::string tree() const { return sshd_.home() + "/it's $(x)"; }
  // A null connection asks this machine. A failed command gives a null value, and two of those
  // would compare equal, so the expectation inside is what makes the test fail then.
  json detect(const json& connection, const std::string& path) {
    auto a = harness_.json("analysis_detect",
                           json{{"connection", connection}, {"path", path}, {"packages", {"php", "laravel", "models"}}});
    EXPECT_TRUE(a) << a.failure_text();
    return a ? a.json() : json();
  }

  analysis::Analysis state_;
  std::shared_ptr<analysis::Config> config_ = std::make_shared<analysis::Config>();
  testing::TempDir packages_;
};

TEST_F(SshAnalysis, TheServerAnswersAsThisMachineDoes) {
  if (!sshd_.ok()) GTEST_SKIP() << "no test sshd";
  const std::string t = tree();
  // A folder inside a project with a trailing slash, a project itself, a plain library and a path
  // that does not exist. Only agreement between the two sides is asked for here; the exact answers
  // are pinned below for the tree's own folder.
  for (const std::string& path : {t + "/shop/app/Models/", t + "/shop", t + "/lib", t + "/nowhere/deeper"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(detect("srv", path), detect(nullptr, path));
  }
  // Subfolders: the server's shell skips hidden ones and follows links; this machine the reverse.
  EXPECT_EQ(detect("srv", t), json::array({{{"root", t + "/lib"}, {"package", "php"}},
                                           {{"root", t + "/shop"}, {"package", "laravel"}},
                                           {{"root", t + "/shop"}, {"package", "models"}},
                                           {{"root", t + "/zlink"}, {"package", "php"}}}));
  // Entries come by root, then by package, and a root matched by two packages appears twice, as
  // shop does. The hidden folder is listed here and zlink is not.
  EXPECT_EQ(detect(nullptr, t), json::array({{{"root", t + "/.hidden"}, {"package", "php"}},
                                             {{"root", t + "/lib"}, {"package", "php"}},
                                             {{"root", t + "/shop"}, {"package", "laravel"}},
                                             {{"root", t + "/shop"}, {"package", "models"}}}));
}

TEST_F(SshAnalysis, ARunOnTheServerGivesTheLocalReport) {
  if (!sshd_.ok()) GTEST_SKIP() << "no test sshd";
  const fs::path data = fs::path(KIV_SOURCE_DIR) / "testdata" / "analysis";
  // fs::copy_file makes no folders, so this write, which brings lv into being, comes first.
  write_file(fs::path(packages_.path()) / "lv" / "package.json", R"({"analyzer":"rules.json"})");
  fs::copy_file(data / "laravel.rules.json", fs::path(packages_.path()) / "lv" / "rules.json");
  const std::string root = tree() + "/laravel";
  fs::copy(data / "laravel", root, fs::copy_options::recursive);
  write_file(root + "/.env", "APP_ENV=local\nAPP_KEY=base64:secret\n");
  sshd_.give(sshd_.home());
  const auto run = [&](const json& connection, const std::string& at) {
    return harness_.json("analysis_run", json{{"connection", connection}, {"root", at}, {"package", "lv"}});
  };
  // Both runs finish before either is checked, the local one first, on an unchanged tree.
  auto local = run(nullptr, root), remote = run("srv", root);
  ASSERT_TRUE(local) << local.failure_text();
  ASSERT_TRUE(remote) << remote.failure_text();
  // Compared as text, so the order of keys and entries has to agree as well as the values.
  EXPECT_EQ(remote.text(), local.text());
  // Two empty reports would also be equal; more than two files read shows that the rules really
  // saw the project.
  EXPECT_GT(local.json()["read"].get<int>(), 2);

  // A missing root fails the command, and the failure's text is itself JSON with a code and a
  // message naming the full path.
  auto missing = run("srv", root + "/nowhere");
  ASSERT_FALSE(missing);
  const json error = json::parse(missing.text());
  EXPECT_EQ(error["zova"], "analysis.noFolder");
  EXPECT_EQ(error["message"], "no folder " + root + "/nowhere");
}

// On a server too, secrets stay out of the report, nothing beside the project is read (the
// server's shell resolves the links) and "**" walks twelve levels down.
TEST_F(SshAnalysis, ARunOnTheServerKeepsSecretsAndTheProjectToThemselves) {
  if (!sshd_.ok()) GTEST_SKIP() << "no test sshd";
  testing::write_guard_packages(packages_.path());
  const std::string root = tree() + "/guarded";
  testing::write_guard_project(root);
  sshd_.give(sshd_.home());
  const auto run = [&](const std::string& package) {
    return harness_.json("analysis_run", json{{"connection", "srv"}, {"root", root}, {"package", package}});
  };
  auto guard = run("guard");
  ASSERT_TRUE(guard) << guard.failure_text();
  testing::expect_no_guard_secret(guard.text());
  testing::expect_guard_deep_paths(guard.json());
  // The same report as on this machine.
  auto here = harness_.json("analysis_run", json{{"root", root}, {"package", "guard"}});
  ASSERT_TRUE(here) << here.failure_text();
  // The second request names no connection and so runs locally; the text must match the server's
  // exactly.
  EXPECT_EQ(guard.text(), here.text());

  // One pattern that leaves the project fails the whole run; it is not skipped in favour of a
  // partial report.
  auto dotdot = run("dotdot");
  ASSERT_FALSE(dotdot);
  EXPECT_EQ(json::parse(dotdot.text())["message"], "pattern outside the project: ../outside-secret.txt");

  auto links = run("links");
  ASSERT_FALSE(links);
  testing::expect_links_refused(links.text());

  // Unlike the two packages before it, this one is allowed to run, and its values have to come
  // back masked.
  auto aliases = run("aliases");
  ASSERT_TRUE(aliases) << aliases.failure_text();
  testing::expect_aliases_masked(aliases.json());
}

TEST_F(SshAnalysis, PhpRunsOnTheServerInTheProjectFolder) {
  if (!sshd_.ok()) GTEST_SKIP() << "no test sshd";
  const std::string root = tree() + "/lib";
  // The argument "it's" and the root both hold an apostrophe, so each has to pass the server's
  // shell unharmed to show up in the output.
  const auto exec = [&](const std::string& at, const json& spec) {
    return harness_.json("analysis_exec", json{{"job", "an-r"}, {"connection", "srv"}, {"root", at}, {"spec", spec},
                                               {"args", {"-r", "echo getcwd(), '|', getenv('COLUMNS'), '|', $argv[1]; exit(4);", "it's"}}});
  };
  auto a = exec(root, json{{"php", "php"}});
  ASSERT_TRUE(a) << a.failure_text();
  json out = a.json();
  // The three parts are the working folder, the COLUMNS value the run is given, and the argument
  // as PHP received it.
  EXPECT_EQ(out["stdout"], root + "|160|it's");
  // A non-zero exit is a result and not a failure of the command: exit(4) arrives as status 4.
  EXPECT_EQ(out["status"], 4);
  EXPECT_EQ(out["stopped"], false);
  EXPECT_EQ(out["command"].get<std::string>().substr(0, 3), "cd ");
  // A folder the server cannot enter: the shell says so, no failure.
  a = exec(root + "/nowhere", json{{"php", "php"}});
  ASSERT_TRUE(a) << a.failure_text();
  out = a.json();
  EXPECT_NE(out["status"], 0);
  EXPECT_FALSE(out["stderr"].get<std::string>().empty());
}

// The server's processes of the test user that run the sleeping PHP.
bool remote_sleeper_runs(const std::string& user) {
  // pgrep -f searches whole command lines. The bracket form matches "sleep(600" but not its own
  // spelling "sleep[(]600", so the shell that carries this pattern is not counted. Status 0 means
  // at least one match.
  int status = 0;
  core::ssh::testing::run_text("pgrep -u '" + user + "' -f 'sleep[(]600' >/dev/null", &status);
  return status == 0;
}

// A cancel and the time-out both end the run's processes on the server.
TEST_F(SshAnalysis, AStoppedRemoteRunEndsOnTheServer) {
  if (!sshd_.ok()) GTEST_SKIP() << "no test sshd";
  for (const bool by_cancel : {true, false}) {
    SCOPED_TRACE(by_cancel ? "cancel" : "time-out");
    std::optional<testing::Answered> answered;
    const json spec = by_cancel ? json{{"php", "php"}} : json{{"php", "php"}, {"timeoutSecs", 5}};
    // The command answers only when the run has ended, so it waits on its own thread; `answered`
    // is written there and read after join().
    std::thread run([&] {
      answered = harness_.json("analysis_exec", json{{"job", "an-s"}, {"connection", "srv"}, {"root", tree() + "/lib"},
                                                     {"spec", spec}, {"args", {"-r", "echo 'x'; sleep(600);"}}});
    });
    // Stopping makes sense only once the PHP is seen on the server. In the time-out round it has
    // to be seen within the run's five seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!remote_sleeper_runs(sshd_.user()) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // An expectation and not an assertion: returning here would destroy a joinable std::thread,
    // which ends the whole test program.
    EXPECT_TRUE(remote_sleeper_runs(sshd_.user()));
    if (by_cancel) EXPECT_TRUE(harness_.json("analysis_cancel", json{{"job", "an-s"}}));
    run.join();
    ASSERT_TRUE(answered && *answered) << (answered ? answered->failure_text() : "");
    const json out = answered->json();
    EXPECT_EQ(out["stopped"], true);
    // A stopped run has no exit status of its own, so null stands in place of a number.
    EXPECT_TRUE(out["status"].is_null());
    // The PHP echoes an 'x' without a line end before it sleeps; none of it is expected in the
    // answer.
    EXPECT_EQ(out["stdout"], "");
    // The server ends the run's processes: none of them is left.
    const auto gone_by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The answer may arrive before the processes are gone, so they get up to five seconds.
    while (remote_sleeper_runs(sshd_.user()) && std::chrono::steady_clock::now() < gone_by)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(remote_sleeper_runs(sshd_.user())) << "the stopped PHP still runs on the server";
  }
}

// A process of any user still there and not a zombie waiting for its reaper.
bool process_runs(const std::string& pid) {
  // The state letter follows the name in brackets, as in "123 (sleep) Z 1". A process that is gone
  // has no such file, which reads as empty and gives false.
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  return !all.empty() && all.find(") Z") == std::string::npos;
}

// A dev server on the server: its first lines reach the page that follows the run while it
// keeps running, whole and with the project's secrets masked; Stop ends it there.
TEST_F(SshAnalysis, AFollowedRunOnTheServerSendsItsLinesWhileItRuns) {
  if (!sshd_.ok()) GTEST_SKIP() << "no test sshd";
  const std::string root = tree() + "/dev";
  write_file(root + "/.env", "APP_SECRET=dev-secret-never-shown\n");
  // The script stores its pid before it prints, and the final exec keeps that pid, so serve.pid
  // names the sleep itself. The first output line is put together from two writes, which tests
  // that it arrives whole.
  write_file(root + "/serve.sh", "echo $$ > serve.pid\n"
                                 "printf 'listening on 5173 with '; echo \"$APP_SECRET\"\n"
                                 "echo 'warming up' >&2\n"
                                 "exec sleep 600\n");
  sshd_.give(sshd_.home());
  // The program named under "php" is sh here. The inner exec replaces that shell, and the secret
  // reaches the script through its environment.
  testing::FollowedRun run(harness_, json{{"job", "an-f"}, {"connection", "srv"}, {"root", root}, {"spec", {{"php", "sh"}}},
                                          {"args", {"-c", "APP_SECRET=dev-secret-never-shown exec sh serve.sh"}}});
  run.expect_lines_while_running("listening on 5173 with ", "dev-secret-never-shown");
  std::string pid;
  // Read after the first line has arrived, by which time the script has written the file. It lies
  // in root because the run starts there.
  std::ifstream(root + "/serve.pid") >> pid;
  // With an empty pid process_runs would open /proc//stat, the system-wide file, and report true.
  EXPECT_FALSE(pid.empty());
  EXPECT_TRUE(process_runs(pid));

  EXPECT_TRUE(harness_.json("analysis_cancel", json{{"job", "an-f"}}));
  run.expect_stopped("dev-secret-never-shown");
  // Error output is kept apart from the normal output and is still complete after the stop.
  EXPECT_EQ(run.text("err"), "warming up\n");
  // The server ends the dev server itself.
  const auto gone_by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (process_runs(pid) && std::chrono::steady_clock::now() < gone_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(process_runs(pid)) << "the stopped dev server still runs on the server";
}

}  // namespace
}  // namespace app
