#include "app/sync/commands.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/resource.h>

#include <condition_variable>
#include <thread>

#include "app/sync/paths.h"
#include "app/tests/command_harness.h"
#include "app/tests/sync_fixture.h"
#include "app/text/commands.h"
#include "base/base64.h"
#include "core/sync/sync_files.h"
#include "core/sync/vault_files.h"

namespace app::sync {
namespace {

using namespace app::testing;
using json = nlohmann::ordered_json;

// The events one computer sent, in order, with a wait for the next ones.
class Recorder {
 public:
  SyncEmitter sink() {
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
  std::shared_ptr<SyncMemoryKeyring> keys = std::make_shared<SyncMemoryKeyring>();
  Recorder events;
  Sync sync;
  Harness harness;
  Computer() {
    sync.env = home.env();
    sync.keyring = keys;
    sync.set_emitter(events.sink());
    harness.add(commands(sync));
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
  std::string device_id() { return *load_or_create_device_id(sync.env); }
};

const json kAll = json::array({"servers", "keys", "secrets", "settings", "themes", "batches"});

// --- configuration and status ------------------------------------------------------------

TEST(SyncConfig, ReadsOnlyWholeConfigurationsAndWritesTheFixedForm) {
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
    Computer a;
    put_file(a.home.config() / "sync.json", c.text);
    auto config = read_sync_config(a.sync);
    EXPECT_EQ(config.has_value(), c.on);
    if (c.on) {
      EXPECT_EQ(*config, (Config{"/f", {"settings"}, "d", "k"}));
    }
  }
  Computer a;
  ASSERT_TRUE(save_sync_config(a.sync, Config{"/f \"q\"", {}, "d", "k"}));
  EXPECT_EQ(read_file(a.home.config() / "sync.json"),
            "{\n  \"folder\": \"/f \\\"q\\\"\",\n  \"groups\": [],\n  \"deviceName\": \"d\",\n  \"keyId\": \"k\"\n}");
  EXPECT_EQ(read_sync_config(a.sync), (Config{"/f \"q\"", {}, "d", "k"}));
  ASSERT_TRUE(save_sync_config(a.sync, Config{"/f", {"themes", "x"}, "d", "k"}));
  EXPECT_NE(read_file(a.home.config() / "sync.json").find("\"groups\": [\n    \"themes\",\n    \"x\"\n  ],"),
            std::string::npos);
  ASSERT_TRUE(save_sync_config(a.sync, std::nullopt));
  EXPECT_FALSE(fs::exists(a.home.config() / "sync.json"));
  EXPECT_TRUE(save_sync_config(a.sync, std::nullopt));

  EXPECT_EQ(kinds_for_groups({"batches", "servers", "batches", "nope"}),
            (std::vector<std::string>{"connection", "host", "keyplace", "batch"}));
  EXPECT_EQ(vault_folder_path("/x/y"), fs::path("/x/y/Kiv Zova Sync"));
}

TEST(SyncConfig, VaultKeyCountsOnlyWhenItDecodesToThirtyTwoBytes) {
  Computer a;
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
  put_file(a.home.config() / "sync.json", R"({"folder":"/f","groups":["themes"],"deviceName":"Lap","keyId":"k"})");
  EXPECT_EQ(a.ok("sync_status").dump(),
            R"({"state":"syncing","last":0,"error":null,"folder":"/f","deviceId":"","deviceName":"Lap","groups":["themes"],"devices":[]})");
  // With no vault in the folder the pass fails before the status changes.
  EXPECT_EQ(a.fails("sync_now"), "sync.noVault");
  EXPECT_TRUE(a.events.events().empty());
  fs::remove(a.home.config() / "sync.json");
  EXPECT_EQ(a.ok("sync_now")["state"], "off");
  EXPECT_EQ(a.events.states(), (std::vector<std::string>{"off"}));
  EXPECT_EQ(a.fails("sync_configure", {{"groups", json::array()}, {"deviceName", "x"}}), "sync.off");
  EXPECT_FALSE(fs::exists(a.home.config() / "sync.json"));
  EXPECT_EQ(a.call("sync_configure", {{"groups", json::array()}}).status == 200, false);
}

// --- two computers through one folder ---------------------------------------------------

struct Shared {
  TempDir folder;
  std::string path() const { return folder.path(); }
  fs::path vault() const { return fs::path(folder.path()) / "Kiv Zova Sync"; }
};

void seed(Computer& c, std::string_view font) {
  put_file(c.home.config() / "connections.json", R"({"connections":[{"id":"c1","host":"h1","user":"u"}]})");
  c.keys->set("ssh/c1/password", "s3cret");
  put_file(c.settings(), std::string("// mine\n{\n  \"font_size\": ") + std::string(font) + ", // size\n  \"tab_size\": 4\n}\n");
  put_file(c.home.config() / "themes/dark.json", R"({"name":"Dark"})");
}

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

// --- export and import -------------------------------------------------------------------

TEST(SyncExport, ExportsWithSyncOffAndOnAndImportsWithPreview) {
  Shared shared;
  TempDir out;
  Computer a;
  seed(a, "14");
  put_file(a.home.config() / "themes/light.json", R"({"name":"Light"})");
  const fs::path off_file = fs::path(out.path()) / "off.kcsync";
  EXPECT_EQ(a.fails("sync_export", {{"path", off_file.string()}, {"password", "seven77"}, {"groups", kAll}}), "sync.weak");
  EXPECT_FALSE(fs::exists(off_file));
  a.ok("sync_export", {{"path", off_file.string()}, {"password", "export-pass"}, {"groups", kAll}});
  const std::string text = read_file(off_file);
  EXPECT_TRUE(text.starts_with("{\n  \"kiv_zova_sync\": 1,\n  \"header\": {\n    \"format\": 1,")) << text.substr(0, 80);
  EXPECT_TRUE(text.ends_with("\n  }\n}"));
  auto parsed = core::sync::parse_export_file(text);
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(core::sync::export_file_json(*parsed), text);

  // With sync on, another computer's data joins the file.
  a.ok("sync_create", {{"folder", shared.path()}, {"password", "vault-pass"}, {"groups", kAll}, {"deviceName", "A"}});
  Computer b;
  put_file(b.home.config() / "themes/blue.json", R"({"name":"Blue"})");
  b.ok("sync_unlock", {{"folder", shared.path()}, {"secret", "vault-pass"}, {"recovery", false}});
  b.ok("sync_join", {{"groups", kAll}, {"deviceName", "B"}});
  const fs::path on_file = fs::path(out.path()) / "on.kcsync";
  a.ok("sync_export", {{"path", on_file.string()}, {"password", "export-pass"}, {"groups", json::array({"themes"})}});

  Computer c;
  put_file(c.home.config() / "themes/dark.json", R"({"name":"Other dark"})");
  put_file(c.home.config() / "themes/mine.json", R"({"name":"Mine"})");
  auto counts = c.ok("sync_import_preview", {{"path", on_file.string()}, {"password", "export-pass"}});
  EXPECT_EQ(counts["copies"], (c.home.data() / "sync/copies").string());
  counts.erase("copies");
  EXPECT_EQ(counts.dump(), R"({"incoming":{"themes":2},"localOnly":{"themes":1},"replaced":{"themes":1}})");
  EXPECT_EQ(c.fails("sync_import_preview", {{"path", off_file.string()}, {"password", "wrong-pass"}}), "sync.wrongSecret");
  EXPECT_EQ(c.fails("sync_import_preview", {{"path", (fs::path(out.path()) / "none").string()}, {"password", "x"}}), "io");
  // A newer format is refused before any key derivation.
  std::string newer = read_file(off_file);
  newer.replace(newer.find("\"format\": 1"), 11, "\"format\": 2");
  put_file(fs::path(out.path()) / "newer.kcsync", newer);
  EXPECT_EQ(c.fails("sync_import_preview", {{"path", (fs::path(out.path()) / "newer.kcsync").string()}, {"password", "x"}}),
            "sync.newer");
  for (const char* bad : {"{}", "[]", "{\"kiv_zova_sync\": -1}", "x"}) {
    put_file(fs::path(out.path()) / "bad.kcsync", bad);
    EXPECT_EQ(c.fails("sync_import_preview", {{"path", (fs::path(out.path()) / "bad.kcsync").string()}, {"password", "x"}}),
              "sync.corrupt")
        << bad;
  }
  put_file(fs::path(out.path()) / "more.kcsync", text + " x");
  EXPECT_EQ(c.fails("sync_import_preview", {{"path", (fs::path(out.path()) / "more.kcsync").string()}, {"password", "x"}}),
            "sync.corrupt");

  // The earlier preview is still open: importing ["themes"] brings only themes.
  EXPECT_EQ(c.ok("sync_import", {{"groups", json::array({"themes", "settings"})}}).dump(), R"(["themes"])");
  EXPECT_EQ(read_file(c.home.config() / "themes/blue.json"), R"({"name":"Blue"})");
  EXPECT_TRUE(fs::exists(c.home.config() / "themes/mine.json"));
  std::vector<std::string> kept;
  for (const auto& e : fs::recursive_directory_iterator(c.home.data() / "sync/copies")) {
    if (e.is_regular_file()) kept.push_back(e.path().parent_path().filename().string() + "/" + e.path().filename().string() + "=" + read_file(e.path()));
  }
  EXPECT_EQ(kept, std::vector<std::string>{"themes/dark.json={\"name\":\"Other dark\"}"}) << "the import kept the theme it replaced";
  EXPECT_FALSE(fs::exists(c.settings()));
  EXPECT_EQ(c.fails("sync_import", {{"groups", kAll}}), "sync.notUnlocked");

  // With sync off an import that changes nothing still tells the windows.
  c.ok("sync_import_preview", {{"path", on_file.string()}, {"password", "export-pass"}});
  c.events.clear();
  EXPECT_EQ(c.ok("sync_import", {{"groups", json::array({"batches"})}}).dump(), "[]");
  EXPECT_EQ(c.events.events(), (std::vector<std::pair<std::string, json>>{{"sync-applied", json{{"groups", json::array()}}}}));

  // An unlocked vault cannot be imported, and the import drops it.
  c.ok("sync_unlock", {{"folder", shared.path()}, {"secret", "vault-pass"}, {"recovery", false}});
  EXPECT_EQ(c.fails("sync_import", {{"groups", kAll}}), "sync.notUnlocked");
  EXPECT_EQ(c.fails("sync_join", {{"groups", kAll}, {"deviceName", "C"}}), "sync.notUnlocked");

  // With sync on, the import runs through a pass, which also brings B's theme.
  a.ok("sync_import_preview", {{"path", off_file.string()}, {"password", "export-pass"}});
  EXPECT_EQ(a.ok("sync_import", {{"groups", kAll}}).dump(), R"(["themes"])");
  EXPECT_TRUE(fs::exists(a.home.config() / "themes/blue.json"));
}

TEST(SyncExport, TheFileIsReadStrictlyAndAnEmptyChoiceStillOpens) {
  TempDir out;
  Computer a;
  const fs::path file = fs::path(out.path()) / "sub/none.kcsync";
  a.ok("sync_export", {{"path", file.string()}, {"password", "ééééé€€€"}, {"groups", json::array({"nope"})}});
  const std::string text = read_file(file);
  auto counts = a.ok("sync_import_preview", {{"path", file.string()}, {"password", "ééééé€€€"}});
  counts.erase("copies");
  EXPECT_EQ(counts.dump(), R"({"incoming":{},"localOnly":{},"replaced":{}})");
  const size_t at = text.find("\"kiv_zova_sync\": 1");
  ASSERT_NE(at, std::string::npos);
  auto with = [&](std::string_view member) {
    std::string t = text;
    t.replace(at, std::string_view("\"kiv_zova_sync\": 1").size(), member);
    return t;
  };
  struct Case {
    std::string text;
    bool reads;
  } cases[] = {
      {with("\"kiv_zova_sync\": 7"), true},
      {with("\"extra\": [1, {\"x\": null}], \"kiv_zova_sync\": 1"), true},
      {with("\"kiv_zova_sync\": -1"), false},
      {with("\"kiv_zova_sync\": 1.5"), false},
      {with("\"kiv_zova_sync\": 4294967296"), false},
      {with("\"other\": 1"), false},
      {with("\"kiv_zova_sync\": 1, \"kiv_zova_sync\": 1"), false},
      {text + "\n\t ", true},
      {text + "{}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    auto parsed = core::sync::parse_export_file(c.text);
    EXPECT_EQ(parsed.has_value(), c.reads) << (parsed ? "" : parsed.error().text());
  }
  // A device file under another key id than its header's.
  std::string other = text;
  const size_t device = other.find("\"device\": {");
  const size_t key = other.find("\"key_id\": \"", device) + 11;
  other[key] = other[key] == '0' ? '1' : '0';
  put_file(fs::path(out.path()) / "other.kcsync", other);
  EXPECT_EQ(a.fails("sync_import_preview", {{"path", (fs::path(out.path()) / "other.kcsync").string()}, {"password", "ééééé€€€"}}),
            "sync.otherKey");
}

// An import into a device that syncs only settings: the file's server password lands in this
// device's keyring alone, never in its device file, where every device syncing passwords
// would take it.
TEST(SyncExport, AnImportPublishesOnlyTheGroupsThisDeviceSyncs) {
  Shared shared;
  TempDir out;
  Computer a;
  seed(a, "14");
  const fs::path file = fs::path(out.path()) / "all.kcsync";
  a.ok("sync_export", {{"path", file.string()}, {"password", "export-pass"}, {"groups", kAll}});

  Computer b, c;
  b.ok("sync_create", {{"folder", shared.path()}, {"password", "vault-pass"}, {"groups", json::array({"settings"})},
                       {"deviceName", "B"}});
  c.ok("sync_unlock", {{"folder", shared.path()}, {"secret", "vault-pass"}, {"recovery", false}});
  c.ok("sync_join", {{"groups", kAll}, {"deviceName", "C"}});

  b.ok("sync_import_preview", {{"path", file.string()}, {"password", "export-pass"}});
  EXPECT_EQ(b.ok("sync_import", {{"groups", json::array({"secrets", "settings"})}}).dump(), R"(["secrets","settings"])");
  EXPECT_EQ(b.keys->get("ssh/c1/password"), "s3cret");
  EXPECT_NE(read_file(b.settings()).find("\"font_size\": 14"), std::string::npos);

  const auto key = read_vault_key(b.sync);
  ASSERT_TRUE(key);
  std::vector<core::sync::Record> published;
  for (auto& [path, f] : core::sync::list_device_files(shared.vault())) {
    if (f.device.id != b.device_id()) continue;
    published = core::sync::open_sync_records(*key, f.key_id, f).value();
  }
  ASSERT_FALSE(published.empty());
  for (const auto& r : published) EXPECT_NE(r.kind, "secret") << r.id;
  EXPECT_EQ(core::sync::payload_json(published).find("s3cret"), std::string::npos);
  EXPECT_TRUE(std::any_of(published.begin(), published.end(),
                          [](const core::sync::Record& r) { return r.kind == "setting" && r.id == "font_size"; }));
  c.ok("sync_now");
  EXPECT_FALSE(c.keys->get("ssh/c1/password"));
  EXPECT_NE(read_file(c.settings()).find("\"font_size\": 14"), std::string::npos);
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
    a.ok("sync_create", {{"folder", shared.path()}, {"password", "vault-pass"}, {"groups", kAll}, {"deviceName", "A"}});
    b.ok("sync_unlock", {{"folder", shared.path()}, {"secret", "vault-pass"}, {"recovery", false}});
    b.ok("sync_join", {{"groups", kAll}, {"deviceName", "B"}});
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
  struct RefusingKeyring : SyncMemoryKeyring {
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
  a.ok("sync_create", {{"folder", shared.path()}, {"password", "vault-pass"}, {"groups", kAll}, {"deviceName", "A"}});
  b.ok("sync_unlock", {{"folder", shared.path()}, {"secret", "vault-pass"}, {"recovery", false}});
  b.ok("sync_join", {{"groups", kAll}, {"deviceName", "B"}});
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
  a.ok("sync_create", {{"folder", shared.path()}, {"password", "vault-pass"}, {"groups", kAll}, {"deviceName", "A"}});
  b.ok("sync_unlock", {{"folder", shared.path()}, {"secret", "vault-pass"}, {"recovery", false}});
  b.ok("sync_join", {{"groups", kAll}, {"deviceName", "B"}});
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
  a.ok("sync_create", {{"folder", shared.path()}, {"password", "vault-pass"}, {"groups", kAll}, {"deviceName", "A"}});
  b.ok("sync_unlock", {{"folder", shared.path()}, {"secret", "vault-pass"}, {"recovery", false}});
  b.ok("sync_join", {{"groups", kAll}, {"deviceName", "B"}});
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
  a.ok("sync_create", {{"folder", shared.path()}, {"password", "vault-pass"}, {"groups", kAll}, {"deviceName", "A"}});
  b.ok("sync_unlock", {{"folder", shared.path()}, {"secret", "vault-pass"}, {"recovery", false}});
  b.ok("sync_join", {{"groups", kAll}, {"deviceName", "B"}});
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
    auto keys = std::make_shared<SyncMemoryKeyring>();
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

// --- cloud folders -----------------------------------------------------------------------

TEST(SyncFolders, FindsEachCloudFolderOnce) {
  SyncHome h;
  TempDir onedrive;
  const fs::path home = h.root;
  fs::create_directories(home / "Dropbox Work");
  fs::create_directories(home / "Dropbox Home");
  put_file(home / ".dropbox/info.json",
           "{\"personal\": {\"path\": \"" + (home / "Dropbox Home").string() + "\"}, // mine\n"
           " \"business\": {\"path\": \"" + (home / "Dropbox Work").string() + "\"}, \"other\": 3,}");
  fs::create_directories(home / "Library/CloudStorage/GoogleDrive-me/My Drive");
  fs::create_directories(home / "Library/CloudStorage/OneDrive-Firm");
  fs::create_directories(home / "Library/CloudStorage/Dropbox");
  fs::create_directories(home / "Library/CloudStorage/Drop");
  fs::create_symlink(onedrive.path(), home / "OneDrive");
  fs::create_directories(home / "Sync/Kiv Zova Sync/vault.json");  // a folder: no vault
  fs::create_directories(home / "Google Drive/Kiv Zova Sync");
  put_file(home / "Google Drive/Kiv Zova Sync/vault.json", "{}");
  h.vars["OneDrive"] = onedrive.path();
  auto found = find_cloud_folders(h.env());
  std::vector<std::string> lines;
  for (const auto& f : found) lines.push_back(f.kind + "|" + f.label + "|" + f.path + "|" + (f.has_vault ? "v" : "-"));
  const std::string r = home.string();
  // The cloud-storage entries come in the order the folder lists them.
  ASSERT_EQ(lines.size(), 8u);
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
  SyncHome empty;
  EXPECT_TRUE(find_cloud_folders(empty.env()).empty());
}

}  // namespace
}  // namespace app::sync
