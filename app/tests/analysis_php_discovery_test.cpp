// PHP discovery: the choice among programs and its constraint language, the server script's
// output, the local search with stub programs (one that hangs among them), the cache of
// analysis_php and its refresh, and the discovery on the test sshd.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstdio>
#include <fstream>

#include "app/analysis/analysis.h"
#include "app/analysis/php_discovery.h"
#include "app/ssh/ssh.h"
#include "app/tests/command_harness.h"
#include "app/tests/ssh_fixture.h"
#include "core/analysis/php.h"
#include "core/strings.h"

namespace app::analysis {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using app::testing::Harness;
using app::testing::TempDir;
using core::analysis::PhpChoice;
using core::analysis::PhpHints;

// The stream is a temporary, so the file is closed before its mode changes and before a caller
// runs it. Missing parent folders are made and an old file is overwritten, which lets a test call
// this again to change a program or a project file.
void write_file(const fs::path& p, std::string_view text, bool executable = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  // Replaces the whole mode, giving 0744, so a program written here can be run by its owner alone.
  if (executable) fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// A program that prints `out` and exits with `status`.
void stub(const fs::path& p, std::string_view out, int status = 0) {
  // `out` sits between single quotes in the shell script, so it must hold no single quote itself.
  // Through '%s' a percent sign or backslash in it is printed as it stands, and a newline stays a
  // real newline.
  write_file(p, "#!/bin/sh\nprintf '%s' '" + std::string(out) + "'\nexit " + std::to_string(status) + "\n", true);
}

TEST(PhpChoice, HostingFirstThenConstraintThenDefaultThenNewest) {
  const auto bin = [](std::string path, std::string version, bool is_default = false) {
    return PhpBinary{std::move(path), std::move(version), is_default};
  };
  // One row of the table: the hints name just the fields that matter, the others keep their
  // defaults, and `want` is the chosen path with the reason for it.
  struct Case {
    const char* name;
    std::vector<PhpBinary> binaries;
    PhpHints hints;
    PhpChoice want;
  };
  // Two programs share 8.2.5 and differ in whether the name has a digit, which sets up the tie.
  // `/opt/a` is the lone 8.1, and none is marked as default.
  const std::vector<PhpBinary> three = {bin("/usr/bin/php", "8.2.5"), bin("/opt/a", "8.1.27"), bin("/usr/bin/php8.2", "8.2.5")};
  // Each row isolates one step of the choice. With pools 8.2, 8.1 and 8.2 there is no single
  // value, so the pools are passed over and the newest program wins; 8.2.5 ties, and the name with
  // a digit is taken. When even the pinned program is below the minimum, 7.4.3 against 8.1.0, its
  // path is still given but the reason is "none".
  const Case cases[] = {
      {"pinned, digit wins the tie", three, {.php_version_file = "8.2"}, {"/usr/bin/php8.2", "phpVersionFile"}},
      {"pinned, both with digits: the later",
       {bin("/usr/bin/php8.2", "8.2.5"), bin("/opt/8/php", "8.2.5")}, {.php_version_file = "8.2"}, {"/opt/8/php", "phpVersionFile"}},
      {"pinned major only", three, {.php_version_file = "8"}, {"/usr/bin/php8.2", "phpVersionFile"}},
      {"pinned word skipped", three, {.php_version_file = "system"}, {"/usr/bin/php8.2", "default"}},
      {"pools disagree", three, {.pools = {"8.2", "8.1", "8.2"}}, {"/usr/bin/php8.2", "default"}},
      {"pools agree", three, {.pools = {"8.1", "8.1"}}, {"/opt/a", "pool"}},
      {"fcgid", three, {.fcgid = {"8.1"}}, {"/opt/a", "fcgid"}},
      {"handler", three, {.handler = "ea-php81"}, {"/opt/a", "handler"}},
      {"below the minimum everywhere", {bin("/usr/bin/php7.4", "7.4.3")},
       {.php_version_file = "7.4", .minimum = "8.1.0"}, {"/usr/bin/php7.4", "none"}},
      {"constraint, default wins the tie",
       {bin("/a", "8.0.30"), bin("/b", "8.3.1"), bin("/c", "8.3.1", true), bin("/d", "8.3.1")},
       {.constraint = "^8.1"}, {"/c", "constraint"}},
      {"constraint unmet, default", {bin("/a", "8.0.30", true)}, {.constraint = "^8.1"}, {"/a", "default"}},
      {"newest, unknown lowest", {bin("/a", "8.1.2"), bin("/b", "odd"), bin("/c", "8.3.0")}, {}, {"/c", "default"}},
      {"all unknown: the last", {bin("/a", "x"), bin("/b", "y")}, {}, {"/b", "default"}},
      {"default below the minimum is passed over", {bin("/a", "8.0.1", true), bin("/b", "8.2.0")},
       {.minimum = "8.1.0"}, {"/b", "default"}},
      {"nothing", {}, {.php_version_file = "8.2"}, {std::nullopt, "none"}},
  };
  for (const auto& c : cases) EXPECT_EQ(core::analysis::resolve_php_version_sources(c.binaries, c.hints), c.want) << c.name;
}

TEST(PhpChoice, ConstraintsAsComposerReadsThem) {
  // Every row is tried against 8.2.3. "~8.1" lets the minor version rise and so matches, while
  // "~8.1.0" stops below 8.2. Parts joined by a space or comma must all hold: ">=7.4 <8.2" fails
  // on its second half. In "8.1||" the empty alternative matches, as "" alone does, whereas
  // "8.1||8.0" has no such way out. A space after the operator and a fourth number both make the
  // text fail.
  const std::pair<const char*, bool> rows[] = {
      {">=8.1", true},    {">= 8.1", false},      {"^8.1", true},     {"~8.1", true},       {"~8.1.0", false},
      {"8.2.*", true},    {"8.*", true},          {"8.1 || 8.2", true}, {"8.1|8.2", true},  {">=7.4 <8.2", false},
      {">=7.4,<8.3", true}, {"!=8.2.3", false},   {"=8.2.3", true},   {"8.2.3.0", false},   {"8.2@dev", true},
      {"*", true},        {"", true},             {"8.1||", true},    {"<>8.0", true},      {"8.1||8.0", false},
      {"^7.4", false},    {"~8.2.1", true},       {"8", true},        {"==8.2.3", true},    {"<8.2.3", false},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(core::analysis::constraint_satisfied({8, 2, 3}, text), want) << "'" << text << "'";
  // A list counts as one value only if its entries agree: an empty list gives none, and a repeated
  // value collapses to one.
  EXPECT_EQ(core::analysis::single_value({}), std::nullopt);
  EXPECT_EQ(core::analysis::single_value({"8.2", "8.2"}), "8.2");
}

TEST(PhpChoice, BridgeCodeLosesMarksSpaceAndOneOpenTag) {
  // Repeated byte order marks and the space before the tag go, but the newline after the tag
  // stays. The tag is matched in lower case and only at the start, and a second one is kept as
  // code.
  const std::pair<std::string, std::string> rows[] = {
      {"\xEF\xBB\xBF\xEF\xBB\xBF\n<?php\necho 1;", "\necho 1;"},
      {"<?PHP echo 1;", "<?PHP echo 1;"},
      {"x<?php", "x<?php"},
      {"<?php<?php", "<?php"},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(core::analysis::skip_bom_and_php_open_tag(in), want) << in;
}

TEST(PhpSearchPath, FoldersProgramsAndListings) {
  TempDir dir;
  const std::string d = dir.path();
  // An unset PATH has no entries, while an empty one has a single empty entry. Empty entries are
  // kept here and are passed over later by the lookup.
  EXPECT_TRUE(core::analysis::split_path_env(std::nullopt).empty());
  EXPECT_EQ(core::analysis::split_path_env("/usr/bin::/bin"), (std::vector<std::string>{"/usr/bin", "", "/bin"}));
  EXPECT_EQ(core::analysis::split_path_env(""), std::vector<std::string>{""});
  // Three candidates named php: a folder, a plain file without the execute bit, and a link to
  // nothing. The lookup must pass the link and the folder and take the file, so the execute bit is
  // not asked for.
  fs::create_directories(d + "/a/php");
  write_file(d + "/b/php", "not executable");
  fs::create_directories(d + "/c");
  fs::create_symlink(d + "/nowhere", d + "/c/php");
  EXPECT_EQ(core::analysis::find_php_on_path({d + "/c", d + "/a", d + "/b"}), d + "/b/php");
  EXPECT_EQ(core::analysis::find_php_on_path({d + "/a"}), std::nullopt);
  // A php below the working folder is never taken through an empty or relative entry.
  write_file(d + "/r/php", "");
  const auto here = fs::current_path();
  // From this folder "r" and "./r" do lead to an existing php, so finding nothing shows that the
  // entries were refused, not that the file was missing. The working folder belongs to the whole
  // process, so it is put back afterwards; EXPECT does not return on failure, so that line is
  // still reached.
  fs::current_path(d);
  EXPECT_EQ(core::analysis::find_php_on_path({"", "r", "./r"}), std::nullopt);
  fs::current_path(here);
  for (const char* name : {"php81", "php74", "PHP"}) write_file(d + "/l/" + name, "");
  // Sorted by bytes, so upper case comes before lower case, and each entry is the full path.
  EXPECT_EQ(core::analysis::list_dir_sorted(d + "/l"), (std::vector<std::string>{d + "/l/PHP", d + "/l/php74", d + "/l/php81"}));
  EXPECT_TRUE(core::analysis::list_dir_sorted(d + "/missing").empty());
}

TEST(PhpDiscoveryOutput, ServerLinesAndFilesRead) {
  // After the marker each file is framed as byte 1, its size in bytes, a space, its name and a
  // newline, then exactly that many bytes: 26 for the JSON, 4 for "8.2" and its newline. The
  // literals are split after \x01 because the digits that follow would otherwise be read as part
  // of the hex escape.
  const std::string files = "@@FILES@@\n\x01" "26 composer.json\n{\"require\":{\"php\":\"^8.1\"}}\x01" "4 .php-version\n8.2\n";
  const std::string out =
      "user:deploy\nowner: www \r\n"
      "php:/usr/bin/php\t8.2.5\t/usr/bin/php8.2\n"
      "php:/usr/bin/php8.2\t8.2.5 \t/usr/bin/php8.2\n"
      "php:/usr/bin/php8.1\t8.1.2\t/usr/bin/php8.1\n"
      "php:/opt/x/php8\t7.4.0\t/opt/y\n"
      "php:/opt/z/php9\t7.4.1\t/opt/y\n"
      "php:/opt/notab\n"
      "php:/opt/two\t8.0.1\n"
      "default:/usr/bin/php\n"
      "pool:/etc/php/8.2/fpm/pool.d/site.conf\npool:/etc/php-fpm.d/www.conf\n"
      "fcgid:/home/w/fcgi-bin/php81.fcgi\n"
      "handler: x-httpd-ea-php81 \nhandler:php8.3-fpm\nnonsense\nweird:1\n" + files;
  const auto r = core::analysis::parse_php_discovery_output(out);
  // The third field is the real path, and lines that share it are one program. `/usr/bin/php` and
  // `/usr/bin/php8.2` merge under the versioned name, which also inherits the default mark given
  // to the plain one. Of `php8` and `php9`, both with digits, the first stays. A line without a
  // tab is dropped; one without a real path is kept.
  EXPECT_EQ(r.binaries, (std::vector<PhpBinary>{{"/usr/bin/php8.2", "8.2.5", true},
                                                 {"/usr/bin/php8.1", "8.1.2", false},
                                                 {"/opt/x/php8", "7.4.0", false},
                                                 {"/opt/two", "8.0.1", false}}));
  EXPECT_EQ(r.user, "deploy");
  EXPECT_EQ(r.owner, "www");
  EXPECT_EQ(r.hints.pools, std::vector<std::string>{"8.2"});
  // The digits in the wrapper's name are read as major and minor: `php81.fcgi` gives 8.1.
  EXPECT_EQ(r.hints.fcgid, std::vector<std::string>{"8.1"});
  // Of two handler lines the first wins, with the space around it trimmed.
  EXPECT_EQ(r.hints.handler, "x-httpd-ea-php81");
  EXPECT_EQ(r.hints.constraint, "^8.1");
  EXPECT_EQ(r.hints.php_version_file, "8.2");

  // The versioned name wins in either order; empty names are none; no marker, no files.
  const auto reversed = core::analysis::parse_php_discovery_output(
      "user:\nowner:\nphp:/usr/bin/php8.3\t8.3.1\t/r\nphp:/usr/bin/php\t8.3.1\t/r\ndefault:\n{\"require\":{\"php\":\"8\"}}");
  EXPECT_EQ(reversed.binaries, (std::vector<PhpBinary>{{"/usr/bin/php8.3", "8.3.1", false}}));
  EXPECT_EQ(reversed.user, std::nullopt);
  EXPECT_EQ(reversed.owner, std::nullopt);
  EXPECT_EQ(reversed.hints.constraint, std::nullopt);
}

// The server's script run here by sh, with a php first on PATH that never answers: it is
// left out once the script's limit passes, and the script goes on to its end.
TEST(PhpDiscoveryScript, AProgramThatNeverAnswersIsLeftOut) {
  TempDir dir;
  const std::string d = dir.path();
  // With exec the sleep takes over the shell's process id, so ending the probe ends the sleep too
  // and leaves no child behind.
  write_file(d + "/bin/php", "#!/bin/sh\nexec /bin/sleep 600\n", true);
  write_file(d + "/project/.php-version", "8.2\n");
  // Two shells read this: the one popen starts and the /bin/sh it runs, so the script is quoted to
  // pass the first as a single argument. The stub's folder leads PATH, making it the default php,
  // and the system folders stay for the script's own tools.
  const std::string line = "env PATH=" + core::shell_single_quote(d + "/bin:/usr/bin:/bin") + " /bin/sh -c " +
                           core::shell_single_quote(core::analysis::build_php_discovery_script(d + "/project"));
  FILE* out = ::popen(line.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, out)) text.append(buf, n);
  // Zero is the full wait status, so the script both ended by itself and reported success. The
  // pipe was read to its end first, so the script could not block on a full pipe.
  EXPECT_EQ(::pclose(out), 0) << text;
  // The hanging program is still named as the default; what is missing is its own line with a
  // version, which the next check looks for up to the tab.
  EXPECT_NE(text.find("default:" + d + "/bin/php\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("php:" + d + "/bin/php\t"), std::string::npos) << text;
  // The project's file arriving after the probes shows that the script carried on past the one
  // that hung.
  EXPECT_EQ(core::analysis::parse_php_discovery_output(text).hints.php_version_file, "8.2") << text;
}

// Stub programs in folders of the test's own: PATH's php, the fixed folder's names, a
// per-version install, the herd-lite one in HOME, and one program that never answers.
class LocalPhpDiscovery : public ::testing::Test {
 protected:
  // Besides the programs to be found, this lays out ones to be left out: an answer that is not a
  // bare version, a right answer with exit status 255, `php-fpm`, a link to PATH's php, and
  // `opt/other`, whose folder name carries no version.
  void SetUp() override {
    const std::string d = dir.path();
    stub(d + "/path/php", "8.3.6\n");
    stub(d + "/fixed/php8", "PHP 8.3.6");
    stub(d + "/fixed/php81", "8.1.0", 255);
    stub(d + "/fixed/php-fpm", "8.0.0");
    fs::create_symlink(d + "/path/php", d + "/fixed/php8.3");
    stub(d + "/opt/php82/bin/php", "8.2.12");
    stub(d + "/opt/other/bin/php", "8.0.0");
    stub(d + "/plesk/8.0/bin/php", "8.0.30");
    stub(d + "/home/.config/herd-lite/bin/php", "7.4.33");
    search.path = d + "/path:" + d + "/nothing";
    search.folders = {d + "/fixed"};
    // In the first tree `php82` is taken and `other` is not. The second sets the third field, and
    // there a folder named just `8.0` is taken.
    search.versioned = {{d + "/opt", "bin/php"}, {d + "/plesk", "bin/php", true}};
    search.home = d + "/home";
  }
  // The order is part of the check: PATH first, then the per-version trees, then HOME. The fixed
  // folder adds nothing, since `php8.3` there is the program already found on PATH.
  std::vector<PhpBinary> expected() const {
    const std::string d = dir.path();
    return {{d + "/path/php", "8.3.6", true},
            {d + "/opt/php82/bin/php", "8.2.12", false},
            {d + "/plesk/8.0/bin/php", "8.0.30", false},
            {d + "/home/.config/herd-lite/bin/php", "7.4.33", false}};
  }

  TempDir dir;
  LocalPhpSearch search;
};

TEST_F(LocalPhpDiscovery, EveryProgramAnswersOnceUnderItsFirstName) {
  EXPECT_EQ(discover_local_php_binaries(search).value(), expected());
}

TEST_F(LocalPhpDiscovery, AProgramThatHangsIsLeftOutAndEnded) {
  const std::string d = dir.path();
  // The shell writes its own process id and then becomes the sleep through exec, so the file names
  // the very process that hangs.
  write_file(d + "/fixed/php9", "#!/bin/sh\necho $$ > '" + d + "/hang.pid'\nexec /bin/sleep 600\n", true);
  EXPECT_EQ(discover_local_php_binaries(search).value(), expected());
  std::ifstream in(d + "/hang.pid");
  pid_t pid = 0;
  // Must stop here on failure: with pid left at 0, the kill below would address the test's own
  // process group.
  ASSERT_TRUE(in >> pid);
  // Signal 0 sends nothing and only asks whether the process exists. An ended child not yet waited
  // for still counts as existing, so the probe has to be reaped as well as killed.
  EXPECT_EQ(::kill(pid, 0), -1) << "the hanging probe is still there";
}

class PhpCommand : public LocalPhpDiscovery {
 protected:
  // The base must run first, because it fills `search`, which is copied into the config here.
  // Later changes to `search` would not reach the command; a test replaces `config->php_search`
  // instead.
  void SetUp() override {
    LocalPhpDiscovery::SetUp();
    config->php_search = std::make_shared<LocalPhpSearch>(search);
    harness.add(commands(state, ssh, config));
  }
  // The arguments are Json so that a test can pass null, an empty string or a value. A failed call
  // is recorded with its text and gives a null Json.
  Json php(Json connection, const std::string& root, Json refresh) {
    auto a = harness.json("analysis_php", Json{{"connection", connection}, {"root", root}, {"refresh", refresh}});
    EXPECT_TRUE(a) << a.failure_text();
    return a ? a.json() : Json();
  }

  // The commands work on these members, so `harness`, declared last, is destroyed before them.
  Analysis state;
  ssh::Ssh ssh;
  std::shared_ptr<Config> config = std::make_shared<Config>();
  Harness harness;
};

TEST_F(PhpCommand, LocalAnswerIsCachedUntilRefreshAndHintsAreAlwaysFresh) {
  const std::string d = dir.path();
  const std::string project = d + "/project";
  write_file(project + "/composer.json", R"({"require":{"php":"^8.2"}})");
  // The minimum is taken from this number: 80100 is read as 8.1.0.
  write_file(project + "/vendor/composer/platform_check.php", "if (!(PHP_VERSION_ID >= 80100)) {");
  // The local answer below has a null handler although this file names one, so it does not steer
  // the choice for a project on this machine.
  write_file(project + "/.htaccess", "AddHandler application/x-httpd-ea-php74 .php");
  const Json first = php(nullptr, project, nullptr);
  // Comparing the dumped text also pins the order of the keys, which ordered_json keeps. "^8.2"
  // admits both 8.3.6 and 8.2.12, and the newer one is chosen.
  EXPECT_EQ(first.dump(),
            Json({{"binaries",
                   {{{"path", d + "/path/php"}, {"version", "8.3.6"}, {"default", true}},
                    {{"path", d + "/opt/php82/bin/php"}, {"version", "8.2.12"}, {"default", false}},
                    {{"path", d + "/plesk/8.0/bin/php"}, {"version", "8.0.30"}, {"default", false}},
                    {{"path", d + "/home/.config/herd-lite/bin/php"}, {"version", "7.4.33"}, {"default", false}}}},
                  {"hints",
                   {{"phpVersionFile", nullptr}, {"pools", Json::array()}, {"fcgid", Json::array()}, {"handler", nullptr},
                    {"constraint", "^8.2"}, {"minimum", "8.1.0"}}},
                  {"choice", {{"path", d + "/path/php"}, {"reason", "constraint"}}},
                  {"user", nullptr},
                  {"owner", nullptr}})
                .dump());

  // A changed program is not asked again; the project's files are read again.
  stub(d + "/path/php", "8.4.1");
  write_file(project + "/.php-version", " 8.2\n");
  // An empty connection means this machine just as null does, and a false refresh uses the cache
  // just as null does.
  const Json cached = php("", project, false);
  EXPECT_EQ(cached["binaries"], first["binaries"]);
  // The pin, trimmed to 8.2, now outranks the constraint and moves the choice from 8.3.6 to
  // 8.2.12.
  EXPECT_EQ(cached["choice"], Json({{"path", d + "/opt/php82/bin/php"}, {"reason", "phpVersionFile"}}));

  // A missing local folder is no error: the programs are listed and the hints stay empty. On a
  // server the same case is refused.
  const Json fresh = php(nullptr, d + "/no such folder", true);
  EXPECT_EQ(fresh["binaries"][0]["version"], "8.4.1");
  EXPECT_EQ(fresh["hints"]["constraint"], nullptr);

  // A refresh that finds nothing empties the cache.
  config->php_search = std::make_shared<LocalPhpSearch>(LocalPhpSearch{.path = std::nullopt, .folders = {}, .versioned = {},
                                                                       .home = d + "/none"});
  EXPECT_EQ(php(nullptr, project, true)["choice"], Json({{"path", nullptr}, {"reason", "none"}}));
  // Taken only after the last command has answered, to read the cached list directly. The list
  // must be present yet empty, which differs from having no cache at all.
  std::lock_guard lock(state.php_mutex);
  ASSERT_TRUE(state.php_binaries);
  EXPECT_TRUE(state.php_binaries->empty());
}

TEST_F(PhpCommand, AnUnknownConnectionIsOffline) {
  // No connection of this name was opened, so the answer is the offline error, not a fall back to
  // the programs of this machine.
  auto a = harness.json("analysis_php", Json{{"connection", "nope"}, {"root", "/"}, {"refresh", nullptr}});
  EXPECT_EQ(Json::parse(a.text())["zova"], "ssh.offline");
}

class SshPhpDiscovery : public app::testing::SshTest {
 protected:
  // Without a test sshd the constructor returns early and leaves the skipping to the test body. It
  // uses EXPECT because the fatal ASSERT macros cannot be used in a constructor.
  SshPhpDiscovery() {
    harness_.add(commands(state_, ssh, std::make_shared<Config>()));
    if (!sshd_.ok()) return;
    fs::create_directories(sshd_.home() + "/.ssh");
    trust();
    auto r = connect(spec());
    EXPECT_TRUE(r) << r.failure_text();
  }
  Analysis state_;
};

TEST_F(SshPhpDiscovery, TheServerReportsItsProgramsHintsAndFiles) {
  if (!sshd_.ok()) GTEST_SKIP() << "no test sshd";
  const std::string home = sshd_.home();
  // The quote, the space and the `$(x)` would each break or alter the server's script if the path
  // were not quoted on its way there.
  const std::string project = home + "/it's $(x)";
  // The platform version wins over the requirement, so the constraint expected below is 8.1.2 and
  // not "^8.2".
  write_file(project + "/composer.json", R"({"config":{"platform":{"php":"8.1.2"}},"require":{"php":"^8.2"}})");
  write_file(project + "/.php-version", "8.2\n");
  write_file(project + "/public/.htaccess", "<IfModule>\nAddHandler application/X-HTTPD-EA-PHP81 .php\n</IfModule>\n");
  // Of these three wrappers only this one gives a version: `php7` has no minor number and `other`
  // has no number at all.
  write_file(home + "/fcgi-bin/php8.1.fcgi", "#!/bin/sh\n");
  write_file(home + "/fcgi-bin/php7.fcgi", "#!/bin/sh\n");
  write_file(home + "/fcgi-bin/other.fcgi", "#!/bin/sh\n");
  // Done after the last write, since the answer is expected to name the sshd's user as the owner
  // of the project.
  sshd_.give(home);

  auto a = harness_.json("analysis_php", Json{{"connection", "srv"}, {"root", project}, {"refresh", nullptr}});
  ASSERT_TRUE(a) << a.failure_text();
  const Json j = a.json();
  ASSERT_EQ(j["binaries"].size(), 1u) << j.dump();
  EXPECT_EQ(j["binaries"][0]["path"], "/usr/bin/php8.2");
  // Only major and minor are fixed; the patch number depends on what the server has installed.
  EXPECT_TRUE(j["binaries"][0]["version"].get<std::string>().starts_with("8.2."));
  EXPECT_EQ(j["binaries"][0]["default"], true);
  EXPECT_EQ(j["hints"], Json({{"phpVersionFile", "8.2"}, {"pools", Json::array()}, {"fcgid", {"8.1"}},
                              {"handler", "X-HTTPD-EA-PHP81"}, {"constraint", "8.1.2"}, {"minimum", nullptr}}));
  // The version file decides, although the handler and the fcgid wrapper both say 8.1 and the
  // constraint asks for 8.1.2.
  EXPECT_EQ(j["choice"], Json({{"path", "/usr/bin/php8.2"}, {"reason", "phpVersionFile"}}));
  EXPECT_EQ(j["user"], sshd_.user());
  EXPECT_EQ(j["owner"], sshd_.user());

  // A composer.json over 1 MiB stays on the server.
  const std::string big = home + "/big";
  // The JSON is 26 bytes and the padding exactly 1 MiB, so the file is just over the limit.
  // Trailing spaces keep it valid, which leaves its size as the reason for the null constraint.
  write_file(big + "/composer.json", R"({"require":{"php":"^8.2"}})" + std::string(1'048'576, ' '));
  write_file(big + "/.php-version", "7.4");
  sshd_.give(big);
  auto large = harness_.json("analysis_php", Json{{"connection", "srv"}, {"root", big}, {"refresh", nullptr}});
  ASSERT_TRUE(large) << large.failure_text();
  EXPECT_EQ(large.json()["hints"]["constraint"], nullptr);
  EXPECT_EQ(large.json()["hints"]["phpVersionFile"], "7.4");
  // The small version file still arrives, but no 7.4 is installed, so the pin matches nothing and
  // the default is chosen.
  EXPECT_EQ(large.json()["choice"], Json({{"path", "/usr/bin/php8.2"}, {"reason", "default"}}));

  auto missing = harness_.json("analysis_php", Json{{"connection", "srv"}, {"root", project + "/nowhere"}, {"refresh", true}});
  const Json error = Json::parse(missing.text());
  EXPECT_EQ(error["zova"], "analysis.noFolder");
  EXPECT_EQ(error["detail"], project + "/nowhere");
}

}  // namespace
}  // namespace app::analysis
