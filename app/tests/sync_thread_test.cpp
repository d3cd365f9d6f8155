// The sync thread and what a pass holds: a burst of writes gives one pass, another device's
// file brings one, and a pass keeps one device file in memory at a time.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/resource.h>

#include <atomic>
#include <thread>

#include "app/sync/commands.h"
#include "app/tests/sync_fixture.h"
#include "app/text/commands.h"
#include "core/sync/sync_files.h"
#include "core/sync/vault_files.h"

namespace app::sync {
namespace {

using namespace app::testing;
using json = nlohmann::ordered_json;

// --- the thread --------------------------------------------------------------------------

struct ProcessHome {
  SyncHome home;
  std::map<std::string, std::optional<std::string>> saved;
  ProcessHome() {
    for (auto& [k, v] : home.vars) {
      const char* old = std::getenv(k.c_str());
      saved[k] = old ? std::optional<std::string>(old) : std::nullopt;
      ::setenv(k.c_str(), v.c_str(), 1);
    }
  }
  ~ProcessHome() {
    for (auto& [k, v] : saved) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
  }
};

struct Thread {
  std::atomic<bool> stop{false};
  std::thread thread;
  Sync& sync;
  explicit Thread(Sync& s) : sync(s) { thread = std::thread([this] { sync_thread_loop(sync, &stop); }); }
  ~Thread() {
    stop = true;
    {
      std::lock_guard lock(sync.wake_mutex);
    }
    sync.wake_signal.notify_all();
    thread.join();
  }
};

TEST(SyncThread, ABurstOfConfigurationWritesGivesOnePass) {
  Shared shared;
  ProcessHome process;
  Computer a;
  a.sync.env = process.home.env();
  a.harness.add(text::commands(a.sync));
  a.ok("sync_create", {{"folder", shared.path()}, {"password", "vault-pass"}, {"groups", kAll}, {"deviceName", "A"}});
  a.sync.times = SyncTimes{std::chrono::milliseconds(0), std::chrono::milliseconds(300), std::chrono::milliseconds(100),
                           std::chrono::hours(1)};
  a.events.clear();
  Thread thread(a.sync);
  ASSERT_TRUE(a.events.wait_for([&] { return a.events.count("sync-status", "ok") == 1; }));
  for (int i = 0; i < 10; ++i) {
    a.ok("config_write", {{"name", "settings.json"}, {"text", "{\"font_size\": " + std::to_string(10 + i) + "}"}});
  }
  ASSERT_TRUE(a.events.wait_for([&] { return a.events.count("sync-status", "ok") == 2; }));
  // One more request after the burst's pass: had the burst given more passes, they would
  // all come before this one's.
  schedule_sync_soon(a.sync);
  ASSERT_TRUE(a.events.wait_for([&] { return a.events.count("sync-status", "ok") == 3; }));
  EXPECT_EQ(a.events.count("sync-status", "syncing"), 3u);
  auto records = core::sync::load_device_records(shared.vault(), read_sync_config(a.sync)->key_id, *read_vault_key(a.sync));
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const core::sync::Record& r) {
    return r.kind == "setting" && r.id == "font_size" && r.data == 19;
  }));
}

TEST(SyncThread, AnotherDevicesFileBringsAPassAndARetryKeepsTheOldState) {
  Shared shared;
  Computer a, b;
  put_file(a.settings(), "{\"font_size\": 14}");
  joined_pair(shared, a, b);
  ASSERT_NE(read_file(b.settings()).find("14"), std::string::npos);
  const std::string state_before = read_file(b.home.data() / "sync/state.json");

  // B's settings.json changes between the apply step's read and its write.
  b.sync.after_snapshot = [&](const fs::path& p) {
    if (p.filename() == "settings.json") put_file(p, "{\"font_size\": 14, \"tab_size\": 3}");
  };
  b.sync.times = SyncTimes{std::chrono::hours(1), std::chrono::milliseconds(200), std::chrono::milliseconds(100),
                           std::chrono::hours(1)};
  put_file(a.settings(), "{\"font_size\": 15}");
  a.ok("sync_now");
  b.events.clear();
  EXPECT_EQ(b.ok("sync_now")["state"], "ok");
  EXPECT_EQ(read_file(b.home.data() / "sync/state.json"), state_before) << "state kept after a retry";
  EXPECT_EQ(read_file(b.settings()), "{\"font_size\": 14, \"tab_size\": 3}");
  EXPECT_TRUE(b.sync.wake.has_value()) << "a second pass is asked for";
  b.sync.after_snapshot = nullptr;
  // The thread, its first delay skipped, serves the request.
  b.sync.times.first = std::chrono::milliseconds(0);
  b.events.clear();
  Thread thread(b.sync);
  ASSERT_TRUE(b.events.wait_for([&] { return read_file(b.settings()).find("15") != std::string::npos; }));
  EXPECT_NE(read_file(b.settings()).find("\"tab_size\": 3"), std::string::npos);

  // The thread's first pass, then the one the retry asked for; then it waits. Nothing asked
  // for and no period due: A's new device file alone brings B's next pass.
  ASSERT_TRUE(b.events.wait_for([&] { return b.events.count("sync-status", "ok") == 2; }));
  put_file(a.settings(), "{\"font_size\": 16}");
  a.ok("sync_now");
  ASSERT_TRUE(b.events.wait_for([&] { return read_file(b.settings()).find("16") != std::string::npos; }));
}

