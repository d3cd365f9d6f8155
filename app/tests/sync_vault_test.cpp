// Sync vaults between computers through one folder: create, join, exchange, re-key and stop,
// their edges, and what a missing keyring or a refused pass leaves behind. Knows no export file.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "app/sync/commands.h"
#include "app/tests/sync_fixture.h"
#include "core/sync/sync_files.h"
#include "core/sync/vault_files.h"

namespace app::sync {
namespace {

using namespace app::testing;
using json = nlohmann::ordered_json;

TEST(SyncVault, TwoComputersCreateJoinExchangeRekeyAndStop) {
  Shared shared;
  Computer a, b;
  seed(a, "14");
  put_file(b.settings(), "// B's own\n{\n  \"tab_size\": 8 // wide\n}\n");

  EXPECT_EQ(a.fails("sync_create", {{"folder", shared.path()}, {"password", "pässwör"}, {"groups", kAll},
                                    {"deviceName", "A"}}),
            "sync.weak");
  const std::string recovery =
      a.ok("sync_create", {{"folder", shared.path()}, {"password", "pässwörd"}, {"groups", kAll}, {"deviceName", "  A  "}});
  ASSERT_EQ(recovery.size(), 39u);
  EXPECT_EQ(read_sync_config(a.sync)->device_name, "A");
  EXPECT_EQ(a.events.states(), (std::vector<std::string>{"syncing", "ok"}));
  EXPECT_EQ(a.fails("sync_create", {{"folder", shared.path()}, {"password", "x"}, {"groups", kAll}, {"deviceName", "A"}}),
            "sync.exists");

  auto probe = b.ok("sync_probe", {{"folder", shared.path()}});
  EXPECT_EQ(probe["exists"], true);
  EXPECT_EQ(probe["createdBy"], "A");
  ASSERT_EQ(probe["devices"].size(), 1u);
  EXPECT_EQ(probe["devices"][0]["name"], "A");
  EXPECT_EQ(probe["devices"][0]["me"], false);

  EXPECT_EQ(b.fails("sync_unlock", {{"folder", shared.path()}, {"secret", "wrong-password"}, {"recovery", false}}),
            "sync.wrongSecret");
  auto preview = b.ok("sync_unlock", {{"folder", shared.path()}, {"secret", "pässwörd"}, {"recovery", false}});
  // A's connection, its secret, its theme and font_size come in; tab_size is replaced (A's 4 over B's 8).
  EXPECT_EQ(preview.dump(),
            R"({"incoming":{"secrets":1,"servers":1,"settings":1,"themes":1},"localOnly":{},"replaced":{"settings":1},)"
            R"("copies":")" + (b.home.data() / "sync/copies").string() + "\"}");
  std::string loose;
  for (char ch : recovery) {
    if (ch != '-') loose += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  b.ok("sync_unlock", {{"folder", shared.path()}, {"secret", loose}, {"recovery", true}});
  b.ok("sync_join", {{"groups", kAll}, {"deviceName", "B"}});
  EXPECT_EQ(b.fails("sync_join", {{"groups", kAll}, {"deviceName", "B"}}), "sync.notUnlocked");
  EXPECT_EQ(b.keys->get("ssh/c1/password"), "s3cret");
  EXPECT_EQ(read_file(b.settings()), "// B's own\n{\n  \"tab_size\": 4, // wide\n  \"font_size\": 14\n}\n")
      << "comments kept";
  EXPECT_EQ(b.events.count("sync-applied"), 1u);
  // The join kept what it replaced, in a private folder named after the moment.
  const auto copies = [&](const Computer& c) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(c.home.data() / "sync/copies", ec)) {
      if (e.is_regular_file()) out.push_back(e.path());
    }
    return out;
  };
  auto kept = copies(b);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].filename(), "settings.json");
  EXPECT_EQ(read_file(kept[0]), "// B's own\n{\n  \"tab_size\": 8 // wide\n}\n");
  EXPECT_EQ(file_mode(kept[0]), 0600u);
  EXPECT_EQ(file_mode(kept[0].parent_path()), 0700u);
  EXPECT_EQ(kept[0].parent_path().parent_path(), b.home.data() / "sync/copies");

  // A setting changed on A travels; a theme deleted on B leaves A.
  put_file(a.settings(), "{\"font_size\": 20, \"tab_size\": 4}");
  a.ok("sync_now");
  b.ok("sync_now");
  EXPECT_NE(read_file(b.settings()).find("\"font_size\": 20"), std::string::npos) << read_file(b.settings());
  EXPECT_NE(read_file(b.settings()).find("// B's own"), std::string::npos);
  EXPECT_EQ(copies(b).size(), 1u) << "passes after the join keep no copies";
  fs::remove(b.home.config() / "themes/dark.json");
  b.ok("sync_now");
  a.ok("sync_now");
  EXPECT_FALSE(fs::exists(a.home.config() / "themes/dark.json"));
  auto status = a.ok("sync_status");
  EXPECT_EQ(status["state"], "ok");
  ASSERT_EQ(status["devices"].size(), 2u);
  EXPECT_EQ(status["devices"][0]["me"], true);

  // A new password: the old one fails, the recovery key still opens, B syncs on unasked.
  EXPECT_EQ(a.fails("sync_change_password", {{"current", "pässwörd"}, {"password", "short"}}), "sync.weak");
  EXPECT_EQ(a.fails("sync_change_password", {{"current", "nope-nope"}, {"password", "new-password"}}), "sync.wrongSecret");
  a.ok("sync_change_password", {{"current", "pässwörd"}, {"password", "new-password"}});
  Computer c;
  EXPECT_EQ(c.fails("sync_unlock", {{"folder", shared.path()}, {"secret", "pässwörd"}, {"recovery", false}}),
            "sync.wrongSecret");
  c.ok("sync_unlock", {{"folder", shared.path()}, {"secret", recovery}, {"recovery", true}});
  EXPECT_EQ(b.ok("sync_now")["state"], "ok");

  // A removes B: B is locked until it types the password again.
  EXPECT_EQ(a.fails("sync_remove_device", {{"device", a.device_id()}, {"password", "new-password"}}), "sync.self");
  EXPECT_EQ(a.fails("sync_remove_device", {{"device", b.device_id()}, {"password", recovery}}), "sync.wrongSecret");
  const std::string new_recovery = a.ok("sync_remove_device", {{"device", b.device_id()}, {"password", "new-password"}});
  ASSERT_EQ(new_recovery.size(), 39u);
  EXPECT_NE(new_recovery, recovery);
  EXPECT_FALSE(fs::exists(core::sync::device_file_path(shared.vault(), b.device_id())));
  b.events.clear();
  EXPECT_EQ(b.fails("sync_now"), "sync.locked");
  auto locked = b.ok("sync_status");
  EXPECT_EQ(locked["state"], "locked");
  EXPECT_EQ(locked["devices"].size(), 1u);
  EXPECT_EQ(b.events.states(), (std::vector<std::string>{"locked"}));
  b.ok("sync_reenter", {{"secret", "new-password"}, {"recovery", false}});
  EXPECT_EQ(b.ok("sync_status")["state"], "ok");
  EXPECT_TRUE(fs::exists(core::sync::device_file_path(shared.vault(), b.device_id())));
  EXPECT_EQ(c.fails("sync_unlock", {{"folder", shared.path()}, {"secret", recovery}, {"recovery", true}}),
            "sync.wrongSecret");
  c.ok("sync_unlock", {{"folder", shared.path()}, {"secret", new_recovery}, {"recovery", true}});

  // B stops: its device file and local sync files go, its data stays.
  b.ok("sync_stop");
  EXPECT_FALSE(fs::exists(core::sync::device_file_path(shared.vault(), b.device_id())));
  EXPECT_FALSE(fs::exists(b.home.config() / "sync.json"));
  EXPECT_FALSE(fs::exists(b.home.data() / "sync/state.json"));
  EXPECT_FALSE(b.keys->get("sync/vault-key"));
  EXPECT_NE(read_file(b.settings()).find("\"font_size\": 20"), std::string::npos);
  EXPECT_EQ(b.ok("sync_status")["state"], "off");
  EXPECT_EQ(b.fails("sync_change_password", {{"current", "new-password"}, {"password", "other-password"}}), "sync.off");
  EXPECT_EQ(b.fails("sync_reenter", {{"secret", "x"}, {"recovery", false}}), "sync.off");
}

