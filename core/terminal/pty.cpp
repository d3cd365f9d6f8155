/*
 * Starts a program on a new pseudo-terminal and later changes that terminal's size. spawn_pty
 * prepares the environment, folder, program path and argument arrays in the parent, then forks, so
 * that the child is left with little more than resetting inherited state and calling exec. A
 * close-on-exec pipe ties the two sides together: a successful exec closes it without a byte, a
 * failed one sends its errno through it. The parent waits on that pipe, so a returned PtyChild
 * means that exec has taken place.
 */
#include "core/terminal/pty.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/io_error.h"
#include "base/paths.h"

extern char** environ;

namespace core::terminal {

namespace {

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads the login shell (`shell` true) or the home folder from the account of the real user id.
// getpwuid_r answers 0 with a null result when there is no such account, so both are checked. The
// fields point into `buf`, hence the copy on return.
std::optional<std::string> account_field(bool shell) {
  std::vector<char> buf(16384);
  passwd pw {};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
  const char* value = shell ? pw.pw_shell : pw.pw_dir;
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// An entry without "=" is its own name, since substr takes npos as the rest of the text.
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The child's environment as NAME=VALUE texts.
std::vector<std::string> child_environment(const ShellLaunch& launch) {
  std::vector<std::string> env;
  bool has_shell = false;
  for (char** e = environ; e && *e; ++e) {
    env.emplace_back(*e);
    if (name_of(env.back()) == "SHELL") has_shell = true;
  }
  if (!has_shell)
    if (auto shell = account_field(true)) env.push_back("SHELL=" + *shell);
  // An inherited variable is replaced in its place: TERM=linux followed by a launch entry
  // TERM=xterm-256color leaves one TERM, not two with the reader choosing.
  for (const auto& [name, value] : launch.env) {
    std::string entry = name + "=" + value;
    auto it = std::find_if(env.begin(), env.end(), [&](const std::string& e) { return name_of(e) == name; });
    if (it != env.end()) *it = std::move(entry);
    else env.push_back(std::move(entry));
  }
  return env;
}

std::optional<std::string> lookup(const std::vector<std::string>& env, std::string_view name) {
  // The extra 1 skips the "=": PATH in "PATH=/bin" gives substr(5), "/bin".
  for (const auto& e : env)
    if (name_of(e) == name) return e.substr(name.size() + 1);
  return std::nullopt;
}

// Only async-signal-safe calls from here until exec.
[[noreturn]] void exec_child(const char* file, char* const* argv, char* const* envp, const char* folder, int report,
                             int max_fd) {
  // A blocked signal stays blocked across exec, so the mask of the forking thread would otherwise
  // reach the shell.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // The kernel's call directly: the C library refuses the signals it keeps for itself, which a
  // parent of ours may have left ignored. All zero is the default action in every layout.
  const unsigned long dfl[4] = {0, 0, 0, 0};
  // Exec resets handlers by itself but keeps ignored signals ignored. The kernel lets nobody
  // change SIGKILL and SIGSTOP.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::syscall(SYS_rt_sigaction, sig, dfl, nullptr, sizeof(unsigned long));
  }
  // Every descriptor above the standard three goes at exec; the report pipe with them.
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    // Reached when the kernel refuses the range call. Marking instead of closing keeps `report`
    // usable until exec; numbers that are not open just fail.
    for (int fd = 3; fd < max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  // A folder that cannot be entered does not stop the start; the program then runs in the
  // inherited folder.
  if (folder) {
    int ignored = ::chdir(folder);
    (void)ignored;
  }
  ::execve(file, argv, envp);
  // Reached when execve failed. The errno is saved before write can change it, and _exit leaves
  // the parent's copied exit handlers and stdio buffers alone.
  int err = errno;
  ssize_t ignored = ::write(report, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

// 0 by 0 becomes 10 by 2, and 200 by 1 becomes 200 by 2. spawn_pty and resize_pty pass sizes on
// unchanged, so a caller that wants the minimum applies it first.
PtySize pty_size(std::uint16_t cols, std::uint16_t rows) {
  return {std::max<std::uint16_t>(cols, 10), std::max<std::uint16_t>(rows, 2)};
}

std::expected<std::string, std::string> resolve_program(const std::string& program,
                                                        const std::optional<std::string>& path,
                                                        const std::string& cwd) {
  // The folder test comes before the access test because a directory usually has its execute bit
  // set and would pass as a program.
  auto check_file = [&](const std::string& file) -> std::expected<std::string, std::string> {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
      return std::unexpected("Unable to spawn " + program + " because it doesn't exist on the filesystem (" +
                             base::os_error_text(errno) + ")");
    if (S_ISDIR(st.st_mode)) return std::unexpected("Unable to spawn " + program + " because it is a directory");
    if (::access(file.c_str(), X_OK) != 0)
      return std::unexpected("Unable to spawn " + program + " because it is not executable (" +
                             base::os_error_text(errno) + ")");
    return file;
  };
  if (!program.empty() && program.front() == '/') return check_file(program);
  // A slash anywhere rules out the PATH search: "bin/run" is looked for below `cwd` alone.
  if (program.find('/') != std::string::npos) return check_file(base::join(cwd, program));

  if (!path) return std::unexpected("Unable to spawn " + program + " because:\nUnable to resolve the PATH");
  std::vector<std::string> reasons;
  std::string_view rest = *path;
  // "/usr/bin::/bin" is walked as "/usr/bin", "" and "/bin", the empty one being skipped. An empty
  // PATH still makes one round and ends in the text about no viable candidates, unlike a missing
  // PATH.
  for (;;) {
    const size_t colon = rest.find(':');
    const std::string folder(rest.substr(0, colon));
    // Only absolute folders: a relative one would be whatever lies below the working folder.
    const std::string candidate = base::join(folder, program);
    struct stat st {};
    if (folder.starts_with('/') && ::stat(candidate.c_str(), &st) == 0) {
      // An unusable candidate does not end the search. Its reason is kept and shown if no later
      // folder has a usable one.
      if (S_ISDIR(st.st_mode)) reasons.push_back(candidate + " exists but is a directory");
      else if (::access(candidate.c_str(), X_OK) != 0) reasons.push_back(candidate + " exists but is not executable");
      else return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  reasons.push_back("No viable candidates found in PATH " + *path);
  std::string text = "Unable to spawn " + program + " because:\n";
  for (size_t i = 0; i < reasons.size(); ++i) text += (i ? ".\n" : "") + reasons[i];
  return std::unexpected(text);
}

std::expected<PtyChild, std::string> spawn_pty(const ShellLaunch& launch, PtySize size) {
  std::vector<std::string> env = child_environment(launch);

  // The order is the requested folder, HOME as the child will see it, then the account's home. If
  // none is a folder, `folder` stays empty and the child does not change folder.
  std::optional<std::string> folder;
  if (launch.cwd && is_folder(*launch.cwd)) folder = launch.cwd;
  if (!folder) {
    auto home = lookup(env, "HOME");
    if (!home || home->empty()) home = account_field(false);
    if (home && is_folder(*home)) folder = home;
  }
  // Relative programs are resolved against the folder the child is meant to run in, which is the
  // current one when none was chosen.
  std::string base_folder = folder.value_or(".");
  if (!folder) {
    char buf[4096];
    if (::getcwd(buf, sizeof buf)) base_folder = buf;
  }
  // PATH comes from the merged environment, so an entry in `launch.env` decides the search.
  auto file = resolve_program(launch.program, lookup(env, "PATH"), base_folder);
  if (!file) return std::unexpected(file.error());

  std::vector<std::string> args;
  // argv[0] is the name as requested, while exec gets the resolved file.
  args.push_back(launch.program);
  args.insert(args.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  // These pointers refer into `args` and `env`; neither may change from here to the fork.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  rlimit limit {};
  // Bounds the child's fallback loop over descriptors: at most 1048576, or 65536 when the limit is
  // unknown or infinite.
  const int max_fd = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                         ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20))
                         : 1 << 16;

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(base::os_error_text(errno));
  base::UniqueFd report_read(report[0]), report_write(report[1]);

  winsize ws {};
  ws.ws_col = size.cols;
  ws.ws_row = size.rows;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return std::unexpected(base::os_error_text(errno));
  if (pid == 0) exec_child(file->c_str(), argv.data(), envp.data(), folder ? folder->c_str() : nullptr,
                           report_write.get(), max_fd);

  // Owned from here on, so each later return that fails also closes the terminal.
  base::UniqueFd owned(master);
  // Other children started meanwhile must not keep the terminal open.
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  // The parent's copy of the write end must go first, or the read below would never meet the end
  // of the pipe.
  report_write.reset();
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  // A whole int means exec failed, and the child is reaped so that no zombie stays. Zero bytes
  // mean the pipe closed at exec.
  if (n == static_cast<ssize_t>(sizeof err)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(base::os_error_text(err));
  }
  const int flags = ::fcntl(master, F_GETFL);
  if (flags >= 0) ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
  return PtyChild{std::move(owned), pid};
}

// When the size really changes, the kernel sends SIGWINCH to the terminal's foreground process
// group.
std::expected<void, int> resize_pty(int master, PtySize size) {
  winsize ws {};
  ws.ws_col = size.cols;
  ws.ws_row = size.rows;
  if (::ioctl(master, TIOCSWINSZ, &ws) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace core::terminal
