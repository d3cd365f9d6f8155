// Command-line agents: stub agents are shell scripts on a temporary PATH and HOME.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/agent_cli.h"
#include "app/tests/command_harness.h"
#include "app/tests/test_page.h"
#include "base/tests/test_util.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using base::testing::read_file;
using base::testing::write_file;

void write_script(const fs::path& path, const std::string& body, mode_t mode = 0755) {
  fs::create_directories(path.parent_path());
  write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), mode);
}

// A temporary PATH (its own bin first, then the system's for sh and friends) and HOME.
class AgentGround {
 public:
  AgentGround() {
    // As the program does at its start: a write to an agent that has gone fails with EPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    fs::create_directories(bin());
    fs::create_directories(home());
    ::setenv("PATH", (bin().string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("HOME", home().c_str(), 1);
    ::unsetenv("CODEX_HOME");
    ::unsetenv("GEMINI_API_KEY");
    ::unsetenv("GOOGLE_API_KEY");
  }
  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path home() const { return dir_.path() / "home"; }
  fs::path root() const { return dir_.path(); }

 private:
  base::testing::TempDir dir_;
};

class Agents {
 public:
  Agents() { harness.add(agent_cli::commands(clis, follow)); }
  ~Agents() { clis.stop_all(); }

  testing::Answered call(std::string_view name, const json& args) {
    framework::Call c = testing::json_call(name, args);
    page.bind(c);
    return harness.call(std::move(c));
  }
  testing::Answered start(const std::string& id, const std::string& program, std::uint32_t channel,
                          const json& args = json::array(), const json& cwd = nullptr, const json& env = nullptr) {
    return call("agent_cli_start", {{"id", id}, {"program", program}, {"args", args}, {"cwd", cwd}, {"env", env},
                                    {"events", "__CHANNEL__:" + std::to_string(channel)}});
  }
  std::vector<json> messages(std::uint32_t channel) {
    std::vector<json> out;
    for (const auto& m : page.copy(channel)) out.push_back(m.value);
    return out;
  }
  std::vector<json> until_end(std::uint32_t channel) {
    EXPECT_TRUE(page.wait_end(channel, std::chrono::seconds(30))) << "channel " << channel << " did not end";
    return messages(channel);
  }

  agent_cli::Clis clis;
  agent_cli::CodexFollow follow;
  testing::TestPage page;
  testing::Harness harness;
};

std::vector<json> of_kind(const std::vector<json>& all, std::string_view kind) {
  std::vector<json> out;
  for (const auto& m : all)
    if (m["kind"] == kind) out.push_back(m);
  return out;
}

// The error object with its members in one order (zova, message, detail).
json error_of(const testing::Answered& a) {
  EXPECT_FALSE(a) << a.text();
  const json got = json::parse(a.text(), nullptr, false);
  if (!got.is_object()) return got;
  json out;
  for (const char* key : {"zova", "message", "detail"})
    if (got.contains(key)) out[key] = got[key];
  return out;
}

// Whether the process has gone (or is a zombie), waiting for it a while.
bool gone(pid_t pid) {
  const auto dead = [&] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_text, name, state;
    return !(stat >> pid_text >> name >> state) || state == "Z";
  };
  for (int i = 0; i < 1000 && !dead(); ++i) ::usleep(10000);
  return dead();
}

json out_line(const std::string& s) { return json{{"kind", "out"}, {"line", s}}; }
json err_line(const std::string& s) { return json{{"kind", "err"}, {"line", s}}; }
json exit_with(const json& code) { return json{{"kind", "exit"}, {"zova", code}}; }

// ---- discovery ----

TEST(AgentCliFind, LookupFollowsTheSearchPathThenTheFoldersBelowHome) {
  AgentGround g;
  write_script(g.bin() / "claude", "echo path\n");
  write_script(g.home() / ".local/bin/claude", "echo home\n");
  write_script(g.home() / ".npm-global/bin/codex", "echo npm\n");
  write_script(g.home() / "AppData/Local/agy/bin/agy", "echo agy\n");
  fs::create_directories(g.bin() / "adir");
  const std::string abs_file = (g.home() / ".local/bin/claude").string();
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
  EXPECT_EQ(agent_cli::find_cli_program("codex"), std::nullopt);
  EXPECT_EQ(agent_cli::find_cli_program("claude"), (g.bin() / "claude").string());

  // An empty search path: the working folder, then the folders below HOME.
  ::setenv("HOME", g.home().c_str(), 1);
  ::setenv("PATH", "", 1);
  ASSERT_EQ(::chdir(g.bin().c_str()), 0);
  EXPECT_EQ(agent_cli::find_cli_program("claude"), "claude");
  EXPECT_EQ(agent_cli::find_cli_program("codex"), (g.home() / ".npm-global/bin/codex").string());
  ASSERT_EQ(::chdir("/"), 0);
}

TEST(AgentCliFind, AnswersThePathAndTheFirstLineOfTheVersion) {
  AgentGround g;
  write_script(g.bin() / "spaced", "printf '  1.2.3 (build)  \\r\\nmore\\n'\n");
  write_script(g.bin() / "erronly", "echo 9.9 >&2\nexit 4\n");
  write_script(g.bin() / "failing", "echo 2.0\nexit 7\n");
  write_script(g.bin() / "argv", "echo \"$1\"\n");
  write_script(g.bin() / "noexec", "echo x\n", 0644);
  write_script(g.bin() / "pathy", "echo \"$PATH\"\n");
  Agents a;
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
  auto started = error_of(a.start("x", "noexec", 1));
  EXPECT_EQ(started["zova"], "agent.cli");
  EXPECT_EQ(started["message"], (g.bin() / "noexec").string() + ": Permission denied (os error 13)");
  EXPECT_EQ(started["detail"], started["message"]);
}

TEST(AgentCliFind, AVersionRunThatNeverEndsAnswersAtItsLimitAndTakesItsGroup) {
  AgentGround g;
  const fs::path pidfile = g.root() / "helper.pid";
  write_script(g.bin() / "hang", "sleep 1000 & echo $! > " + pidfile.string() + "\necho 1.0\nwait\n");
  agent_cli::run_limits().version_ms = 500;
  Agents a;
  auto r = a.call("agent_cli_find", {{"program", "hang"}});
  ASSERT_TRUE(r) << r.text();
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
  write_script(g.bin() / "reads", "if read line; then echo got; else echo eof; fi\n");
  write_script(g.bin() / "bad", "printf 'a\\377b\\n'\n");
  write_script(g.bin() / "count", "echo $#\n");
  write_script(g.bin() / "args", "for a in \"$@\"; do echo \"[$a]\"; done\n");
  Agents a;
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
  auto missing = error_of(a.call("agent_cli_run", {{"program", "nope"}, {"args", json::array()}}));
  EXPECT_EQ(missing, (json{{"zova", "agent.cli"},
                           {"message", "`nope` is not installed (or not in the PATH)."},
                           {"detail", "`nope` is not installed (or not in the PATH)."}}));
  write_script(g.bin() / "noexec", "echo x\n", 0644);
  auto cannot = error_of(a.call("agent_cli_run", {{"program", "noexec"}, {"args", json::array()}}));
  EXPECT_EQ(cannot["message"], (g.bin() / "noexec").string() + ": Permission denied (os error 13)");
}

TEST(AgentCliRun, ARunThatNeverEndsAnswersAtItsLimitWithWhatItWrote) {
  AgentGround g;
  write_script(g.bin() / "forever", "echo started\necho warn >&2\nexec sleep 1000\n");
  agent_cli::run_limits().run_ms = 500;
  Agents a;
  auto r = a.call("agent_cli_run", {{"program", "forever"}, {"args", json::array()}});
  ASSERT_TRUE(r) << r.text();
  EXPECT_EQ(r.json(), (json{{"zova", nullptr}, {"stdout", "started\n"}, {"stderr", "warn\n"}}));
  agent_cli::run_limits().run_ms = 120000;
}

// A one-shot run still going at exit ends with its group, and answers as one that was killed.
TEST(AgentCliRun, ARunStillGoingAtExitEndsWithItsGroup) {
  AgentGround g;
  const fs::path pids = g.root() / "pids";
  write_script(g.bin() / "lingers", "sleep 1000 &\necho $$ $! > " + pids.string() + ".tmp\nmv " + pids.string() +
                                        ".tmp " + pids.string() + "\necho started\nwait\n");
  Agents a;
  struct Later {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<framework::Answer> answer;
  };
  auto later = std::make_shared<Later>();
  a.harness.dispatcher().dispatch(testing::json_call("agent_cli_run", {{"program", "lingers"}, {"args", json::array()}}),
                                  framework::Reply([later](framework::Answer answer) {
                                    std::lock_guard lock(later->mutex);
                                    later->answer = std::move(answer);
                                    later->cv.notify_all();
                                  }));
  for (int i = 0; i < 3000 && !fs::exists(pids); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  pid_t shell = 0, helper = 0;
  std::ifstream(pids) >> shell >> helper;
  ASSERT_GT(shell, 0);
  ASSERT_GT(helper, 0);
  a.clis.stop_all();
  EXPECT_TRUE(gone(shell));
  EXPECT_TRUE(gone(helper));
  std::unique_lock lock(later->mutex);
  ASSERT_TRUE(later->cv.wait_for(lock, std::chrono::seconds(30), [&] { return later->answer.has_value(); }));
  testing::Answered r{later->answer->status, later->answer->mime, later->answer->body};
  ASSERT_TRUE(r) << r.text();
  EXPECT_EQ(r.json()["zova"], nullptr);
}

// ---- long-lived processes ----

TEST(AgentCliProcess, OutputLinesAndTheExitArriveAsEvents) {
  AgentGround g;
  write_script(g.bin() / "outbytes", "printf 'a\\r\\n\\r\\n\\nb'\nexit 3\n");
  write_script(g.bin() / "errbytes", "printf 'a\\r\\n\\r\\n\\nb' >&2\n");
  write_script(g.bin() / "badutf", "printf 'x\\377y\\n'\nprintf '\\377\\376\\n' >&2\nprintf 'after\\n' >&2\n");
  Agents a;
  ASSERT_TRUE(a.start("o", "outbytes", 1));
  EXPECT_EQ(a.until_end(1), (std::vector<json>{out_line("a"), out_line("b"), exit_with(3)}));
  ASSERT_TRUE(a.start("e", "errbytes", 2));
  EXPECT_EQ(of_kind(a.until_end(2), "err"), (std::vector<json>{err_line("a"), err_line(""), err_line(""), err_line("b")}));
  ASSERT_TRUE(a.start("u", "badutf", 3));
  const auto all = a.until_end(3);
  EXPECT_EQ(of_kind(all, "out"), std::vector<json>{out_line("x\xEF\xBF\xBDy")});
  const auto errs = of_kind(all, "err");
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(errs[1], err_line("after"));

  // Not found: an error and nothing on the channel, which ends.
  auto missing = error_of(a.start("m", "nope", 4));
  EXPECT_EQ(missing["message"], "`nope` is not installed (or not in the PATH).");
  EXPECT_TRUE(a.until_end(4).empty());
}

// An agent that writes without end and no line feed, on either stream: the line past the cap
// ends it with its group, with a line that says why; the lines before it arrived.
TEST(AgentCliProcess, ALinePastTheCapEndsTheAgent) {
  AgentGround g;
  write_script(g.bin() / "endless-out", "echo first\nexec tr -d '\\n' < /dev/zero\n");
  write_script(g.bin() / "endless-err", "echo first >&2\nexec tr -d '\\n' < /dev/zero >&2\n");
  Agents a;
  const json why = err_line("The CLI wrote a line longer than 16 MiB; it was stopped.");
  ASSERT_TRUE(a.start("o", "endless-out", 1));
  EXPECT_EQ(a.until_end(1), (std::vector<json>{out_line("first"), why, exit_with(nullptr)}));
  ASSERT_TRUE(a.start("e", "endless-err", 2));
  const auto all = a.until_end(2);
  EXPECT_EQ(of_kind(all, "err"), (std::vector<json>{err_line("first"), why}));
  EXPECT_EQ(of_kind(all, "exit"), std::vector<json>{exit_with(nullptr)});
}

TEST(AgentCliProcess, WritesGoInWithOneLineFeedUntilTheInputCloses) {
  AgentGround g;
  const fs::path got = g.root() / "got";
  write_script(g.bin() / "sink", "cat > " + got.string() + "\necho done\n");
  Agents a;
  EXPECT_EQ(error_of(a.call("agent_cli_write", {{"id", "s"}, {"text", "x"}}))["message"], "The CLI is not running.");
  ASSERT_TRUE(a.start("s", "sink", 1));
  ASSERT_TRUE(a.call("agent_cli_write", {{"id", "s"}, {"text", "x"}}));
  ASSERT_TRUE(a.call("agent_cli_write", {{"id", "s"}, {"text", "y\n"}}));
  ASSERT_TRUE(a.call("agent_cli_close_input", {{"id", "s"}}));
  ASSERT_TRUE(a.call("agent_cli_close_input", {{"id", "s"}}));  // closed already: nothing
  EXPECT_EQ(error_of(a.call("agent_cli_write", {{"id", "s"}, {"text", "z"}}))["message"], "The CLI's input is closed.");
  EXPECT_EQ(a.until_end(1), (std::vector<json>{out_line("done"), exit_with(0)}));
  EXPECT_EQ(read_file(got), "x\ny\n\n");
  ASSERT_TRUE(a.call("agent_cli_stop", {{"id", "never"}}));
  ASSERT_TRUE(a.call("agent_cli_close_input", {{"id", "never"}}));
}

TEST(AgentCliProcess, WritesOfTwoCallsNeverInterleaveAndAStopFreesAWaitingWrite) {
  AgentGround g;
  const fs::path got = g.root() / "got";
  write_script(g.bin() / "sink", "cat > " + got.string() + "\n");
  // Takes one byte, says so, and reads nothing more.
  write_script(g.bin() / "deaf", "head -c 1 > /dev/null\necho took >&2\nexec sleep 1000\n");
  Agents a;
  ASSERT_TRUE(a.start("s", "sink", 1));
  // Each larger than a pipe holds, so both wait for room at once.
  const std::string x(300000, 'x'), y(300000, 'y');
  std::vector<std::thread> writers;
  std::vector<testing::Answered> answers(2);
  for (int i = 0; i < 2; ++i)
    writers.emplace_back([&, i] { answers[i] = a.call("agent_cli_write", {{"id", "s"}, {"text", i ? y : x}}); });
  for (auto& w : writers) w.join();
  EXPECT_TRUE(answers[0]) << answers[0].text();
  EXPECT_TRUE(answers[1]) << answers[1].text();
  ASSERT_TRUE(a.call("agent_cli_close_input", {{"id", "s"}}));
  a.until_end(1);
  const std::string written = read_file(got);
  EXPECT_TRUE(written == x + "\n" + y + "\n" || written == y + "\n" + x + "\n") << written.size() << " bytes";

  // A child that never reads: the write waits for room until the stop kills it.
  ASSERT_TRUE(a.start("d", "deaf", 2));
  auto waiting = std::thread([&] { answers[0] = a.call("agent_cli_write", {{"id", "d"}, {"text", std::string(1 << 20, 'z')}}); });
  EXPECT_TRUE(a.page.wait_for([&] { return !a.page.copy_unlocked(2).empty(); }));
  ASSERT_TRUE(a.call("agent_cli_stop", {{"id", "d"}}));
  waiting.join();
  EXPECT_EQ(error_of(answers[0])["message"], "Broken pipe (os error 32)");
  EXPECT_EQ(a.until_end(2), (std::vector<json>{err_line("took"), exit_with(nullptr)}));
}

// An agent that never reads: its waiting writes hold no thread of the shared pools, so blocking
// file work goes on; writes past its backlog fail at once, and the stop answers the rest.
TEST(AgentCliProcess, AWedgedAgentHoldsNoSharedThread) {
  AgentGround g;
  write_script(g.bin() / "deaf", "exec sleep 1000\n");
  Agents a;
  ASSERT_TRUE(a.start("d", "deaf", 1));
  struct Later {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<framework::Answer> answers;
  };
  auto later = std::make_shared<Later>();
  constexpr int kWrites = 150;
  constexpr size_t kLine = 256u << 10;  // together far past the backlog
  for (int i = 0; i < kWrites; ++i) {
    framework::Call c = testing::json_call("agent_cli_write", {{"id", "d"}, {"text", std::string(kLine, 'w')}});
    a.harness.dispatcher().dispatch(std::move(c), framework::Reply([later](framework::Answer answer) {
                                      std::lock_guard lock(later->mutex);
                                      later->answers.push_back(std::move(answer));
                                      later->cv.notify_all();
                                    }));
  }
  const auto answered = [&](size_t n) {
    std::unique_lock lock(later->mutex);
    return later->cv.wait_for(lock, std::chrono::seconds(30), [&] { return later->answers.size() >= n; });
  };
  // Those past the backlog are refused at once (before the stop, nothing else answers).
  const size_t waiting = agent_cli::kMaxInputBacklog / (kLine + 1);
  ASSERT_TRUE(answered(kWrites - waiting));
  // The blocking pool serves (its 16 threads would all be held by waiting writes before).
  auto limits = a.call("agent_codex_limits", {{"thread", "0199a"}});
  EXPECT_EQ(limits.text(), "null");
  ASSERT_TRUE(a.call("agent_cli_stop", {{"id", "d"}}));
  ASSERT_TRUE(answered(kWrites));
  std::map<std::string, int> messages;
  for (const auto& answer : later->answers) {
    testing::Answered got{answer.status, answer.mime, answer.body};
    ASSERT_FALSE(got);
    ++messages[error_of(got)["message"].get<std::string>()];
  }
  EXPECT_EQ(messages["The CLI is not reading its input."], kWrites - static_cast<int>(waiting));
  EXPECT_EQ(messages["The CLI is not reading its input."] + messages["Broken pipe (os error 32)"] +
                messages["The CLI's input is closed."],
            kWrites)
      << json(messages).dump();
  a.until_end(1);
}

TEST(AgentCliProcess, AWriteToAChildThatEndedFailsWithBrokenPipe) {
  AgentGround g;
  write_script(g.bin() / "quick", "exit 0\n");
  Agents a;
  ASSERT_TRUE(a.start("q", "quick", 1));
  a.until_end(1);
  auto e = error_of(a.call("agent_cli_write", {{"id", "q"}, {"text", "x"}}));
  EXPECT_EQ(e, (json{{"zova", "io"}, {"message", "Broken pipe (os error 32)"}, {"detail", "Broken pipe (os error 32)"}}));
}

TEST(AgentCliProcess, WorkingFolderAndEnvironment) {
  AgentGround g;
  write_script(g.bin() / "where", "pwd\necho \"$PATH|$KIV_A\"\n");
  const fs::path file = g.root() / "afile";
  write_file(file, "");
  ASSERT_EQ(::chdir(g.home().c_str()), 0);
  Agents a;
  struct Case {
    json cwd;
    json env;
    std::vector<json> lines;
  } cases[] = {
      {g.root().string(), nullptr, {out_line(g.root().string()), out_line(std::string(std::getenv("PATH")) + "|")}},
      {(g.root() / "missing").string(), nullptr, {out_line(g.home().string()), out_line(std::string(std::getenv("PATH")) + "|")}},
      {file.string(), nullptr, {out_line(g.home().string()), out_line(std::string(std::getenv("PATH")) + "|")}},
      {nullptr, json::array({json::array({"PATH", "/usr/bin:/bin"}), json::array({"KIV_A", "1"}), json::array({"KIV_A", "2"})}), {out_line(g.home().string()), out_line("/usr/bin:/bin|2")}},
  };
  std::uint32_t ch = 1;
  for (const auto& c : cases) {
    ASSERT_TRUE(a.start("w", (g.bin() / "where").string(), ch, json::array(), c.cwd, c.env));
    auto lines = of_kind(a.until_end(ch), "out");
    EXPECT_EQ(lines, c.lines) << c.cwd.dump();
    ++ch;
  }
  ASSERT_EQ(::chdir("/"), 0);
}

TEST(AgentCliProcess, AStartUnderATakenIdEndsTheFirstChild) {
  AgentGround g;
  write_script(g.bin() / "talk", "echo hello-$1\nexec sleep 1000\n");
  Agents a;
  ASSERT_TRUE(a.start("chat", "talk", 1, {"one"}));
  ASSERT_TRUE(a.page.wait_for([&] { return !a.page.copy_unlocked(1).empty(); }));
  ASSERT_TRUE(a.start("chat", "talk", 2, {"two"}));
  EXPECT_EQ(a.until_end(1), (std::vector<json>{out_line("hello-one"), exit_with(nullptr)}));
  ASSERT_TRUE(a.page.wait_for([&] { return !a.page.copy_unlocked(2).empty(); }));
  EXPECT_EQ(a.messages(2), std::vector<json>{out_line("hello-two")});
  {
    std::lock_guard lock(a.clis.mutex);
    EXPECT_EQ(a.clis.by_id.size(), 1u);
  }
  ASSERT_TRUE(a.call("agent_cli_stop", {{"id", "chat"}}));
  EXPECT_EQ(a.until_end(2), (std::vector<json>{out_line("hello-two"), exit_with(nullptr)}));
  std::lock_guard lock(a.clis.mutex);
  EXPECT_TRUE(a.clis.by_id.empty());
}

TEST(AgentCliProcess, AStopTakesHelpersThatHoldItsOutput) {
  AgentGround g;
  const fs::path pidfile = g.root() / "bg.pid";
  // The helper keeps standard output open long after its parent would have gone.
  write_script(g.bin() / "spawner", "sleep 1000 &\necho $! > " + pidfile.string() + "\necho ready\nwait\n");
  Agents a;
  ASSERT_TRUE(a.start("s", "spawner", 1));
  ASSERT_TRUE(a.page.wait_for([&] { return !a.page.copy_unlocked(1).empty(); }));
  ASSERT_TRUE(a.call("agent_cli_stop", {{"id", "s"}}));
  EXPECT_EQ(a.until_end(1), (std::vector<json>{out_line("ready"), exit_with(nullptr)}));
  EXPECT_TRUE(gone(std::stoi(read_file(pidfile)))) << "the helper outlived the stop";
}

TEST(AgentCliProcess, AChildThatClosedItsOutputCanStillBeWrittenToAndStopped) {
  AgentGround g;
  write_script(g.bin() / "closer", "exec 1>&-\nread line\necho \"got $line\" >&2\nexec sleep 1000\n");
  Agents a;
  ASSERT_TRUE(a.start("c", "closer", 1));
  ASSERT_TRUE(a.call("agent_cli_write", {{"id", "c"}, {"text", "hi"}}));
  ASSERT_TRUE(a.page.wait_for([&] { return !a.page.copy_unlocked(1).empty(); }));
  EXPECT_EQ(a.messages(1), std::vector<json>{err_line("got hi")});
  EXPECT_FALSE(a.page.ended(1));
  ASSERT_TRUE(a.call("agent_cli_stop", {{"id", "c"}}));
  EXPECT_EQ(a.until_end(1), (std::vector<json>{err_line("got hi"), exit_with(nullptr)}));
}

std::mutex kills_mutex;
std::vector<std::pair<pid_t, int>> kills;
int recording_kill(pid_t pid, int sig) {
  {
    std::lock_guard lock(kills_mutex);
    kills.emplace_back(pid, sig);
  }
  return ::kill(pid, sig);
}

TEST(AgentCliProcess, NoSignalGoesToAReapedChild) {
  AgentGround g;
  write_script(g.bin() / "quick", "exit 5\n");
  write_script(g.bin() / "slow", "exec sleep 1000\n");
  agent_cli::kill_fn = &recording_kill;
  Agents a;
  ASSERT_TRUE(a.start("q", "quick", 1));
  EXPECT_EQ(a.until_end(1), std::vector<json>{exit_with(5)});
  ASSERT_TRUE(a.call("agent_cli_stop", {{"id", "q"}}));
  {
    std::lock_guard lock(kills_mutex);
    EXPECT_TRUE(kills.empty()) << "a signal went to a reaped child";
  }
  ASSERT_TRUE(a.start("s", "slow", 2));
  pid_t pid = 0;
  {
    std::lock_guard lock(a.clis.mutex);
    pid = a.clis.by_id.at("s")->pid();
  }
  ASSERT_TRUE(a.call("agent_cli_stop", {{"id", "s"}}));
  EXPECT_EQ(a.until_end(2), std::vector<json>{exit_with(nullptr)});
  {
    std::lock_guard lock(kills_mutex);
    EXPECT_EQ(kills, (std::vector<std::pair<pid_t, int>>{{-pid, SIGKILL}, {pid, SIGKILL}}));
  }
  agent_cli::kill_fn = &::kill;
}

TEST(AgentCliProcess, StopAllEndsEveryChild) {
  AgentGround g;
  write_script(g.bin() / "slow", "echo up\nexec sleep 1000\n");
  Agents a;
  ASSERT_TRUE(a.start("one", "slow", 1));
  ASSERT_TRUE(a.start("two", "slow", 2));
  a.clis.stop_all();
  EXPECT_EQ(a.until_end(1).back(), exit_with(nullptr));
  EXPECT_EQ(a.until_end(2).back(), exit_with(nullptr));
  std::lock_guard lock(a.clis.mutex);
  EXPECT_TRUE(a.clis.by_id.empty());
}

// ---- sign-in state ----

TEST(AgentSignIn, GeminiMethodAndAccount) {
  AgentGround g;
  const fs::path gem = g.home() / ".gemini";
  fs::create_directories(gem);
  struct Case {
    std::string name;
    std::optional<std::string> settings, accounts;
    bool creds;
    const char* api_key;
    const char* google_key;
    json reply;
  } cases[] = {
      {"api key wins", R"({"security":{"auth":{"selectedType":"oauth-personal"}}})", std::nullopt, true, "k", nullptr,
       {{"method", "API key"}, {"account", nullptr}}},
      {"google key", std::nullopt, std::nullopt, false, "", "g", {{"method", "API key"}, {"account", nullptr}}},
      {"pointer and account", R"({"security":{"auth":{"selectedType":"oauth-personal"}}})", R"({"active":"me@x.org"})",
       false, nullptr, nullptr, {{"method", "oauth-personal"}, {"account", "me@x.org"}}},
      {"old member", R"({"selectedAuthType":"vertex-ai"})", std::nullopt, false, nullptr, nullptr,
       {{"method", "vertex-ai"}, {"account", nullptr}}},
      {"number, creds", R"({"security":{"auth":{"selectedType":5}},"selectedAuthType":"x"})", std::nullopt, true, nullptr,
       nullptr, {{"method", "oauth-personal"}, {"account", nullptr}}},
      {"number, no creds", R"({"security":{"auth":{"selectedType":5}}})", std::nullopt, false, nullptr, nullptr, nullptr},
      {"account only", std::nullopt, R"({"active":"me@x.org"})", false, nullptr, nullptr, nullptr},
      {"comments", "{/* c */ \"selectedAuthType\":\"x\"}", std::nullopt, false, nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    fs::remove_all(gem);
    fs::create_directories(gem);
    if (c.settings) write_file(gem / "settings.json", *c.settings);
    if (c.accounts) write_file(gem / "google_accounts.json", *c.accounts);
    if (c.creds) write_file(gem / "oauth_creds.json", "{}");
    c.api_key ? ::setenv("GEMINI_API_KEY", c.api_key, 1) : ::unsetenv("GEMINI_API_KEY");
    c.google_key ? ::setenv("GOOGLE_API_KEY", c.google_key, 1) : ::unsetenv("GOOGLE_API_KEY");
    EXPECT_EQ(agent_cli::gemini_sign_in(), c.reply) << c.name;
  }
  ::unsetenv("GEMINI_API_KEY");
  ::unsetenv("GOOGLE_API_KEY");
  ::unsetenv("HOME");
  EXPECT_EQ(agent_cli::gemini_sign_in(), nullptr);
}

TEST(AgentSignIn, AntigravityTakesTheNewestLogWithAMark) {
  AgentGround g;
  const fs::path logs = g.home() / ".gemini/antigravity-cli/log";
  Agents a;
  EXPECT_EQ(a.call("agent_antigravity_auth", json::object()).json(), nullptr);  // no folder
  fs::create_directories(logs);
  // Files by age, the first the newest.
  const auto put = [&](const std::vector<std::pair<std::string, std::string>>& files) {
    fs::remove_all(logs);
    fs::create_directories(logs);
    const auto now = fs::file_time_type::clock::now();
    for (size_t i = 0; i < files.size(); ++i) {
      write_file(logs / files[i].first, files[i].second);
      fs::last_write_time(logs / files[i].first, now - std::chrono::minutes(i));
    }
  };
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    json reply;
  } cases[] = {
      {"signed in", {{"a.log", "x applyAuthResult: email=me@x.org\nmore"}}, "me@x.org"},
      {"comma ends it", {{"a.log", "applyAuthResult: email=me@x.org, token"}}, "me@x.org"},
      {"empty address", {{"a.log", "applyAuthResult: email=\nx"}}, nullptr},
      {"signed out after", {{"a.log", "applyAuthResult: email=me@x.org\nSigned out\n"}, {"b.log", "applyAuthResult: email=old@x.org"}}, nullptr},
      {"signed in again", {{"a.log", "Logged out\napplyAuthResult: email=me@x.org"}}, "me@x.org"},
      {"newest without mark", {{"a.log", "nothing"}, {"b.log", "applyAuthResult: email=b@x.org"}}, "b@x.org"},
      {"not a log", {{"a.txt", "applyAuthResult: email=a@x.org"}, {".log", "applyAuthResult: email=b@x.org"}}, nullptr},
  };
  for (const auto& c : cases) {
    put(c.files);
    EXPECT_EQ(agent_cli::antigravity_sign_in(), c.reply) << c.name;
  }
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 20; ++i) many.emplace_back("n" + std::to_string(i) + ".log", "noise");
  many.emplace_back("old.log", "applyAuthResult: email=old@x.org");
  put(many);
  EXPECT_EQ(agent_cli::antigravity_sign_in(), nullptr) << "the 21st newest is not read";
  many.erase(many.begin());
  put(many);
  EXPECT_EQ(agent_cli::antigravity_sign_in(), "old@x.org");
}

// ---- Codex limits ----

TEST(CodexLimits, TheNewestRecordOfTheSessionsLog) {
  AgentGround g;
  const fs::path sessions = g.home() / ".codex/sessions";
  const std::string id = "0199a-BEEF";
  const auto two = [](int n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  const auto day = [&](int y, int m, int d) { return sessions / std::to_string(y) / two(m) / two(d); };
  fs::create_directories(day(2026, 12, 17));
  write_file(day(2026, 12, 17) / ("rollout-a-" + id + ".jsonl"),
             R"({"payload":{"rate_limits":{"b":1,"a":{"z":1,"y":2}}}})" "\n"
             R"({"payload":{"info":{"rate_limits":{"primary":1}}}})" "\r\n"
             R"({"payload":{"rate_limits":null}})" "\n"
             R"({"x":{"rate_limits":1}})" "\n");
  // Sorted last of the same day: this one is read.
  write_file(day(2026, 12, 17) / ("rollout-b-" + id + ".jsonl"),
             R"({"payload":{"rate_limits":{"primary":2},"info":{"rate_limits":{"primary":3}}}})" "\n"
             R"({"rate_limits":{"top":true}})" "\n"
             "not json \"rate_limits\"\n");
  EXPECT_EQ(agent_cli::codex_limits(id), R"({"top":true})");
  fs::remove(day(2026, 12, 17) / ("rollout-b-" + id + ".jsonl"));
  EXPECT_EQ(agent_cli::codex_limits(id), R"({"primary":1})");
  write_file(day(2026, 12, 17) / ("rollout-a-" + id + ".jsonl"), R"({"payload":{"rate_limits":{"b":1,"a":{"z":1,"y":2}}}})");
  EXPECT_EQ(agent_cli::codex_limits(id), R"({"a":{"y":2,"z":1},"b":1})");

  for (const char* bad : {"", "../x", "a.b", "a/b", "xyz"}) EXPECT_EQ(agent_cli::codex_limits(bad), std::nullopt) << bad;

  // Not UTF-8.
  write_file(day(2026, 12, 17) / ("rollout-a-" + id + ".jsonl"), "{\"rate_limits\":{\"a\":\"\xFF\"}}\n");
  EXPECT_EQ(agent_cli::codex_limits(id), std::nullopt);

  // Beyond the 31 newest day folders.
  fs::remove_all(sessions);
  fs::create_directories(day(2026, 1, 1));
  write_file(day(2026, 1, 1) / ("rollout-" + id + ".jsonl"), R"({"rate_limits":{"a":1}})" "\n");
  for (int d = 1; d <= 30; ++d) fs::create_directories(day(2026, 2, d));
  EXPECT_EQ(agent_cli::codex_limits(id), R"({"a":1})");
  fs::create_directories(day(2026, 2, 31));
  EXPECT_EQ(agent_cli::codex_limits(id), std::nullopt);

  // CODEX_HOME, and no HOME.
  ::setenv("CODEX_HOME", (g.home() / ".codex").c_str(), 1);
  fs::remove_all(day(2026, 2, 31));
  EXPECT_EQ(agent_cli::codex_limits(id), R"({"a":1})");
  ::unsetenv("HOME");
  EXPECT_EQ(agent_cli::codex_limits(id), std::nullopt);
}

// A record nested 30,000 levels deep, in its limits or beside them, is answered through the
// command like any other: the limits object whole, or the older record.
TEST(CodexLimits, DeepRecordsAreAnsweredWhole) {
  AgentGround g;
  const fs::path day = g.home() / ".codex/sessions/2026/12/17";
  fs::create_directories(day);
  const std::string id = "0199a-beef";
  const std::string deep = std::string(30000, '[') + std::string(30000, ']');
  Agents a;
  struct Case {
    std::string log;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {R"({"rate_limits":{"primary":{"deep":)" + deep + R"(}}})" "\n", R"({"primary":{"deep":)" + deep + "}}"},
      {R"({"rate_limits":{"primary":1}})" "\n" R"({"rate_limits":)" + deep + "}\n", R"({"primary":1})"},
      {R"({"rate_limits":{"a":1},"other":)" + deep + "}\n", R"({"a":1})"},
  };
  for (const auto& c : cases) {
    write_file(day / ("rollout-" + id + ".jsonl"), c.log);
    auto answer = a.call("agent_codex_limits", {{"thread", id}});
    ASSERT_TRUE(answer) << answer.text().substr(0, 200);
    EXPECT_EQ(answer.text(), c.answer);
  }
}

// ---- Codex session following ----

struct Follow {
  AgentGround g;
  Agents a;
  fs::path sessions = g.root() / "codex/sessions";

  Follow() { ::setenv("CODEX_HOME", (g.root() / "codex").c_str(), 1); }
  // Logs get their times from the kernel's coarse clock, which lags the fine one the follow
  // starts by: a log written right after the follow must wait until the coarse clock has
  // passed the follow's start, else it is older than the follow by its own times.
  testing::Answered follow(std::uint32_t channel) {
    auto answer = a.call("agent_codex_follow", {{"events", "__CHANNEL__:" + std::to_string(channel)}});
    struct timespec after{}, coarse{};
    ::clock_gettime(CLOCK_REALTIME, &after);
    do {
      std::this_thread::yield();
      ::clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
    } while (coarse.tv_sec < after.tv_sec || (coarse.tv_sec == after.tv_sec && coarse.tv_nsec <= after.tv_nsec));
    return answer;
  }
  static std::string first_line(const std::string& originator, const std::string& id) {
    return json{{"type", "session_meta"}, {"payload", {{"id", id}, {"originator", originator}}}}.dump() + "\n";
  }
  static void append(const fs::path& p, const std::string& s) {
    std::ofstream f(p, std::ios::binary | std::ios::app);
    f << s;
  }
  std::vector<json> wait_lines(std::uint32_t channel, size_t n) {
    EXPECT_TRUE(a.page.wait_for([&] { return a.page.copy_unlocked(channel).size() >= n; }))
        << "got " << a.page.copy(channel).size() << " of " << n;
    return a.messages(channel);
  }
};

json codex_line(const std::string& thread, const std::string& line) { return json{{"thread", thread}, {"line", line}}; }

TEST(CodexFollow, SendsTheLinesOfOurSessionsOnly) {
  Follow f;
  // A log made before the follow began, and written to afterwards, stays silent.
  const fs::path old_day = f.sessions / "2026/12/16";
  fs::create_directories(old_day);
  const fs::path old_log = old_day / "rollout-old.jsonl";
  write_file(old_log, Follow::first_line("kiv-code", "old"));
  ASSERT_TRUE(f.follow(1));
  EXPECT_TRUE(fs::is_directory(f.sessions));
  Follow::append(old_log, "{\"late\":1}\n");

  // Day folders that appear later are watched too.
  const fs::path day = f.sessions / "2026/12/17";
  fs::create_directories(day);
  write_file(day / "rollout-other.jsonl", Follow::first_line("codex_cli_rs", "other") + "{\"n\":1}\n");
  write_file(day / "notes.jsonl", Follow::first_line("kiv-code", "n"));
  // Created empty, written a moment later; a record in two pieces; blank lines; a CR.
  const fs::path ours = day / "rollout-ours.jsonl";
  write_file(ours, "");
  Follow::append(ours, Follow::first_line("kiv-code", "T1"));
  auto got = f.wait_lines(1, 1);
  EXPECT_EQ(got, std::vector<json>{codex_line("T1", json::parse(Follow::first_line("kiv-code", "T1")).dump())});
  Follow::append(ours, "{\"part\":");
  Follow::append(ours, "1}\r\n\n   \n  {\"b\":2}  \n{\"cut\"");
  got = f.wait_lines(1, 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], codex_line("T1", "{\"part\":1}"));
  EXPECT_EQ(got[2], codex_line("T1", "{\"b\":2}"));
  Follow::append(ours, ":3}\n");
  got = f.wait_lines(1, 4);
  EXPECT_EQ(got.back(), codex_line("T1", "{\"cut\":3}"));

  // Another originator stays silent when it grows; a log without an id sends "".
  Follow::append(day / "rollout-other.jsonl", "{\"n\":2}\n");
  write_file(day / "rollout-noid.jsonl", "{\"payload\":{\"originator\":\"kiv-code\"}}\n");
  got = f.wait_lines(1, 5);
  EXPECT_EQ(got.back(), codex_line("", "{\"payload\":{\"originator\":\"kiv-code\"}}"));
  EXPECT_EQ(got.size(), 5u) << "only our logs send";
  for (const auto& m : got) EXPECT_NE(m["thread"], "old");
}

// A record within the cap arrives whole; one past it, still unended, leaves its log unfollowed
// rather than held in memory while it grows, and the other logs go on.
TEST(CodexFollow, ALogWithARecordPastTheCapIsLeft) {
  Follow f;
  ASSERT_TRUE(f.follow(1));
  const fs::path day = f.sessions / "2026/12/17";
  fs::create_directories(day);
  const fs::path big = day / "rollout-big.jsonl";
  write_file(big, Follow::first_line("kiv-code", "A"));
  f.wait_lines(1, 1);
  const std::string large = "{\"big\":\"" + std::string(8u << 20, 'x') + "\"}";
  Follow::append(big, large + "\n");
  auto got = f.wait_lines(1, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1]["line"].get<std::string>().size(), large.size());
  Follow::append(big, std::string(17u << 20, 'y'));
  Follow::append(big, "\n{\"after\":1}\n");
  write_file(day / "rollout-next.jsonl", Follow::first_line("kiv-code", "B"));
  got = f.wait_lines(1, 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2]["thread"], "B");
  Follow::append(big, "{\"later\":1}\n");
  Follow::append(day / "rollout-next.jsonl", "{\"mark\":1}\n");
  got = f.wait_lines(1, 4);
  EXPECT_EQ(got.back(), codex_line("B", "{\"mark\":1}"));
  EXPECT_EQ(got.size(), 4u) << "nothing more of the log past the cap";
}

