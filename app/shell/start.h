// Start-up of the editor process: the waiting launcher, the application context, the
// association flags, then the application with its state, hooks and commands.
#pragma once

namespace app {

// Runs the program; returns the process's exit status.
int run(int argc, char** argv);

}  // namespace app
