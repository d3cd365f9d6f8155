// Real bash and zsh started through terminal_spawn with shell integration: the marks byte
// for byte before every prompt, exit codes, the user's own start-up files and prompt hooks
// kept, nothing installed twice, and scripts rewritten while shells start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/tests/terminal_fixture.h"
#include "core/terminal/pty.h"
#include "core/terminal/shell_integration.h"
#include "core/tests/terminal_test_util.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

// Writes start-up files into a test home, launches a shell on a pseudo-terminal, types lines
// ending in a carriage return and cuts the output at a known text to compare what follows. The
// files must be on disk before the launch, because a shell reads them as it starts. Most of the
// tests go through the fixture's `spawn` and read from the page; two build the launch themselves
// and collect output in a `Captured`. The expected text is put together from `mark` and
// `folder_mark`, so a byte out of order or printed twice shows up in the comparison.
const std::string kEsc = "\x1b", kBel = "\x07";
std::string mark(const std::string& body) { return kEsc + "]" + body + kBel; }

std::string host_name() {
  // The buffer starts zeroed and its last byte is never offered to the call, so the name stays
  // terminated even if it is cut short.
  char buf[256] = {};
  ::gethostname(buf, sizeof buf - 1);
  return buf;
}

std::string program_path(const char* name) {
  auto found = core::terminal::resolve_program(name, std::string(std::getenv("PATH")), "/");
  // A missing shell is recorded as a failure without leaving the function, since this runs inside
  // the fixture's constructor; the bare name stands in for the path.
  EXPECT_TRUE(found) << name;
  return found.value_or(name);
}

void write_file(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement. A shell
  // started on the next line sees the whole text.
  std::ofstream(path, std::ios::binary) << text;
}

class TerminalShells : public testing::TerminalTest {
 protected:
  TerminalShells() : bash_(program_path("bash")), zsh_(program_path("zsh")) {
    terminals_.environment.shells_file = dir_.path() + "/shells";
    // Order matters: the listing keeps it, and bash, being first, is the default profile that the
    // last test expects.
    write_file(terminals_.environment.shells_file, bash_ + "\n" + zsh_ + "\n");
    ::setenv("SHELL", bash_.c_str(), 1);
    // Prompts without readline's or zle's own escapes, so the marks can be compared whole.
    write_file(home_ + "/.inputrc", "set enable-bracketed-paste off\n");
  }
  // The bytes from `from` on, up to and including the next input-start mark.
  std::string prompt_after(const Spawned& t, const std::string& from) {
    const std::string b = mark("133;B");
    // The condition runs with the page's mutex held, so it reads through the unlocked form;
    // `bytes` would lock the same mutex again. Only the reads after the wait take the lock
    // themselves.
    EXPECT_TRUE(page_.wait_for([&] {
      const std::string& out = page_.joined_unlocked(t.output);
      // The last match is wanted because the terminal also echoes the typed line. After `echo
      // again`, "again\r\n" appears first in the echo and then as output, and no input-start mark
      // follows until both are there.
      const size_t at = out.rfind(from);
      return at != std::string::npos && out.find(b, at) != std::string::npos;
    })) << page_.bytes(t.output);
    const std::string out = page_.bytes(t.output);
    const size_t at = out.rfind(from);
    if (at == std::string::npos) return {};
    // With `from` at 10 and 5 bytes long, and the 8-byte mark at 40, this takes 40 + 8 - 10 - 5 =
    // 33 bytes from 15, ending just behind the mark.
    return out.substr(at + from.size(), out.find(b, at) + b.size() - at - from.size());
  }
  std::string folder_mark(const std::string& folder) { return mark("7;file://" + host_name() + folder); }
  std::string integration() const { return dir_.path() + "/data/kiv-code/Shell"; }

  std::string bash_, zsh_;
};

TEST_F(TerminalShells, BashMarksEveryPromptAndKeepsTheUsersPromptCommand) {
  // The user's command ends in ";", which must stay valid once ours are around it.
  write_file(home_ + "/.bashrc",
             "PS1='$ '\nHISTFILE=/dev/null\nPROMPT_COMMAND=${PROMPT_COMMAND:-'printf \"[pc]\";'}\necho rc-loaded\n");
  auto t = spawn({{"profile", bash_}, {"cwd", home_}});
  const std::string first = prompt_after(t, "rc-loaded\r\n");
  // The exit code and folder come before the user's hook, and the A and B marks enclose the prompt
  // text alone. The first prompt reports 0 although no command has run yet.
  EXPECT_EQ(first, mark("133;D;0") + folder_mark(home_) + "[pc]" + mark("133;A") + "$ " + mark("133;B"));

  // The command's output starts right after the line is read.
  write(t, "false\r");
  EXPECT_EQ(prompt_after(t, "false\r\n"),
            mark("133;C") + mark("133;D;1") + folder_mark(home_) + "[pc]" + mark("133;A") + "$ " + mark("133;B"));

  // Reading the start-up files again installs nothing twice.
  write(t, ". " + integration() + "/bash.sh; cd /tmp; echo again\r");
  // The cut starts behind the command's output, so the C mark is already passed and not expected.
  // One "[pc]" and one of each mark show a single installation; `${PROMPT_COMMAND:-...}` in the
  // .bashrc also keeps a value that is already set.
  EXPECT_EQ(prompt_after(t, "again\r\n"),
            mark("133;D;0") + folder_mark("/tmp") + "[pc]" + mark("133;A") + "$ " + mark("133;B"));
  write(t, "exit 4\r");
  EXPECT_EQ(exit_of(t)["zova"], 4);
}

