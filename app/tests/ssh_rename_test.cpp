// rename_find and rename_apply on the test sshd: the fixture project in a folder whose name a
// shell would misread gives the local answer with "ssh://" paths, the edits go back over SFTP,
// and a server side that dies during the search fails the search instead of answering less.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/history/history.h"
#include "app/rename/commands.h"
#include "app/tests/ssh_fixture.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using core::ssh::testing::run_text;
using core::ssh::testing::write_text;

// Runs the rename commands on two copies of one fixture project, one in a local temporary folder
// and one below the test sshd's home, so that the local answer can serve as the expected remote
// one. The constructor registers the commands, copies the fixture and connects; the tests then
// build a request and send it through call(). Both copies lie on the same machine, which is why
// std::filesystem can prepare and inspect the "remote" side directly. Files added later need
// another give(home()) before the server side is asked about them.
class SshRename : public testing::SshTest {
 protected:
  // sshd reads ~/.ssh/environment only with this option on. The two tests that put a stub find
  // first in PATH depend on it.
  SshRename() : SshTest({.config = {"PermitUserEnvironment yes"}}) {
    // The folder is worked out when a command asks for it, and is not created here. Tests that
    // need packages write them under it first.
    config_->packages_dir = [this]() -> std::expected<fs::path, CommandError> { return local_.path() + "/Packages"; };
    harness_.add(rename::commands(ssh, history_, config_));
    // ASSERT macros cannot be used in a constructor, so setup just stops here and the tests check
    // sshd_.ok() themselves before touching the project or the connection.
    if (!sshd_.ok()) return;
    fs::create_directories(home(".ssh"));
    fs::copy(fixture(), project(), fs::copy_options::recursive);
    fs::copy(fixture(), local_.path() + "/app", fs::copy_options::recursive);
    sshd_.give(home());
    trust();
    auto r = connect(spec());
    EXPECT_TRUE(r) << r.failure_text();
  }
  static std::string fixture() { return std::string(KIV_SOURCE_DIR) + "/testdata/rename/app"; }
  std::string home(const std::string& rel = "") const { return sshd_.home() + (rel.empty() ? "" : "/" + rel); }
  // Unquoted in a remote shell, the apostrophe would open a string, the space would split the path
  // and $(x) would run a command.
  std::string project() const { return home("it's $(x)"); }
  std::string remote(const std::string& rel = "") const { return "ssh://srv" + project() + (rel.empty() ? "" : "/" + rel); }
  std::string local(const std::string& rel = "") const { return local_.path() + "/app" + (rel.empty() ? "" : "/" + rel); }

  static json request(const std::string& root, const std::string& path, uint32_t line, uint32_t col) {
    return {{"roots", {root}},
            {"filters", {{"folderExcludes", json::array()}, {"fileExcludes", json::array()}, {"showHidden", false}, {"useGitignore", false}}},
            {"path", path}, {"line", line}, {"col", col}, {"open", json::array()}, {"choice", nullptr}};
  }

  history::History history_;
  testing::TempDir local_;
  std::shared_ptr<analysis::Config> config_ = std::make_shared<analysis::Config>();
};

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty, or the loop would not end.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

