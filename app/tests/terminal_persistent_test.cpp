// Persistent tmux and screen sessions made through terminal_spawn, left by a kill, listed,
// entered again, captured and ended; locally through a profile and through the SSH session
// seam, whose lines run here under a local "sh -c" as a server's shell would run them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/tests/terminal_fixture.h"
#include "core/terminal/pty.h"
#include "core/terminal/run_command.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using testing::eventually;

// A live session that runs its lines on this computer and opens shells that only record.
class LocalSession final : public terminal::RemoteSession {
 public:
  // Keeps the line for the test to look at, then runs it. Only the captured output is passed on;
  // the other two fields are fixed, so a caller cannot learn from them that the line failed.
  std::expected<terminal::SshExecOutput, CommandError> exec(const std::string& line) override {
    lines.push_back(line);
    auto out = core::terminal::run_capture({"sh", "-c", line});
    if (!out) return std::unexpected(CommandError("ssh.protocol", "ssh: exec failed"));
    return terminal::SshExecOutput{*out, "", 0};
  }
  // Refuses writes with a text of its own, by which a test can tell that terminal_write reached
  // this handle. The rest does nothing, and there is no pid because no local process stands behind
  // it.
  struct Shell final : core::terminal::TerminalHandle {
    std::expected<void, CommandError> write(std::string) override {
      return std::unexpected(CommandError("terminal", "ssh: the shell ended"));
    }
    std::expected<void, CommandError> resize(std::uint16_t, std::uint16_t) override { return {}; }
    void ack(std::uint64_t) override {}
    void end() override {}
    std::optional<std::uint32_t> pid() const override { return std::nullopt; }
  };
  std::expected<std::shared_ptr<core::terminal::TerminalHandle>, CommandError> open_shell(
      terminal::RemoteShellRequest request) override {
    // One entry per shell, as "cwd|tool session", with "-" for no session: a request with neither
    // is recorded as "|-".
    shells.push_back(request.cwd.value_or("") + "|" +
                     (request.persist ? std::string(core::terminal::tool_name(request.persist->first)) + " " +
                                            request.persist->second
                                      : std::string("-")));
    return std::make_shared<Shell>();
  }
  std::vector<std::string> lines, shells;
};

// Knows one connection, "srv"; other ids are answered with not_connected. Terminals with a profile
// run in the real bash found on PATH, while the remote commands go through session_.
class TerminalPersistent : public testing::TerminalTest {
 protected:
  TerminalPersistent()
      : TerminalTest([this](const std::string& id) -> std::expected<std::shared_ptr<terminal::RemoteSession>, CommandError> {
          if (id != "srv") return std::unexpected(terminal::not_connected(id));
          return session_;
        }),
        bash_(*core::terminal::resolve_program("bash", std::string(std::getenv("PATH")), "/")) {
    // A shells file of the test's own, listing just bash_, so the result does not depend on which
    // shells the machine lists.
    terminals_.environment.shells_file = dir_.path() + "/shells";
    std::ofstream(terminals_.environment.shells_file) << bash_ << "\n";
    ::setenv("SHELL", bash_.c_str(), 1);
    // The base registers the terminal commands only, so the ssh_persistent ones are added here
    // with the same lookup.
    harness_.add(terminal::ssh_persistent_commands([this](const std::string& id)
                                                       -> std::expected<std::shared_ptr<terminal::RemoteSession>, CommandError> {
      if (id != "srv") return std::unexpected(terminal::not_connected(id));
      return session_;
    }));
  }
  ~TerminalPersistent() override {
    // A session outlives the terminal that made it, so a test that stops halfway would leave its
    // servers running. The fixture's TMUX_TMPDIR and SCREENDIR keep this to the sessions of the
    // test. The semicolon lets the screen part run even when no tmux server exists.
    core::terminal::run_capture({"sh", "-c", "tmux kill-server; screen -ls | grep -o '[0-9]*\\.kivcode_[^[:space:]]*' | "
                                             "while read s; do screen -S \"$s\" -X quit; done"});
  }

  // Waits until the program inside answers, by a sum only it can print.
  void wait_ready(const Spawned& t) {
    // The terminal echoes what is typed, so the command itself shows up as "ready-$((6*7))";
    // "ready-42" appears only once a shell has evaluated it. "\r" is the Enter key.
    write(t, "echo ready-$((6*7))\r");
    // A failed assertion here leaves this helper only; the calling test goes on.
    ASSERT_TRUE(output_has(t, "ready-42")) << page_.bytes(t.output);
  }
  // Adds the profile and expects success; null stands for a failed call, but also for a command
  // that answers null.
  json local(std::string_view name, json args) {
    args["profile"] = bash_;
    auto r = call(name, args);
    EXPECT_TRUE(r) << name << ": " << r.failure_text();
    return r ? r.json() : json(nullptr);
  }
  json remote(std::string_view name, json args) {
    args["id"] = "srv";
    auto r = call(name, args);
    EXPECT_TRUE(r) << name << ": " << r.failure_text();
    return r ? r.json() : json(nullptr);
  }
  // The sessions of the tool, as one side lists them.
  json sessions(bool over_ssh) {
    return over_ssh ? remote("ssh_persistent_sessions", json::object()) : local("terminal_local_sessions", json::object());
  }