TEST_F(TerminalShells, ZshMarksEveryPromptInTheUsersOwnFolder) {
  // The user's .zshenv moves ZDOTDIR; the later files come from there.
  write_file(home_ + "/.zshenv", "ZDOTDIR=$HOME/zdot\n");
  write_file(home_ + "/zdot/.zshrc",
             "PS1='%% '\nunsetopt PROMPT_SP PROMPT_CR\nunset zle_bracketed_paste\n"
             "user_pc() { printf '[pc]' }\nprecmd_functions+=(user_pc)\necho zdot-rc\n");
  auto t = spawn({{"profile", zsh_}});
  const std::string first = prompt_after(t, "zdot-rc\r\n");
  // Searched for instead of compared whole, so other bytes zsh may write between the hook's output
  // and the prompt do not matter. The prompt ends in a single "%" because zsh expands "%%" in PS1
  // to one.
  EXPECT_NE(first.find(mark("133;D;0") + folder_mark(home_) + "[pc]"), std::string::npos) << first;
  EXPECT_TRUE(first.ends_with(mark("133;A") + "% " + mark("133;B"))) << first;

  write(t, "false\r");
  EXPECT_NE(prompt_after(t, "false").find(mark("133;C") + mark("133;D;1") + folder_mark(home_) + "[pc]"), std::string::npos);
  // The history file is the user's; ZDOTDIR is theirs inside the session.
  write(t, "print -r -- \"dot=$ZDOTDIR\"; . $ZDOTDIR/.zshrc\r");
  // The echoed line holds `$ZDOTDIR` unexpanded, so this text can match only the printed value.
  const std::string again = prompt_after(t, "dot=" + home_ + "/zdot\r\n");
  // Equal positions from both ends mean there is no second D mark. Sourcing the .zshrc appends
  // `user_pc` to the hooks again, so the whole prompt is not compared here.
  EXPECT_EQ(again.find("133;D"), again.rfind("133;D")) << "marks installed once: " << again;
  EXPECT_NE(again.find("zdot-rc"), std::string::npos);
}

TEST_F(TerminalShells, ZshTakesTheEditorsZdotdirAndLoginShellsTheirProfile) {
  ::setenv("ZDOTDIR", (home_ + "/mine").c_str(), 1);
  write_file(home_ + "/mine/.zshrc", "PS1='> '\necho mine-rc\n");
  write_file(home_ + "/mine/.zprofile", "echo mine-profile\n");
  write_file(home_ + "/mine/.zlogin", "echo mine-login\n");
  auto launch = core::terminal::profile_launch_spec({zsh_, "zsh", zsh_, {"-l"}, {}, core::terminal::ProfileKind::Shell},
                                                    std::nullopt, 80, 24, process_env(), "0.8.3");
  ASSERT_TRUE(core::terminal::write_integration_files(integration()));
  // Changes the launch in place, so it has to come before the spawn, and the scripts it refers to
  // are written first.
  core::terminal::apply_shell_integration(launch, core::terminal::ProfileKind::Shell, integration(), process_env());
  // Declared before the shell, so it is destroyed after it and the sink's target outlives the
  // shell object.
  core::terminal::testing::Captured c;
  auto shell = core::terminal::spawn_local_pty(launch, c.sink());
  ASSERT_TRUE(shell);
  EXPECT_TRUE(c.wait_output("mine-login")) << c.output();
  const std::string out = c.output();
  // A missing text gives `npos`, the largest value. Without "mine-profile" this check fails, and
  // without "mine-rc" the next one does, so the pair proves presence as well as order.
  EXPECT_LT(out.find("mine-profile"), out.find("mine-rc"));
  EXPECT_LT(out.find("mine-rc"), out.find("mine-login"));
  (*shell)->end();
}

