// Persistent tmux and screen sessions, alike on this computer and on servers: the session
// name rule, the fixed shell lines that probe, list, enter, capture and end sessions (every
// name and folder in them quoted by one helper), and the reading of what they print.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/strings.h"

namespace core::terminal {

enum class Tool : std::uint8_t { Tmux = 0, Screen = 1 };

// Exactly "tmux" or "screen".
std::optional<Tool> parse_tool(std::string_view text);
std::string_view tool_name(Tool tool);

inline constexpr std::string_view kSessionPrefix = "kivcode_";

// "kivcode_" and 1 to 64 of A-Z, a-z, 0-9, "_" and "-" (no "-" at either end), made from
// what the user typed; none when nothing usable is left.
std::optional<std::string> persistent_session_name(std::string_view text);

// The word in POSIX single quotes, each "'" written as '\''.
inline std::string shell_quote(std::string_view word) { return shell_single_quote(word); }

// Both tools probed at once: prints "tmux" and/or "screen".
std::string probe_command();
// Both tools' sessions at once.
std::string list_command();
// Attaches to the session or creates it; with a non-empty folder, goes there first.
std::string persistent_shell_command(Tool tool, std::string_view session, std::optional<std::string_view> folder);
// The last `lines` lines of the session's screen and scrollback.
std::string capture_command(Tool tool, std::string_view session, std::uint32_t lines);
std::string end_command(Tool tool, std::string_view session);
// A line for a server: "sh -c" and the whole line quoted.
std::string ssh_command_line(std::string_view line);

// The number of lines a capture asks for: 10 to 20,000.
std::uint32_t capture_lines(std::uint32_t requested);

// Tool names of the probe's output, in its order.
std::vector<std::string> parse_multiplexers(std::string_view output);

struct PersistentSession {
  Tool tool = Tool::Tmux;
  std::string name;
  bool attached = false;
  std::optional<std::uint64_t> created;  // tmux only
  bool operator==(const PersistentSession&) const = default;
};

// Our sessions (named "kivcode_...") in the list output: tmux lines first, then screen's.
std::vector<PersistentSession> parse_persistent_sessions(std::string_view output);

}  // namespace core::terminal
