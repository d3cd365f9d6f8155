// Two throwaway homes for the settings-sync tests: their folders, an environment that points
// the program's folders into them, and file helpers.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include "app/lib/keyring.h"
#include "app/sync/local_data.h"

namespace app::testing {

namespace fs = std::filesystem;

struct SyncHome {
  fs::path root;
  std::map<std::string, std::string> vars;
  SyncHome() {
    std::string t = (fs::temp_directory_path() / "kiv-sync-home-XXXXXX").string();
    root = ::mkdtemp(t.data());
    vars = {{"HOME", root.string()},
            {"XDG_CONFIG_HOME", (root / ".config").string()},
            {"XDG_DATA_HOME", (root / ".local/share").string()}};
  }
  ~SyncHome() { fs::remove_all(root); }
  EnvLookup env() const {
    return [vars = vars](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
  }
  fs::path config() const { return root / ".config/kiv-code"; }
  fs::path data() const { return root / ".local/share/kiv-code"; }
  fs::path known_hosts() const { return root / ".local/share/Kiv Zova/ssh/known_hosts"; }
  fs::path key_places() const { return data() / "ssh/key-places.json"; }
  fs::path scripts() const { return data() / "Batches/scripts"; }
};

inline void put_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline unsigned file_mode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// A keyring in memory; `broken` makes every lookup fail as a locked store would.
class SyncMemoryKeyring : public Keyring {
 public:
  std::optional<std::string> get(const std::string& entry) override {
    std::lock_guard lock(m_);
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
  }
  void remove(const std::string& entry) override {
    std::lock_guard lock(m_);
    entries.erase(entry);
  }
  bool broken = false;
  std::map<std::string, std::string> entries;

 private:
  std::mutex m_;
};

// A D-Bus session of the test's own on which nothing owns the Secret Service and nothing can
// be started for it (no service folders): a desktop where no keyring answers.
class BusWithoutSecrets {
 public:
  BusWithoutSecrets() {
    std::string t = (fs::temp_directory_path() / "kiv-sync-bus-XXXXXX").string();
    folder_ = ::mkdtemp(t.data());
    const fs::path conf = folder_ / "session.conf";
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
    fs::remove_all(folder_, ec);
  }
  bool ok() const { return pid_ > 0; }

 private:
  fs::path folder_;
  pid_t pid_ = -1;
  std::optional<std::string> saved_;
};

}  // namespace app::testing