TEST(SyncVault, ProbeTellsNoVaultFromADamagedOne) {
  Shared shared;
  Computer a;
  auto none = a.ok("sync_probe", {{"folder", shared.path()}});
  EXPECT_EQ(none.dump().substr(0, none.dump().find("\"computerName\"")),
            R"({"exists":false,"created":0,"createdBy":"","devices":[],)");
  EXPECT_FALSE(none["computerName"].get<std::string>().empty());
  put_file(a.home.config() / "sync.json", R"({"folder":"/f","groups":[],"deviceName":"","keyId":"k"})");
  EXPECT_EQ(a.ok("sync_probe", {{"folder", shared.path()}})["computerName"], "");
  put_file(shared.vault() / "vault.json", "{not json");
  EXPECT_EQ(a.fails("sync_probe", {{"folder", shared.path()}}), "sync.corrupt");
  EXPECT_EQ(a.fails("sync_unlock", {{"folder", shared.path()}, {"secret", "whatever1"}, {"recovery", false}}),
            "sync.corrupt");
  EXPECT_EQ(a.fails("sync_join", {{"groups", kAll}, {"deviceName", "A"}}), "sync.notUnlocked");
}

TEST(SyncVault, EdgesOfSetupRemovalAndStop) {
  Shared one, two;
  Computer a, b;
  // Blanks only: an empty name on the vault and in the configuration.
  a.ok("sync_create", {{"folder", one.path()}, {"password", "vault-pass"}, {"groups", kAll}, {"deviceName", "   "}});
  EXPECT_EQ(read_sync_config(a.sync)->device_name, "");
  EXPECT_EQ(core::sync::read_vault_header(one.vault())->created_by, "");
  Computer c;
  c.ok("sync_create", {{"folder", two.path()}, {"password", "other-pass"}, {"groups", kAll}, {"deviceName", "C"}});

  // Two unlocks: the second folder is the one joined.
  b.ok("sync_unlock", {{"folder", one.path()}, {"secret", "vault-pass"}, {"recovery", false}});
  b.ok("sync_unlock", {{"folder", two.path()}, {"secret", "other-pass"}, {"recovery", false}});
  b.ok("sync_join", {{"groups", kAll}, {"deviceName", "B"}});
  EXPECT_EQ(read_sync_config(b.sync)->folder, two.path());

  // Configure: blanks keep the name, blanks around one are dropped, off refuses.
  EXPECT_EQ(b.ok("sync_configure", {{"groups", json::array({"themes"})}, {"deviceName", "  "}})["deviceName"], "B");
  auto configured = b.ok("sync_configure", {{"groups", json::array({"themes", "x"})}, {"deviceName", " Lap "}});
  EXPECT_EQ(configured["deviceName"], "Lap");
  EXPECT_EQ(configured["groups"], json::array({"themes", "x"}));

  // Removing an id no file names still re-keys the vault.
  const std::string old_key = read_sync_config(c.sync)->key_id;
  const std::string fresh = c.ok("sync_remove_device", {{"device", "0123"}, {"password", "other-pass"}});
  EXPECT_EQ(fresh.size(), 39u);
  EXPECT_NE(read_sync_config(c.sync)->key_id, old_key);
  EXPECT_EQ(core::sync::read_vault_header(two.vault())->key_id, read_sync_config(c.sync)->key_id);

  // Stop while off succeeds and sends "off"; stopping and joining again keeps the device id.
  Computer off;
  off.ok("sync_stop");
  EXPECT_EQ(off.events.states(), (std::vector<std::string>{"off"}));
  const std::string id = a.device_id();
  a.ok("sync_stop");
  a.ok("sync_unlock", {{"folder", one.path()}, {"secret", "vault-pass"}, {"recovery", false}});
  a.ok("sync_join", {{"groups", kAll}, {"deviceName", "A again"}});
  EXPECT_EQ(a.ok("sync_status")["deviceId"], id);
}