TEST(SyncThread, AnotherDevicesFileWrittenDuringAPassBringsTheNextOne) {
  Shared shared;
  Computer a, b;
  put_file(a.settings(), "{\"font_size\": 14}");
  joined_pair(shared, a, b);
  put_file(a.settings(), "{\"font_size\": 15}");
  a.ok("sync_now");
  // A writes again while B's pass applies what it read of A's file before.
  bool written = false;
  b.sync.after_snapshot = [&](const fs::path& p) {
    if (written || p.filename() != "settings.json") return;
    written = true;
    put_file(a.settings(), "{\"font_size\": 16}");
    a.ok("sync_now");
  };
  b.sync.times = SyncTimes{std::chrono::milliseconds(0), std::chrono::milliseconds(200), std::chrono::milliseconds(100),
                           std::chrono::hours(1)};
  b.events.clear();
  Thread thread(b.sync);
  ASSERT_TRUE(b.events.wait_for([&] { return read_file(b.settings()).find("16") != std::string::npos; }));
  EXPECT_TRUE(written);
}

// --- memory ------------------------------------------------------------------------------

// The address space a process maps now, in bytes.
uint64_t mapped_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// Three device files planted in the vault, each 48 MiB of sealed text under the vault's key id
// that does not open: a pass holds one of them at a time. It runs in a process of its own
// whose address space may grow by about two such files and no more (with the sanitizer
// keeping no freed memory aside); holding all three at once, as one list, exceeds that.
TEST(SyncMemory, APassHoldsOneDeviceFileAtATime) {
  constexpr size_t kPlanted = 48u << 20;
  constexpr uint64_t kAllowance = 150ull << 20;
  if (const char* key = std::getenv("KIV_SYNC_MEMORY_KEY")) {
    // The process of its own: the home comes through HOME and XDG_*, the key through here.
    Sync sync;
    auto keys = std::make_shared<MemoryKeyring>();
    keys->set("sync/vault-key", key);
    sync.keyring = keys;
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = mapped_bytes() + kAllowance;
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0);
    auto pass = run_sync_pass(sync, false, std::nullopt);
    std::_Exit(pass ? 0 : 2);
  }
  Shared shared;
  Computer a;
  a.ok("sync_create", {{"folder", shared.path()}, {"password", "vault-pass"}, {"groups", kAll}, {"deviceName", "A"}});
  const std::string key_id = read_sync_config(a.sync)->key_id;
  for (int i = 1; i <= 3; ++i) {
    put_file(shared.vault() / "devices" / ("planted" + std::to_string(i) + ".kcsync"),
             "{\"format\":1,\"key_id\":\"" + key_id + "\",\"device\":{\"id\":\"planted" + std::to_string(i) +
                 "\",\"name\":\"P\",\"os\":\"linux\",\"app\":\"1\",\"seen\":1},\"data\":\"" +
                 std::string(kPlanted, 'A') + "\"}");
  }
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view v = *e;
    if (!v.starts_with("ASAN_OPTIONS=") && !v.starts_with("HOME=") && !v.starts_with("XDG_CONFIG_HOME=") &&
        !v.starts_with("XDG_DATA_HOME=")) {
      env.emplace_back(v);
    }
  }
  for (const auto& [k, v] : a.home.vars) env.push_back(k + "=" + v);
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                "quarantine_size_mb=0:detect_leaks=0");
  env.push_back("KIV_SYNC_MEMORY_KEY=" + a.keys->get("sync/vault-key").value());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=SyncMemory.APassHoldsOneDeviceFileAtATime";
  char* argv[] = {const_cast<char*>(exe.c_str()), filter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the pass died (signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the pass failed";
}

}  // namespace
}  // namespace app::sync
