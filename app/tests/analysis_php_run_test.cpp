// PHP runs through analysis_exec with the real php: captured outputs and their limit, exit
// statuses, stops by job and the process group that goes with the run; the server line.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/analysis/analysis.h"
#include "app/analysis/php_run.h"
#include "app/ssh/ssh.h"
#include "app/tests/command_harness.h"
#include "app/tests/followed_run.h"
#include "app/tests/test_page.h"
#include "core/analysis/php.h"

namespace app::analysis {
namespace {

using Json = nlohmann::ordered_json;
using app::testing::Harness;
using app::testing::TempDir;

// Each test gets its own project folder and its own job table: the commands work on the same state
// that registered() reads. The harness is declared last and so destroyed first, while the state
// and the ssh object behind its commands still exist.
class PhpRunTest : public ::testing::Test {
 protected:
  void SetUp() override { harness.add(commands(state, ssh, std::make_shared<Config>())); }
  // Blocks until the run has ended, so a test that wants to stop a run calls it from a second
  // thread. A refused command is recorded as a test failure and gives a null value. The null
  // connection makes the run a local one.
  Json exec(const std::vector<std::string>& args, Json job = nullptr, Json spec = Json{{"php", "php"}}) {
    auto a = harness.json("analysis_exec",
                          Json{{"job", job}, {"connection", nullptr}, {"root", dir.path()}, {"spec", spec}, {"args", args}});
    EXPECT_TRUE(a) << a.failure_text();
    return a ? a.json() : Json();
  }
  // Takes the lock because the table changes on the thread that runs the command while the test
  // polls it from another.
  bool registered(const std::string& id) {
    std::lock_guard lock(state.jobs_mutex);
    return state.jobs.contains(id);
  }