TEST(CodexFollow, ASecondFollowReplacesTheFirst) {
  Follow f;
  ASSERT_TRUE(f.a.call("agent_codex_unfollow", json::object()));  // none yet: null
  ASSERT_TRUE(f.follow(1));
  ASSERT_TRUE(f.follow(2));
  EXPECT_TRUE(f.a.page.wait_end(1)) << "the first follower's channel ends";
  const fs::path day = f.sessions / "2026/12/17";
  fs::create_directories(day);
  write_file(day / "rollout-x.jsonl", Follow::first_line("kiv-code", "X"));
  f.wait_lines(2, 1);
  EXPECT_TRUE(f.a.messages(1).empty());
  ASSERT_TRUE(f.a.call("agent_codex_unfollow", json::object()));
  EXPECT_TRUE(f.a.page.wait_end(2));
}

TEST(CodexFollow, NeedsAHomeAndAFolder) {
  Follow f;
  ::unsetenv("HOME");
  EXPECT_EQ(error_of(f.follow(1)), (json{{"zova", "agent.cli"}, {"message", "No home folder."}, {"detail", "No home folder."}}));
  ::setenv("HOME", f.g.home().c_str(), 1);
  write_file(f.g.root() / "afile", "");
  ::setenv("CODEX_HOME", (f.g.root() / "afile").c_str(), 1);
  EXPECT_EQ(error_of(f.follow(2))["zova"], "io");
  // Without CODEX_HOME: .codex/sessions below HOME.
  ::unsetenv("CODEX_HOME");
  ASSERT_TRUE(f.follow(3));
  EXPECT_TRUE(fs::is_directory(f.g.home() / ".codex/sessions"));
}

}  // namespace
}  // namespace app
