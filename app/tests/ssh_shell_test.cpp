// SSH terminals through terminal_spawn's `remote` branch on a real sshd: the pseudo-terminal
// and its sizes, the folder, the two variables, flow control, ending and exit codes, and
// persistent tmux sessions on the server through the four SSH commands.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/tests/ssh_fixture.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using testing::eventually;

// Opens terminals on a real sshd through the connection "srv" and checks them by typing lines and
// reading what comes back. The constructor connects once, shell() adds the remote id to the spawn
// arguments, and run_line() and settle() wait on the output the page has recorded. Output counts
// against the in-flight limit until a test acknowledges it with ack(), which the flow-control
// tests use to hold a shell back. Derived fixtures pass other sshd options through the
// constructor.
class SshShell : public testing::SshTest {
 protected:
  explicit SshShell(core::ssh::testing::SshdOptions options = {}) : SshTest(std::move(options)) {
    if (!sshd_.ok()) return;
    trust();
    auto r = connect(spec());
    EXPECT_TRUE(r) << r.failure_text();
  }
  Spawned shell(json extra = json::object()) {
    extra["remote"] = "srv";
    return spawn(std::move(extra));
  }
  // Types a line and waits for the mark it prints.
  void run_line(const Spawned& t, const std::string& line, const std::string& mark) {
    // The terminal echoes the typed line, so a mark should be text that appears only once the
    // command has run: "size-2x10-end" is not part of "echo size-$(stty size | tr ' ' x)-end". A
    // failed wait leaves only this helper; the test goes on.
    write(t, line + "\r");
    ASSERT_TRUE(output_has(t, mark)) << page_.bytes(t.output);
  }
  std::size_t received(const Spawned& t) { return page_.bytes(t.output).size(); }
  // Waits until the output has passed the in-flight limit (a loaded machine may stall it for
  // seconds before), then until it stops growing for a while; answers its size.
  std::size_t settle(const Spawned& t) {
    (void)eventually([&] { return received(t) > core::terminal::kMaxInFlight; }, std::chrono::seconds(120));
    std::size_t last = received(t);
    // Five unchanged looks in a row, about half a second, count as settled. Growth sets the count
    // back to zero.
    for (int quiet = 0; quiet < 5;) {
      std::this_thread::sleep_for(100ms);
      const std::size_t now = received(t);
      quiet = now == last ? quiet + 1 : 0;
      last = now;
    }
    return last;
  }
};

TEST_F(SshShell, TheTerminalIsAtLeastTenByTwoAndFollowsResizes) {
  ASSERT_TRUE(sshd_.ok());
  auto t = shell({{"cols", 0}, {"rows", 0}});
  EXPECT_FALSE(t.pid);
  // stty prints rows before columns, so the smallest terminal of 10 columns by 2 rows reads "2 10"
  // and tr makes it "2x10".
  run_line(t, "echo size-$(stty size | tr ' ' x)-end", "size-2x10-end");
  EXPECT_TRUE(call("terminal_resize", {{"id", t.id}, {"cols", 120}, {"rows", 40}}));
  run_line(t, "echo size-$(stty size | tr ' ' x)-end", "size-40x120-end");
  EXPECT_TRUE(call("terminal_resize", {{"id", t.id}, {"cols", 1}, {"rows", 1}}));
  // Uses another prefix because "size-2x10-end" is already in the recorded output and would match
  // at once.
  run_line(t, "echo again-$(stty size | tr ' ' x)-end", "again-2x10-end");
  run_line(t, "echo $TERM", "xterm-256color");
  kill(t);
}

