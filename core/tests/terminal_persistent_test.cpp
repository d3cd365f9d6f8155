// Persistent sessions: the name rule, the fixed command lines with their quoting, and the
// reading of the probe and list output. The server form of each line is run here through a
// local "sh -c", as a server's shell would.
#include "core/terminal/persistent.h"

#include <gtest/gtest.h>

#include "base/tests/test_util.h"
#include "core/terminal/run_command.h"

namespace core::terminal {
namespace {

// The prefix is not counted in the length limit: 64 letters pass and 65 are refused. A prefix
// already present is not added again, so kivcode_kivcode_x stays as it is.
TEST(Persistent, NamesKeepLettersDigitsUnderscoresAndDashesAfterThePrefix) {
  // For "  my deploy!!  ", the outer spaces go, other characters turn into dashes, giving
  // my-deploy--, and the end dashes are dropped. Replacement is per character, not per byte: the
  // two-byte é gives one dash, so café-bar becomes caf--bar. A name with nothing left, such as ---
  // or the bare prefix, gives nullopt.
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"  my deploy!!  ", "kivcode_my-deploy"},
      {"kivcode_kivcode_x", "kivcode_kivcode_x"},
      {"kivcode_x", "kivcode_x"},
      {"café-bar", "kivcode_caf--bar"},
      {"---", std::nullopt},
      {"   ", std::nullopt},
      {"kivcode_", std::nullopt},
      {"\u3000tab\there\u00a0", "kivcode_tab-here"},
      {std::string(64, 'a'), "kivcode_" + std::string(64, 'a')},
      {std::string(65, 'a'), std::nullopt},
      {"-a-", "kivcode_a"},
      {"a'b", "kivcode_a-b"},
  };
  for (const auto& c : cases) EXPECT_EQ(persistent_session_name(c.in), c.out) << c.in;
}

TEST(Persistent, CommandLinesQuoteEveryNameAndFolder) {
  // Nothing can be escaped inside single quotes, so the quoting closes them, adds an escaped quote
  // and opens them again.
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote(""), "''");
  // A missing folder and an empty one both leave out the cd. When there is one, the semicolon
  // after cd lets the session start even if the folder cannot be entered.
  struct Case {
    std::string line, want;
  } cases[] = {
      {persistent_shell_command(Tool::Tmux, "kivcode_a", std::nullopt), "exec tmux new-session -A -s 'kivcode_a'"},
      {persistent_shell_command(Tool::Screen, "kivcode_a", ""), "exec screen -D -R -S 'kivcode_a'"},
      {persistent_shell_command(Tool::Tmux, "kivcode_a", "/srv/it's"),
       "cd '/srv/it'\\''s' 2>/dev/null; exec tmux new-session -A -s 'kivcode_a'"},
      {capture_command(Tool::Tmux, "kivcode_a", 2000), "tmux capture-pane -p -J -S -2000 -t 'kivcode_a'"},
      {capture_command(Tool::Screen, "kivcode_a", 10),
       "f=$(mktemp) && screen -S 'kivcode_a' -X hardcopy -h \"$f\" && sleep 0.3 && tail -n 10 \"$f\"; rm -f \"$f\""},
      {end_command(Tool::Tmux, "kivcode_a"), "tmux kill-session -t 'kivcode_a'"},
      {end_command(Tool::Screen, "kivcode_a"), "screen -S 'kivcode_a' -X quit"},
      {ssh_command_line("echo 'x'"), "sh -c 'echo '\\''x'\\'''"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.line, c.want);
  // Line counts are held between 10 and 20000, so 0 is raised and 5000000 is cut, while 11 passes
  // unchanged.
  EXPECT_EQ(capture_lines(0), 10u);
  EXPECT_EQ(capture_lines(11), 11u);
  EXPECT_EQ(capture_lines(5000000), 20000u);
  EXPECT_EQ(parse_tool("tmux"), Tool::Tmux);
  EXPECT_EQ(parse_tool("TMUX"), std::nullopt);
}

TEST(Persistent, TheListOutputGivesOurSessionsTmuxFirst) {
  // Screen's lines come first here, so the tmux-first result cannot be mere input order. Names
  // without the prefix are dropped, as is x9.kivcode_e, whose id is not a number; an empty id is
  // accepted.
  const std::string output =
      "There are screens on:\n"
      "\t4242.kivcode_a\t(11/09/2026 10:31:22 AM)\t(Detached)\n"
      "\t4243.kivcode_b\t(Attached)\r\n"
      "\t4244.kivcode_c\t(Multi, attached)\n"
      "\t4245.work\t(Detached)\n"
      "\t.kivcode_d\t(Detached)\n"
      "\tx9.kivcode_e\t(Detached)\n"
      "tmux|kivcode_a|2|1700000000\n"
      "tmux|kivcode_b|0|\n"
      "tmux|work|1|5\n"
      "tmux|kivcode_c| +1 |+17|tail\n"
      "tmux|kivcode_d|x\n"
      "4 Sockets in /run/screen/S-ana.\n\n";
  using S = PersistentSession;
  // A name held by both tools stays as two entries. For kivcode_c, " +1 " reads as attached, +17
  // as the time, and the extra field is ignored; an unreadable count, as in kivcode_d, means not
  // attached.
  const std::vector<S> want = {
      {Tool::Tmux, "kivcode_a", true, 1700000000},  {Tool::Tmux, "kivcode_b", false, std::nullopt},
      {Tool::Tmux, "kivcode_c", true, 17},          {Tool::Tmux, "kivcode_d", false, std::nullopt},
      {Tool::Screen, "kivcode_a", false, std::nullopt}, {Tool::Screen, "kivcode_b", true, std::nullopt},
      {Tool::Screen, "kivcode_c", true, std::nullopt},  {Tool::Screen, "kivcode_d", false, std::nullopt},
  };
  EXPECT_EQ(parse_persistent_sessions(output), want);
  EXPECT_TRUE(parse_persistent_sessions("").empty());
  EXPECT_EQ(parse_multiplexers(" tmux \nnoise\nscreen\r\n"), (std::vector<std::string>{"tmux", "screen"}));
  EXPECT_TRUE(parse_multiplexers("").empty());
}

TEST(Persistent, TheServerLinesRunUnderShAsTheyAre) {
  // What a server's shell does with the wrapped line: the probe sees what this machine has.
  auto probe = run_capture({"sh", "-c", ssh_command_line(probe_command())});
  ASSERT_TRUE(probe);
  auto tools = parse_multiplexers(*probe);
  // This holds only on a machine with both tmux and screen installed.
  EXPECT_EQ(tools, (std::vector<std::string>{"tmux", "screen"})) << *probe;
  // A line with quotes inside survives the wrapping.
  EXPECT_EQ(run_capture({"sh", "-c", ssh_command_line("printf '%s|' \"it's\" 'a b'")}), "it's|a b|");
  // Octal 377 is the byte FF, which is never valid UTF-8, so it comes back as U+FFFD, the bytes EF
  // BF BD.
  EXPECT_EQ(run_capture({"sh", "-c", "printf '\\377ok'"}), "\xEF\xBF\xBDok");
  // A program that cannot be started reports the errno value itself.
  EXPECT_EQ(run_capture({"/nonexistent/sh"}).error(), ENOENT);
}

}  // namespace
}  // namespace core::terminal