// "Stop on this device" while a pass of this device runs, the pass held at each of its steps:
// what stop deletes stays deleted, and the device leaves the vault.
TEST(SyncVault, StopDuringAPassWaitsForItAndLeavesNothingBehind) {
  for (const char* held : {"gathered", "device file", "applied", "published"}) {
    SCOPED_TRACE(held);
    Shared shared;
    Computer a, b;
    seed(a, "14");
    joined_pair(shared, a, b);
    put_file(b.settings(), "{\"font_size\": 15}");
    b.ok("sync_now");  // something for A's pass to apply

    std::mutex m;
    std::condition_variable cv;
    bool waiting = false, stopped = false, armed = true;
    std::thread stopper;
    a.sync.at_step = [&](std::string_view step) {
      if (step == "stop waits") {
        std::lock_guard lock(m);
        waiting = true;
        cv.notify_all();
        return;
      }
      if (step != held || !armed) return;
      armed = false;
      stopper = std::thread([&] {
        auto r = a.call("sync_stop");
        EXPECT_TRUE(r) << r.failure_text();
        std::lock_guard lock(m);
        stopped = true;
        cv.notify_all();
      });
      // The pass goes on once stop waits for it (or, were stop not to wait, once it is done).
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return waiting || stopped; });
    };
    a.events.clear();
    auto pass = a.call("sync_now");
    ASSERT_TRUE(stopper.joinable());
    stopper.join();
    EXPECT_TRUE(pass) << pass.failure_text();
    EXPECT_FALSE(fs::exists(core::sync::device_file_path(shared.vault(), a.device_id())));
    EXPECT_FALSE(fs::exists(a.home.config() / "sync.json"));
    EXPECT_FALSE(fs::exists(a.home.data() / "sync/state.json"));
    EXPECT_FALSE(a.keys->get("sync/vault-key"));
    ASSERT_FALSE(a.events.states().empty());
    EXPECT_EQ(a.events.states().back(), "off");
    EXPECT_EQ(a.ok("sync_status")["state"], "off");
    a.sync.at_step = nullptr;
    auto others = b.ok("sync_now")["devices"];
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0]["name"], "B");
  }
}

