// The app tests' keyrings, buses and signing keys: a keyring in memory, a D-Bus session with an
// unlocked gnome-keyring of the test's own, one where no Secret Service answers, a look into the
// real keyring, and minisign key pairs. Knows no feature.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/lib/keyring.h"
#include "base/base64.h"
#include "base/tests/test_util.h"
#include "core/tests/ssh_test_util.h"

namespace app::testing {

// A keyring in memory: its entries in the open, the reads and the changes counted; `broken`
// makes every lookup fail as a locked store would.
class MemoryKeyring : public Keyring {
 public:
  std::optional<std::string> get(const std::string& entry) override {
    std::lock_guard lock(m_);
    ++reads;
    auto it = entries.find(entry);
    return it == entries.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::expected<std::optional<std::string>, std::string> lookup(const std::string& entry) override {
    if (broken) return std::unexpected(std::string("the collection is locked"));
    return get(entry);
  }
  void set(const std::string& entry, const std::string& text) override {
    std::lock_guard lock(m_);
    entries[entry] = text;
    ++writes;
  }
  void remove(const std::string& entry) override {
    std::lock_guard lock(m_);
    entries.erase(entry);
    ++writes;
  }
  std::map<std::string, std::string> entries;
  std::atomic<int> reads{0}, writes{0};
  bool broken = false;

 private:
  std::mutex m_;
};

// A D-Bus session and an unlocked gnome-keyring of the test's own.
class KeyringSession {
 public:
  KeyringSession() {
    const std::string out = core::ssh::testing::run_text("dbus-daemon --session --fork --print-address=1 --print-pid=1");
    std::istringstream lines(out);
    std::string address, pid;
    std::getline(lines, address);
    std::getline(lines, pid);
    if (address.empty() || pid.empty()) {
      ADD_FAILURE() << "no D-Bus session: " << out;
      return;
    }
    bus_pid_ = std::stoi(pid);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    int in[2];
    if (::pipe(in) != 0) return;
    keyring_pid_ = ::fork();
    if (keyring_pid_ == 0) {
      ::dup2(in[0], 0);
      ::close(in[1]);
      ::execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground", nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    (void)!::write(in[1], "test", 4);
    ::close(in[1]);
    // Ready once the daemon holds the Secret Service's name on the bus.
    for (int i = 0; i < 200; ++i) {
      if (core::ssh::testing::run_text("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                   "org.freedesktop.DBus.ListNames 2>/dev/null")
              .find("org.freedesktop.secrets") != std::string::npos)
        return;
      ::usleep(50'000);
    }
    ADD_FAILURE() << "gnome-keyring did not start";
  }
  ~KeyringSession() {
    for (pid_t p : {keyring_pid_, bus_pid_}) {
      if (p <= 0) continue;
      ::kill(p, SIGTERM);
      int status = 0;
      ::waitpid(p, &status, WNOHANG);
    }
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

 private:
  pid_t bus_pid_ = -1, keyring_pid_ = -1;
};

// What the real keyring holds for the account, through secret-tool; "(none)" when nothing.
inline std::string keyring_lookup(const std::string& account) {
  int status = 0;
  std::string out = core::ssh::testing::run_text("secret-tool lookup service 'Kiv Zova' account '" + account + "' 2>/dev/null", &status);
  return status == 0 ? out : "(none)";
}

// A D-Bus session of the test's own on which nothing owns the Secret Service and nothing can
// be started for it (no service folders): a desktop where no keyring answers.
class BusWithoutSecrets {
 public:
  BusWithoutSecrets() {
    std::string t = (std::filesystem::temp_directory_path() / "kiv-sync-bus-XXXXXX").string();
    folder_ = ::mkdtemp(t.data());
    const std::filesystem::path conf = folder_ / "session.conf";
    std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir="
                        << folder_.string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                           "</policy></busconfig>\n";
    const std::string command = "dbus-daemon --config-file='" + conf.string() + "' --fork --print-address=1 --print-pid=1";
    FILE* p = ::popen(command.c_str(), "r");
    std::string out;
    char buf[512];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    if (p) ::pclose(p);
    std::istringstream lines(out);
    std::string address, pid;
    std::getline(lines, address);
    std::getline(lines, pid);
    if (address.empty() || pid.empty()) return;
    pid_ = std::stoi(pid);
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (old) saved_ = old;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ~BusWithoutSecrets() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, WNOHANG);
    }
    if (saved_) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  bool ok() const { return pid_ > 0; }

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  std::optional<std::string> saved_;
};

// Base64 of the bytes of a text.
inline std::string b64(std::string_view s) {
  return base::base64_encode({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}

// A key pair made by minisign itself, without a password, in `dir`.
struct MinisignKey {
  std::filesystem::path pub, sec;
  MinisignKey(const std::filesystem::path& dir, const std::string& name)
      : pub(dir / (name + ".pub")), sec(dir / (name + ".sec")) {
    const std::string cmd = fmt::format("minisign -G -W -f -p '{}' -s '{}' >/dev/null 2>&1", pub.string(), sec.string());
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("minisign -G");
  }
  std::string pubkey() const { return b64(base::testing::read_file(pub)); }
  // The signature file of `file`, as minisign writes it (-l: the legacy kind), with that
  // trusted comment.
  std::string sign(const std::filesystem::path& file, bool legacy, const std::string& trusted = "kiv test") const {
    const std::filesystem::path out = file.string() + ".minisig";
    const std::string cmd = fmt::format("minisign -S {} -s '{}' -m '{}' -x '{}' -t '{}' >/dev/null 2>&1",
                                        legacy ? "-l" : "", sec.string(), file.string(), out.string(), trusted);
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("minisign -S");
    return base::testing::read_file(out);
  }
};

}  // namespace app::testing
