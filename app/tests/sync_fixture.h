// Two throwaway homes for the settings-sync tests: their folders, an environment that points
// the program's folders into them, and file helpers.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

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

}  // namespace app::testing