TEST_F(SshRename, TheServerGivesTheLocalAnswerAndTakesTheEdits) {
  ASSERT_TRUE(sshd_.ok());
  // The class Circle, cursor on "Circle::unit" in main.php (line 13, column 12).
  auto here = call("rename_find", {{"request", request(local(), local("main.php"), 13, 12)}});
  ASSERT_TRUE(here) << here.failure_text();
  auto there = call("rename_find", {{"request", request(remote(), remote("main.php"), 13, 12)}});
  ASSERT_TRUE(there) << there.failure_text();
  const json found = there.json();
  ASSERT_EQ(found["outcome"], "found") << there.text();
  // Compares the raw JSON text, so the order of files, hits and keys must agree too. Replacing
  // inside the text works because JSON escapes none of the characters in the remote folder's name.
  EXPECT_EQ(there.text(), replace_all(here.text(), local(), remote()));
  EXPECT_EQ(found["fileRename"]["from"], remote("src/Model/Circle.php"));

  json files = json::array();
  for (const auto& f : found["files"]) {
    json edits = json::array();
    // Uncertain hits are left out of the edits. A file with nothing but uncertain hits is still
    // sent, with an empty list.
    for (const auto& h : f["hits"])
      if (h["certainty"] != "maybe")
        edits.push_back({{"old", h["old"]}, {"new", "Disc"}, {"line", h["line"]}, {"from", h["from"]}, {"to", h["to"]}});
    files.push_back({{"path", f["path"]}, {"edits", edits}});
  }
  // An entry on a server that is not connected must be skipped with its reason while the other
  // files are still written; hence the expected count of files.size() - 1 below.
  files.push_back({{"path", "ssh://nobody/srv/a.php"}, {"edits", json::array()}});
  auto applied = call("rename_apply", {{"files", files}, {"historyDays", 7}});
  ASSERT_TRUE(applied) << applied.failure_text();
  const json out = applied.json();
  EXPECT_EQ(out["files"], files.size() - 1) << applied.text();
  ASSERT_EQ(out["skipped"].size(), 1u);
  EXPECT_EQ(out["skipped"][0]["reason"], R"(CommandError { zova: "ssh.offline", message: "not connected: nobody", detail: Some("nobody") })");
  // The edits change text only. The move announced in fileRename is left to the caller, so the
  // test does it before running the project.
  fs::rename(project() + "/src/Model/Circle.php", project() + "/src/Model/Disc.php");
  // Running the edited program shows that the edits fit together. Error output joins the
  // transcript, so a PHP failure is visible in the test's message.
  const std::string transcript = run_text("php " + core::shell_single_quote(project() + "/main.php") + " 2>&1");
  EXPECT_NE(transcript.find("App\\Model\\Disc App\\Shape"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("circle blue with area 12.57"), std::string::npos) << transcript;
}

TEST_F(SshRename, FrameworkFoldersAreDetectedOnTheServer) {
  ASSERT_TRUE(sshd_.ok());
  const auto put = [](const std::string& path, std::string_view text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  };
  put(local_.path() + "/Packages/kiv-laravel/package.json", R"({"name":"kiv-laravel","analyzer":"rules.json"})");
  put(local_.path() + "/Packages/kiv-laravel/rules.json",
      R"({"id":"kiv-laravel","detect":{"files":["artisan"],"regex":[{"file":"composer.json","regex":"laravel/framework"}]}})");
  const std::string fixture = std::string(KIV_SOURCE_DIR) + "/testdata/rename/laravel";
  const std::string there = home("shop's $(y)"), here = local_.path() + "/shop";
  fs::copy(fixture, there, fs::copy_options::recursive);
  fs::copy(fixture, here, fs::copy_options::recursive);
  // The constructor handed over the home before this folder existed, so it has to be done again
  // after the copy.
  sshd_.give(home());
  // The method UserController::show (line 13, column 20), named in the route file by a string.
  const auto find = [&](const std::string& root, std::vector<std::string> packages) {
    json r = request(root, root + "/app/Http/Controllers/UserController.php", 13, 20);
    r["packages"] = std::move(packages);
    auto a = call("rename_find", {{"request", r}});
    EXPECT_TRUE(a) << a.failure_text();
    return a ? a.text() : std::string();
  };
  const std::string remote_root = "ssh://srv" + there;
  const std::string detected = find(remote_root, {"kiv-laravel"});
  // Checked before the comparison, since two answers that both missed the route file would also be
  // equal.
  EXPECT_NE(detected.find(remote_root + "/routes/web.php"), std::string::npos) << detected;
  EXPECT_EQ(detected, replace_all(find(here, {"kiv-laravel"}), here, remote_root));
  // Without the package the route string is not a reference.
  EXPECT_EQ(find(remote_root, {}).find("routes/web.php"), std::string::npos);
}

TEST_F(SshRename, AServerThatDiesDuringTheSearchFailsIt) {
  ASSERT_TRUE(sshd_.ok());
  // A find that ends the connection it runs on: its nearest sshd ancestor.
  const std::string bin = home("stub");
  fs::create_directories(bin);
  // Starts at the parent process and climbs by parent id until a process name begins with "sshd",
  // then kills that one. The listening sshd is further up and stays alive. SIGKILL leaves the
  // connection no time to report an exit status.
  write_text(bin + "/find",
             "#!/bin/sh\np=$PPID\nwhile [ \"$p\" -gt 1 ]; do\n  case \"$(ps -o comm= -p \"$p\")\" in sshd*) kill -9 \"$p\"; exit 1;; esac\n"
             "  p=$(ps -o ppid= -p \"$p\" | tr -d ' ')\ndone\nexit 1\n",
             0755);
  // sshd reads this file for each new session, so it also works on the connection opened by the
  // constructor. The real folders stay in PATH because the stub itself needs ps and tr.
  write_text(home(".ssh/environment"), "PATH=" + bin + ":/usr/bin:/bin\n");
  sshd_.give(home());
  auto r = call("rename_find", {{"request", request(remote(), remote("main.php"), 13, 12)}});
  ASSERT_FALSE(r);
  const json error = json::parse(r.text());
  EXPECT_EQ(error["zova"], "rename.remote") << r.text();
}

// The snapshot's channel ends as a closed one does; the next command finds the connection gone.
TEST_F(SshRename, AServerLostDuringTheDetectionFailsTheSearch) {
  ASSERT_TRUE(sshd_.ok());
  fs::create_directories(local_.path() + "/Packages/routes");
  write_text(local_.path() + "/Packages/routes/package.json", R"({"name":"routes","analyzer":"rules.json","rename":"p.json"})");
  write_text(local_.path() + "/Packages/routes/rules.json", R"({"id":"routes","detect":{"files":["routes/*.php"]}})");
  write_text(local_.path() + "/Packages/routes/p.json", R"({"language":"php"})");
  // The pattern makes the snapshot walk with find ("-mindepth", which the search's own find
  // has not): that find ends the connection it runs on.
  const std::string bin = home("stub");
  fs::create_directories(bin);
  // The padding spaces let -mindepth match as a whole argument even at either end. Other calls go
  // to the real find by its full path, as a bare name would start the stub again.
  write_text(bin + "/find",
             "#!/bin/sh\ncase \" $* \" in *' -mindepth '*) ;; *) exec /usr/bin/find \"$@\";; esac\n"
             "p=$PPID\nwhile [ \"$p\" -gt 1 ]; do\n  case \"$(ps -o comm= -p \"$p\")\" in sshd*) kill -9 \"$p\"; exit 1;; esac\n"
             "  p=$(ps -o ppid= -p \"$p\" | tr -d ' ')\ndone\nexit 1\n",
             0755);
  write_text(home(".ssh/environment"), "PATH=" + bin + ":/usr/bin:/bin\n");
  fs::create_directories(project() + "/routes");
  write_text(project() + "/routes/web.php", "<?php\n");
  sshd_.give(home());
  json r = request(remote(), remote("main.php"), 13, 12);
  // The same request without packages must succeed first. It shows that the stub lets the ordinary
  // search through and that the connection is still up, so the later failure belongs to the
  // detection.
  auto plain = call("rename_find", {{"request", r}});
  ASSERT_TRUE(plain) << plain.failure_text();  // the search's own find is the real one
  EXPECT_EQ(plain.json()["outcome"], "found");
  r["packages"] = {"routes"};
  auto a = call("rename_find", {{"request", r}});
  ASSERT_FALSE(a);
  const json error = json::parse(a.text());
  EXPECT_EQ(error["zova"], "rename.remote") << a.text();
  // The message must name the lost connection; a pattern that merely matched nothing would not be
  // an error.
  EXPECT_NE(error["message"].get<std::string>().find("disconnected"), std::string::npos) << a.text();
}

TEST_F(SshRename, AClosedConnectionIsOffline) {
  ASSERT_TRUE(sshd_.ok());
  // An id that was never connected gives "ssh.offline", unlike the "rename.remote" of a connection
  // lost while searching.
  auto r = call("rename_find", {{"request", request("ssh://other/srv", "ssh://other/srv/a.php", 1, 0)}});
  ASSERT_FALSE(r);
  EXPECT_EQ(json::parse(r.text())["zova"], "ssh.offline");
}

}  // namespace
}  // namespace app
