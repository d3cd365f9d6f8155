/*
 * Runs the agent program as a child process for the tests and gathers what it writes. Running
 * connects three pipes, feeds the input and keeps the child; wait_for_output() may be called to
 * watch a run in progress, and finish() then drains both outputs and collects the exit status.
 * Both add to the same record, so finish() returns the whole output. replies_of() checks the
 * greeting in it and decodes the frames that follow.
 */
#include "agent_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace agent::testing {

std::vector<Program> programs() {
  // The first string is the program to start and the rest are its arguments, so the second entry
  // starts the emulator with the agent as its argument.
  return {{"x86_64", {KIV_AGENT_X86_64}}, {"aarch64", {KIV_QEMU_AARCH64, KIV_AGENT_AARCH64}}};
}

Running::Running(const Program& program, const std::vector<uint8_t>& input, const Options& options) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the pipe ends themselves out of the child, which gets only the copies made
  // by dup2. If it inherited the writing end of its own input, it would never see that input end.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    // A root set in the tester's own environment is left out, so the agent has one only when the
    // options give it.
    if (!options.env.contains(name) && name != "KIV_ZOVA_AGENT_ROOT") env_text.push_back(entry);
  }
  for (const auto& [k, v] : options.env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Pointers are taken only once env_text is complete, since a growing vector would move its
  // strings.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  std::vector<std::string> args = program.argv0;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  // The parent gives up the child's ends too: with out[1] or err[1] still open here, finish()
  // would never read an end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (rc != 0) {
    pid_ = -1;
    ADD_FAILURE() << "could not start " << argv[0] << ": " << std::strerror(rc);
    return;
  }
  // A program that ends early must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  size_t done = 0;
  while (done < input.size()) {
    const ssize_t n = ::write(in_, input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A program that has already ended makes the write fail; that is left for the test to judge
    // from output and status.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (options.close_input) close_input();
}

Running::~Running() {
  close_input();
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

void Running::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

bool Running::wait_for_output(size_t bytes, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // Counts everything gathered since the start, not just new bytes. The time left is worked out
  // afresh in each round, so an interrupted or partial wait does not extend the limit.
  while (run_.output.size() < bytes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return false;
    pollfd fd{out_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    uint8_t buf[65536];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) {
      ::close(out_);
      // poll() ignores a negative descriptor, so a later finish() passes over this output and
      // still reads standard error.
      out_ = -1;
      return false;
    }
    run_.output.insert(run_.output.end(), buf, buf + n);
  }
  return true;
}

Run Running::finish() {
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    // Both outputs are watched together; reading one to its end first could stall a child blocked
    // on the other's full pipe.
    if (::poll(fds, 2, 60'000) <= 0) {
      ADD_FAILURE() << "the program wrote nothing for a minute";
      break;
    }
    for (auto& f : fds) {
      if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      uint8_t buf[65536];
      const ssize_t n = ::read(f.fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(f.fd);
        f.fd = -1;
        continue;
      }
      if (&f == &fds[0]) run_.output.insert(run_.output.end(), buf, buf + n);
      else run_.errors.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    }
  }
  out_ = err_ = -1;
  // The input is closed only after the outputs have ended, because the agent exits as soon as its
  // input does. After a timeout this is what lets the wait below return.
  close_input();
  int status = 0;
  if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) run_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The process is reaped, so the destructor must not signal its number.
  pid_ = -1;
  return run_;
}

Run run_raw(const Program& program, const std::vector<uint8_t>& input, const Options& options) {
  Running r(program, input, options);
  return r.finish();
}

Run run_request(const Program& program, const large::AgentRequest& request, const Options& options) {
  std::vector<uint8_t> frame;
  large::append_agent_frame(frame, large::encode_agent_message(request));
  Options o = options;
  // The agent ends when its input ends: keep it open until the program is done.
  o.close_input = false;
  Running r(program, frame, o);
  return r.finish();
}

std::vector<large::AgentReply> replies_of(const Run& run) {
  std::vector<large::AgentReply> out;
  const std::string_view greeting = large::kAgentGreeting;
  if (run.output.size() < greeting.size() ||
      std::string_view(reinterpret_cast<const char*>(run.output.data()), greeting.size()) != greeting) {
    ADD_FAILURE() << "no greeting; standard error: " << run.errors;
    return out;
  }
  size_t pos = greeting.size();
  while (pos < run.output.size()) {
    if (run.output.size() - pos < 4) {
      ADD_FAILURE() << "a frame is cut short";
      break;
    }
    const uint32_t n = large::read_frame_length(std::span(run.output).subspan(pos, 4));
    // Comparing what remains avoids adding to an untrusted length. A 10-byte payload moves pos by
    // 14, and replies decoded before a bad frame are still returned.
    if (run.output.size() - pos - 4 < n) {
      ADD_FAILURE() << "a frame is cut short";
      break;
    }
    auto reply = large::decode_agent_message(std::span(run.output).subspan(pos + 4, n));
    if (!reply) {
      ADD_FAILURE() << "a reply does not decode: " << reply.error().text;
      break;
    }
    out.push_back(std::move(*reply));
    pos += 4 + n;
  }
  return out;
}

}  // namespace agent::testing
