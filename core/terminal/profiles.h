// Terminal profiles: the programs a local terminal can start, the shells of this computer
// with the default among them, and paths in the form a shell of another path style reads.
// Every call reads SHELL and the shells file afresh; nothing is kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/terminal/shell_launch.h"

namespace core::terminal {

enum class ProfileKind : std::uint8_t { Cmd = 0, PowerShell = 1, Pwsh = 2, GitBash = 3, Wsl = 4, Shell = 5, Custom = 6 };

// "cmd", "powershell", "pwsh", "gitbash", "wsl", "shell", "custom".
std::string_view kind_name(ProfileKind kind);
// "windows", "msys", "wsl" or "unix".
std::string_view path_style(ProfileKind kind);
// A WSL distribution or a POSIX shell can host tmux and screen sessions.
bool hosts_persistent_sessions(ProfileKind kind);

struct TerminalProfile {
  std::string id;
  std::string name;
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  ProfileKind kind = ProfileKind::Shell;
  bool operator==(const TerminalProfile&) const = default;
};

inline constexpr std::string_view kShellsFile = "/etc/shells";

// SHELL first, then each absolute line of `shells_file`; tools and non-shells, names seen
// already and paths that are not regular files (links followed) are skipped. Order kept.
std::vector<TerminalProfile> discover_shell_profiles(const EnvLookup& env,
                                                     const std::string& shells_file = std::string(kShellsFile));

// The profile whose id is SHELL, else the first; none for an empty list.
std::optional<std::string> default_profile_id(const std::vector<TerminalProfile>& profiles, const EnvLookup& env);

// A Windows path for a shell that mounts drives under `prefix`: C:\Users\ana with "/mnt/"
// is /mnt/c/Users/ana; any other path only has its "\" turned into "/".
std::string to_shell_path(std::string_view path, std::string_view prefix);

}  // namespace core::terminal
