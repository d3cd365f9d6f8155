// Starts one program from an argument vector (never a shell) as the leader of a process
// group of its own, with its environment and argument vector built before the fork, an
// optional working folder and pipes for whichever standard streams the caller wants; and
// the owner of a started child that signals and reaps it under one lock, so that a signal
// never reaches a process id that was reaped and reused.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"

namespace core::process {

enum class Stream { Null, Pipe, Inherit };

// The spawn attributes every child starts with: no signal blocked, every signal at its
// default and, with `own_group`, a process group of its own. The caller destroys them.
void init_child_attributes(posix_spawnattr_t& attr, bool own_group);

struct SpawnSpec {
  // argv[0] is looked up when it holds no "/", in the absolute folders of the PATH of `env`
  // when it sets one, else of this process's PATH (`find_program`).
  std::vector<std::string> argv;
  // Set on top of this process's environment, in order (a later pair of a name wins).
  std::vector<std::pair<std::string, std::string>> env;
  // Started there when set and a folder; otherwise in this process's working folder.
  std::optional<std::string> cwd;
  Stream in = Stream::Null;
  Stream out = Stream::Pipe;
  Stream err = Stream::Pipe;
  // Killed (SIGKILL) when the thread that started it ends, and with it this process however it
  // ends: a crash or SIGKILL of the editor leaves no such child running. Its starting thread
  // must live until it has been reaped.
  bool end_with_parent = false;
};

struct Spawned {
  pid_t pid = -1;
  base::UniqueFd in;   // write end of its standard input, when piped
  base::UniqueFd out;  // read ends, when piped
  base::UniqueFd err;
};

// This process's environment with `set` applied, as "NAME=value" entries.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& set);

// Fails with the errno when the pipes cannot be made or the program cannot be started. The
// pipe ends it answers are close-on-exec; signals are reset to their defaults in the child.
[[nodiscard]] std::expected<Spawned, int> spawn(const SpawnSpec& spec);

// How a reaped child ended.
struct ExitStatus {
  std::optional<int> code;    // a normal exit
  std::optional<int> signal;  // ended by this signal
  bool core_dumped = false;
};

// A started child, killed and reaped under one lock. Every child is entered in the process's
// table for as long as its object lives, so that `end_all_children` reaches it at exit.
class Child {
 public:
  explicit Child(pid_t pid);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // Reaps it if it has ended, without blocking: its status once ended, none while it runs.
  // A failed wait answers an empty status (neither code nor signal).
  std::optional<ExitStatus> poll();
  // Blocks until it ends and reaps it.
  ExitStatus wait();
  // SIGKILL to its whole group, and to itself and then reaps it unless it was reaped already.
  void kill_and_reap();
  bool reaped() const;

 private:
  const pid_t pid_;
  mutable std::mutex mutex_;
  std::optional<ExitStatus> status_;
};

// Kills every child whose object lives now, with its group, and reaps it: the shutdown's last
// step, however the program is asked to end. The objects stay; each answers as killed.
void end_all_children();

}  // namespace core::process
