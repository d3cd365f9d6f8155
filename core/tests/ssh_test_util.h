// Helpers of the SSH tests: the throwaway OpenSSH server of scripts/test_sshd.sh (started in
// a temporary folder, stopped and removed with it), a prompter that answers from a script and
// records what it was asked, and a temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ssh/connect.h"
#include "core/ssh/prompter.h"

namespace core::ssh {
inline void PrintTo(const SshError& e, std::ostream* os) { *os << '"' << fmt_ssh_error(e) << '"'; }
}  // namespace core::ssh

namespace core::ssh::testing {

inline std::string run_text(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
}

class TempFolder {
 public:
  TempFolder() {
    std::string t = (std::filesystem::temp_directory_path() / "kiv-ssh-test-XXXXXX").string();
    if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    path_ = t;
    ::chmod(path_.c_str(), 0755);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct SshdOptions {
  bool sftp = true;
  std::vector<std::string> config;  // extra sshd_config lines
  // SFTP through the test proxy before OpenSSH's sftp-server, with rules in `rules()`.
  bool proxy = false;
  // The server also reads home/.ssh/authorized_keys.
  bool home_keys = false;
};

// One test sshd, or none when the script failed (the test then fails).
class TestSshd {
 public:
  explicit TestSshd(SshdOptions options = {}) {
    dir_ = folder_.path() + "/sshd";
    std::string command = std::string(KIV_SOURCE_DIR) + "/scripts/test_sshd.sh start '" + dir_ + "' --owner " +
                          std::to_string(::getpid());
    if (!options.sftp) command += " --no-sftp";
    if (options.home_keys) command += " --home-keys";
    if (options.proxy) {
      write_text(rules(), "", 0666);
      command += std::string(" --sftp-command '") + KIV_TEST_SFTP_PROXY + " " + rules() + " " + proxy_log() +
                 " /usr/lib/openssh/sftp-server -d " + dir_ + "/home'";
    }
    if (!options.config.empty()) {
      std::string lines;
      for (const auto& l : options.config) lines += l + "\n";
      write_text(folder_.path() + "/extra.conf", lines);
      command += " --config '" + folder_.path() + "/extra.conf'";
    }
    int status = 0;
    const std::string out = run_text(command + " 2>&1", &status);
    if (status != 0) {
      ADD_FAILURE() << "test sshd: " << out;
      return;
    }
    std::ifstream env(dir_ + "/sshd.env");
    for (std::string line; std::getline(env, line);) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) env_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    ok_ = true;
  }
  ~TestSshd() { run_text(std::string(KIV_SOURCE_DIR) + "/scripts/test_sshd.sh stop '" + dir_ + "' 2>&1"); }

  bool ok() const { return ok_; }
  std::string get(const std::string& key) const {
    auto it = env_.find(key);
    return it == env_.end() ? std::string() : it->second;
  }
  std::uint16_t port() const { return static_cast<std::uint16_t>(std::stoi(get("PORT"))); }
  std::string user() const { return get("USER"); }
  std::string home() const { return get("REMOTE_HOME"); }
  std::string key() const { return get("CLIENT_KEY"); }
  // Whether a password sshd runs (only as root).
  bool has_passwords() const { return !get("PW_PORT").empty(); }
  std::uint16_t password_port() const { return static_cast<std::uint16_t>(std::stoi(get("PW_PORT"))); }
  std::string password() const { return get("PASSWORD"); }
  std::string log() const { return read_text(get("LOG")); }
  std::string password_log() const { return read_text(get("PW_LOG")); }
  // The server's host key line ("ssh-ed25519 AAAA… comment").
  std::string host_key_line() const { return read_text(get("HOST_KEY")); }
  const std::string& dir() const { return dir_; }
  // The proxy's rules and its log of requests (with `proxy`).
  std::string rules() const { return folder_.path() + "/rules"; }
  std::string proxy_log() const { return dir_ + "/proxy.log"; }
  // Makes `path` (and what is in it) the login user's, so that the server may write there.
  void give(const std::string& path) const {
    if (::geteuid() == 0) run_text("chown -R '" + user() + "' '" + path + "'");
  }
  std::string sshd_pid() const { return read_text(get("PID")); }

 private:
  TempFolder folder_;
  std::string dir_;
  std::map<std::string, std::string> env_;
  bool ok_ = false;
};

// The scripted libssh server (kiv-test-ssh-server) with the given options, on a free port.
class ScriptedServer {
 public:
  explicit ScriptedServer(const std::string& args) {
    const std::string key = folder_.path() + "/host";
    run_text("ssh-keygen -q -t ed25519 -N '' -f '" + key + "' >/dev/null 2>&1");
    const std::string port_file = folder_.path() + "/port";
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string command = std::string("exec '") + KIV_TEST_SSH_SERVER + "' --host-key '" + key +
                                  "' --port-file '" + port_file + "' " + args;
      ::execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 500 && !std::filesystem::exists(port_file); ++i) ::usleep(10'000);
    const std::string text = read_text(port_file);
    if (text.empty()) {
      ADD_FAILURE() << "the scripted server did not start";
      return;
    }
    port_ = static_cast<std::uint16_t>(std::stoi(text));
    host_key_line_ = read_text(key + ".pub");
  }
  ~ScriptedServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  std::uint16_t port() const { return port_; }
  // Known-hosts files in `folder` that know this server.
  KnownHostsFiles known(const std::string& folder) const {
    KnownHostsFiles files{folder + "/app_known_hosts", std::nullopt};
    std::string line = host_key_line_.substr(0, host_key_line_.find(' ', host_key_line_.find(' ') + 1));
    write_text(files.app, "[127.0.0.1]:" + std::to_string(port_) + " " + line + "\n");
    return files;
  }
  ConnectPlan plan() const {
    ConnectPlan p;
    p.host = "127.0.0.1";
    p.port = port_;
    p.user = "someone";
    return p;
  }

