// Command-line agents found and run once: the search path and the folders below HOME, the
// version line, one-shot runs and their limits. Long-lived agents are in agent_cli_process_test.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "app/tests/agent_cli_fixture.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace app::testing;
using base::testing::read_file;

// ---- discovery ----

TEST(AgentCliFind, LookupFollowsTheSearchPathThenTheFoldersBelowHome) {
  AgentGround g;
  // The same name stands here and below HOME, so the result shows which place is searched first;
  // the other programs exist only below HOME.
  write_script(g.bin() / "claude", "echo path\n");
  write_script(g.home() / ".local/bin/claude", "echo home\n");
  write_script(g.home() / ".npm-global/bin/codex", "echo npm\n");
  write_script(g.home() / "AppData/Local/agy/bin/agy", "echo agy\n");
  fs::create_directories(g.bin() / "adir");
  const std::string abs_file = (g.home() / ".local/bin/claude").string();
  // A name is looked up, while an absolute path is only checked and comes back unchanged. What is
  // found must be a file, so the folder "adir" fails both by its name and by its path. An empty
  // name finds nothing.
  struct Case {
    std::string program;
    std::optional<std::string> found;
  } cases[] = {
      {"claude", (g.bin() / "claude").string()},  // the search path wins over HOME's folders
      {"codex", (g.home() / ".npm-global/bin/codex").string()},
      {"agy", (g.home() / "AppData/Local/agy/bin/agy").string()},
      {abs_file, abs_file},                       // an absolute file, no search
      {(g.bin() / "adir").string(), std::nullopt},  // a folder is no program
      {(g.bin() / "none").string(), std::nullopt},
      {"adir", std::nullopt},
      {"", std::nullopt},
      {"gemini", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_cli::find_cli_program(c.program), c.found) << c.program;

  // Without HOME only the search path counts.
  ::unsetenv("HOME");
  // This program exists only below HOME, so with the variable gone it can't be found any more.
  EXPECT_EQ(agent_cli::find_cli_program("codex"), std::nullopt);
  EXPECT_EQ(agent_cli::find_cli_program("claude"), (g.bin() / "claude").string());

  // An empty or relative search path is never the working folder: the folders below HOME.
  ::setenv("HOME", g.home().c_str(), 1);
  ::setenv("PATH", ":.", 1);
  // The working folder now holds a "claude" of its own. A search that took the empty entry or the
  // "." at its word would find that one and not the one below HOME.
  ASSERT_EQ(::chdir(g.bin().c_str()), 0);
  EXPECT_EQ(agent_cli::find_cli_program("claude"), (g.home() / ".local/bin/claude").string());
  EXPECT_EQ(agent_cli::find_cli_program("codex"), (g.home() / ".npm-global/bin/codex").string());
  // Other tests must not start in a folder that belongs to this one.
  ASSERT_EQ(::chdir("/"), 0);
}

TEST(AgentCliFind, AnswersThePathAndTheFirstLineOfTheVersion) {
  AgentGround g;
  // Only the first line is the version, without the spaces around it and without the carriage
  // return.
  write_script(g.bin() / "spaced", "printf '  1.2.3 (build)  \\r\\nmore\\n'\n");
  write_script(g.bin() / "erronly", "echo 9.9 >&2\nexit 4\n");
  write_script(g.bin() / "failing", "echo 2.0\nexit 7\n");
  write_script(g.bin() / "argv", "echo \"$1\"\n");
  write_script(g.bin() / "noexec", "echo x\n", 0644);
  write_script(g.bin() / "pathy", "echo \"$PATH\"\n");
  Agents a;
  // The version comes from standard output alone and whatever the exit code: "failing" ends with 7
  // and still answers 2.0, while "erronly" answers an empty version. "argv" prints its first
  // argument and so shows how a program is asked. A file that can't be run is answered like one
  // that is missing.
  struct Case {
    std::string program;
    json reply;
  } cases[] = {
      {"spaced", {{"path", (g.bin() / "spaced").string()}, {"version", "1.2.3 (build)"}}},
      {"erronly", {{"path", (g.bin() / "erronly").string()}, {"version", ""}}},
      {"failing", {{"path", (g.bin() / "failing").string()}, {"version", "2.0"}}},
      {"argv", {{"path", (g.bin() / "argv").string()}, {"version", "--version"}}},
      {"pathy", {{"path", (g.bin() / "pathy").string()}, {"version", std::string(std::getenv("PATH"))}}},
      {"noexec", nullptr},
      {"missing", nullptr},
  };
  for (const auto& c : cases) {
    auto r = a.call("agent_cli_find", {{"program", c.program}});
    ASSERT_TRUE(r) << r.text();
    EXPECT_EQ(r.json(), c.reply) << c.program;
  }
  // A file that cannot be run is found, and starting it fails with the start error.
  auto started = error_members(a.start("x", "noexec", 1));
  EXPECT_EQ(started["zova"], "agent.cli");
  EXPECT_EQ(started["message"], (g.bin() / "noexec").string() + ": Permission denied (os error 13)");
  EXPECT_EQ(started["detail"], started["message"]);
}

TEST(AgentCliFind, AVersionRunThatNeverEndsAnswersAtItsLimitAndTakesItsGroup) {
  AgentGround g;
  const fs::path pidfile = g.root() / "helper.pid";
  write_script(g.bin() / "hang", "sleep 1000 & echo $! > " + pidfile.string() + "\necho 1.0\nwait\n");
  // The limits are shared by the whole process, so the short one is set back at the end of the
  // test.
  agent_cli::run_limits().version_ms = 500;
  Agents a;
  auto r = a.call("agent_cli_find", {{"program", "hang"}});
  ASSERT_TRUE(r) << r.text();
  // The script did print 1.0, but a run cut off at its limit gives no version at all. The path is
  // still answered.
  EXPECT_EQ(r.json(), (json{{"path", (g.bin() / "hang").string()}, {"version", ""}}));
  // The helper went with the group.
  EXPECT_TRUE(gone(std::stoi(read_file(pidfile))));
  agent_cli::run_limits().version_ms = 15000;
}

// ---- one-shot runs ----

TEST(AgentCliRun, AnswersExitCodeAndBothOutputs) {
  AgentGround g;
  write_script(g.bin() / "three", "printf 'out\\n'\nprintf 'err' >&2\nexit 3\n");
  write_script(g.bin() / "killed", "printf 'before'\nkill -9 $$\n");
  // Shows what the program gets as its input: read fails at once, so the input is at its end and
  // the run can't hang waiting for a line.
  write_script(g.bin() / "reads", "if read line; then echo got; else echo eof; fi\n");
  write_script(g.bin() / "bad", "printf 'a\\377b\\n'\n");
  write_script(g.bin() / "count", "echo $#\n");
  write_script(g.bin() / "args", "for a in \"$@\"; do echo \"[$a]\"; done\n");
  Agents a;
  // A run killed by a signal has no exit code, but what it wrote before is kept. Outputs come back
  // whole, with their line feeds. Arguments pass through no shell, so "$HOME" and ";" arrive as
  // they are. The expected text of "bad" is split in two because a "b" right after \xBD would be
  // read as a further hex digit.
  struct Case {
    std::string program;
    json args;
    json reply;
  } cases[] = {
      {"three", json::array(), {{"zova", 3}, {"stdout", "out\n"}, {"stderr", "err"}}},
      {"killed", json::array(), {{"zova", nullptr}, {"stdout", "before"}, {"stderr", ""}}},
      {"reads", json::array(), {{"zova", 0}, {"stdout", "eof\n"}, {"stderr", ""}}},
      {"bad", json::array(), {{"zova", 0}, {"stdout", "a\xEF\xBF\xBD" "b\n"}, {"stderr", ""}}},
      {"count", json::array(), {{"zova", 0}, {"stdout", "0\n"}, {"stderr", ""}}},
      {"args", {"a b", "$HOME", ";"}, {{"zova", 0}, {"stdout", "[a b]\n[$HOME]\n[;]\n"}, {"stderr", ""}}},
  };
  for (const auto& c : cases) {
    auto r = a.call("agent_cli_run", {{"program", c.program}, {"args", c.args}});
    ASSERT_TRUE(r) << r.text();
    EXPECT_EQ(r.json(), c.reply) << c.program;
  }
  auto missing = error_members(a.call("agent_cli_run", {{"program", "nope"}, {"args", json::array()}}));
  EXPECT_EQ(missing, (json{{"zova", "agent.cli"},
                           {"message", "`nope` is not installed (or not in the PATH)."},
                           {"detail", "`nope` is not installed (or not in the PATH)."}}));
  write_script(g.bin() / "noexec", "echo x\n", 0644);
  auto cannot = error_members(a.call("agent_cli_run", {{"program", "noexec"}, {"args", json::array()}}));
  // The file was found, so the message gives the system's reason and doesn't say that the program
  // is not installed.
  EXPECT_EQ(cannot["message"], (g.bin() / "noexec").string() + ": Permission denied (os error 13)");
}

TEST(AgentCliRun, ARunThatNeverEndsAnswersAtItsLimitWithWhatItWrote) {
  AgentGround g;
  write_script(g.bin() / "forever", "echo started\necho warn >&2\nexec sleep 1000\n");
  agent_cli::run_limits().run_ms = 500;
  Agents a;
  auto r = a.call("agent_cli_run", {{"program", "forever"}, {"args", json::array()}});
  ASSERT_TRUE(r) << r.text();
  // Unlike the version run, a run stopped at its limit succeeds and keeps both outputs. Only the
  // missing exit code shows that it didn't end by itself.
  EXPECT_EQ(r.json(), (json{{"zova", nullptr}, {"stdout", "started\n"}, {"stderr", "warn\n"}}));
  agent_cli::run_limits().run_ms = 120000;
}

// A one-shot run still going at exit ends with its group, and answers as one that was killed.
TEST(AgentCliRun, ARunStillGoingAtExitEndsWithItsGroup) {
  AgentGround g;
  const fs::path pids = g.root() / "pids";
  // The pids go into a temporary file that is then renamed. The rename is one step, so the loop
  // below, which waits for the name to exist, can't read a half-written file.
  write_script(g.bin() / "lingers", "sleep 1000 &\necho $$ $! > " + pids.string() + ".tmp\nmv " + pids.string() +
                                        ".tmp " + pids.string() + "\necho started\nwait\n");
  Agents a;
  struct Later {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<framework::Answer> answer;
  };
  auto later = std::make_shared<Later>();
  // Dispatched without waiting, because this run ends only through the stop that this same thread
  // makes further down.
  a.harness.dispatcher().dispatch(testing::json_call("agent_cli_run", {{"program", "lingers"}, {"args", json::array()}}),
                                  framework::Reply([later](framework::Answer answer) {
                                    std::lock_guard lock(later->mutex);
                                    later->answer = std::move(answer);
                                    later->cv.notify_all();
                                  }));
  // Looks every 10 ms, up to 3000 times, so it gives up after about 30 seconds.
  for (int i = 0; i < 3000 && !fs::exists(pids); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // If the file never came, both stay 0 and the checks below end the test before a wrong pid is
  // used.
  pid_t shell = 0, helper = 0;
  std::ifstream(pids) >> shell >> helper;
  ASSERT_GT(shell, 0);
  ASSERT_GT(helper, 0);
  // One-shot runs are ended here as well, not only the long-lived agents that have an id.
  a.clis.stop_all();
  EXPECT_TRUE(gone(shell));
  EXPECT_TRUE(gone(helper));
  std::unique_lock lock(later->mutex);
  ASSERT_TRUE(later->cv.wait_for(lock, std::chrono::seconds(30), [&] { return later->answer.has_value(); }));
  testing::Answered r{later->answer->status, later->answer->mime, later->answer->body};
  // The caller still gets a normal answer and no error, with a null exit code as for any killed
  // run.
  ASSERT_TRUE(r) << r.text();
  EXPECT_EQ(r.json()["zova"], nullptr);
}

}  // namespace
}  // namespace app