// Create, join and re-entry store the vault key before they write anything: with no keyring
// to take it they fail with the keyring's reason and leave no trace, and once the keyring
// answers the same command succeeds.
TEST(SyncVault, WithoutAKeyringSetupWritesNothingAndSaysWhy) {
  struct RefusingKeyring : MemoryKeyring {
    bool refuse = true;
    std::expected<void, std::string> store(const std::string& entry, const std::string& text) override {
      if (refuse) return std::unexpected(std::string("The name org.freedesktop.secrets was not provided"));
      set(entry, text);
      return {};
    }
  };
  Shared shared;
  Computer a;
  auto keys = std::make_shared<RefusingKeyring>();
  a.sync.keyring = keys;
  const json create{{"folder", shared.path()}, {"password", "vault-pass"}, {"groups", kAll}, {"deviceName", "A"}};
  auto refused = a.call("sync_create", create);
  ASSERT_FALSE(refused);
  auto error = json::parse(refused.text());
  EXPECT_EQ(error["zova"], "sync.keyring");
  EXPECT_EQ(error["detail"], "The name org.freedesktop.secrets was not provided");
  EXPECT_NE(error["message"].get<std::string>().find("keyring"), std::string::npos);
  EXPECT_FALSE(fs::exists(shared.vault())) << "no vault folder, no vault.json";
  EXPECT_FALSE(fs::exists(a.home.config() / "sync.json"));
  EXPECT_FALSE(fs::exists(a.home.data() / "sync/state.json"));
  EXPECT_TRUE(a.events.events().empty());
  keys->refuse = false;
  const std::string recovery = a.ok("sync_create", create);
  EXPECT_EQ(recovery.size(), 39u) << "no sync.exists left from the first try";

  Computer b;
  auto b_keys = std::make_shared<RefusingKeyring>();
  b.sync.keyring = b_keys;
  b.ok("sync_unlock", {{"folder", shared.path()}, {"secret", "vault-pass"}, {"recovery", false}});
  EXPECT_EQ(b.fails("sync_join", {{"groups", kAll}, {"deviceName", "B"}}), "sync.keyring");
  EXPECT_FALSE(fs::exists(b.home.config() / "sync.json"));
  b_keys->refuse = false;
  b.ok("sync_join", {{"groups", kAll}, {"deviceName", "B"}});  // the opened vault was kept for the retry
  EXPECT_EQ(b.ok("sync_status")["state"], "ok");

  b_keys->refuse = true;
  const std::string config = read_file(b.home.config() / "sync.json");
  EXPECT_EQ(b.fails("sync_reenter", {{"secret", "vault-pass"}, {"recovery", false}}), "sync.keyring");
  EXPECT_EQ(read_file(b.home.config() / "sync.json"), config);

  // Taking B out needs the new key kept first: refused, B and the vault stay as they were.
  keys->refuse = true;
  const std::string header = read_file(shared.vault() / "vault.json");
  EXPECT_EQ(a.fails("sync_remove_device", {{"device", b.device_id()}, {"password", "vault-pass"}}), "sync.keyring");
  EXPECT_EQ(read_file(shared.vault() / "vault.json"), header);
  EXPECT_TRUE(fs::exists(core::sync::device_file_path(shared.vault(), b.device_id())));
}

// The same with the real keyring client on desktops where no Secret Service answers: a
// session bus that has none and cannot start one, and no session bus at all. Each case in a
// process of its own, since the client keeps its first bus.
class SyncWithoutSecretService : public ::testing::TestWithParam<bool> {};