 private:
  TempFolder folder_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string host_key_line_;
};

// Answers from queues; records every question in order.
class ScriptedPrompter : public Prompter {
 public:
  struct Asked {
    std::string kind;  // "host", "secret" or "keyboard"
    std::optional<std::string> key_path;
    bool retry = false;
    std::string title;
    std::vector<KeyboardPrompt> prompts;
    std::string algorithm, fingerprint;
    std::uint16_t port = 0;
  };

  std::deque<HostKeyDecision> host_answers;
  std::deque<std::optional<std::string>> secrets;
  std::deque<std::optional<std::vector<std::string>>> keyboards;
  std::vector<Asked> asked;
  // Runs before a question is answered (a test may kill the server there); the question then
  // stays open until the connection ends.
  std::function<void()> before_answer;

  HostKeyDecision ask_host_key(const std::string&, std::uint16_t port, const std::string& algorithm,
                               const std::string& fingerprint, const Interrupt& interrupt) override {
    Asked a;
    a.kind = "host";
    a.algorithm = algorithm;
    a.fingerprint = fingerprint;
    a.port = port;
    asked.push_back(a);
    if (before_answer) {
      before_answer();
      while (!interrupt.fired()) ::usleep(10'000);
      return HostKeyDecision::AcceptOnce;
    }
    if (host_answers.empty()) return HostKeyDecision::Refuse;
    auto d = host_answers.front();
    host_answers.pop_front();
    return d;
  }
  std::optional<std::string> ask_secret(const std::optional<std::string>& key_path, bool retry,
                                        const Interrupt& interrupt) override {
    Asked a;
    a.kind = "secret";
    a.key_path = key_path;
    a.retry = retry;
    asked.push_back(a);
    if (before_answer) {
      before_answer();
      // A question left open until the connection ends.
      while (!interrupt.fired()) ::usleep(10'000);
      return std::nullopt;
    }
    if (secrets.empty()) return std::nullopt;
    auto s = secrets.front();
    secrets.pop_front();
    return s;
  }
  std::optional<std::vector<std::string>> ask_keyboard(const std::string& title, const std::string&,
                                                       const std::vector<KeyboardPrompt>& prompts,
                                                       const Interrupt&) override {
    Asked a;
    a.kind = "keyboard";
    a.title = title;
    a.prompts = prompts;
    asked.push_back(a);
    if (keyboards.empty()) return std::nullopt;
    auto k = keyboards.front();
    keyboards.pop_front();
    return k;
  }

  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& a : asked) out.push_back(a.kind);
    return out;
  }
};

// The plan of a key login to the test server as its user.
inline ConnectPlan key_plan(const TestSshd& sshd) {
  ConnectPlan plan;
  plan.host = "127.0.0.1";
  plan.port = sshd.port();
  plan.user = sshd.user();
  plan.key_path = sshd.key();
  return plan;
}

// Known-hosts files in `folder` that already know the test server's key for `port`.
inline KnownHostsFiles known_files(const std::string& folder, const TestSshd* sshd = nullptr, std::uint16_t port = 0) {
  KnownHostsFiles files{folder + "/app_known_hosts", folder + "/user_known_hosts"};
  if (sshd) {
    std::string line = sshd->host_key_line();
    line = line.substr(0, line.find(' ', line.find(' ') + 1));
    write_text(files.app, "[127.0.0.1]:" + std::to_string(port ? port : sshd->port()) + " " + line + "\n");
  }
  return files;
}

}  // namespace core::ssh::testing
