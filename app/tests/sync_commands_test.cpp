// The sync commands on one computer: the configuration they read and write, the status before
// a first pass, and the cloud folders offered for a vault. Vaults themselves are in sync_vault_test.cpp.
#include "app/sync/commands.h"

#include <gtest/gtest.h>

#include "app/sync/paths.h"
#include "app/tests/command_harness.h"
#include "app/tests/sync_fixture.h"
#include "base/base64.h"

namespace app::sync {
namespace {

using namespace app::testing;
using json = nlohmann::ordered_json;

// --- configuration and status ------------------------------------------------------------

TEST(SyncConfig, ReadsOnlyWholeConfigurationsAndWritesTheFixedForm) {
  // Unknown members are skipped and the four values may also come as a plain array in fixed order.
  // A missing or repeated member, a group that is not a string, or any text after the value makes
  // the whole configuration unreadable.
  struct Case {
    const char* text;
    bool on;
  } cases[] = {
      {R"({"folder":"/f","groups":["settings"],"deviceName":"d","keyId":"k","extra":[1,{}]})", true},
      {R"( ["/f", ["settings"], "d", "k"] )", true},
      {R"({"folder":"/f","groups":["settings"],"deviceName":"d"})", false},
      {R"({"folder":"/f","groups":[1],"deviceName":"d","keyId":"k"})", false},
      {R"({"folder":"/f","groups":[],"deviceName":"d","keyId":"k","keyId":"k"})", false},
      {R"({"folder":"/f","groups":[],"deviceName":"d","keyId":"k"} {})", false},
      {R"({"folder":"/f","groups":[],"deviceName":"d","keyId":"k"} x)", false},
      {R"(["/f", [], "d"])", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new computer for each case, so no case can see a file left by the one before.
    Computer a;
    put_file(a.home.config() / "sync.json", c.text);
    auto config = read_sync_config(a.sync);
    EXPECT_EQ(config.has_value(), c.on);
    if (c.on) {
      // The object and the array form must give the same configuration.
      EXPECT_EQ(*config, (Config{"/f", {"settings"}, "d", "k"}));
    }
  }
  Computer a;
  // The quotes in the folder name check the escaping, and the empty list checks that it stays on
  // one line; a filled list, below, takes one line per entry.
  ASSERT_TRUE(save_sync_config(a.sync, Config{"/f \"q\"", {}, "d", "k"}));
  EXPECT_EQ(read_file(a.home.config() / "sync.json"),
            "{\n  \"folder\": \"/f \\\"q\\\"\",\n  \"groups\": [],\n  \"deviceName\": \"d\",\n  \"keyId\": \"k\"\n}");
  EXPECT_EQ(read_sync_config(a.sync), (Config{"/f \"q\"", {}, "d", "k"}));
  ASSERT_TRUE(save_sync_config(a.sync, Config{"/f", {"themes", "x"}, "d", "k"}));
  EXPECT_NE(read_file(a.home.config() / "sync.json").find("\"groups\": [\n    \"themes\",\n    \"x\"\n  ],"),
            std::string::npos);
  // Saving no configuration deletes the file, and doing it again with nothing to delete still
  // counts as success.
  ASSERT_TRUE(save_sync_config(a.sync, std::nullopt));
  EXPECT_FALSE(fs::exists(a.home.config() / "sync.json"));
  EXPECT_TRUE(save_sync_config(a.sync, std::nullopt));

  // The kinds come in a fixed order without repeats, whatever the request looks like: batches is
  // asked for first and twice, yet batch appears once and last. The unknown group is ignored.
  EXPECT_EQ(kinds_for_groups({"batches", "servers", "batches", "nope"}),
            (std::vector<std::string>{"connection", "host", "keyplace", "batch"}));
  EXPECT_EQ(vault_folder_path("/x/y"), fs::path("/x/y/Kiv Zova Sync"));
}

TEST(SyncConfig, VaultKeyCountsOnlyWhenItDecodesToThirtyTwoBytes) {
  Computer a;
  // The last two are valid base64 but one byte off: 44 characters hold 33 bytes, less one for each
  // padding sign, so they give 31 and 33 bytes. The accepted key below has one sign and gives 32.
  for (const char* bad : {"", "not base64!", "AAAA", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==",
                          "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g"}) {
    a.keys->set("sync/vault-key", bad);
    EXPECT_FALSE(read_vault_key(a.sync)) << bad;
  }
  a.keys->set("sync/vault-key", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
  auto key = read_vault_key(a.sync);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->bytes[31], 31);
}

TEST(SyncStatusCommands, SnapshotBeforeTheFirstPassComesFromTheConfiguration) {
  Computer a;
  EXPECT_EQ(a.ok("sync_status").dump(),
            R"({"state":"off","last":0,"error":null,"folder":"","deviceId":"","deviceName":"","groups":[],"devices":[]})");
  // Once a configuration exists the status is "syncing" even though no pass has run, which last
  // being 0 shows. The device id stays empty, since the configuration has none.
  put_file(a.home.config() / "sync.json", R"({"folder":"/f","groups":["themes"],"deviceName":"Lap","keyId":"k"})");
  EXPECT_EQ(a.ok("sync_status").dump(),
            R"({"state":"syncing","last":0,"error":null,"folder":"/f","deviceId":"","deviceName":"Lap","groups":["themes"],"devices":[]})");
  // With no vault in the folder the pass fails before the status changes.
  EXPECT_EQ(a.fails("sync_now"), "sync.noVault");
  EXPECT_TRUE(a.events.events().empty());
  fs::remove(a.home.config() / "sync.json");
  // With the configuration gone, sync_now is not an error: it answers "off" and sends that state
  // to the windows once.
  EXPECT_EQ(a.ok("sync_now")["state"], "off");
  EXPECT_EQ(a.events.states(), (std::vector<std::string>{"off"}));
  // Configuring needs sync to be on already, and the refusal must not leave a configuration file
  // behind, as that would turn sync on.
  EXPECT_EQ(a.fails("sync_configure", {{"groups", json::array()}, {"deviceName", "x"}}), "sync.off");
  EXPECT_FALSE(fs::exists(a.home.config() / "sync.json"));
  EXPECT_EQ(a.call("sync_configure", {{"groups", json::array()}}).status == 200, false);
}

// --- cloud folders -----------------------------------------------------------------------

TEST(SyncFolders, FindsEachCloudFolderOnce) {
  SyncHome h;
  TempDir onedrive;
  const fs::path home = h.root;
  fs::create_directories(home / "Dropbox Work");
  fs::create_directories(home / "Dropbox Home");
  // The file has a comment, a trailing comma and a member that is no object, and both paths must
  // still be found. The business folder is expected before the personal one, although the file
  // lists them the other way round.
  put_file(home / ".dropbox/info.json",
           "{\"personal\": {\"path\": \"" + (home / "Dropbox Home").string() + "\"}, // mine\n"
           " \"business\": {\"path\": \"" + (home / "Dropbox Work").string() + "\"}, \"other\": 3,}");
  fs::create_directories(home / "Library/CloudStorage/GoogleDrive-me/My Drive");
  fs::create_directories(home / "Library/CloudStorage/OneDrive-Firm");
  fs::create_directories(home / "Library/CloudStorage/Dropbox");
  // Only the start of a known name, so it must not be offered.
  fs::create_directories(home / "Library/CloudStorage/Drop");
  // The link and the OneDrive variable lead to the same folder, which must be listed once, under
  // the path the variable gives.
  fs::create_symlink(onedrive.path(), home / "OneDrive");
  fs::create_directories(home / "Sync/Kiv Zova Sync/vault.json");  // a folder: no vault
  fs::create_directories(home / "Google Drive/Kiv Zova Sync");
  // A regular vault.json file is what marks a folder as holding a vault.
  put_file(home / "Google Drive/Kiv Zova Sync/vault.json", "{}");
  h.vars["OneDrive"] = onedrive.path();
  auto found = find_cloud_folders(h.env());
  std::vector<std::string> lines;
  for (const auto& f : found) lines.push_back(f.kind + "|" + f.label + "|" + f.path + "|" + (f.has_vault ? "v" : "-"));
  const std::string r = home.string();
  // The cloud-storage entries come in the order the folder lists them.
  ASSERT_EQ(lines.size(), 8u);
  // Sorts just entries 4 to 6, the ones from CloudStorage, so the order of the others is still
  // checked. The size check has to come first, as these iterators need at least seven entries.
  std::sort(lines.begin() + 4, lines.begin() + 7);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "gdrive|Google Drive|" + r + "/Google Drive|v",
                       "onedrive|OneDrive|" + onedrive.path() + "|-",
                       "dropbox|Dropbox|" + r + "/Dropbox Work|-",
                       "dropbox|Dropbox|" + r + "/Dropbox Home|-",
                       "dropbox|Dropbox|" + r + "/Library/CloudStorage/Dropbox|-",
                       "gdrive|Google Drive|" + r + "/Library/CloudStorage/GoogleDrive-me/My Drive|-",
                       "onedrive|OneDrive|" + r + "/Library/CloudStorage/OneDrive-Firm|-",
                       "syncthing|Syncthing|" + r + "/Sync|-",
                   }));
  // A home with none of these folders gives an empty list, not guesses at where they might be.
  SyncHome empty;
  EXPECT_TRUE(find_cloud_folders(empty.env()).empty());
}

}  // namespace
}  // namespace app::sync