  std::shared_ptr<LocalSession> session_ = std::make_shared<LocalSession>();
  std::string bash_;
};

// Goes through both tools and both sides. The terminals are started locally each time; over_ssh
// only decides whether listing, capturing and ending use the ssh commands.
TEST_F(TerminalPersistent, SessionsOutliveTheirTerminalAndAreEnteredAgain) {
  for (const std::string tool : {"tmux", "screen"}) {
    for (bool over_ssh : {false, true}) {
      SCOPED_TRACE(tool + (over_ssh ? " listed over ssh" : " listed locally"));
      const std::string name = over_ssh ? "deploy one" : "kivcode_deploy";
      // The full name gets the prefix "kivcode_" unless it has it already, and a space becomes
      // "-": "deploy one" turns into "kivcode_deploy-one", while "kivcode_deploy" stays as it is.
      const std::string full = over_ssh ? "kivcode_deploy-one" : "kivcode_deploy";
      auto first = spawn({{"profile", bash_}, {"persist", {{"tool", tool}, {"name", name}}}});
      wait_ready(first);
      // The variable lives only in the memory of this shell, so reading it back later proves that
      // the same shell was entered again and not a new one started.
      write(first, "KIVV=forty-two; echo set-$((1+1))\r");
      ASSERT_TRUE(output_has(first, "set-2"));
      kill(first);
      // The client leaves on the hang-up, by its own exit.
      EXPECT_TRUE(exit_of(first).is_object());

      json detached;
      // The client may need a moment to detach, so the list is polled. Exactly one entry also
      // means that the earlier rounds left no session behind.
      EXPECT_TRUE(eventually([&] {
        detached = sessions(over_ssh);
        return detached.size() == 1 && detached[0]["attached"] == false;
      }, 15s)) << detached.dump();
      ASSERT_EQ(detached.size(), 1u);
      EXPECT_EQ(detached[0]["tool"], tool);
      EXPECT_EQ(detached[0]["name"], full);
      // The creation time is a number for tmux; for screen the field holds no number.
      EXPECT_EQ(detached[0]["created"].is_number(), tool == "tmux");

      // The same session, this time with persist in its positional form.
      auto again = spawn({{"profile", bash_}, {"persist", {tool, name}}});
      wait_ready(again);
      // The echoed input contains "${KIVV}", so only the expanded output can match "v=forty-two=".
      write(again, "echo \"v=${KIVV}=\"\r");
      EXPECT_TRUE(output_has(again, "v=forty-two=")) << page_.bytes(again.output);
      EXPECT_EQ(sessions(over_ssh)[0]["attached"], true);

      const json args = {{"tool", tool}, {"name", name}, {"lines", 200}};
      const json captured = over_ssh ? remote("ssh_persistent_capture", args) : local("terminal_local_capture", args);
      ASSERT_TRUE(captured.is_string());
      EXPECT_NE(captured.get<std::string>().find("v=forty-two="), std::string::npos) << captured.dump();

      const json end = {{"tool", tool}, {"name", name}};
      EXPECT_EQ(over_ssh ? remote("ssh_persistent_end", end) : local("terminal_local_end", end), nullptr);
      // exit_of answers null when no end message came in time, so an object means the client
      // really ended.
      EXPECT_EQ(exit_of(again).is_object(), true) << "the attached client ends with its session";
      EXPECT_TRUE(eventually([&] { return sessions(over_ssh).empty(); }));
      // Ending or capturing a session that is gone is no error; tmux prints nothing then.
      EXPECT_EQ(over_ssh ? remote("ssh_persistent_end", end) : local("terminal_local_end", end), nullptr);
      const json gone = over_ssh ? remote("ssh_persistent_capture", args) : local("terminal_local_capture", args);
      EXPECT_TRUE(gone.is_string());
      // For a missing session only tmux's empty answer is fixed; for screen a string of any
      // content will do.
      if (tool == "tmux") {
        EXPECT_EQ(gone, "");
      }
    }
  }
  EXPECT_EQ(local("terminal_local_multiplexers", json::object()), (json{"tmux", "screen"}));
  EXPECT_EQ(remote("ssh_multiplexers", json::object()), (json{"tmux", "screen"}));
  // Each line sent over the session is wrapped in sh -c, so it does not depend on the login shell
  // of the server.
  for (const auto& line : session_->lines) EXPECT_TRUE(line.starts_with("sh -c '")) << line;
}

