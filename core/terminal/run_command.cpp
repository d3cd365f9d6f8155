/*
 * Runs one program to its end and hands back what it printed. run_profile_command turns a profile
 * and a line into an argument list; run_capture spawns it, reads a pipe until it closes and then
 * reaps the child. The calling thread is blocked meanwhile, also by a background process that
 * keeps standard output open.
 */
#include "core/terminal/run_command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"
#include "base/utf8.h"
#include "core/process/search_path.h"
#include "core/process/spawn.h"

extern char** environ;

namespace core::terminal {

std::expected<std::string, int> run_capture(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  base::UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);

  // The actions run in the order added: the pipe must be copied to 1 before everything from 3 up
  // is closed. The copy loses close-on-exec and so survives into the program.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  core::process::init_child_attributes(attr, false);

  std::vector<std::string> args = argv;
  std::vector<char*> ptrs;
  for (auto& a : args) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  pid_t pid = -1;
  // Looked up as every child is: a relative folder of PATH never chooses the program.
  auto program = argv.empty() ? std::expected<std::string, int>(std::unexpected(EINVAL))
                 : argv[0].find('/') == std::string::npos ? core::process::find_program(argv[0])
                                                          : std::expected<std::string, int>(argv[0]);
  // posix_spawn returns its error number instead of setting errno, so both branches yield the same
  // kind of value. An empty `argv` ends here as EINVAL.
  const int rc = program ? ::posix_spawn(&pid, program->c_str(), &actions, &attr, ptrs.data(), environ) : program.error();
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // While this process held a write end, the read loop would never see the end.
  write_end.reset();
  if (rc != 0) return std::unexpected(rc);

  std::string output;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read error counts as the end, and the output so far is still returned.
    if (n <= 0) break;
    output.append(buf, static_cast<size_t>(n));
  }
  read_end.reset();
  int status = 0;
  // Waiting comes after reading, since a child blocked on a full pipe would never exit.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return base::utf8_lossy(output);
}

std::expected<std::string, int> run_profile_command(const TerminalProfile& profile, const std::string& line) {
  std::vector<std::string> argv;
  // `line` stays a single argument, so its quotes and spaces reach sh unchanged.
  if (profile.kind == ProfileKind::Wsl) {
    argv.push_back(profile.program);
    argv.insert(argv.end(), profile.args.begin(), profile.args.end());
    argv.insert(argv.end(), {"-e", "sh", "-c", line});
  } else {
    argv = {"sh", "-c", line};
  }
  return run_capture(argv);
}

}  // namespace core::terminal
