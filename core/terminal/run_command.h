// Runs a short command line on this computer for its standard output: no input, standard
// error dropped, exit status ignored. Used for the fixed tmux and screen lines.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "core/terminal/profiles.h"

namespace core::terminal {

// `argv[0]` searched in PATH. Answers standard output as UTF-8 (invalid bytes as U+FFFD), or
// the errno when the process could not be started.
std::expected<std::string, int> run_capture(const std::vector<std::string>& argv);

// The line through the profile: a WSL profile's own program and arguments with "-e sh -c",
// any other profile "sh -c" (the profile's shell is not used).
std::expected<std::string, int> run_profile_command(const TerminalProfile& profile, const std::string& line);

}  // namespace core::terminal
