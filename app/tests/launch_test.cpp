/*
 * Checks how the launch command line becomes data and how a launch that waits ends. Argument
 * vectors pass through the parser into `LaunchArgs`, then into the JSON a page receives, and most
 * expectations are literal results from tables. The `open_args` commands keep state between calls,
 * so that test depends on the order of its calls. The wait part works through a token file: the
 * launcher creates it, hands its path to a child and ends when the file disappears. Launcher tests
 * replace its hooks with lambdas, except the last, which forks and executes a real program.
 */
#include "app/launch/launch.h"
#include "app/launch/commands.h"
#include "app/tests/command_harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace app::launch {
namespace {

namespace fs = std::filesystem;

TEST(SplitLineCol, Table) {
  struct Case {
    std::string_view arg;
    LineCol expected;
  } cases[] = {
      {"notes.txt:12:5", {"notes.txt", 12, 5}},
      {"notes.txt:12", {"notes.txt", 12, std::nullopt}},
      {"a:b:7", {"a:b", 7, std::nullopt}},
      {"x:7", {"x:7", std::nullopt, std::nullopt}},
      {":7", {":7", std::nullopt, std::nullopt}},
      {"notes.txt:7a", {"notes.txt:7a", std::nullopt, std::nullopt}},
      {"notes.txt:", {"notes.txt:", std::nullopt, std::nullopt}},
      {"file:12:x", {"file:12:x", std::nullopt, std::nullopt}},
      {"f.c:1:2:3", {"f.c:1", 2, 3}},
      {"big.txt:99999999999999999999", {"big.txt", 0, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_line_col(c.arg), c.expected) << c.arg;
}

// The work is on text alone, so ".." stays: dropping "src/.." could change the target when src is
// a symbolic link. Exactly two leading slashes are kept, three become one, and a trailing slash
// survives.
TEST(AbsoluteLexical, PosixRules) {
  struct Case {
    std::string_view path, folder, expected;
  } cases[] = {
      {"./src/../main.rs", "/p", "/p/src/../main.rs"},
      {"//srv/share", "/p", "//srv/share"},
      {"///srv", "/p", "/srv"},
      {"a//b/./c/", "/p", "/p/a/b/c/"},
      {"/abs", "/p", "/abs"},
      {"rel", "/p/", "/p/rel"},
  };
  for (const auto& c : cases) EXPECT_EQ(absolute_lexical(c.path, c.folder), c.expected) << c.path;
}

// The default folder is where the "/home/u/" in the expected paths comes from.
LaunchArgs parse(std::vector<std::string> args, std::string folder = "/home/u") {
  return parse_launch_args(args, folder);
}

TEST(ParseLaunchArgs, OptionsAndItems) {
  LaunchArgs diff = parse({"-d", "a.txt", "b.txt"});
  EXPECT_TRUE(diff.diff);
  ASSERT_EQ(diff.items.size(), 2u);
  EXPECT_EQ(diff.items[0].path, "/home/u/a.txt");
  EXPECT_EQ(diff.items[1].path, "/home/u/b.txt");

  // `--search` takes the next argument whatever it looks like, so "--diff" becomes the search text
  // and the diff option stays off.
  LaunchArgs search = parse({"--search", "--diff", "f"});
  EXPECT_EQ(search.search, "--diff");
  EXPECT_FALSE(search.diff);
  ASSERT_EQ(search.items.size(), 1u);
  EXPECT_EQ(search.items[0].path, "/home/u/f");

  // The last occurrence decides, even when it has no value: a closing `--search` clears the "x"
  // found before it.
  EXPECT_EQ(parse({"--search", "x", "--search"}).search, std::nullopt);
  EXPECT_EQ(parse({"--wait-token", "/t/1", "--wait-token", "/t/2"}).wait_token, "/t/2");

  // Seven arguments give three items. Unknown options with two dashes and the wait flags are
  // dropped, while "-x" and a lone "-" are taken as file names.
  LaunchArgs odd = parse({"-x", "--x", "-", "-w", "--wait", "--bench-scroll", "src/main.rs:3:4"});
  ASSERT_EQ(odd.items.size(), 3u);
  EXPECT_EQ(odd.items[0].path, "/home/u/-x");
  EXPECT_EQ(odd.items[1].path, "/home/u/-");
  EXPECT_EQ(odd.items[2], (LaunchItem{"/home/u/src/main.rs", 3, 4, false}));
  EXPECT_TRUE(odd.bench_scroll);
}

// `is_dir` is read from the disk, so a real folder is needed; the process id in its name keeps
// parallel runs apart. A missing path still yields an item.
TEST(ParseLaunchArgs, FoldersAreMarkedAndMissingPathsAreNot) {
  fs::path dir = fs::temp_directory_path() / ("kiv-launch-" + std::to_string(::getpid()));
  fs::create_directories(dir / "sub");
  LaunchArgs args = parse({"sub", "missing"}, dir.string());
  EXPECT_TRUE(args.items[0].is_dir);
  EXPECT_FALSE(args.items[1].is_dir);
  fs::remove_all(dir);
}

// Comparing the dumped text, not parsed values, is what pins the member order. Absent values are
// written as null and never left out.
TEST(LaunchArgsJson, EmptyRecordAndMemberOrder) {
  EXPECT_EQ(launch_args_json({}).dump(),
            R"({"items":[],"search":null,"benchScroll":false,"waitToken":null,"diff":false})");
  LaunchArgs a = parse({"x.txt:2", "--search", "q"}, "/d");
  EXPECT_EQ(launch_args_json(a).dump(),
            R"({"items":[{"path":"/d/x.txt","line":2,"col":null,"isDir":false}],"search":"q","benchScroll":false,"waitToken":null,"diff":false})");
}

// Paths stay as typed here, "a.txt" and not an absolute path. The answer is null without a file
// and also for a diff launch, even though that one names a file.
TEST(InitialFile, Table) {
  struct Case {
    std::vector<std::string> args;
    std::string_view json;
  } cases[] = {
      {{}, "null"},
      {{"--wait-token", "/tmp/kiv-code-wait-1-2"}, "null"},
      {{"-w", "a.txt:9"}, R"({"path":"a.txt","line":9,"col":null,"search":null,"benchScroll":false})"},
      {{"a.txt", "-d"}, "null"},
      {{"--search", "q", "--bench-scroll", "b.txt"}, R"({"path":"b.txt","line":null,"col":null,"search":"q","benchScroll":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(initial_file_json(c.args).dump(), c.json);
}

// The command line goes to the main window until its page has taken it: a page loaded again
// after its web process died gets it again only when the first one had not taken it; other
// windows get an empty batch, and cannot take it for the main window.
TEST(OpenArgs, HandedOverToTheMainWindowUntilTaken) {
  auto table = commands({"/tmp/a.txt", "/tmp/b.txt:3"});
  testing::Harness h(table);
  auto paths = [](const testing::Answered& a) {
    EXPECT_TRUE(a) << a.text();
    std::vector<std::string> out;
    // Held by name because the loop below walks a reference into it.
    const auto batch = a.json();
    for (const auto& item : batch["items"]) out.push_back(item["path"].get<std::string>());
    return out;
  };
  // The third argument names the calling window; calls without it come from the main one.
  EXPECT_EQ(paths(h.json("open_args", nlohmann::ordered_json::object(), "w-2")), std::vector<std::string>{});
  const std::vector<std::string> launched{"/tmp/a.txt", "/tmp/b.txt"};
  EXPECT_EQ(paths(h.json("open_args", nlohmann::ordered_json::object())), launched);
  EXPECT_EQ(paths(h.json("open_args", nlohmann::ordered_json::object())), launched) << "not taken yet";
  EXPECT_TRUE(h.json("open_args_taken", nlohmann::ordered_json::object(), "w-2"));
  EXPECT_EQ(paths(h.json("open_args", nlohmann::ordered_json::object())), launched) << "another window took nothing";
  EXPECT_TRUE(h.json("open_args_taken", nlohmann::ordered_json::object()));
  auto again = h.json("open_args", nlohmann::ordered_json::object());
  EXPECT_EQ(paths(again), std::vector<std::string>{});
  // Once taken, the answer is the full empty record and not null, so a page can read the same
  // members in either case.
  EXPECT_EQ(again.text(), launch_args_json(LaunchArgs{}).dump());
}

// Clears TMPDIR for each test, since the literal "/tmp/..." tokens below count as tokens only
// while the temporary folder is /tmp.
class WaitTokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    // Copied into a string, because the pointer from getenv may not outlive a change of the
    // environment.
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::unsetenv("TMPDIR");
  }
  void TearDown() override {
    if (saved_) ::setenv("TMPDIR", saved_->c_str(), 1);
  }
  static void touch(const std::string& p) { std::ofstream(p) << "wait"; }
  std::optional<std::string> saved_;
};

// A token needs both the name prefix and the temporary folder as its direct parent. The doubled
// slash in the second case still matches, while the subfolder in the third does not, although its
// file name has the prefix.
TEST_F(WaitTokenTest, OnlyTokensOfThisProgramInTheTemporaryFolderAreRemoved) {
  std::string tag = std::to_string(::getpid());
  fs::create_directories("/tmp/kiv-sub-" + tag);
  struct Case {
    std::string path;
    bool removed;
  } cases[] = {
      {"/tmp/kiv-code-wait-" + tag + "-34", true},
      {"/tmp//kiv-code-wait-" + tag + "-35", true},
      {"/tmp/kiv-sub-" + tag + "/kiv-code-wait-1", false},
      {"/tmp/other-" + tag, false},
  };
  for (const auto& c : cases) {
    touch(c.path);
    wait_done(c.path);
    EXPECT_EQ(!fs::exists(c.path), c.removed) << c.path;
    // Clears away the files `wait_done` had to leave; for those already removed this does nothing.
    fs::remove(c.path);
  }
  EXPECT_FALSE(is_wait_token("/var/tmp/kiv-code-wait-1"));
  wait_done("/tmp/kiv-code-wait-gone");  // a missing file is no error
  fs::remove_all("/tmp/kiv-sub-" + tag);
}

TEST_F(WaitTokenTest, FollowsTmpdir) {
  // Worked out before TMPDIR is set below, since temp_directory_path reads that variable.
  fs::path dir = fs::temp_directory_path() / ("kiv-tmpdir-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ::setenv("TMPDIR", (dir.string() + "/").c_str(), 1);
  // TMPDIR ends with a slash and the token's folder does not; the two must still be seen as the
  // same place.
  std::string token = dir.string() + "/kiv-code-wait-5-6";
  touch(token);
  wait_done(token);
  EXPECT_FALSE(fs::exists(token));
  ::unsetenv("TMPDIR");
  fs::remove_all(dir);
}

// The program name and both spellings of the wait flag go, and the token pair is appended. The
// launcher tests below rely on that order when they read the token from `args.back()`.
TEST(WaitChildArgs, WaitFlagsRemovedOrderKept) {
  std::vector<std::string> args = {"/usr/bin/kiv-zova", "a.txt", "-w", "b.txt", "--wait"};
  EXPECT_EQ(wait_child_args(args, "/tmp/t"), (std::vector<std::string>{"a.txt", "b.txt", "--wait-token", "/tmp/t"}));
}

// The fake spawn deletes the token before it returns, as a very quick child would. The launcher
// has to look for the file before its first sleep, hence status 0 with no sleeps counted.
TEST(WaitLauncher, TokenGoneBeforeTheFirstPollEndsAtOnce) {
  int sleeps = 0;
  std::vector<std::string> seen;
  WaitLauncher l;
  l.own_executable = [] { return std::optional<std::string>("/bin/true"); };
  l.spawn = [&](const std::string&, const std::vector<std::string>& args) {
    seen = args;
    ::unlink(args.back().c_str());
    return true;
  };
  l.sleep_250ms = [&] { ++sleeps; };
  std::vector<std::string> args = {"kiv", "--wait"};
  EXPECT_EQ(run_wait_launcher(args, l), 0);
  EXPECT_EQ(sleeps, 0);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "--wait-token");
  EXPECT_TRUE(fs::path(seen[1]).filename().string().starts_with("kiv-code-wait-" + std::to_string(::getpid()) + "-"));
}

TEST(WaitLauncher, ChildThatCannotStartRemovesTheTokenAndEndsWithOne) {
  std::string token;
  WaitLauncher l;
  l.own_executable = [] { return std::optional<std::string>("/nonexistent"); };
  l.spawn = [&](const std::string&, const std::vector<std::string>& args) {
    token = args.back();
    // The token must exist before the child starts, because a missing token means that the child
    // is done.
    EXPECT_TRUE(fs::exists(token));
    return false;
  };
  l.sleep_250ms = [] {};
  std::vector<std::string> args = {"kiv", "x", "-w"};
  EXPECT_EQ(run_wait_launcher(args, l), 1);
  EXPECT_FALSE(fs::exists(token));
}

// nullopt tells the caller to carry on as a normal launch. The first argument is the program's own
// path, so "--wait" in that place is no flag.
TEST(WaitLauncher, NoWaitFlagOrProgramPathOnlyIsAnOrdinaryLaunch) {
  WaitLauncher l;
  l.own_executable = [] { return std::optional<std::string>("/bin/true"); };
  l.spawn = [](const std::string&, const std::vector<std::string>&) -> bool { ADD_FAILURE() << "no child expected"; return false; };
  l.sleep_250ms = [] {};
  std::vector<std::string> plain = {"kiv", "a.txt"};
  std::vector<std::string> as_program = {"--wait", "a.txt"};
  EXPECT_EQ(run_wait_launcher(plain, l), std::nullopt);
  EXPECT_EQ(run_wait_launcher(as_program, l), std::nullopt);
}

// The real launcher as a child process: it starts its own executable (the probe) with
// the rewritten arguments and ends with status 0 once the probe removes the token.
TEST(WaitLauncher, RealProcessWaitsForItsChildToRemoveTheToken) {
  fs::path dir = fs::temp_directory_path() / ("kiv-wait-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string record = (dir / "args").string();
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child must never return into the test runner: if exec fails, `_exit` ends it with 127,
  // which the status check below reports.
  if (pid == 0) {
    ::setenv("KIV_PROBE_RECORD", record.c_str(), 1);
    ::execl(KIV_WAIT_PROBE, KIV_WAIT_PROBE, "a.txt", "-w", "b.txt", "--wait", nullptr);
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(record);
  std::vector<std::string> got;
  for (std::string line; std::getline(in, line);) got.push_back(line);
  // One argument per line: five words went in, the program name and two wait flags fell away, and
  // the token pair was added.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "a.txt");
  EXPECT_EQ(got[1], "b.txt");
  EXPECT_EQ(got[2], "--wait-token");
  EXPECT_FALSE(fs::exists(got[3])) << "the token is gone once the launcher ends";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace app::launch
