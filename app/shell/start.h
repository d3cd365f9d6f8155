// Start-up of the editor process: the waiting launcher, the application context, the
// association flags, then the application with its state, hooks and commands.
#pragma once

#include <string_view>

namespace app {

// Runs the program with `pubkey` (Base64 of the minisign public key that checks the package
// catalog and update packages); returns the process's exit status.
int run(int argc, char** argv, std::string_view pubkey);

}  // namespace app
