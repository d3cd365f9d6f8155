/*
 * Checks how web addresses, site paths, contact links and file paths become the one target handed
 * to xdg-open, and how that program is started. The DesktopTargets tests call the target functions
 * directly and start nothing. The XdgOpen tests put a script of the same name first on PATH, run
 * the commands through a harness and read the script's log to see what it was given. PATH belongs
 * to the whole process, so the fixture restores it after each test.
 */
#include "app/files/xdg_open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "app/files/commands.h"
#include "app/tests/command_harness.h"
#include "base/tests/test_util.h"

namespace app::files {
namespace {

namespace fs = std::filesystem;
using base::testing::read_file;
using base::testing::TempDir;
using base::testing::write_file;
using json = nlohmann::ordered_json;

TEST(DesktopTargets, WebAddresses) {
  struct Case {
    std::string url;
    bool accepted;
  } cases[] = {
      {"https://example.com/a?b=c#d", true},
      {"HTTPS://Example.com/", true},
      {"http://", true},
      {"https://" + std::string(4096 - 8, 'a'), true},
      {"https://" + std::string(4097 - 8, 'a'), false},
      {"https://example.com/a b", false},
      {"https://example.com/a\tb", false},
      {"https://example.com/\"x\"", false},
      {"https://example.com/\x7f", false},
      {"https://example.com/\xc2\x85", false},      // a C1 control
      {"https://example.com/\xc2\xa0", false},      // no-break space
      {"https://example.com/\xe3\x80\x80", false},  // ideographic space
      {"https://example.com/caf\xc3\xa9", true},
      {"mailto:someone@example.com", false},
      {"file:///etc/passwd", false},
      {"-https://x", false},
  };
  for (const auto& c : cases) {
    auto r = url_target(c.url);
    EXPECT_EQ(r.has_value(), c.accepted) << c.url;
    // An accepted address comes back byte for byte, with even an upper-case scheme left as typed.
    if (r) EXPECT_EQ(*r, c.url);
    else EXPECT_EQ(r.error(), CommandError("io", "bad url"));
  }
}

TEST(DesktopTargets, SitePathsAndContactLinks) {
  EXPECT_EQ(site_target("#requisitos").value(), std::string(kSiteAddress) + "#requisitos");
  // All leading slashes are dropped before the path is joined to the site address.
  EXPECT_EQ(site_target("///docs/a-b_c.html").value(), std::string(kSiteAddress) + "docs/a-b_c.html");
  EXPECT_EQ(site_target("").value(), std::string(kSiteAddress));
  // The percent sign is refused as well, so an encoded blank cannot stand in for a plain one.
  for (std::string bad : {"a?b", "a b", "caf\xc3\xa9", "a%20"}) {
    EXPECT_EQ(site_target(bad).error(), CommandError("io", "bad site path")) << bad;
  }
  const std::string mail = "mailto:" + std::string(kContactAddress) + "?subject=Kiv%20Zova%20";
  // Characters such as the blank and the plus are removed, not encoded: "0.8.3 beta+1" becomes
  // "0.8.3beta1".
  EXPECT_EQ(contact_target("0.8.3 beta+1"), mail + "0.8.3beta1");
  // Without "&", "=" and "@" the version cannot add another field, such as a copy address, to the
  // mail link.
  EXPECT_EQ(contact_target("&cc=x@y"), mail + "ccxy");
  EXPECT_EQ(contact_target(""), mail);
}

TEST(DesktopTargets, RevealOpensTheFolderAsAnAbsolutePath) {
  TempDir dir;
  const std::string d = dir.path().string();
  fs::create_directories(dir / "sub");
  write_file(dir / "f.txt", "");
  // A folder opens itself, while a file or a missing name opens the folder that holds it.
  EXPECT_EQ(reveal_target(d + "/f.txt").value(), d);
  EXPECT_EQ(reveal_target(d + "/sub").value(), d + "/sub");
  EXPECT_EQ(reveal_target(d + "/missing.txt").value(), d);
  EXPECT_EQ(reveal_target("/").value(), "/");
  // A path below a file (a link printed in a terminal, say) still opens a folder, never
  // the file itself with its default program.
  EXPECT_EQ(reveal_target(d + "/f.txt/x").value(), d);
  // The climb goes on past f.txt, which exists but is no folder.
  EXPECT_EQ(reveal_target(d + "/f.txt/x/y").value(), d);
  EXPECT_EQ(reveal_target(d + "/f.txt/..").value(), d);
  // Relative paths, even ones that look like options, become absolute.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // An absolute path starts with a slash, so xdg-open cannot read it as an option.
  EXPECT_EQ(reveal_target("-x/f.txt").value(), std::string(cwd) + "/-x");
  EXPECT_EQ(reveal_target("--help").value(), std::string(cwd));
}

// Puts a stand-in "xdg-open" first on the search path; each start appends one line with
// its parent's process id and its arguments, each in <>.
class XdgOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    // The script logs to log_ by its full path, so the folder it is started in does not matter.
    write_file(dir_ / "bin/xdg-open",
               "#!/bin/sh\n"
               "line=\"$PPID\"\n"
               "for a in \"$@\"; do line=\"$line <$a>\"; done\n"
               "echo \"$line\" >> \"" + log_ + "\"\n");
    ::chmod((dir_ / "bin/xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  // Waits for the n-th start and answers its arguments; the parent id is checked apart.
  std::string call(size_t n) {
    // The command may return before the script has written its line, so the log is polled: 500
    // tries of 10 ms, about five seconds.
    for (int i = 0; i < 500; ++i) {
      std::istringstream lines(read_file(log_));
      std::vector<std::string> all;
      for (std::string line; std::getline(lines, line);) all.push_back(line);
      if (all.size() >= n) {
        std::string line = all[n - 1];
        // A line such as "4711 </tmp>" gives the parent id 4711 and the answer "</tmp>".
        size_t space = line.find(' ');
        parents_.push_back(std::stol(line.substr(0, space)));
        return space == std::string::npos ? "" : line.substr(space + 1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "xdg-open was not started " << n << " times";
    return "";
  }
  testing::Answered run(std::string_view name, const json& args) { return harness_.json(name, args); }

  TempDir dir_;
  // The initializer uses dir_, so dir_ has to be declared before it.
  std::string log_ = (dir_ / "calls.log").string();
  std::string old_path_;
  std::vector<long> parents_;
  testing::Harness harness_{commands()};
};

TEST_F(XdgOpen, CommandsHandTheirTargetAsTheOnlyArgument) {
  const std::string d = dir_.path().string();
  write_file(dir_ / "f.txt", "");
  // Each start is waited for before the next command runs, so the n-th log line belongs to the
  // n-th command.
  ASSERT_TRUE(run("fs_reveal", {{"path", d + "/f.txt"}}));
  EXPECT_EQ(call(1), "<" + d + ">");
  ASSERT_TRUE(run("fs_reveal", {{"path", d + "/bin"}}));
  EXPECT_EQ(call(2), "<" + d + "/bin>");
  ASSERT_TRUE(run("open_url", {{"url", "HTTPS://example.com/x"}}));
  EXPECT_EQ(call(3), "<HTTPS://example.com/x>");
  ASSERT_TRUE(run("open_site", {{"path", "/#requisitos"}}));
  EXPECT_EQ(call(4), "<" + std::string(kSiteAddress) + "#requisitos>");
  ASSERT_TRUE(run("open_contact", {{"version", "1.2"}}));
  EXPECT_EQ(call(5), "<mailto:" + std::string(kContactAddress) + "?subject=Kiv%20Zova%201.2>");

  auto refused = run("open_url", {{"url", "javascript:alert(1)"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.json(), command_error_to_json(CommandError("io", "bad url")));

  // The program is nobody's child here: nothing of ours is left to reap.
  for (long parent : parents_) EXPECT_NE(parent, static_cast<long>(::getpid()));
  // With no child at all, running or ended, waitpid fails with ECHILD. A started program left as
  // our child would give 0 or its process id instead.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(XdgOpen, AMissingProgramIsAnInputOutputError) {
  ::setenv("PATH", (dir_ / "empty").string().c_str(), 1);
  // PATH now names only a folder without the program, so the search finds nothing.
  auto r = xdg_open("/tmp");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), io_error_to_command_error(ENOENT));
  // Found but not startable: the exec's own failure comes back.
  fs::create_directories(dir_ / "broken");
  // The file exists and is executable, but its interpreter does not exist, and exec reports that
  // as ENOENT too.
  write_file(dir_ / "broken/xdg-open", "#!/nonexistent/interpreter\n");
  ::chmod((dir_ / "broken/xdg-open").c_str(), 0755);
  ::setenv("PATH", (dir_ / "broken").string().c_str(), 1);
  r = xdg_open("/tmp");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), io_error_to_command_error(ENOENT));
}

}  // namespace
}  // namespace app::files
