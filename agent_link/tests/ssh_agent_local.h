// The agent's SSH seam on this computer, for tests: every channel is "sh -c" with the
// command line on pipes, the "SFTP" calls work on local folders, and the home folder is a
// temporary one. Commands can be rewritten (a stub for uname) and every call is counted.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "agent_link/connection.h"
#include "agent_link/deploy.h"
#include "agent_link/exchange.h"

extern char** environ;

namespace core::ssh::testing {

namespace fs = std::filesystem;

// A shell command that prints these bytes.
inline std::string printf_bytes(std::span<const uint8_t> bytes) {
  std::string out = "printf '";
  for (uint8_t b : bytes) out += fmt::format("\\{:03o}", b);
  return out + "'";
}

// A stand-in agent: the greeting, then these replies, then it exits.
inline std::string stub_agent(const std::vector<large::AgentReply>& replies) {
  std::vector<uint8_t> out(large::kAgentGreeting.begin(), large::kAgentGreeting.end());
  for (const auto& r : replies) large::append_agent_frame(out, large::encode_agent_reply(r));
  return printf_bytes(out);
}

// One reply as the agent frames it.
inline std::vector<uint8_t> frame(const large::AgentReply& reply) {
  std::vector<uint8_t> out;
  large::append_agent_frame(out, large::encode_agent_reply(reply));
  return out;
}

inline std::vector<uint8_t> greeting() { return {large::kAgentGreeting.begin(), large::kAgentGreeting.end()}; }

inline std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A shell command that prints `n` bytes of text by itself (no pipeline to wait for).
inline std::string noise(size_t n) { return "printf '%s' " + std::string(n, 'x'); }

inline std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The agent program the build made for x86-64, and the lookup that offers it for that
// architecture alone.
inline const std::vector<uint8_t>& real_agent() {
  static const std::vector<uint8_t> bytes = read_bytes(KIV_AGENT_X86_64);
  return bytes;
}

inline AgentProgramFor real_programs() {
  return [](std::string_view arch) -> std::optional<std::vector<uint8_t>> {
    if (arch == "x86_64") return real_agent();
    return std::nullopt;
  };
}

// An agent folder that holds older agents and other names, each written by `put`: what a
// first open clears away and what it keeps.
inline void plant_older_agents(const fs::path& folder,
                               const std::function<void(const fs::path&, std::string_view)>& put) {
  fs::create_directories(folder / "agent-x");
  put(folder / "agent-0.8.2-0000000000000001", "old");
  put(folder / ("agent-0.8.3-" + std::string(16, 'f')), "another hash");
  put(folder / "agent-", "exactly the prefix");
  put(folder / "agent", "five bytes");
  put(folder / "notes.txt", "kept");
}

// The real agent uploaded into that folder as `name`, private and run by `handle`; the older
// agents gone and the other names kept.
inline void expect_uploaded_agent(const fs::path& folder, const std::string& name, const AgentHandle& handle) {
  const fs::path agent = folder / name;
  EXPECT_EQ(handle.command, "'" + agent.string() + "'");
  EXPECT_EQ(read_bytes(agent.string()), real_agent());
  struct stat st {};
  ASSERT_EQ(::stat(agent.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  std::vector<std::string> kept = {"agent", "agent-x", name, "notes.txt"};
  std::sort(left.begin(), left.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(left, kept);
}

// "sh -c line" with its three standard streams on pipes, in a process group of its own.
class LocalProcess {
 public:
  explicit LocalProcess(const std::string& line, bool with_input = true) {
    // A stub that ends without reading would end the test with SIGPIPE; a channel fails instead.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2] = {-1, -1}, out[2], err[2];
    if (with_input && pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (with_input) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
    if (posix_spawn(&pid_, "/bin/sh", &actions, &attr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (with_input) {
      ::close(in[0]);
      in_ = in[1];
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~LocalProcess() {
    close_input();
    kill_and_reap();
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }
  LocalProcess(const LocalProcess&) = delete;
  LocalProcess& operator=(const LocalProcess&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }

  bool write_input(std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  enum class Stream { Out, Err };
  struct Chunk {
    Stream stream;
    std::vector<uint8_t> bytes;
  };
  // The next piece of output; none after `wait`; an empty chunk of Out once both streams
  // ended.
  std::optional<Chunk> read(std::chrono::milliseconds wait) {
    if (out_ < 0 && err_ < 0) return Chunk{Stream::Out, {}};
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    int n = ::poll(fds, 2, static_cast<int>(wait.count()));
    if (n <= 0) return std::nullopt;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      std::vector<uint8_t> buf(65536);
      const ssize_t got = ::read(fds[i].fd, buf.data(), buf.size());
      if (got > 0) {
        buf.resize(static_cast<size_t>(got));
        return Chunk{i == 0 ? Stream::Out : Stream::Err, std::move(buf)};
      }
      ::close(fds[i].fd);
      (i == 0 ? out_ : err_) = -1;
      if (out_ < 0 && err_ < 0) return Chunk{Stream::Out, {}};
    }
    return read(std::chrono::milliseconds(0));
  }

  // The exit status once the process ended by itself; none when a signal ended it.
  std::optional<uint32_t> reap() {
    if (pid_ <= 0) return std::nullopt;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
    return std::nullopt;
  }
  void kill_and_reap() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    (void)reap();
  }
  // Whether the process has ended (without reaping it).
  bool ended() const {
    if (pid_ <= 0) return true;
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
};

// An exec channel: the process's output as channel messages, its exit status before the
// end, and a close that shuts its input (the agent then ends) and ends whatever is left.
class LocalChannel final : public AgentChannel {
 public:
  LocalChannel(const std::string& line, std::atomic<int>* closes) : process_(line), closes_(closes) {}

  // Like sshd, input for a command that has already ended is dropped.
  std::expected<void, std::string> write(std::span<const uint8_t> bytes) override {
    if (!process_.write_input(bytes) && errno != EPIPE) return std::unexpected(std::string("ssh: ") + std::strerror(errno));
    return {};
  }
  std::optional<ChannelEvent> next(std::chrono::milliseconds wait) override {
    if (ended_) return ChannelEvent{ChannelEvent::Kind::Closed, {}, 0};
    auto chunk = process_.read(wait);
    if (!chunk) return std::nullopt;
    if (!chunk->bytes.empty())
      return ChannelEvent{chunk->stream == LocalProcess::Stream::Out ? ChannelEvent::Kind::Output
                                                                     : ChannelEvent::Kind::Errors,
                          std::move(chunk->bytes), 0};
    ended_ = true;
    if (auto status = process_.reap()) return ChannelEvent{ChannelEvent::Kind::ExitStatus, {}, *status};
    return ChannelEvent{ChannelEvent::Kind::Closed, {}, 0};
  }
  void close() override {
    process_.close_input();
    // The agent ends as soon as its input does; a stub that ignores it is ended.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (!process_.ended() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (closes_) ++*closes_;
    process_.kill_and_reap();
  }
  LocalProcess& process() { return process_; }

 private:
  LocalProcess process_;
  std::atomic<int>* closes_;
  bool ended_ = false;
};

class LocalConnection final : public AgentConnection {
 public:
  explicit LocalConnection(std::string home) : home_(std::move(home)) {}

  // Applied to every command line before it runs.
  std::function<std::string(const std::string&)> rewrite;
  std::atomic<int> channels{0};  // open_exec calls
  std::atomic<int> execs{0};     // exec calls
  std::atomic<int> uploads{0};
  std::atomic<int> closes{0};  // channels closed with the close message

  std::expected<std::unique_ptr<AgentChannel>, std::string> open_exec(const std::string& command) override {
    ++channels;
    return std::make_unique<LocalChannel>(line(command), &closes);
  }

  std::expected<ExecOutput, std::string> exec(const std::string& command, std::chrono::milliseconds limit) override {
    ++execs;
    LocalProcess p(line(command), false);
    ExecOutput out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds::zero()) return std::unexpected(exec_time_limit_text(limit));
      auto chunk = p.read(left);
      if (!chunk) continue;
      if (chunk->bytes.empty()) break;
      auto& dest = chunk->stream == LocalProcess::Stream::Out ? out.out : out.err;
      dest.insert(dest.end(), chunk->bytes.begin(), chunk->bytes.end());
    }
    out.status = p.reap();
    return out;
  }

  [[nodiscard]] std::string home_folder() const override { return home_; }

  bool path_exists(const std::string& path) override {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }
  std::expected<void, std::string> make_dir(const std::string& path) override {
    if (::mkdir(path.c_str(), 0755) != 0) return std::unexpected(sftp_text());
    return {};
  }
  std::expected<void, std::string> write_file_atomic(const std::string& path, std::span<const uint8_t> bytes) override {
    ++uploads;
    const fs::path target(path);
    const fs::path tmp = target.parent_path() / ("." + target.filename().string() + ".kiv-code-tmp");
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(sftp_text());
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) return std::unexpected(sftp_text());
    return {};
  }
  std::expected<void, std::string> chmod(const std::string& path, uint32_t mode) override {
    if (::chmod(path.c_str(), mode) != 0) return std::unexpected(sftp_text());
    return {};
  }
  std::expected<std::vector<RemoteDirEntry>, std::string> list_dir(const std::string& path) override {
    std::error_code ec;
    std::vector<RemoteDirEntry> entries;
    for (const auto& e : fs::directory_iterator(path, ec)) {
      entries.push_back({e.path().filename().string(), e.path().string(), e.is_directory() && !e.is_symlink(),
                         e.is_symlink()});
    }
    if (ec) return std::unexpected("sftp: " + ec.message());
    return entries;
  }
  std::expected<void, std::string> remove_tree(const std::string& path) override {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return std::unexpected("sftp: " + ec.message());
    return {};
  }

 private:
  std::string line(const std::string& command) { return rewrite ? rewrite(command) : command; }
  static std::string sftp_text() { return std::string("sftp: ") + std::strerror(errno); }
  std::string home_;
};

}  // namespace core::ssh::testing
