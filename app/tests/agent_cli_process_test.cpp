// Long-lived command-line agents: output lines and the exit as events, writes to their input,
// their folder and environment, and stops that take their whole group and no reaped child.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <thread>

#include "app/tests/agent_cli_fixture.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace app::testing;
using base::testing::read_file;
using base::testing::write_file;

// ---- long-lived processes ----

TEST(AgentCliProcess, OutputLinesAndTheExitArriveAsEvents) {
  AgentGround g;
  // The shell's printf turns \r and \n into real bytes, so one write holds a line ended by CR LF,
  // two blank lines and a last piece with no line feed.
  write_script(g.bin() / "outbytes", "printf 'a\\r\\n\\r\\n\\nb'\nexit 3\n");
  write_script(g.bin() / "errbytes", "printf 'a\\r\\n\\r\\n\\nb' >&2\n");
  write_script(g.bin() / "badutf", "printf 'x\\377y\\n'\nprintf '\\377\\376\\n' >&2\nprintf 'after\\n' >&2\n");
  Agents a;
  ASSERT_TRUE(a.start("o", "outbytes", 1));
  // The bytes split into "a\r", "\r", "" and "b". The carriage returns go, the two blank lines are
  // dropped on standard output, and the unended "b" still counts as a line once the stream ends.
  EXPECT_EQ(a.until_end(1), (std::vector<json>{out_line("a"), out_line("b"), exit_with(3)}));
  ASSERT_TRUE(a.start("e", "errbytes", 2));
  // The same bytes on standard error keep both blank lines, as empty strings. Only this kind is
  // compared, so the exit event on the same channel stays out of the list.
  EXPECT_EQ(of_kind(a.until_end(2), "err"), (std::vector<json>{err_line("a"), err_line(""), err_line(""), err_line("b")}));
  ASSERT_TRUE(a.start("u", "badutf", 3));
  const auto all = a.until_end(3);
  // The byte \377 can't occur in UTF-8, so it arrives as U+FFFD, written here as its three bytes
  // EF BF BD; the text around it is kept.
  EXPECT_EQ(of_kind(all, "out"), std::vector<json>{out_line("x\xEF\xBF\xBDy")});
  const auto errs = of_kind(all, "err");
  // The line of two invalid bytes must come as one event of its own and must not spoil the line
  // behind it. Its exact text is not compared.
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(errs[1], err_line("after"));

  // Not found: an error and nothing on the channel, which ends.
  auto missing = error_members(a.start("m", "nope", 4));
  EXPECT_EQ(missing["message"], "`nope` is not installed (or not in the PATH).");
  EXPECT_TRUE(a.until_end(4).empty());
}

// The exit comes after every error line the agent wrote before it ended, even more than a
// pipe holds: the page tells why an agent ended from those lines.
TEST(AgentCliProcess, TheExitComesAfterTheLastErrorLine) {
  AgentGround g;
  // The numbers alone make 108,894 bytes, more than the 64 KiB a Linux pipe holds by default, so
  // the script can end only while someone keeps reading. The last line has no line feed.
  write_script(g.bin() / "loud", "seq 1 20000 >&2\nprintf 'why it ended' >&2\nexit 4\n");
  Agents a;
  ASSERT_TRUE(a.start("l", "loud", 1));
  const auto all = a.until_end(1);
  ASSERT_FALSE(all.empty());
  // The exit has to be the last event of all, with no error line behind it on the channel.
  EXPECT_EQ(all.back(), exit_with(4));
  const auto errs = of_kind(all, "err");
  // That is 20000 numbers and the unended last line, which is sent although nothing closes it but
  // the end of the stream.
  ASSERT_EQ(errs.size(), 20001u);
  EXPECT_EQ(errs.back(), err_line("why it ended"));
}

// An agent that writes without end and no line feed, on either stream: the line past the cap
// ends it with its group, with a line that says why; the lines before it arrived.
TEST(AgentCliProcess, ALinePastTheCapEndsTheAgent) {
  AgentGround g;
  // The input is nothing but zero bytes, so tr has no line feed to delete and copies for ever.
  // With exec it takes the shell's place, so the endless writer is the agent's own process.
  write_script(g.bin() / "endless-out", "echo first\nexec tr -d '\\n' < /dev/zero\n");
  write_script(g.bin() / "endless-err", "echo first >&2\nexec tr -d '\\n' < /dev/zero >&2\n");
  Agents a;
  const json why = err_line("The CLI wrote a line longer than 16 MiB; it was stopped.");
  ASSERT_TRUE(a.start("o", "endless-out", 1));
  // The reason comes as an error line even when standard output was the stream that ran over. The
  // exit has no code, because the agent was killed and did not end by itself.
  EXPECT_EQ(a.until_end(1), (std::vector<json>{out_line("first"), why, exit_with(nullptr)}));
  ASSERT_TRUE(a.start("e", "endless-err", 2));
  const auto all = a.until_end(2);
  EXPECT_EQ(of_kind(all, "err"), (std::vector<json>{err_line("first"), why}));
  EXPECT_EQ(of_kind(all, "exit"), std::vector<json>{exit_with(nullptr)});
}

