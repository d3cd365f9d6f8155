// The local Git commands through the dispatcher: the JSON forms of a status and of a run, null
// for every Git-side failure, the allow-list's refusal, a missing git, NUL bytes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/git/commands.h"
#include "app/tests/command_harness.h"
#include "core/strings.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

class GitCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no git";
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CONFIG_GLOBAL", p("gitconfig").c_str(), 1);
    std::ofstream(p("gitconfig")) << "[user]\n\tname = Tester\n\temail = t@example.com\n[init]\n\tdefaultBranch = main\n";
  }
  std::string p(const std::string& rel) const { return dir_.path() + "/" + rel; }
  void sh(const std::string& line) const { ASSERT_EQ(std::system(("cd " + dir_.path() + " && " + line).c_str()), 0) << line; }
  testing::Answered call(std::string_view name, const json& args) { return harness_.json(name, args); }

  testing::Harness harness_{git::commands()};
  testing::TempDir dir_;
};

TEST_F(GitCommands, StatusAndHeadText) {
  sh("git init -q repo && mkdir repo/sub && printf 'old\\n' > repo/sub/a.txt && git -C repo add -A && "
     "git -C repo commit -qm one && printf 'new\\n' > repo/sub/a.txt && touch repo/n.txt");
  auto r = call("git_status", {{"dir", p("repo/sub")}});
  ASSERT_TRUE(r) << r.failure_text();
  EXPECT_EQ(r.json(), json::parse(R"({"top":")" + p("repo") + R"(","branch":"main","files":[["sub/a.txt"," M"],["n.txt","??"]],
      "bare":false,"upstream":null,"ahead":0,"behind":0})"));
  EXPECT_EQ(call("git_head_text", {{"path", p("repo/sub/a.txt")}}).json(), "old\n");
  EXPECT_EQ(call("git_head_text", {{"path", p("repo/n.txt")}}).json(), nullptr);
  EXPECT_EQ(call("git_status", {{"dir", dir_.path()}}).json(), nullptr);
  // A NUL would cut the path: nothing runs, the answer is null.
  EXPECT_EQ(call("git_status", {{"dir", p("repo") + std::string(1, '\0') + "x"}}).json(), nullptr);
  EXPECT_EQ(call("git_head_text", {{"path", p("repo/sub/a.txt") + std::string(1, '\0')}}).json(), nullptr);
  sh("git clone -q --bare repo bare.git");
  EXPECT_EQ(call("git_status", {{"dir", p("bare.git")}}).json(),
            json::parse(R"({"top":")" + p("bare.git") + R"(","branch":"main","files":[],"bare":true,"upstream":null,"ahead":0,"behind":0})"));
  EXPECT_NE(call("git_status", {}).failure_text().find("invalid args `dir` for command `git_status`"), std::string::npos);
}

TEST_F(GitCommands, RunUnderTheAllowList) {
  sh("git init -q repo && printf 'a\\n' > repo/a.txt");
  auto r = call("git_run", {{"top", p("repo")}, {"args", {"push"}}, {"input", nullptr}});
  EXPECT_EQ(r.json(), json({{"zova", "git.notAllowed"}, {"detail", nullptr}, {"message", "push"}}));
  r = call("git_run", {{"top", p("repo")}, {"args", {"diff", "--output=/tmp/x"}}});
  EXPECT_EQ(r.json()["message"], "diff --output=/tmp/x");
  r = call("git_run", {{"top", p("repo")}, {"args", {"status", std::string("a\0b", 3)}}});
  EXPECT_EQ(r.json()["zova"], "git.notAllowed");
  r = call("git_run", {{"top", p("repo") + std::string(1, '\0')}, {"args", {"status"}}});
  EXPECT_EQ(r.json()["zova"], "git.notAllowed");

  r = call("git_run", {{"top", p("repo")}, {"args", {"status", "--porcelain"}}});
  ASSERT_TRUE(r) << r.failure_text();
  EXPECT_EQ(r.json(), json({{"status", 0}, {"stdout", "?? a.txt\n"}, {"stderr", ""}}));
  ASSERT_TRUE(call("git_run", {{"top", p("repo")}, {"args", {"add", "a.txt"}}}));
  r = call("git_run", {{"top", p("repo")}, {"args", {"commit", "-F", "-"}}, {"input", "don't panic"}});
  ASSERT_TRUE(r) << r.failure_text();
  EXPECT_EQ(r.json()["status"], 0);
  r = call("git_run", {{"top", p("repo")}, {"args", {"log", "-1", "--format=%s"}}});
  EXPECT_EQ(r.json()["stdout"], "don't panic\n");
  sh("git init -q empty");
  r = call("git_run", {{"top", p("empty")}, {"args", {"log", "-1"}}});
  EXPECT_NE(r.json()["status"], 0);
  EXPECT_NE(r.json()["stderr"].get<std::string>().find("does not have any commits yet"), std::string::npos);

  const std::string path = std::getenv("PATH");
  ::setenv("PATH", p("nowhere").c_str(), 1);
  r = call("git_run", {{"top", p("repo")}, {"args", {"status"}}});
  const auto status = call("git_status", {{"dir", p("repo")}});
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(r.json(), json({{"zova", "git.missing"},
                            {"detail", "No such file or directory (os error 2)"},
                            {"message", "No such file or directory (os error 2)"}}));
  EXPECT_EQ(status.json(), nullptr);
}

