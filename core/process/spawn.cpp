/*
 * Starts a child by one of two routes and later signals and reaps it. spawn makes the pipes,
 * resolves the program and builds the argument and environment arrays, then hands them to
 * posix_spawn, or to a hand-written fork when the child must end with its parent; both routes must
 * give the child the same descriptors, signals and group. A Child made from the resulting pid
 * keeps the final status under its own mutex, and a process-wide table lets end_all_children reach
 * it. Locks are taken table first, then child.
 */
#include "core/process/spawn.h"

#include <set>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "core/process/search_path.h"

extern char** environ;

namespace core::process {

namespace {

using base::UniqueFd;

// Both ends are close-on-exec, so other children do not inherit them. On failure errno is left for
// the caller to read.
bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end = UniqueFd(fds[0]);
  write_end = UniqueFd(fds[1]);
  return true;
}

// Exactly one of code and signal is set for a child that ended: exit(3) gives code 3, a SIGKILL
// gives signal 9 and no code.
ExitStatus status_of(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) s.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    s.signal = WTERMSIG(status);
    s.core_dumped = WCOREDUMP(status);
  }
  return s;
}

bool is_folder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The PATH the child is given, when the caller sets one: the last pair of that name wins.
const std::string* child_path(const std::vector<std::pair<std::string, std::string>>& env) {
  for (auto it = env.rbegin(); it != env.rend(); ++it)
    if (it->first == "PATH") return &it->second;
  return nullptr;
}

// fork and exec with a parent-death signal, which posix_spawn cannot set. Only async-signal-safe
// calls run in the child; a failure before exec comes back through a close-on-exec pipe.
std::expected<pid_t, int> fork_ending_with_parent(const SpawnSpec& spec, bool in_folder, const char* program,
                                                 char* const* argv, char* const* envp, int in_fd, int out_fd,
                                                 int err_fd) {
  UniqueFd report_r, report_w;
  if (!make_pipe(report_r, report_w)) return std::unexpected(errno);
  // Read before the fork, so that the child can compare it with getppid() and notice that it has
  // been orphaned.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(errno);
  if (pid == 0) {
    // Sends the errno to the parent through the report pipe and leaves with _exit, which runs no
    // exit handlers and flushes no stdio buffers copied from the parent.
    auto fail = [&](int err) {
      (void)!::write(report_w.get(), &err, sizeof err);
      ::_exit(127);
    };
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before the signal was asked for: then nobody would send it.
    if (::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // The calls for SIGKILL and SIGSTOP fail, which is harmless as those cannot be changed anyway.
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (in_folder && ::chdir(spec.cwd->c_str()) != 0) fail(errno);
    auto wire = [&](Stream mode, int target, int child_end, int flags) {
      if (mode == Stream::Pipe) {
        if (::dup2(child_end, target) < 0) fail(errno);
      } else if (mode == Stream::Null) {
        const int fd = ::open("/dev/null", flags);
        if (fd < 0) fail(errno);
        // If open already landed on the target, closing it would undo the redirection.
        if (fd != target && (::dup2(fd, target) < 0 || ::close(fd) != 0)) fail(errno);
      }
    };
    wire(spec.in, 0, in_fd, O_RDONLY);
    wire(spec.out, 1, out_fd, O_WRONLY);
    wire(spec.err, 2, err_fd, O_WRONLY);
    // The report pipe must stay open until exec, so the closing goes around it: with keep at 9,
    // descriptors 3 to 8 are closed and then everything from 10 up.
    const int keep = report_w.get();
    for (int fd = 3; fd < keep; ++fd) ::close(fd);
    ::syscall(SYS_close_range, keep + 1, ~0U, 0);
    ::execve(program, argv, envp);
    // Reached only when execve failed, since on success it does not return.
    fail(errno);
  }
  ::setpgid(pid, pid);  // as the child does, so that its group exists for whoever ends it first
  // The parent's write end must go before the read below; while it is open, the read would never
  // see end of file after a successful exec.
  report_w.reset();
  int err = 0;
  ssize_t n;
  do n = ::read(report_r.get(), &err, sizeof err);
  while (n < 0 && errno == EINTR);
  // A full int means the child failed before exec. End of file gives n as 0: exec closed the pipe,
  // so the program is running.
  if (n == static_cast<ssize_t>(sizeof err)) {
    // The failed child is reaped here, because the caller gets no pid to wait for.
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(err);
  }
  return pid;
}

}  // namespace

// These settings take effect only through the flags set at the end; without POSIX_SPAWN_SETPGROUP
// the group value is ignored.
void init_child_attributes(posix_spawnattr_t& attr, bool own_group) {
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_group) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);
}

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    // The "=" test stops a name from matching a longer one: "PATH" replaces "PATH=/bin" but leaves
    // "PATHX=1".
    for (const auto& [name, value] : set)
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') replaced = true;
    if (!replaced) env.emplace_back(entry);
  }
  // Only the last pair of a name is written: A=1, B=2, A=3 adds B=2 and A=3, so the child sees no
  // duplicate.
  for (size_t i = 0; i < set.size(); ++i) {
    bool later = false;
    for (size_t j = i + 1; j < set.size(); ++j) later = later || set[j].first == set[i].first;
    if (!later) env.push_back(set[i].first + "=" + set[i].second);
  }
  return env;
}