TEST(AgentCliProcess, WritesGoInWithOneLineFeedUntilTheInputCloses) {
  AgentGround g;
  const fs::path got = g.root() / "got";
  // cat returns only at the end of its input, so "done" can't appear before the close below has
  // reached the child.
  write_script(g.bin() / "sink", "cat > " + got.string() + "\necho done\n");
  Agents a;
  // The id has not been started yet, and that is a different error from the one for a closed input
  // further down.
  EXPECT_EQ(error_members(a.call("agent_cli_write", {{"id", "s"}, {"text", "x"}}))["message"], "The CLI is not running.");
  ASSERT_TRUE(a.start("s", "sink", 1));
  ASSERT_TRUE(a.call("agent_cli_write", {{"id", "s"}, {"text", "x"}}));
  ASSERT_TRUE(a.call("agent_cli_write", {{"id", "s"}, {"text", "y\n"}}));
  ASSERT_TRUE(a.call("agent_cli_close_input", {{"id", "s"}}));
  ASSERT_TRUE(a.call("agent_cli_close_input", {{"id", "s"}}));  // closed already: nothing
  EXPECT_EQ(error_members(a.call("agent_cli_write", {{"id", "s"}, {"text", "z"}}))["message"], "The CLI's input is closed.");
  EXPECT_EQ(a.until_end(1), (std::vector<json>{out_line("done"), exit_with(0)}));
  // One line feed is added to every text, even to one that already ends in one: "x" gives "x\n"
  // and "y\n" gives "y\n\n".
  EXPECT_EQ(read_file(got), "x\ny\n\n");
  // Stopping or closing an id that was never started succeeds and does nothing, while a write to
  // such an id is an error.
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
  // Both elements exist before a thread starts, so each thread assigns to its own one and the
  // vector never reallocates. They are read only after the joins.
  std::vector<testing::Answered> answers(2);
  // The loop variable is captured by value: it goes on changing while the threads run, and each
  // thread needs its own number to pick its text and its answer.
  for (int i = 0; i < 2; ++i)
    writers.emplace_back([&, i] { answers[i] = a.call("agent_cli_write", {{"id", "s"}, {"text", i ? y : x}}); });
  for (auto& w : writers) w.join();
  EXPECT_TRUE(answers[0]) << answers[0].text();
  EXPECT_TRUE(answers[1]) << answers[1].text();
  ASSERT_TRUE(a.call("agent_cli_close_input", {{"id", "s"}}));
  // cat may still be writing the file after the input closes, so the read below waits until the
  // child has ended.
  a.until_end(1);
  const std::string written = read_file(got);
  // Either call may go first, but each text has to be whole and followed by its own line feed
  // before the other begins.
  EXPECT_TRUE(written == x + "\n" + y + "\n" || written == y + "\n" + x + "\n") << written.size() << " bytes";

  // A child that never reads: the write waits for room until the stop kills it.
  ASSERT_TRUE(a.start("d", "deaf", 2));
  auto waiting = std::thread([&] { answers[0] = a.call("agent_cli_write", {{"id", "d"}, {"text", std::string(1 << 20, 'z')}}); });
  // The script says "took" only after it has read a byte, so the write is known to be under way.
  // The rest of the 1 MiB doesn't fit into the pipe, and the stop then meets a write that waits.
  EXPECT_TRUE(a.page.wait_for([&] { return !a.page.copy_unlocked(2).empty(); }));
  ASSERT_TRUE(a.call("agent_cli_stop", {{"id", "d"}}));
  waiting.join();
  EXPECT_EQ(error_members(answers[0])["message"], "Broken pipe (os error 32)");
  EXPECT_EQ(a.until_end(2), (std::vector<json>{err_line("took"), exit_with(nullptr)}));
}