TEST_P(SyncWithoutSecretService, CreateWritesNothing) {
  std::optional<BusWithoutSecrets> bus;
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  if (GetParam()) {
    bus.emplace();
    ASSERT_TRUE(bus->ok());
  } else {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kiv-no-bus", 1);
  }
  Shared shared;
  Computer a;
  a.sync.keyring = std::make_shared<SecretServiceKeyring>();
  auto refused =
      a.call("sync_create", {{"folder", shared.path()}, {"password", "vault-pass"}, {"groups", kAll}, {"deviceName", "A"}});
  ASSERT_FALSE(refused);
  auto error = json::parse(refused.text());
  EXPECT_EQ(error["zova"], "sync.keyring");
  EXPECT_FALSE(error["detail"].get<std::string>().empty());
  EXPECT_FALSE(fs::exists(shared.vault()));
  EXPECT_FALSE(fs::exists(a.home.config() / "sync.json"));
  if (!GetParam()) {
    if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

INSTANTIATE_TEST_SUITE_P(Desktops, SyncWithoutSecretService, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "BusWithoutOne" : "NoSessionBus"; });

// A first pass that fails after the vault is made no longer takes the recovery key with it:
// the key comes back and the status tells what failed.
TEST(SyncVault, CreateReturnsTheRecoveryKeyWhenItsFirstPassFails) {
  Shared shared;
  Computer a;
  put_file(a.settings(), "{\"font_size\": 14,, }");
  const std::string recovery =
      a.ok("sync_create", {{"folder", shared.path()}, {"password", "vault-pass"}, {"groups", kAll}, {"deviceName", "A"}});
  EXPECT_EQ(recovery.size(), 39u);
  auto status = a.ok("sync_status");
  EXPECT_EQ(status["state"], "error");
  EXPECT_NE(status["error"].get<std::string>().find("settings.json"), std::string::npos) << status.dump();
  Computer b;
  b.ok("sync_unlock", {{"folder", shared.path()}, {"secret", recovery}, {"recovery", true}});
}

// A pass reads each device file once, for its records and the device list together, and the
// windows' status calls never wait behind that reading.
TEST(SyncVault, APassReadsEachDeviceFileOnceWithoutHoldingTheStatus) {
  Shared shared;
  Computer a, b;
  joined_pair(shared, a, b);
  int reads = 0;
  a.sync.at_step = [&](std::string_view step) {
    if (step != "device file") return;
    ++reads;
    std::thread asks([&] { EXPECT_TRUE(a.call("sync_status")); });
    asks.join();
  };
  auto status = a.ok("sync_now");
  EXPECT_EQ(reads, 2);
  ASSERT_EQ(status["devices"].size(), 2u);
  EXPECT_EQ(status["devices"][0]["name"], "A");
  EXPECT_EQ(status["devices"][0]["me"], true);
  // This device's entry is the file the pass has just written.
  auto own = core::sync::parse_device_file(read_file(core::sync::device_file_path(shared.vault(), a.device_id())));
  ASSERT_TRUE(own);
  EXPECT_EQ(status["devices"][0]["seen"], own->device.seen);
  EXPECT_EQ(status["devices"][1]["name"], "B");
}

// A setting nested 130 levels: the pass refuses it and the status says why, instead of
// publishing a file that every other device would leave out while all statuses read "ok".
TEST(SyncVault, APassRefusesDataNoOtherDeviceCouldReadAndSaysSo) {
  Shared shared;
  Computer a, b;
  put_file(a.settings(), "{\"font_size\": 14}");
  joined_pair(shared, a, b);
  const std::string file_before = read_file(core::sync::device_file_path(shared.vault(), a.device_id()));

  put_file(a.settings(), "{\"font_size\": 15, \"deep\": " + std::string(130, '[') + std::string(130, ']') + "}");
  background_sync_pass(a.sync);
  auto status = a.ok("sync_status");
  EXPECT_EQ(status["state"], "error");
  EXPECT_NE(status["error"].get<std::string>().find("settings.json: the setting \"deep\""), std::string::npos)
      << status.dump();
  EXPECT_EQ(read_file(core::sync::device_file_path(shared.vault(), a.device_id())), file_before);
  b.ok("sync_now");
  EXPECT_NE(read_file(b.settings()).find("\"font_size\": 14"), std::string::npos) << "A's last good file still reads";
}

}  // namespace
}  // namespace app::sync