TEST_F(TerminalPersistent, RequestsAreRefusedWithEachSidesCodesAndTexts) {
  auto failure = [&](std::string_view name, const json& args) { return error_of(call(name, args)); };
  auto error = [](std::string_view code, std::string message) {
    return json{{"zova", code}, {"message", std::move(message)}, {"detail", nullptr}};
  };
  // Some cases are wrong in two ways and so fix the order of the checks. "/no/shell" with "byobu"
  // reports the profile, and "gone" with "byobu" and "!!!" reports the connection. The sides also
  // differ in code and text: "terminal" with "bad session name" locally, "ssh.persist" with "bad
  // name" remotely. Tool names are case-sensitive, so "TMUX" is unknown.
  struct Case {
    std::string_view name;
    json args, error;
  } cases[] = {
      {"terminal_local_sessions", {{"profile", "custom"}}, error("terminal", "no persistent terminals in custom")},
      {"terminal_local_multiplexers", {{"profile", "/no/shell"}}, error("terminal", "no persistent terminals in /no/shell")},
      {"terminal_local_end", {{"profile", "/no/shell"}, {"tool", "byobu"}, {"name", "x"}},
       error("terminal", "no persistent terminals in /no/shell")},
      {"terminal_local_end", {{"profile", bash_}, {"tool", "byobu"}, {"name", "x"}},
       error("terminal", "unknown tool: byobu")},
      {"terminal_local_capture", {{"profile", bash_}, {"tool", "TMUX"}, {"name", "x"}, {"lines", 5}},
       error("terminal", "unknown tool: TMUX")},
      {"terminal_local_capture", {{"profile", bash_}, {"tool", "tmux"}, {"name", "!!!"}, {"lines", 5}},
       error("terminal", "bad session name: !!!")},
      {"ssh_persistent_end", {{"id", "gone"}, {"tool", "byobu"}, {"name", "x"}}, error("ssh.offline", "not connected: gone")},
      {"ssh_persistent_capture", {{"id", "gone"}, {"tool", "byobu"}, {"name", "!!!"}, {"lines", 1}},
       error("ssh.offline", "not connected: gone")},
      {"ssh_multiplexers", {{"id", "gone"}}, error("ssh.offline", "not connected: gone")},
      {"ssh_persistent_sessions", {{"id", "gone"}}, error("ssh.offline", "not connected: gone")},
      {"ssh_persistent_end", {{"id", "srv"}, {"tool", "byobu"}, {"name", "x"}}, error("ssh.persist", "unknown tool: byobu")},
      {"ssh_persistent_end", {{"id", "srv"}, {"tool", "tmux"}, {"name", "!!!"}}, error("ssh.persist", "bad name: !!!")},
      {"ssh_persistent_capture", {{"id", "srv"}, {"tool", "screen"}, {"name", "---"}, {"lines", 1}},
       error("ssh.persist", "bad name: ---")},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.name, c.args), c.error) << c.name << " " << c.args.dump();
  // A bad argument is refused while parsing, with a plain text instead of an error object, so
  // failure_text is compared here.
  EXPECT_EQ(call("terminal_local_capture", {{"profile", bash_}, {"tool", "tmux"}, {"name", "x"}, {"lines", -1}}).failure_text(),
            "invalid args `lines` for command `terminal_local_capture`: invalid value: integer `-1`, expected u32");
}

TEST_F(TerminalPersistent, ARemoteTerminalOpensOnTheSessionAndSharesTheIds) {
  auto local_one = run("true");
  // The quote in the folder and the space in the name try the two values that need care: the
  // folder must arrive unchanged, the name as "kivcode_x-y". The profile has no effect on a remote
  // terminal.
  auto ssh_one = spawn({{"remote", "srv"}, {"cwd", "/srv/it's"}, {"persist", {"screen", "x y"}}, {"profile", "ignored"}});
  auto ssh_two = spawn({{"remote", "srv"}});
  // Local and remote terminals draw from one counter, so an id names one terminal whatever its
  // kind.
  EXPECT_EQ(local_one.id, 1u);
  EXPECT_EQ(ssh_one.id, 2u);
  EXPECT_EQ(ssh_two.id, 3u);
  EXPECT_EQ(ssh_one.pid, std::nullopt);
  EXPECT_EQ(session_->shells, (std::vector<std::string>{"/srv/it's|screen kivcode_x-y", "|-"}));
  EXPECT_EQ(error_of(call("terminal_write", {{"id", ssh_two.id}, {"data", "x"}})),
            (json{{"zova", "terminal"}, {"message", "ssh: the shell ended"}, {"detail", nullptr}}));
  // All three were spawned for "main", the default window, so closing it clears the registry,
  // including the local terminal whose program has nothing left to do.
  terminal::close_window_terminals(terminals_, "main");
  EXPECT_EQ(terminals_.size(), 0u);
}

}  // namespace
}  // namespace app