std::expected<Spawned, int> spawn(const SpawnSpec& spec) {
  if (spec.argv.empty()) return std::unexpected(EINVAL);
  // All six ends are owned here, so each early return closes them. On success three move into the
  // result and the child's ends close on return; a write end left open here would keep the reader
  // of the child's output from seeing its end.
  UniqueFd in_r, in_w, out_r, out_w, err_r, err_w;
  if (spec.in == Stream::Pipe && !make_pipe(in_r, in_w)) return std::unexpected(errno);
  if (spec.out == Stream::Pipe && !make_pipe(out_r, out_w)) return std::unexpected(errno);
  if (spec.err == Stream::Pipe && !make_pipe(err_r, err_w)) return std::unexpected(errno);

  // A missing folder is not an error: the child then starts in this process's working folder.
  const bool in_folder = spec.cwd && is_folder(*spec.cwd);
  // Never posix_spawnp: it would search this process's PATH, relative folders and all. A child
  // given its own PATH finds its programs there, in its absolute folders only.
  std::string program = spec.argv[0];
  if (program.find('/') == std::string::npos) {
    const std::string* path = child_path(spec.env);
    auto found = find_program(program, path ? std::optional<std::string_view>(*path) : std::nullopt);
    if (!found) return std::unexpected(found.error());
    program = std::move(*found);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Actions run in the order added and before exec, so a relative argv[0] holding a "/" is
  // resolved from the new folder.
  if (in_folder) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd->c_str());
  auto wire = [&](Stream mode, int target, const UniqueFd& child_end, int null_flags) {
    if (mode == Stream::Pipe) posix_spawn_file_actions_adddup2(&actions, child_end.get(), target);
    else if (mode == Stream::Null) posix_spawn_file_actions_addopen(&actions, target, "/dev/null", null_flags, 0);
  };
  wire(spec.in, 0, in_r, O_RDONLY);
  wire(spec.out, 1, out_w, O_WRONLY);
  wire(spec.err, 2, err_w, O_WRONLY);
  // Must come after the redirections, which still need the pipe ends numbered 3 and up.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  init_child_attributes(attr, true);

  // The exec calls take char* arrays, so they point into these copies, which must outlive the
  // start and not be resized after the pointers are taken.
  std::vector<std::string> args = spec.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = environment_with(spec.env);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  Spawned child;
  if (spec.end_with_parent) {
    auto forked = fork_ending_with_parent(spec, in_folder, program.c_str(), argv.data(), envp.data(), in_r.get(),
                                          out_w.get(), err_w.get());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (!forked) return std::unexpected(forked.error());
    child.pid = *forked;
    child.in = std::move(in_w);
    child.out = std::move(out_r);
    child.err = std::move(err_r);
    return child;
  }
  // posix_spawn answers the error number itself and does not report through errno.
  const int rc = ::posix_spawn(&child.pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(rc);
  child.in = std::move(in_w);
  child.out = std::move(out_r);
  child.err = std::move(err_r);
  return child;
}

namespace {

struct Children {
  std::mutex mutex;
  std::set<Child*> live;
};
Children& children() {
  static Children* table = new Children;  // never freed: children may go during exit
  return *table;
}

}  // namespace

Child::Child(pid_t pid) : pid_(pid) {
  std::lock_guard lock(children().mutex);
  children().live.insert(this);
}

Child::~Child() {
  std::lock_guard lock(children().mutex);
  children().live.erase(this);
}

// Holding the table lock throughout keeps every listed object alive, as a destructor must take the
// same lock to leave the table.
void end_all_children() {
  std::lock_guard lock(children().mutex);
  for (Child* child : children().live) child->kill_and_reap();
}

std::optional<ExitStatus> Child::poll() {
  std::lock_guard lock(mutex_);
  if (status_) return status_;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r == 0) return std::nullopt;
  // A failed wait is stored as an empty status too, so later calls answer it at once and never
  // wait on this pid again.
  status_ = r == pid_ ? status_of(status) : ExitStatus{};
  return status_;
}

ExitStatus Child::wait() {
  std::unique_lock lock(mutex_);
  if (status_) return *status_;
  // Released so that kill_and_reap can get in and end the child that this thread is waiting for.
  lock.unlock();
  // Waits without reaping, so that the lock is not held while it runs.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  lock.lock();
  // Another thread may have reaped the child while the lock was free; waiting again could meet a
  // reused pid.
  if (status_) return *status_;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  status_ = r == pid_ ? status_of(status) : ExitStatus{};
  return *status_;
}

void Child::kill_and_reap() {
  std::lock_guard lock(mutex_);
  // Zero or a negative pid would change the meaning of kill: -0 is the caller's own group, and -1
  // names every process it may signal.
  if (pid_ <= 0) return;
  // The group's id stays taken while any member lives, even once the leader was reaped, so
  // what it started is still reached through it.
  ::kill(-pid_, SIGKILL);
  // Once reaped, the pid may belong to another process, so only the group signal above is allowed.
  if (status_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  status_ = r == pid_ ? status_of(status) : ExitStatus{};
}

bool Child::reaped() const {
  std::lock_guard lock(mutex_);
  return status_.has_value();
}

}  // namespace core::process
