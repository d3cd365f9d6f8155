/*
 * Builds shell lines as plain strings and parses printed text; nothing here runs a command, so the
 * caller runs a line and hands its output back. The name rule and the parser depend on each other:
 * a name made here contains neither "|" nor ".", at which the parser splits, and starts with the
 * prefix by which the parser picks out sessions. No state is kept between calls.
 */
#include "core/terminal/persistent.h"

#include <algorithm>
#include <charconv>

#include "base/utf8.h"

namespace core::terminal {

namespace {

bool ascii_word_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}


// An unsigned decimal number, a leading "+" allowed.
template <typename T>
std::optional<T> read_number(std::string_view s) {
  // from_chars accepts no leading "+", so one is removed. "+42" gives 42; "+", "42x" and a value
  // too large for T give none.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}


}  // namespace

std::optional<Tool> parse_tool(std::string_view text) {
  if (text == "tmux") return Tool::Tmux;
  if (text == "screen") return Tool::Screen;
  return std::nullopt;
}

std::string_view tool_name(Tool tool) { return tool == Tool::Tmux ? "tmux" : "screen"; }

std::optional<std::string> persistent_session_name(std::string_view text) {
  std::string valid = base::utf8_lossy(text);
  std::string_view t = base::trim_unicode_white_space(valid);
  // Taking the prefix off first keeps a finished name unchanged when it is passed in again.
  if (t.starts_with(kSessionPrefix)) t.remove_prefix(kSessionPrefix.size());
  std::string cleaned;
  for (size_t i = 0; i < t.size();) {
    const char c = t[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      cleaned += ascii_word_char(c) ? c : '-';
      ++i;
    } else {
      base::next_code_point(t, i);
      cleaned += '-';
    }
  }
  // "my proj!" has become "my-proj-" here and ends as "kivcode_my-proj". Nothing but dashes gives
  // none, and more than 64 characters without the prefix are refused, not cut.
  const size_t first = cleaned.find_first_not_of('-');
  if (first == std::string::npos) return std::nullopt;
  cleaned = cleaned.substr(first, cleaned.find_last_not_of('-') - first + 1);
  if (cleaned.size() > 64) return std::nullopt;
  return std::string(kSessionPrefix) + cleaned;
}

std::string probe_command() {
  return "command -v tmux >/dev/null 2>&1 && echo tmux; command -v screen >/dev/null 2>&1 && echo screen; true";
}

std::string list_command() {
  return "tmux list-sessions -F 'tmux|#{session_name}|#{session_attached}|#{session_created}' 2>/dev/null; "
         "screen -ls 2>/dev/null; true";
}

std::string persistent_shell_command(Tool tool, std::string_view session, std::optional<std::string_view> folder) {
  // exec replaces the shell, so no shell is left behind when the session is left. A failed cd is
  // silent and the session is still entered.
  std::string enter = (tool == Tool::Tmux ? "exec tmux new-session -A -s " : "exec screen -D -R -S ") +
                      shell_quote(session);
  if (folder && !folder->empty()) return "cd " + shell_quote(*folder) + " 2>/dev/null; " + enter;
  return enter;
}

std::string capture_command(Tool tool, std::string_view session, std::uint32_t lines) {
  const std::string n = std::to_string(lines);
  if (tool == Tool::Tmux) return "tmux capture-pane -p -J -S -" + n + " -t " + shell_quote(session);
  // The running screen session writes the file itself, so the line sleeps briefly before reading
  // it. The removal follows a ";" and so runs even when an earlier step failed.
  return "f=$(mktemp) && screen -S " + shell_quote(session) + " -X hardcopy -h \"$f\" && sleep 0.3 && tail -n " + n +
         " \"$f\"; rm -f \"$f\"";
}

std::string end_command(Tool tool, std::string_view session) {
  if (tool == Tool::Tmux) return "tmux kill-session -t " + shell_quote(session);
  return "screen -S " + shell_quote(session) + " -X quit";
}

// Quoting makes the line one word to the server's login shell, so only sh interprets what is
// inside.
std::string ssh_command_line(std::string_view line) { return "sh -c " + shell_quote(line); }

std::uint32_t capture_lines(std::uint32_t requested) { return std::clamp<std::uint32_t>(requested, 10, 20000); }

std::vector<std::string> parse_multiplexers(std::string_view output) {
  std::vector<std::string> tools;
  for (auto line : split_lines(output)) {
    line = trim_ascii_space(line);
    if (line == "tmux" || line == "screen") tools.emplace_back(line);
  }
  return tools;
}

std::vector<PersistentSession> parse_persistent_sessions(std::string_view output) {
  std::vector<PersistentSession> tmux, screen;
  for (auto line : split_lines(output)) {
    if (line.starts_with("tmux|")) {
      std::string_view rest = line.substr(5);
      auto field = [&rest]() -> std::optional<std::string_view> {
        // A view without a data pointer marks that the fields ran out; an empty last field still
        // has one and counts as present. So "tmux|kivcode_a|1" gives attached true and created
        // none.
        if (rest.data() == nullptr) return std::nullopt;
        const size_t bar = rest.find('|');
        std::string_view f = rest.substr(0, bar);
        rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
        return f;
      };
      PersistentSession s;
      s.tool = Tool::Tmux;
      s.name = std::string(*field());
      if (auto attached = field())
        s.attached = read_number<std::uint32_t>(trim_ascii_space(*attached)).value_or(0) != 0;
      if (auto created = field()) s.created = read_number<std::uint64_t>(trim_ascii_space(*created));
      if (s.name.starts_with(kSessionPrefix)) tmux.push_back(std::move(s));
      continue;
    }
    std::string_view rest = line;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    const size_t end = rest.find_first_of(" \t");
    std::string_view word = rest.substr(0, end);
    const size_t dot = word.find('.');
    // "1234.kivcode_a" splits at its first dot into process id and name. A heading such as "There
    // is a screen on:" has no dot in its first word and is skipped.
    if (dot == std::string_view::npos) continue;
    std::string_view pid = word.substr(0, dot);
    if (!std::ranges::all_of(pid, [](char c) { return c >= '0' && c <= '9'; })) continue;
    PersistentSession s;
    s.tool = Tool::Screen;
    s.name = std::string(word.substr(dot + 1));
    // The shortened text matches both "(Attached)" and "(Multi, attached)".
    s.attached = line.find("ttached)") != std::string_view::npos && line.find("(Detached)") == std::string_view::npos;
    if (s.name.starts_with(kSessionPrefix)) screen.push_back(std::move(s));
  }
  tmux.insert(tmux.end(), screen.begin(), screen.end());
  return tmux;
}

}  // namespace core::terminal
