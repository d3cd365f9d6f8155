// Runs an agent program as the editor would, over pipes: one request frame in, the greeting
// and reply frames out, with its exit status; and the programs the tests run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "large/remote/agent_protocol.h"

namespace agent::testing {

struct Program {
  std::string name;                 // "x86_64", "aarch64"
  std::vector<std::string> argv0;   // the command that starts it (qemu first for aarch64)
};
inline void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }
// Both builds; the aarch64 one runs under qemu-user.
std::vector<Program> programs();

struct Run {
  std::vector<uint8_t> output;  // everything written to standard output
  std::string errors;           // standard error
  int status = -1;              // exit status, -1 when killed by a signal
};

struct Options {
  std::map<std::string, std::string> env;  // added to the environment
  bool close_input = true;                  // close standard input after writing
};

// Starts the program, writes `input` (then closes its input unless told not to) and
// collects everything until it exits.
Run run_raw(const Program& program, const std::vector<uint8_t>& input, const Options& options = {});
// The request as one frame.
Run run_request(const Program& program, const large::AgentRequest& request, const Options& options = {});

// The replies after the greeting; fails the test when the output is not greeting plus frames.
std::vector<large::AgentReply> replies_of(const Run& run);

// A running program whose standard input stays open until close_input.
class Running {
 public:
  Running(const Program& program, const std::vector<uint8_t>& input, const Options& options = {});
  ~Running();
  // Reads output until at least `bytes` have come or the deadline passes.
  bool wait_for_output(size_t bytes, std::chrono::milliseconds limit);
  void close_input();
  // Waits for the exit and collects what is left.
  Run finish();

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  Run run_;
};

}  // namespace agent::testing
