// The SSH terminal path alone, without a page: cat of a file on the test sshd through a
// shell channel whose output is counted and acknowledged at once, against `ssh -tt … cat` to
// /dev/null, alternated round by round. Run by bench/ssh/run.sh.
//   kiv-bench-ssh-shell <sshd.env> <file on the server> <rounds>
#include <fmt/format.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench/ssh_prompter.h"
#include "core/ssh/connect.h"
#include "core/ssh/shell.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fmt::print(stderr, "usage: kiv-bench-ssh-shell <sshd.env> <file> <rounds>\n");
    return 2;
  }
  std::map<std::string, std::string> env;
  std::ifstream in(argv[1]);
  // Splits at the first '=', so a value may hold more of them; a line without one is skipped, and
  // a repeated name keeps its last value.
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  const std::string file = argv[2];
  const int rounds = std::atoi(argv[3]);

  core::ssh::ConnectPlan plan;
  plan.host = "127.0.0.1";
  plan.port = static_cast<std::uint16_t>(std::stoi(env["PORT"]));
  plan.user = env["USER"];
  plan.key_path = env["CLIENT_KEY"];
  bench::NoQuestions prompts;
  auto c = core::ssh::connect_ssh(plan, nullptr, prompts, {"/dev/null", std::nullopt});
  if (!c) {
    fmt::print(stderr, "connect: {}\n", core::ssh::fmt_ssh_error(c.error()));
    return 1;
  }
  // The double quotes hand the remote command to ssh as one argument, and the single quotes inside
  // them are for the remote shell. The redirect stands outside both, so the output still crosses
  // the connection and is dropped locally.
  const std::string ssh = fmt::format(
      "ssh -tt -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -F /dev/null -o LogLevel=ERROR "
      "-i '{}' -p {} '{}@127.0.0.1' \"cat '{}'\" >/dev/null",
      env["CLIENT_KEY"], plan.port, plan.user, file);
  std::vector<double> ratios;
  for (int round = 1; round <= rounds; ++round) {
    // This time includes starting ssh and its handshake, while ours below opens a channel on the
    // connection made before the loop.
    auto t = Clock::now();
    if (std::system(ssh.c_str()) != 0) return 1;
    const double theirs = seconds_since(t);

    struct State {
      std::mutex m;
      std::condition_variable cv;
      std::uint64_t bytes = 0;
      bool done = false;
      std::shared_ptr<core::terminal::TerminalHandle> shell;
    };
    // Both callbacks share ownership, so one that runs late still finds a live state.
    auto state = std::make_shared<State>();
    core::ssh::ShellSink sink{[state](std::vector<std::uint8_t> b) {
                                std::lock_guard lock(state->m);
                                state->bytes += b.size();
                                // Output can arrive before the handle is stored below; such bytes
                                // are only counted here.
                                if (state->shell) state->shell->ack(b.size());
                              },
                              [state](std::optional<int>) {
                                std::lock_guard lock(state->m);
                                state->done = true;
                                state->cv.notify_all();
                              }};
    t = Clock::now();
    auto shell = core::ssh::open_ssh_shell(c->connection, {"cat '" + file + "'", 80, 24}, sink);
    if (!shell) return 1;
    // Held while the handle is stored and the backlog acknowledged, so no byte is acknowledged
    // twice or missed: if 3000 bytes came early, 3000 are acknowledged here and later chunks by
    // the sink. The wait releases the lock to the callbacks, and returns at once if the shell has
    // already ended.
    std::unique_lock lock(state->m);
    state->shell = *shell;
    if (state->bytes) state->shell->ack(state->bytes);
    state->cv.wait(lock, [&] { return state->done; });
    const double ours = seconds_since(t);
    const double mb = static_cast<double>(state->bytes) / 1e6;
    state->shell.reset();
    // Above 1 means ours is faster: 2.0 s against 1.6 s gives 1.25.
    ratios.push_back(theirs / ours);
    fmt::print("  round {}: the SSH path alone {:.1f} MB/s, ssh -tt cat {:.1f} MB/s ({:.1f} MB)\n", round, mb / ours,
               mb / theirs, mb);
  }
  std::sort(ratios.begin(), ratios.end());
  // With an even number of rounds the median is the upper middle one: of 4, the third smallest.
  fmt::print("  the SSH path alone / ssh -tt: min {:.2f}, median {:.2f} (goal 0.90: {})\n", ratios.front(),
             ratios[ratios.size() / 2], ratios[ratios.size() / 2] >= 0.9 ? "met" : "MISSED");
  core::ssh::disconnect_session(*c->connection);
  return 0;
}