TEST_F(TerminalShells, ALoginBashReadsTheProfileAndAPlainOneTheBashrc) {
  write_file(home_ + "/.bash_profile", "echo profile-loaded\nPS1='$ '\n");
  write_file(home_ + "/.profile", "echo dot-profile\n");
  write_file(home_ + "/.bashrc", "echo rc-loaded\nPS1='$ '\n");
  ASSERT_TRUE(core::terminal::write_integration_files(integration()));
  for (bool login : {true, false}) {
    core::terminal::ShellLaunch launch{bash_, login ? std::vector<std::string>{"-l", "-i"} : std::vector<std::string>{},
                                       {}, home_, 80, 24};
    core::terminal::apply_shell_integration(launch, core::terminal::ProfileKind::Shell, integration(), process_env());
    core::terminal::testing::Captured c;
    auto shell = core::terminal::spawn_local_pty(launch, c.sink());
    ASSERT_TRUE(shell);
    EXPECT_TRUE(c.wait_output(mark("133;B")));
    const std::string out = c.output();
    EXPECT_EQ(out.find("profile-loaded") != std::string::npos, login) << out;
    EXPECT_EQ(out.find("rc-loaded") != std::string::npos, !login) << out;
    // A login bash reads only the first of .bash_profile, .bash_login and .profile that it finds,
    // so .profile must stay unread here.
    EXPECT_EQ(out.find("dot-profile"), std::string::npos);
    // The brackets make an empty value visible, and the echoed line still shows the variable's
    // name, so "[]" can come only from the output.
    ASSERT_TRUE((*shell)->write("echo \"[$KIV_ZOVA_LOGIN]\"\r"));
    EXPECT_TRUE(c.wait_output("[]\r\n")) << "the login flag is not left to the user's shell";
    (*shell)->end();
  }
}

TEST_F(TerminalShells, TwoSpawnsOverAStaleScriptBothReadTheBashrc) {
  write_file(home_ + "/.bashrc", "PS1='$ '\necho rc-loaded\n");
  for (int round = 0; round < 3; ++round) {
    // Over 65,536 bytes of comment that never load the .bashrc: a shell that read this old script
    // would not print "rc-loaded". Each round puts it back, so the replacement is exercised again.
    write_file(integration() + "/bash.sh", "# stale\n" + std::string(1 << 16, '#') + "\n");
    Spawned a, b;
    std::thread other([&] { b = spawn({{"profile", bash_}}); });
    a = spawn({{"profile", bash_}});
    // `b` is written on the other thread and may be read only after this join.
    other.join();
    EXPECT_TRUE(output_has(a, "rc-loaded")) << page_.bytes(a.output);
    EXPECT_TRUE(output_has(b, "rc-loaded")) << page_.bytes(b.output);
  }
}

TEST_F(TerminalShells, WithoutIntegrationTheShellIsPlainAndTheProfilesAreListed) {
  write_file(home_ + "/.bashrc", "PS1='$ '\necho rc-loaded\n");
  auto t = spawn({{"profile", bash_}, {"integrate", false}});
  EXPECT_TRUE(output_has(t, "$ "));
  write(t, "echo \"[$TERM|$COLORTERM|$TERM_PROGRAM|$TERM_PROGRAM_VERSION]\"; exit\r");
  EXPECT_EQ(exit_of(t)["zova"], 0);
  const std::string out = page_.bytes(t.output);
  EXPECT_EQ(out.find("133;"), std::string::npos) << out;
  EXPECT_NE(out.find("[xterm-256color|truecolor|kiv-code|0.8.3]"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(integration())) << "nothing written without integration";

  // An unknown profile id starts the first listed shell.
  auto fallback = spawn({{"profile", "/no/such/shell"}, {"integrate", false}});
  write(fallback, "echo \"$BASH_VERSION\" | cut -c1; exit\r");
  EXPECT_EQ(exit_of(fallback)["zova"], 0);

  auto listed = call("terminal_profiles", json::object());
  ASSERT_TRUE(listed);
  // `ordered_json` compares objects with their key order, so the order of the fields is checked
  // too.
  EXPECT_EQ(listed.json(),
            (json{{"profiles",
                   {{{"id", bash_}, {"name", "bash"}, {"kind", "shell"}, {"pathStyle", "unix"}, {"program", bash_}},
                    {{"id", zsh_}, {"name", "zsh"}, {"kind", "shell"}, {"pathStyle", "unix"}, {"program", zsh_}}}},
                  {"default", bash_}}));
  struct Case {
    std::string style, path, out;
  } paths[] = {{"wsl", "C:\\Users\\ana", "/mnt/c/Users/ana"},
               {"msys", "e:/work", "/e/work"},
               {"windows", "C:\\x", "C:\\x"},
               {"WSL", "C:\\x", "C:\\x"}};
  // Style names match by exact case: "wsl" turns `C:\Users\ana` into `/mnt/c/Users/ana`, while
  // "WSL" leaves its path untouched.
  for (const auto& c : paths)
    EXPECT_EQ(call("terminal_shell_path", {{"style", c.style}, {"path", c.path}}).json(), c.out) << c.style;

  terminals_.environment.shells_file = dir_.path() + "/none";
  // With neither a shells file nor any variable to fall back on, the list is empty and the default
  // is null. This comes last because no shell can be found afterwards.
  terminals_.environment.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(call("terminal_profiles", json::object()).json(), (json{{"profiles", json::array()}, {"default", nullptr}}));
  Spawned none;
  EXPECT_EQ(error_of(spawn_call(json::object(), none)),
            (json{{"zova", "terminal"}, {"message", "no shell found"}, {"detail", nullptr}}));
}

}  // namespace
}  // namespace app