TEST_F(SshShell, AFolderIsEnteredQuotedAndAMissingOneIsLeftOut) {
  ASSERT_TRUE(sshd_.ok());
  const std::string folder = sshd_.home() + "/it's here";
  std::filesystem::create_directories(folder);
  sshd_.give(folder);
  auto t = shell({{"cwd", folder}});
  run_line(t, "echo at-$(pwd)-end", "at-" + folder + "-end");
  kill(t);
  // A folder that does not exist must not stop the shell from opening; it starts in the home
  // folder, as with an empty cwd.
  auto missing = shell({{"cwd", sshd_.home() + "/nowhere"}});
  run_line(missing, "echo at-$(pwd)-end", "at-" + sshd_.home() + "-end");
  kill(missing);
  auto plain = shell({{"cwd", ""}});
  run_line(plain, "echo at-$(pwd)-end", "at-" + sshd_.home() + "-end");
  kill(plain);
}

TEST_F(SshShell, RefusedVariablesStillOpenTheTerminal) {
  ASSERT_TRUE(sshd_.ok());
  auto t = shell();
  // Without AcceptEnv, sshd drops both variables. The brackets make the empty values visible.
  run_line(t, "echo vars[$TERM_PROGRAM][$COLORTERM]end", "vars[][]end");
  // The line ending belongs to the mark: the echoed command has "to-err" followed by " >&2", so
  // only the printed line matches.
  run_line(t, "echo to-err >&2", "to-err\r\n");
  kill(t);
}

class SshShellAcceptEnv : public SshShell {
 protected:
  SshShellAcceptEnv() : SshShell({.sftp = true, .config = {"AcceptEnv TERM_PROGRAM COLORTERM"}}) {}
};

TEST_F(SshShellAcceptEnv, TheServerGetsTheTwoVariables) {
  ASSERT_TRUE(sshd_.ok());
  auto t = shell();
  run_line(t, "echo vars[$TERM_PROGRAM][$COLORTERM]end", "vars[kiv-code][truecolor]end");
  kill(t);
}

TEST_F(SshShell, ExitCodesAndWritesAfterTheEnd) {
  ASSERT_TRUE(sshd_.ok());
  auto t = shell();
  write(t, "exit 3\r");
  EXPECT_EQ(exit_of(t), (json{{"type", "exit"}, {"zova", 3}})) << page_.bytes(t.output);
  // The exit event must be the last message on the page, after the remaining output.
  EXPECT_EQ(page_.order().back(), t.events);
  // A write may still be accepted for a moment after the exit event, so the test waits for the
  // first refusal before checking its exact error. Resizing an ended shell, by contrast, still
  // succeeds.
  EXPECT_TRUE(eventually([&] { return !call("terminal_write", {{"id", t.id}, {"data", "x"}}); }));
  EXPECT_EQ(error_of(call("terminal_write", {{"id", t.id}, {"data", "x"}})),
            (json{{"zova", "terminal"}, {"message", "ssh: the shell ended"}, {"detail", nullptr}}));
  EXPECT_TRUE(call("terminal_resize", {{"id", t.id}, {"cols", 80}, {"rows", 24}}));
  kill(t);
}

