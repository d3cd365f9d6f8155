// The shell-integration scripts, embedded in the program from resources/shell at build time.
#pragma once

#include <string_view>

namespace core::terminal::scripts {

extern const std::string_view kBash;         // bash.sh
extern const std::string_view kZshenv;       // zsh/.zshenv
extern const std::string_view kZprofile;     // zsh/.zprofile
extern const std::string_view kZshrc;        // zsh/.zshrc
extern const std::string_view kPowerShell;   // sent as -EncodedCommand, never written
extern const std::string_view kWslLauncher;  // sent as an sh -c argument, never written

}  // namespace core::terminal::scripts