// An agent that never reads: its waiting writes hold no thread of the shared pools, so blocking
// file work goes on; writes past its backlog fail at once, and the stop answers the rest.
TEST(AgentCliProcess, AWedgedAgentHoldsNoSharedThread) {
  AgentGround g;
  write_script(g.bin() / "deaf", "exec sleep 1000\n");
  Agents a;
  ASSERT_TRUE(a.start("d", "deaf", 1));
  // The replies run later and on threads of the dispatcher's choosing, so the list has its own
  // lock. It is held by a shared_ptr so that a late reply still finds it if the test has returned
  // early.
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
    // The calls are dispatched without waiting: the first ones answer only after the stop, so a
    // waiting call would block this thread before it got there.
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
  // There is no session log for this thread, so the answer is null. What counts is that it comes
  // at all while the writes above are still waiting.
  EXPECT_EQ(limits.text(), "null");
  ASSERT_TRUE(a.call("agent_cli_stop", {{"id", "d"}}));
  ASSERT_TRUE(answered(kWrites));
  std::map<std::string, int> messages;
  // All replies are in by now and no callback will touch the list again, so it is read without the
  // lock.
  for (const auto& answer : later->answers) {
    testing::Answered got{answer.status, answer.mime, answer.body};
    ASSERT_FALSE(got);
    ++messages[error_members(got)["message"].get<std::string>()];
  }
  // The number refused for the backlog is exact. Whether a waiting write ends with a broken pipe
  // or a closed input depends on how far it had got at the stop, so only the sum of the kinds is
  // fixed.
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
  // Waiting for the end first makes sure that the write meets a child that is gone, not one about
  // to exit.
  a.until_end(1);
  auto e = error_members(a.call("agent_cli_write", {{"id", "q"}, {"text", "x"}}));
  // An id whose child ended by itself answers with the system's pipe error, not with "The CLI is
  // not running.", which an id that was never started gets.
  EXPECT_EQ(e, (json{{"zova", "io"}, {"message", "Broken pipe (os error 32)"}, {"detail", "Broken pipe (os error 32)"}}));
}

TEST(AgentCliProcess, WorkingFolderAndEnvironment) {
  AgentGround g;
  write_script(g.bin() / "where", "pwd\necho \"$PATH|$KIV_A\"\n");
  const fs::path file = g.root() / "afile";
  write_file(file, "");
  // The home folder is also the working folder of the test process here, and it is what a start
  // with no usable folder prints.
  ASSERT_EQ(::chdir(g.home().c_str()), 0);
  Agents a;
  // A folder is used only if it exists and is a folder; a missing path, a file or null gives the
  // home folder. A null environment leaves PATH as inherited. Given pairs are applied in order, so
  // KIV_A set to 1 and then 2 prints 2.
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
    // The program is named by its full path because one case replaces PATH. Each run has a channel
    // of its own, so its events can't mix with those of the run before, which had the same id.
    ASSERT_TRUE(a.start("w", (g.bin() / "where").string(), ch, json::array(), c.cwd, c.env));
    auto lines = of_kind(a.until_end(ch), "out");
    EXPECT_EQ(lines, c.lines) << c.cwd.dump();
    ++ch;
  }
  // The working folder belongs to the whole process, so it is moved out of this test's folders
  // before other tests run.
  ASSERT_EQ(::chdir("/"), 0);
}