TEST_F(SshShell, UnacknowledgedOutputStopsPastTheLimitAndResumes) {
  ASSERT_TRUE(sshd_.ok());
  // Three times the limit, so the transfer cannot finish without acknowledgements.
  constexpr std::size_t kTotal = 3 * core::terminal::kMaxInFlight;
  auto t = shell();
  write(t, "head -c " + std::to_string(kTotal) + " /dev/zero | tr '\\0' x; exit\r");
  const std::size_t paused = settle(t);
  EXPECT_GT(paused, core::terminal::kMaxInFlight);
  EXPECT_LE(paused, core::terminal::kMaxInFlight + 65536);
  EXPECT_FALSE(page_.ended(t.events));
  std::size_t acked = 0;
  while (!page_.ended(t.events)) {
    const std::size_t now = received(t);
    // Acknowledges just what is new since the last round: with 100 bytes acknowledged and 250
    // received, 150.
    ack(t, now - acked);
    acked = now;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(exit_of(t)["zova"], 0);
  const std::string out = page_.bytes(t.output);
  // One unbroken run of the full length shows that pausing lost nothing and put nothing in
  // between.
  EXPECT_NE(out.find(std::string(kTotal, 'x')), std::string::npos);
  // Batched as a local terminal's: one message never holds more than was let in flight.
  for (const auto& m : page_.copy(t.output)) EXPECT_LE(m.data.size(), core::terminal::kMaxInFlight + 65536);
}

TEST_F(SshShell, AKillWhilePausedDrainsAndEnds) {
  ASSERT_TRUE(sshd_.ok());
  auto t = shell();
  write(t, "head -c 8388608 /dev/zero | tr '\\0' y\r");
  settle(t);
  ASSERT_FALSE(page_.ended(t.events));
  kill(t);
  // A killed shell has no exit code of its own, so the event carries null. Nothing was
  // acknowledged, so the end must not wait for the page.
  EXPECT_EQ(exit_of(t)["zova"], nullptr);
}

TEST_F(SshShell, DisconnectingEndsEveryShellOfTheConnection) {
  ASSERT_TRUE(sshd_.ok());
  auto a = shell();
  auto b = shell();
  // A local terminal as the control: it shares the id counter with the remote ones but must
  // outlive the disconnect.
  auto local = run("sleep", {"30"});
  EXPECT_EQ(b.id, a.id + 1);
  EXPECT_EQ(local.id, b.id + 1);
  run_line(a, "echo ready-a", "ready-a");
  EXPECT_TRUE(call("ssh_disconnect", {{"id", "srv"}}));
  EXPECT_EQ(exit_of(a)["zova"], nullptr);
  EXPECT_EQ(exit_of(b)["zova"], nullptr);
  EXPECT_FALSE(page_.ended(local.events));
  kill(local);
  Spawned offline;
  auto r = spawn_call({{"remote", "srv"}}, offline);
  EXPECT_EQ(error_of(r), (json{{"zova", "ssh.offline"}, {"message", "not connected: srv"}, {"detail", "srv"}}));
}

TEST_F(SshShell, PersistentTmuxSessionsOnTheServer) {
  ASSERT_TRUE(sshd_.ok());
  auto probe = call("ssh_multiplexers", {{"id", "srv"}});
  ASSERT_TRUE(probe) << probe.failure_text();
  if (probe.json().empty() || probe.json()[0] != "tmux") GTEST_SKIP() << "no tmux on the server";
  const std::string folder = sshd_.home() + "/work";
  std::filesystem::create_directories(folder);
  sshd_.give(folder);
  auto t = shell({{"cwd", folder}, {"persist", {{"tool", "tmux"}, {"name", "build"}}}});
  // tmux sets TMUX_PANE to a value such as "%0", so the percent sign shows that the shell runs
  // inside tmux.
  run_line(t, "echo in-$(pwd)-$TMUX_PANE", "in-" + folder + "-%");
  // Closes the terminal only. The session must remain on the server, where the next call lists it
  // under the prefixed name "kivcode_build"; the commands themselves take the plain "build".
  kill(t);

  auto list = call("ssh_persistent_sessions", {{"id", "srv"}});
  ASSERT_TRUE(list) << list.failure_text();
  ASSERT_EQ(list.json().size(), 1u) << list.text();
  EXPECT_EQ(list.json()[0]["tool"], "tmux");
  EXPECT_EQ(list.json()[0]["name"], "kivcode_build");
  auto capture = call("ssh_persistent_capture", {{"id", "srv"}, {"tool", "tmux"}, {"name", "build"}, {"lines", 0}});
  ASSERT_TRUE(capture) << capture.failure_text();
  EXPECT_NE(capture.json().get<std::string>().find("in-" + folder), std::string::npos);
  EXPECT_EQ(error_of(call("ssh_persistent_capture", {{"id", "srv"}, {"tool", "TMUX"}, {"name", "build"}, {"lines", 5}}))["message"],
            "unknown tool: TMUX");
  EXPECT_TRUE(call("ssh_persistent_end", {{"id", "srv"}, {"tool", "tmux"}, {"name", "build"}}));
  EXPECT_TRUE(eventually([&] { return call("ssh_persistent_sessions", {{"id", "srv"}}).json().empty(); }));
}

}  // namespace
}  // namespace app
