// The local Git commands through the dispatcher: the JSON forms of a status and of a run, null
// for every Git-side failure, the allow-list's refusal, a missing git, NUL bytes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/git/commands.h"
#include "app/tests/command_harness.h"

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

}  // namespace
}  // namespace app
