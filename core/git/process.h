// Runs one program with an argument vector (never a shell) in a process group of its own,
// feeding its input and reading both of its outputs at once, until it ends or its time is
// up; then the whole group is killed, so that nothing it started is left behind.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace core::git {

struct ProcessSpec {
  std::vector<std::string> argv;  // argv[0] is searched in PATH
  // Set on top of this process's environment.
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> input;  // none: standard input is the null device
  bool capture_stderr = true;        // false: standard error goes to the null device
  std::optional<std::chrono::steady_clock::duration> limit;
};

struct ProcessResult {
  std::optional<int> exit_code;  // none when a signal ended it
  bool timed_out = false;        // its time was up: the group was killed
  std::string out;
  std::string err;
};

// Fails with the errno when the program cannot be started, or when its input cannot be
// written for another reason than the program having closed it.
std::expected<ProcessResult, int> run_process(const ProcessSpec& spec);

}  // namespace core::git