TEST(AgentCliProcess, AStartUnderATakenIdEndsTheFirstChild) {
  AgentGround g;
  write_script(g.bin() / "talk", "echo hello-$1\nexec sleep 1000\n");
  Agents a;
  ASSERT_TRUE(a.start("chat", "talk", 1, {"one"}));
  // The first child must have spoken before the second start kills it, otherwise the list for
  // channel 1 could lack "hello-one".
  ASSERT_TRUE(a.page.wait_for([&] { return !a.page.copy_unlocked(1).empty(); }));
  ASSERT_TRUE(a.start("chat", "talk", 2, {"two"}));
  EXPECT_EQ(a.until_end(1), (std::vector<json>{out_line("hello-one"), exit_with(nullptr)}));
  ASSERT_TRUE(a.page.wait_for([&] { return !a.page.copy_unlocked(2).empty(); }));
  EXPECT_EQ(a.messages(2), std::vector<json>{out_line("hello-two")});
  {
    std::lock_guard lock(a.clis.mutex);
    // The first child's end is already on channel 1. Its clean-up must not take away the entry
    // that now belongs to the second child under the same id.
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
  // The script writes the helper's pid before it says "ready", so the file is complete once this
  // event is here.
  ASSERT_TRUE(a.page.wait_for([&] { return !a.page.copy_unlocked(1).empty(); }));
  // Killing only the shell would leave the helper holding the pipe for up to 1000 seconds, and the
  // channel's end waits for that output. So the signal has to reach the whole group.
  ASSERT_TRUE(a.call("agent_cli_stop", {{"id", "s"}}));
  EXPECT_EQ(a.until_end(1), (std::vector<json>{out_line("ready"), exit_with(nullptr)}));
  EXPECT_TRUE(gone(std::stoi(read_file(pidfile)))) << "the helper outlived the stop";
}

TEST(AgentCliProcess, AChildThatClosedItsOutputCanStillBeWrittenToAndStopped) {
  AgentGround g;
  // The script closes standard output first and then waits for a line, so the reader sees the end
  // of that stream while the process is still alive.
  write_script(g.bin() / "closer", "exec 1>&-\nread line\necho \"got $line\" >&2\nexec sleep 1000\n");
  Agents a;
  ASSERT_TRUE(a.start("c", "closer", 1));
  ASSERT_TRUE(a.call("agent_cli_write", {{"id", "c"}, {"text", "hi"}}));
  ASSERT_TRUE(a.page.wait_for([&] { return !a.page.copy_unlocked(1).empty(); }));
  EXPECT_EQ(a.messages(1), std::vector<json>{err_line("got hi")});
  // The end of one stream is not the end of the agent: the channel stays open and no exit is sent
  // until the process itself is gone.
  EXPECT_FALSE(a.page.ended(1));
  ASSERT_TRUE(a.call("agent_cli_stop", {{"id", "c"}}));
  EXPECT_EQ(a.until_end(1), (std::vector<json>{err_line("got hi"), exit_with(nullptr)}));
}

std::mutex kills_mutex;
std::vector<std::pair<pid_t, int>> kills;
// Notes each signal and then really sends it, so the children still end. It is called from inside
// the agent code, perhaps on another thread, hence the globals and their mutex.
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
  {
    std::lock_guard lock(kills_mutex);
    kills.clear();
  }
  agent_cli::kill_fn = &recording_kill;
  Agents a;
  ASSERT_TRUE(a.start("q", "quick", 1));
  EXPECT_EQ(a.until_end(1), std::vector<json>{exit_with(5)});
  // Exit code 5 has been reported, so the child is reaped and its pid may already belong to a
  // stranger. The stop must succeed without sending anything.
  ASSERT_TRUE(a.call("agent_cli_stop", {{"id", "q"}}));
  {
    std::lock_guard lock(kills_mutex);
    EXPECT_TRUE(kills.empty()) << "a signal went to a reaped child";
  }
  ASSERT_TRUE(a.start("s", "slow", 2));
  pid_t pid = 0;
  {
    std::lock_guard lock(a.clis.mutex);
    // The pid is read before the stop, since a stop removes the entry from the map.
    pid = a.clis.by_id.at("s")->pid();
  }
  ASSERT_TRUE(a.call("agent_cli_stop", {{"id", "s"}}));
  EXPECT_EQ(a.until_end(2), std::vector<json>{exit_with(nullptr)});
  {
    std::lock_guard lock(kills_mutex);
    // A negative pid addresses the process group of that number. The group is signalled first and
    // then the child itself, both with SIGKILL and both once.
    EXPECT_EQ(kills, (std::vector<std::pair<pid_t, int>>{{-pid, SIGKILL}, {pid, SIGKILL}}));
  }
  // The hook is global to the process, so the real function goes back in for the tests that
  // follow.
  agent_cli::kill_fn = &::kill;
}

TEST(AgentCliProcess, StopAllEndsEveryChild) {
  AgentGround g;
  write_script(g.bin() / "slow", "echo up\nexec sleep 1000\n");
  Agents a;
  ASSERT_TRUE(a.start("one", "slow", 1));
  ASSERT_TRUE(a.start("two", "slow", 2));
  a.clis.stop_all();
  // Nothing waited for "up", so that line may or may not have come before the kill. Only the last
  // event is certain.
  EXPECT_EQ(a.until_end(1).back(), exit_with(nullptr));
  EXPECT_EQ(a.until_end(2).back(), exit_with(nullptr));
  std::lock_guard lock(a.clis.mutex);
  EXPECT_TRUE(a.clis.by_id.empty());
}

}  // namespace
}  // namespace app
