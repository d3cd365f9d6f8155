// From a profile to the launch a terminal runs: the environment every terminal gets, the
// integration scripts written into their folder, and the arguments and variables that make
// bash, zsh, PowerShell, Git Bash or a WSL distribution run them after the user's own files.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.h"
#include "core/terminal/profiles.h"
#include "core/terminal/shell_launch.h"

namespace core::terminal {

inline constexpr std::string_view kTermProgram = "kiv-code";

// TERM, COLORTERM, TERM_PROGRAM, TERM_PROGRAM_VERSION (`version`) and PATH, then the
// profile's own variables; the requested folder, or HOME.
ShellLaunch profile_launch_spec(const TerminalProfile& profile, const std::optional<std::string>& cwd,
                                std::uint16_t cols, std::uint16_t rows, const EnvLookup& env, std::string_view version);

// Writes bash.sh and the three zsh wrappers into `folder` where they differ. Each file is
// replaced through a temporary sibling and a rename, so a shell starting meanwhile reads the
// old text or the new, never half of one. Stops at the first error.
base::IoResult<void> write_integration_files(const std::string& folder);

// Changes `launch` so that the shell of `kind` runs the integration of `folder`.
void apply_shell_integration(ShellLaunch& launch, ProfileKind kind, const std::string& folder, const EnvLookup& env);

// The Base64 of `script` as UTF-16 little-endian, as PowerShell's -EncodedCommand reads it.
std::string powershell_encoded_command(std::string_view script);

}  // namespace core::terminal
