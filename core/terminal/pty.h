// Our pseudo-terminal over forkpty: the program looked up and every argument and variable
// built before the fork, then a child that leads its own session with the terminal as its
// controlling terminal, only fds 0-2, a clean signal mask and default dispositions.
// Knows nothing of threads, flow control or the interface.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/unique_fd.h"
#include "core/terminal/shell_launch.h"

namespace core::terminal {

struct PtySize {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  bool operator==(const PtySize&) const = default;
};

// At least 10 columns and 2 rows; larger sizes as they are.
PtySize pty_size(std::uint16_t cols, std::uint16_t rows);

// The file exec runs for `program`: an absolute path checked as it is, a name searched in
// `path` (relative entries taken from `cwd`), anything else taken from `cwd`. Fails with
// the text the user sees ("Unable to spawn {} because it is a directory", ...).
std::expected<std::string, std::string> resolve_program(const std::string& program,
                                                        const std::optional<std::string>& path,
                                                        const std::string& cwd);

struct PtyChild {
  base::UniqueFd master;  // close-on-exec, non-blocking
  pid_t pid = -1;
};

// Starts `launch` on a new pseudo-terminal of `size`. The child's environment is the
// editor's (with SHELL from the account when missing) and then `launch.env`; its folder is
// `launch.cwd` when that is a folder, else the home folder. Fails with the text of the
// failing step; a child that could not exec has been reaped.
std::expected<PtyChild, std::string> spawn_pty(const ShellLaunch& launch, PtySize size);

// Sets the terminal's size; fails with the errno.
std::expected<void, int> resize_pty(int master, PtySize size);

}  // namespace core::terminal