// Any number of paths through git's standard input; a refusal to start git that is not its
// absence says what it is.
TEST_F(GitCommands, PathsThroughTheInputAndARefusalToStart) {
  sh("git init -q repo && mkdir repo/many");
  std::string input;
  json args = {"add", "-A", "--"};
  // Past the system's limit for a command line (about 2 MB): git cannot even start.
  for (int i = 0; i < 40000; ++i) {
    const std::string rel = "many/an-untracked-file-with-a-long-name-" + std::to_string(i);
    if (i < 5000) {
      std::ofstream(p("repo/" + rel)) << i;
      input += rel + '\0';
    }
    args.push_back(rel);
  }
  auto refused = call("git_run", {{"top", p("repo")}, {"args", args}});
  EXPECT_EQ(refused.json()["zova"], "git.cannotStart") << refused.text();
  EXPECT_EQ(refused.json()["message"], "Argument list too long (os error 7)");
  const auto staged = [&] {
    sh("git -C repo diff --cached --name-only | wc -l > staged");
    std::ifstream in(p("staged"));
    int n = 0;
    in >> n;
    return n;
  };
  // Git matches every pathspec against every file: a part of them by name, all of them as ".".
  const auto add = [&](const std::string& paths) {
    auto added = call("git_run", {{"top", p("repo")}, {"args", {"add", "-A", "--pathspec-from-file=-", "--pathspec-file-nul"}},
                                  {"input", paths}});
    ASSERT_TRUE(added) << added.failure_text();
    EXPECT_EQ(added.json()["status"], 0) << added.text();
  };
  add(input.substr(0, input.find("-1000") + 6));
  EXPECT_EQ(staged(), 1001);
  add(std::string(".\0", 2));
  EXPECT_EQ(staged(), 5000);
}

// Paths reach git as names, never as patterns: an action on one of a set of look-alike names
// (a glob's brackets, star and question mark, a leading colon of pathspec magic) touches that
// file alone, as the panel sends it (through standard input) and as the history asks.
TEST_F(GitCommands, PathsAreNamesNotPatterns) {
  const std::vector<std::string> names = {"r[1].txt", "r1.txt", "*.txt", ":x", "x", "a?b", "acb"};
  const auto write_all = [&](const char* text) {
    for (const auto& n : names) std::ofstream(p("repo/" + n)) << text;
  };
  sh("git init -q repo");
  for (const auto& n : names) {
    // Contents of their own: the history's --follow would take a twin for a copy.
    std::ofstream(p("repo/" + n)) << "old " << n << "\n";
    sh("git -C repo add -A && git -C repo commit -qm " + core::shell_single_quote(n));
  }
  const auto run = [&](json args, const std::string& name) {
    args.push_back("--pathspec-from-file=-");
    args.push_back("--pathspec-file-nul");
    auto r = call("git_run", {{"top", p("repo")}, {"args", args}, {"input", name + std::string(1, '\0')}});
    ASSERT_TRUE(r) << r.failure_text();
    EXPECT_EQ(r.json()["status"], 0) << r.text();
  };
  // Every file's status code; a file without changes is absent.
  const auto codes = [&] {
    std::map<std::string, std::string> out;
    const json status = call("git_status", {{"dir", p("repo")}}).json();
    for (const auto& f : status["files"]) out[f[0]] = f[1];
    return out;
  };
  const auto all = [&](const std::string& code, const std::string& except, const std::string& its) {
    std::map<std::string, std::string> out;
    for (const auto& n : names)
      if (n != except || !its.empty()) out[n] = n == except ? its : code;
    return out;
  };

  for (const auto& name : names) {
    SCOPED_TRACE(name);
    write_all("new\n");
    sh("git -C repo reset -q");
    run({"add", "-A"}, name);
    EXPECT_EQ(codes(), all(" M", name, "M ")) << "stage";
    sh("git -C repo add -A");
    run({"restore", "--staged"}, name);
    EXPECT_EQ(codes(), all("M ", name, " M")) << "unstage";
    sh("git -C repo reset -q");
    run({"restore", "--worktree"}, name);
    EXPECT_EQ(codes(), all(" M", name, "")) << "discard";
    auto log = call("git_run", {{"top", p("repo")}, {"args", {"log", "--format=%s", "--follow", "--", name}}});
    EXPECT_EQ(log.json()["stdout"], name + "\n") << "history";
  }

  // Without commits, unstaging removes from the index: that one file alone.
  sh("git init -q fresh");
  for (const auto& n : names) std::ofstream(p("fresh/" + n)) << "new\n";
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    sh("git -C fresh add -A");
    auto r = call("git_run", {{"top", p("fresh")},
                              {"args", {"rm", "--cached", "-r", "-q", "--pathspec-from-file=-", "--pathspec-file-nul"}},
                              {"input", name + std::string(1, '\0')}});
    ASSERT_TRUE(r) << r.failure_text();
    std::map<std::string, std::string> got;
    const json status = call("git_status", {{"dir", p("fresh")}}).json();
    for (const auto& f : status["files"]) got[f[0]] = f[1];
    std::map<std::string, std::string> want;
    for (const auto& n : names) want[n] = n == name ? "??" : "A ";
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace app
