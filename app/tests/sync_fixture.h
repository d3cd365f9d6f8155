// The settings-sync tests' world: throwaway homes and an environment that points the program's
// folders into them, file helpers, keyrings, a bus without secrets, and computers running the
// sync commands over a shared folder.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include "app/lib/keyring.h"
#include "app/tests/fixtures.h"
#include "app/sync/commands.h"
#include "app/sync/paths.h"
#include "app/tests/command_harness.h"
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

// --- one computer and the folder two computers share ------------------------------------

using json = nlohmann::ordered_json;

// The events one computer sent, in order, with a wait for the next ones.
class Recorder {
 public:
  sync::SyncEmitter sink() {
    return [this](std::string_view event, std::string payload) {
      std::lock_guard lock(m_);
      events_.emplace_back(std::string(event), json::parse(payload));
      cv_.notify_all();
    };
  }
  std::vector<std::pair<std::string, json>> events() {
    std::lock_guard lock(m_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(m_);
    events_.clear();
  }
  // The status states sent so far.
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (auto& [e, p] : events()) {
      if (e == "sync-status") out.push_back(p["state"]);
    }
    return out;
  }
  size_t count(std::string_view event, std::string_view state = {}) {
    size_t n = 0;
    for (auto& [e, p] : events()) n += e == event && (state.empty() || p["state"] == state);
    return n;
  }
  bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] {
      lock.unlock();
      const bool d = done();
      lock.lock();
      return d;
    });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, json>> events_;
};

// One computer: its home, keyring, sync state and the commands over them.
struct Computer {
  SyncHome home;
  std::shared_ptr<MemoryKeyring> keys = std::make_shared<MemoryKeyring>();
  Recorder events;
  sync::Sync sync;
  Harness harness;
  Computer() {
    sync.env = home.env();
    sync.keyring = keys;
    sync.set_emitter(events.sink());
    harness.add(sync::commands(sync));
  }
  Answered call(std::string_view name, const json& args = json::object()) { return harness.json(name, args); }
  json ok(std::string_view name, const json& args = json::object()) {
    auto a = call(name, args);
    EXPECT_TRUE(a) << name << ": " << a.failure_text();
    return a ? a.json() : json();
  }
  std::string fails(std::string_view name, const json& args = json::object()) {
    auto a = call(name, args);
    EXPECT_FALSE(a) << name << " succeeded";
    if (a) return "";
    auto j = json::parse(a.text(), nullptr, false);
    return j.is_object() && j.contains("zova") ? j["zova"].get<std::string>() : a.text();
  }
  fs::path settings() const { return home.config() / "settings.json"; }
  std::string device_id() { return *sync::load_or_create_device_id(sync.env); }
};


// Every group a device can sync.
inline const json kAll = json::array({"servers", "keys", "secrets", "settings", "themes", "batches"});

struct Shared {
  TempDir folder;
  std::string path() const { return folder.path(); }
  fs::path vault() const { return fs::path(folder.path()) / "Kiv Zova Sync"; }
};

// The password the two devices of a test vault share.
inline constexpr std::string_view kVaultPass = "vault-pass";

// Two devices of one vault: A creates it in `shared` as "A", B unlocks it with the password and
// joins as "B". What either holds before (settings, seeded files) the caller puts there first.
inline void joined_pair(const Shared& shared, Computer& a, Computer& b) {
  a.ok("sync_create", {{"folder", shared.path()}, {"password", kVaultPass}, {"groups", kAll}, {"deviceName", "A"}});
  b.ok("sync_unlock", {{"folder", shared.path()}, {"secret", kVaultPass}, {"recovery", false}});
  b.ok("sync_join", {{"groups", kAll}, {"deviceName", "B"}});
}

inline void seed(Computer& c, std::string_view font) {
  put_file(c.home.config() / "connections.json", R"({"connections":[{"id":"c1","host":"h1","user":"u"}]})");
  c.keys->set("ssh/c1/password", "s3cret");
  put_file(c.settings(), std::string("// mine\n{\n  \"font_size\": ") + std::string(font) + ", // size\n  \"tab_size\": 4\n}\n");
  put_file(c.home.config() / "themes/dark.json", R"({"name":"Dark"})");
}

}  // namespace app::testing
