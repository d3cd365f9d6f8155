// The sync export file: written with sync off and on, imported with a preview, read strictly,
// and an import that publishes only the groups this device syncs.
#include <gtest/gtest.h>

#include "app/sync/commands.h"
#include "app/tests/sync_fixture.h"
#include "core/sync/sync_files.h"
#include "core/sync/vault_files.h"

namespace app::sync {
namespace {

using namespace app::testing;
using json = nlohmann::ordered_json;

TEST(SyncExport, ExportsWithSyncOffAndOnAndImportsWithPreview) {
  Shared shared;
  TempDir out;
  Computer a;
  seed(a, "14");
  put_file(a.home.config() / "themes/light.json", R"({"name":"Light"})");
  const fs::path off_file = fs::path(out.path()) / "off.kcsync";
  // Seven characters are too few for a password, and the refusal comes before anything is written.
  EXPECT_EQ(a.fails("sync_export", {{"path", off_file.string()}, {"password", "seven77"}, {"groups", kAll}}), "sync.weak");
  EXPECT_FALSE(fs::exists(off_file));
  a.ok("sync_export", {{"path", off_file.string()}, {"password", "export-pass"}, {"groups", kAll}});
  const std::string text = read_file(off_file);
  EXPECT_TRUE(text.starts_with("{\n  \"kiv_zova_sync\": 1,\n  \"header\": {\n    \"format\": 1,")) << text.substr(0, 80);
  EXPECT_TRUE(text.ends_with("\n  }\n}"));
  auto parsed = core::sync::parse_export_file(text);
  ASSERT_TRUE(parsed) << parsed.error().text();
  // Writing the parsed file again must give the same text, byte for byte, so reading loses nothing
  // and the layout is fixed.
  EXPECT_EQ(core::sync::export_file_json(*parsed), text);

  // With sync on, another computer's data joins the file.
  Computer b;
  // Put in place before the two computers are joined, so that B's vault data can include it when A
  // exports.
  put_file(b.home.config() / "themes/blue.json", R"({"name":"Blue"})");
  joined_pair(shared, a, b);
  const fs::path on_file = fs::path(out.path()) / "on.kcsync";
  a.ok("sync_export", {{"path", on_file.string()}, {"password", "export-pass"}, {"groups", json::array({"themes"})}});

  Computer c;
  // C has a different dark.json, which the preview counts as replaced, and a mine.json the file
  // knows nothing of, counted as localOnly.
  put_file(c.home.config() / "themes/dark.json", R"({"name":"Other dark"})");
  put_file(c.home.config() / "themes/mine.json", R"({"name":"Mine"})");
  auto counts = c.ok("sync_import_preview", {{"path", on_file.string()}, {"password", "export-pass"}});
  EXPECT_EQ(counts["copies"], (c.home.data() / "sync/copies").string());
  // The copies path depends on the temporary home, so it is checked by itself and removed before
  // the rest is compared as exact text.
  counts.erase("copies");
  EXPECT_EQ(counts.dump(), R"({"incoming":{"themes":2},"localOnly":{"themes":1},"replaced":{"themes":1}})");
  EXPECT_EQ(c.fails("sync_import_preview", {{"path", off_file.string()}, {"password", "wrong-pass"}}), "sync.wrongSecret");
  EXPECT_EQ(c.fails("sync_import_preview", {{"path", (fs::path(out.path()) / "none").string()}, {"password", "x"}}), "io");
  // A newer format is refused before any key derivation.
  std::string newer = read_file(off_file);
  // The 11 is the length of the text being replaced, from its first quote to the digit.
  newer.replace(newer.find("\"format\": 1"), 11, "\"format\": 2");
  put_file(fs::path(out.path()) / "newer.kcsync", newer);
  EXPECT_EQ(c.fails("sync_import_preview", {{"path", (fs::path(out.path()) / "newer.kcsync").string()}, {"password", "x"}}),
            "sync.newer");
  // Valid JSON that is no export file and text that is not JSON at all get the same answer.
  for (const char* bad : {"{}", "[]", "{\"kiv_zova_sync\": -1}", "x"}) {
    put_file(fs::path(out.path()) / "bad.kcsync", bad);
    EXPECT_EQ(c.fails("sync_import_preview", {{"path", (fs::path(out.path()) / "bad.kcsync").string()}, {"password", "x"}}),
              "sync.corrupt")
        << bad;
  }
  // A complete file followed by more text is refused, although everything up to the extra text is
  // good.
  put_file(fs::path(out.path()) / "more.kcsync", text + " x");
  EXPECT_EQ(c.fails("sync_import_preview", {{"path", (fs::path(out.path()) / "more.kcsync").string()}, {"password", "x"}}),
            "sync.corrupt");

  // The earlier preview is still open: importing ["themes"] brings only themes.
  EXPECT_EQ(c.ok("sync_import", {{"groups", json::array({"themes", "settings"})}}).dump(), R"(["themes"])");
  EXPECT_EQ(read_file(c.home.config() / "themes/blue.json"), R"({"name":"Blue"})");
  EXPECT_TRUE(fs::exists(c.home.config() / "themes/mine.json"));
  std::vector<std::string> kept;
  for (const auto& e : fs::recursive_directory_iterator(c.home.data() / "sync/copies")) {
    // Keeps just the last folder, the file name and the content, so the check does not depend on
    // how the folders above are named.
    if (e.is_regular_file()) kept.push_back(e.path().parent_path().filename().string() + "/" + e.path().filename().string() + "=" + read_file(e.path()));
  }
  EXPECT_EQ(kept, std::vector<std::string>{"themes/dark.json={\"name\":\"Other dark\"}"}) << "the import kept the theme it replaced";
  // Settings were asked for too, but this file was exported with themes alone, so the group is
  // neither reported nor written.
  EXPECT_FALSE(fs::exists(c.settings()));
  // A successful import uses up the opened file, so another one needs a new preview first.
  EXPECT_EQ(c.fails("sync_import", {{"groups", kAll}}), "sync.notUnlocked");

  // With sync off an import that changes nothing still tells the windows.
  c.ok("sync_import_preview", {{"path", on_file.string()}, {"password", "export-pass"}});
  // Empties the record so that the exact comparison below sees nothing but what this import sends.
  c.events.clear();
  // The file has no batches, so no group is reported as changed, yet sync-applied is still sent,
  // with an empty list.
  EXPECT_EQ(c.ok("sync_import", {{"groups", json::array({"batches"})}}).dump(), "[]");
  EXPECT_EQ(c.events.events(), (std::vector<std::pair<std::string, json>>{{"sync-applied", json{{"groups", json::array()}}}}));

  // An unlocked vault cannot be imported, and the import drops it.
  c.ok("sync_unlock", {{"folder", shared.path()}, {"secret", "vault-pass"}, {"recovery", false}});
  EXPECT_EQ(c.fails("sync_import", {{"groups", kAll}}), "sync.notUnlocked");
  // Depends on the refused import just before it: that call dropped the unlocked vault, so there
  // is nothing left to join.
  EXPECT_EQ(c.fails("sync_join", {{"groups", kAll}, {"deviceName", "C"}}), "sync.notUnlocked");

  // With sync on, the import runs through a pass, which also brings B's theme.
  a.ok("sync_import_preview", {{"path", off_file.string()}, {"password", "export-pass"}});
  // The file holds A's own earlier data, so of all the groups asked for only themes is reported.
  EXPECT_EQ(a.ok("sync_import", {{"groups", kAll}}).dump(), R"(["themes"])");
  EXPECT_TRUE(fs::exists(a.home.config() / "themes/blue.json"));
}

TEST(SyncExport, TheFileIsReadStrictlyAndAnEmptyChoiceStillOpens) {
  TempDir out;
  Computer a;
  const fs::path file = fs::path(out.path()) / "sub/none.kcsync";
  // The password has 8 characters but 19 bytes in UTF-8, and the same text must open the file
  // again below. The sub folder does not exist yet, so the export has to create it, and the
  // unknown group selects no data.
  a.ok("sync_export", {{"path", file.string()}, {"password", "ééééé€€€"}, {"groups", json::array({"nope"})}});
  const std::string text = read_file(file);
  // A file without any records still opens, and the three counts are empty objects.
  auto counts = a.ok("sync_import_preview", {{"path", file.string()}, {"password", "ééééé€€€"}});
  counts.erase("copies");
  EXPECT_EQ(counts.dump(), R"({"incoming":{},"localOnly":{},"replaced":{}})");
  const size_t at = text.find("\"kiv_zova_sync\": 1");
  ASSERT_NE(at, std::string::npos);
  // Swaps that one member in a fresh copy of the text, so each case differs from a good file in a
  // single place.
  auto with = [&](std::string_view member) {
    std::string t = text;
    t.replace(at, std::string_view("\"kiv_zova_sync\": 1").size(), member);
    return t;
  };
  // The member must be present exactly once and be a whole number from 0 up that fits 32 bits: 7
  // reads, while 4294967296, one past the largest, does not. Unknown members and trailing white
  // space are accepted, a second value is not.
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
  // The header has a key_id as well, so the search starts at the device part. Adding 11, the
  // length of the searched text, lands on the first character of the value.
  const size_t device = other.find("\"device\": {");
  const size_t key = other.find("\"key_id\": \"", device) + 11;
  // Picks a digit that differs from the one there, whatever it was, so the two key ids can no
  // longer match.
  other[key] = other[key] == '0' ? '1' : '0';
  put_file(fs::path(out.path()) / "other.kcsync", other);
  // The password is right, so the refusal comes from the differing key ids alone.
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

  // B creates the vault and syncs settings only, while C joins with all groups. C is thus the
  // device that would pick up a password if B published it.
  Computer b, c;
  b.ok("sync_create", {{"folder", shared.path()}, {"password", "vault-pass"}, {"groups", json::array({"settings"})},
                       {"deviceName", "B"}});
  c.ok("sync_unlock", {{"folder", shared.path()}, {"secret", "vault-pass"}, {"recovery", false}});
  c.ok("sync_join", {{"groups", kAll}, {"deviceName", "C"}});

  b.ok("sync_import_preview", {{"path", file.string()}, {"password", "export-pass"}});
  // What an import may change locally is wider than what B syncs: secrets is applied and reported
  // although B shares only settings.
  EXPECT_EQ(b.ok("sync_import", {{"groups", json::array({"secrets", "settings"})}}).dump(), R"(["secrets","settings"])");
  EXPECT_EQ(b.keys->get("ssh/c1/password"), "s3cret");
  EXPECT_NE(read_file(b.settings()).find("\"font_size\": 14"), std::string::npos);

  const auto key = read_vault_key(b.sync);
  ASSERT_TRUE(key);
  std::vector<core::sync::Record> published;
  // The vault holds files of several devices, so B's is picked out by its id. It is opened with
  // B's own key, and value() throws if that fails.
  for (auto& [path, f] : core::sync::list_device_files(shared.vault())) {
    if (f.device.id != b.device_id()) continue;
    published = core::sync::open_sync_records(*key, f.key_id, f).value();
  }
  // Without this check an empty list would let the loop below pass without testing anything.
  ASSERT_FALSE(published.empty());
  for (const auto& r : published) EXPECT_NE(r.kind, "secret") << r.id;
  // Searches the whole text too, in case the password travels inside a record of another kind.
  EXPECT_EQ(core::sync::payload_json(published).find("s3cret"), std::string::npos);
  // Shows that the import did reach the vault, so the missing secret is not just the result of
  // nothing having been published.
  EXPECT_TRUE(std::any_of(published.begin(), published.end(),
                          [](const core::sync::Record& r) { return r.kind == "setting" && r.id == "font_size"; }));
  c.ok("sync_now");
  // The same pass that brings the font size must not bring the password, even to a device that
  // syncs secrets.
  EXPECT_FALSE(c.keys->get("ssh/c1/password"));
  EXPECT_NE(read_file(c.settings()).find("\"font_size\": 14"), std::string::npos);
}

}  // namespace
}  // namespace app::sync