  TempDir dir;
  Analysis state;
  ssh::Ssh ssh;
  Harness harness;
};

// Quotes for sh: a single quote cannot stand inside single quotes, so each one closes the string,
// adds an escaped quote and opens it again. it's becomes 'it'\''s'.
std::string core_quote(const std::string& s) {
  std::string out = "'";
  for (char ch : s) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

TEST(PhpVersions, ParsedFromTextsPathsAndComposerFiles) {
  using V = std::array<uint32_t, 3>;
  // White space around the text, the wide U+2003 included, and a leading v, = or + are skipped.
  // Parts left out count as 0, as does one that is not a number: 8.x.3 gives 8, 0, 3. 99999999999
  // does not fit 32 bits and gives no version at all.
  const std::pair<const char*, std::optional<V>> versions[] = {
      {"8.3.6", V{8, 3, 6}}, {" v8.2 ", V{8, 2, 0}}, {"=8", V{8, 0, 0}}, {"+8.1", V{8, 1, 0}},
      {"8-1+2", V{8, 1, 2}}, {"8.x.3", V{8, 0, 3}}, {"PHP 8.3.6", std::nullopt}, {"", std::nullopt},
      {"\u2003 7.4.33\n", V{7, 4, 33}}, {"99999999999", std::nullopt},
  };
  for (const auto& [text, want] : versions) EXPECT_EQ(core::analysis::parse_php_version(text), want) << text;

  // Two digits run together are major and minor, so php81 reads as 8.1, while the four of php8123
  // give nothing. Digits of another script come back as they were written, not turned into ASCII.
  const std::pair<const char*, std::optional<std::string>> named[] = {
      {"/usr/bin/php8.2", "8.2"}, {"/opt/php-7.4/bin", "7.4"}, {"/opt/remi/8.1/root", "8.1"},
      {"x-httpd-ea-php81", "8.1"}, {"application/x-httpd-php74___lsphp", "7.4"}, {"PHP/8.3", "8.3"},
      {"/usr/bin/php", std::nullopt}, {"php8123", std::nullopt}, {"php\u0668.\u0661", "\u0668.\u0661"},
  };
  for (const auto& [text, want] : named) EXPECT_EQ(core::analysis::php_version_from_text(text), want) << text;

  // The platform version wins over the require entry, so 8.2.0 is the constraint and not ^8.1. The
  // minimum is taken apart from PHP's numeric id: 80100 is 8 * 10000 + 1 * 100 + 0, that is 8.1.0.
  auto hints = core::analysis::read_php_requirements(
      {{"composer.json", R"({"require":{"php":"^8.1"},"config":{"platform":{"php":"8.2.0"}}})"},
       {"vendor/composer/platform_check.php", "if (!(PHP_VERSION_ID >= 80100)) { $issues[] = '...'; }"},
       {".php-version", " 8.3\n"}});
  EXPECT_EQ(hints.constraint, "8.2.0");
  EXPECT_EQ(hints.minimum, "8.1.0");
  EXPECT_EQ(hints.php_version_file, "8.3");
  // A version file holding only white space counts as no version, not as an empty one.
  hints = core::analysis::read_php_requirements(
      {{"composer.json", R"({"require":{"php":"^7.4 || ^8.0"}})"}, {".php-version", " \n"}});
  EXPECT_EQ(hints.constraint, "^7.4 || ^8.0");
  EXPECT_FALSE(hints.minimum);
  EXPECT_FALSE(hints.php_version_file);
  // A number where a string belongs, or JSON that does not parse, leaves the constraint unset
  // instead of failing the whole reading.
  EXPECT_FALSE(core::analysis::read_php_requirements({{"composer.json", R"({"require":{"php":8}})"}}).constraint);
  EXPECT_FALSE(core::analysis::read_php_requirements({{"composer.json", "{"}}).constraint);
}

TEST(PhpRunTimeout, ClampedToFiveSecondsAnHour) {
  // No value means 180 seconds. Given values are held between 5 and 3600: 0 and 1 rise to 5, 60
  // stays, 4000 drops to 3600.
  const std::pair<std::optional<uint64_t>, int> cases[] = {{std::nullopt, 180}, {0, 5}, {1, 5}, {5, 5}, {60, 60}, {4000, 3600}};
  for (const auto& [given, want] : cases) EXPECT_EQ(run_timeout(RunSpec{"php", given, {}, {}}).count(), want);
}

TEST(PhpBridgeCommand, QuotedOnceAndRunAsAnotherUser) {
  // No user, the user already connected and a blank name all lead to the same plain line, without
  // sudo or su.
  struct Case {
    std::optional<std::string> run_as;
    std::string connected, want;
  } cases[] = {
      {std::nullopt, "u", "cd '/srv/it'\\''s' && COLUMNS=160 exec '/usr/bin/php' 'artisan' 'it'\\''s'"},
      {"u", "u", "cd '/srv/it'\\''s' && COLUMNS=160 exec '/usr/bin/php' 'artisan' 'it'\\''s'"},
      {"  ", "u", "cd '/srv/it'\\''s' && COLUMNS=160 exec '/usr/bin/php' 'artisan' 'it'\\''s'"},
  };
  for (const auto& k : cases)
    EXPECT_EQ(build_php_bridge_command("/srv/it's", "/usr/bin/php", {"artisan", "it's"}, k.run_as, k.connected), k.want);
  // Without arguments the line still ends in the space that follows the program.
  EXPECT_EQ(build_php_bridge_command("/r", "php", {}, std::nullopt, ""), "cd '/r' && COLUMNS=160 exec 'php' ");

  // Another user: the line run by sh reaches stub sudo and su with the plain line intact.
  TempDir stubs;
  for (const char* name : {"sudo", "su"}) {
    const std::string path = stubs.path() + "/" + name;
    // The stub writes its arguments one per line into a file beside itself, so the test can see
    // where each argument began and ended.
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  const std::string plain = build_php_bridge_command("/srv/it's", "/usr/bin/php", {"artisan", "it's"}, std::nullopt, "u");
  const auto recorded = [&](const char* name, const std::optional<std::string>& run_as, const std::string& connected) {
    const std::string line = build_php_bridge_command("/srv/it's", "/usr/bin/php", {"artisan", "it's"}, run_as, connected);
    // The built line is quoted once more for the outer shell. The stub folder comes first in PATH,
    // so the inner sh finds the stubs before the real tools.
    const std::string cmd = "PATH='" + stubs.path() + "':\"$PATH\" sh -c " + core_quote(line);
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(stubs.path() + "/" + name + ".args");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  // An ordinary login goes through sudo, where -n fails rather than waiting for a password nobody
  // can type; the name loses its surrounding spaces. A root login uses su and names the shell
  // itself, so the account's own login shell does not matter. In both, the plain line arrives as
  // one argument.
  EXPECT_EQ(recorded("sudo", " www ", "u"), "-n\n-u\nwww\nsh\n-c\n" + plain + "\n");
  EXPECT_EQ(recorded("su", "www", "root"), "-s\n/bin/sh\n-c\n" + plain + "\nwww\n");
}

TEST_F(PhpRunTest, OutputsStatusesAndTheShownCommand) {
  auto out = exec({"-r", "fwrite(STDERR, 'e'); echo getenv('COLUMNS'), \"\\xff\", getcwd(); exit(3);"});
  EXPECT_EQ(out["status"], 3);
  // 160 comes from the COLUMNS the run sets. The lone byte 0xFF is not valid UTF-8 and JSON could
  // not carry it, so it arrives as U+FFFD, the bytes EF BF BD. The working folder is the given
  // root.
  EXPECT_EQ(out["stdout"], "160\xEF\xBF\xBD" + dir.path());
  EXPECT_EQ(out["stderr"], "e");
  EXPECT_EQ(out["stopped"], false);
  // The shown command joins the parts with plain spaces and no quoting: it is text for reading,
  // not a line to paste into a shell.
  EXPECT_EQ(out["command"], "php -r fwrite(STDERR, 'e'); echo getenv('COLUMNS'), \"\\xff\", getcwd(); exit(3);");
  // The ordered JSON type keeps members as they were inserted, so this checks their order as well
  // as their names.
  EXPECT_EQ(std::vector<std::string>({"status", "stdout", "stderr", "ms", "stopped", "command"}),
            [&] {
              std::vector<std::string> keys;
              for (auto& [k, v] : out.items()) keys.push_back(k);
              return keys;
            }());

  // 20 MiB printed: the first 16 MiB kept, the child never blocked.
  out = exec({"-r", "echo str_repeat('x', 20 * 1024 * 1024);", std::string(300, 'a')});
  EXPECT_EQ(out["status"], 0);
  // 20 MiB is 20971520 bytes and 16777216 of them are kept. Status 0 shows that reading went on
  // past the limit; otherwise the script would have hung on a full pipe.
  EXPECT_EQ(out["stdout"].get_ref<const std::string&>().size(), kCaptureLimit);
  // The argument of 300 characters is shown as a single ellipsis.
  EXPECT_EQ(out["command"], "php -r echo str_repeat('x', 20 * 1024 * 1024); \u2026");

  // Killed by a signal it sent itself: no status, not stopped by us.
  out = exec({"-r", "posix_kill(getmypid(), 9);"});
  // A PHP without the posix extension cannot signal itself; an error naming posix_kill then skips
  // both checks.
  if (out["stderr"].get<std::string>().find("posix_kill") == std::string::npos) {
    EXPECT_TRUE(out["status"].is_null());
    EXPECT_EQ(out["stopped"], false);
  }

  auto a = harness.json("analysis_exec", Json{{"job", nullptr}, {"connection", nullptr}, {"root", dir.path() + "/nowhere"},
                                              {"spec", {{"php", "php"}}}, {"args", Json::array()}});
  ASSERT_FALSE(a);
  // A root that does not exist is reported as a failure to start, with the program as the detail,
  // and not as a run with a status.
  EXPECT_EQ(Json::parse(a.text())["zova"], "analysis.phpStart");
  EXPECT_EQ(Json::parse(a.text())["detail"], "php");
  a = harness.json("analysis_exec", Json{{"job", nullptr}, {"connection", nullptr}, {"root", dir.path()},
                                         {"spec", {{"php", dir.path() + "/no-php"}}}, {"args", Json::array()}});
  ASSERT_FALSE(a);
  EXPECT_EQ(Json::parse(a.text())["zova"], "analysis.phpStart");
  a = harness.json("analysis_exec", Json{{"job", nullptr}, {"connection", nullptr}, {"root", dir.path()},
                                         {"spec", {{"timeoutSecs", 5}}}, {"args", Json::array()}});
  ASSERT_FALSE(a);
  EXPECT_NE(a.failure_text().find("missing field `php`"), std::string::npos) << a.failure_text();
  a = harness.json("analysis_exec", Json{{"job", "an-1"}, {"connection", "c1"}, {"root", dir.path()},
                                         {"spec", {{"php", "php"}}}, {"args", Json::array()}});
  ASSERT_FALSE(a);
  // Naming a connection that is not open is refused; the run does not fall back to the local php.
  EXPECT_EQ(Json::parse(a.text())["zova"], "ssh.offline");
}

// Polls up to 250 times, 20 ms apart, so about five seconds, since a kill takes effect a little
// after the call that caused it. Signal 0 delivers nothing and only asks whether the process
// exists.
bool process_gone(pid_t pid) {
  for (int i = 0; i < 250; ++i) {
    if (::kill(pid, 0) != 0) return true;
    // A killed orphan may linger as a zombie until its new parent reaps it.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), {});
    // In the stat line the state letter follows the command name in parentheses, so a zombie shows
    // as ") Z".
    if (all.find(") Z") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST_F(PhpRunTest, AStopKillsTheGroupAndAnEndedRunLeavesNothing) {
  // A background child with its output elsewhere; PHP ends by itself.
  auto out = exec({"-r", "echo exec('sleep 600 >/dev/null 2>&1 & echo $!');"});
  EXPECT_EQ(out["status"], 0);
  // The script prints the process id of the background sleep. Its output had to go elsewhere:
  // exec() reads until the pipe closes, and the sleep would have held it open for 600 seconds.
  const pid_t left = std::stoi(out["stdout"].get<std::string>());
  EXPECT_TRUE(process_gone(left));

  // Stopped by its job while it and a background child sleep.
  std::optional<Json> stopped;
  // The result is written on this thread and read only after join(), so it needs no lock.
  std::thread run([&] {
    stopped = exec({"-r", "file_put_contents('bg', exec('sleep 600 >/dev/null 2>&1 & echo $!')); sleep(600);"}, "an-7");
  });
  // Cancelling too early would find no job, or leave no process id to check. The size is tested
  // too because the file exists for a moment before its content is written, and only after
  // exists(), since file_size throws for a missing file.
  while (!registered("an-7") || !std::filesystem::exists(dir.path() + "/bg") ||
         std::filesystem::file_size(dir.path() + "/bg") == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const pid_t background = std::stoi([&] {
    std::ifstream in(dir.path() + "/bg");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }());
  EXPECT_TRUE(harness.json("analysis_cancel", Json{{"job", "an-7"}}));
  run.join();
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["stopped"], true);
  EXPECT_TRUE((*stopped)["status"].is_null());
  // The sleeping child is a separate process, so ending PHP alone would leave it running; it goes
  // because the whole group is killed.
  EXPECT_TRUE(process_gone(background));
  // The run takes its job out of the table when it ends, so the id does not stay registered.
  EXPECT_FALSE(registered("an-7"));
}

// A dev server's output reaches a page that follows the run while the server keeps running,
// whole lines with the project's secrets masked; Stop ends it and the channel.
TEST_F(PhpRunTest, AFollowedRunSendsItsLinesWhileItRuns) {
  // The value in the project's .env is what has to be masked when the same text turns up in the
  // output.
  std::ofstream(dir.path() + "/.env") << "APP_SECRET=dev-secret-never-shown\n";
  // The first line is written in two pieces, printf without a line end and then echo, so a piece
  // forwarded too early would show as a broken line. The endless loop keeps the run alive until it
  // is cancelled.
  std::ofstream(dir.path() + "/serve.sh") << "printf 'listening on 5173 with '; echo \"$APP_SECRET\"\n"
                                             "echo 'warming up' >&2\n"
                                             "while :; do sleep 1; echo tick; done\n";
  // The spec's program is sh here: the run starts whatever program is named, which lets a shell
  // script play the server.
  testing::FollowedRun run(harness, Json{{"job", "an-9"}, {"connection", nullptr}, {"root", dir.path()}, {"spec", {{"php", "sh"}}},
                                         {"args", {"-c", "APP_SECRET=dev-secret-never-shown sh serve.sh"}}});
  run.expect_lines_while_running("listening on 5173 with ", "dev-secret-never-shown");
  EXPECT_TRUE(harness.json("analysis_cancel", Json{{"job", "an-9"}}));
  run.expect_stopped("dev-secret-never-shown");
  // The error stream is kept apart from the output and holds just the script's own line; the stop
  // adds nothing to it.
  EXPECT_EQ(run.text("err"), "warming up\n");
}

}  // namespace
}  // namespace app::analysis
