/*
 * Drives the settings-sync data path over throwaway homes: the files and keyring of one computer
 * are gathered into records, merged, optionally carried through a device file in a vault folder,
 * and applied to another home. Two helpers stand for the two ends: publish gathers and merges with
 * nothing incoming, and receive gathers, merges as a joining computer, applies, and saves the
 * state. The tests then compare exact file contents, key files, secrets and the retry flag,
 * because sync edits files the user also edits. The rest call the gathering or applying step
 * directly with planted files or hand-made records, so that one rule shows at a time. The last
 * test checks how the keyring reports an unreachable bus.
 */
#include "app/sync/local_data.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/sync/paths.h"
#include "app/tests/ssh_fixture.h"
#include "app/tests/sync_fixture.h"
#include "core/ssh/keys/key_files.h"
#include "core/sync/vault_files.h"

namespace app::sync {
namespace {

using namespace app::testing;
using core::sync::Json;
using core::sync::Record;

// The list also steers how items are gathered: with "key" in it a connection's readable key file
// becomes a keyRef, without it the connection keeps its plain keyPath. Tests that need just one
// source pass their own short list.
const std::vector<std::string> kAllKinds{"connection", "host", "keyplace", "key", "secret",
                                         "setting", "keybindings", "theme", "batch"};
// Base time for the merges. Publishing uses kNow, joining kNow + 5 and the following pass kNow +
// 10, so time moves forward from step to step.
constexpr uint64_t kNow = 1'700'000'000'000;

// Writes a private key at path and its public half at path + ".pub"; the tests use both. The path
// goes into a shell command between single quotes, so it must not contain one, and it must not
// exist yet, because ssh-keygen would ask before overwriting it.
void make_key(const fs::path& path) {
  fs::create_directories(path.parent_path());
  const std::string cmd = "ssh-keygen -q -t ed25519 -N '' -C test -f '" + path.string() + "' >/dev/null 2>&1";
  // ASSERT_EQ leaves only this helper, which is why it returns void; the calling test goes on
  // after a failure.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

// What one computer publishes after a pass with an empty state.
std::vector<Record> publish(const SyncHome& home, Keyring& keyring, const std::vector<std::string>& kinds = kAllKinds) {
  SyncContext ctx{home.env(), keyring};
  auto g = collect_local_sync_records(ctx, kinds);
  // The message is streamed only when the check fails, so error() is not called on a result that
  // holds a value. EXPECT does not stop the function, hence the separate return below.
  EXPECT_TRUE(g) << g.error().message;
  if (!g) return {};
  // With no saved items and nothing incoming, all that was gathered is new to the vault, so
  // outgoing is the full set of records.
  return core::sync::merge_sync_records(g->local_items, kinds, {}, {}, "aaaa", kNow, false).outgoing;
}

// A computer joining: its own data at time 1, so the vault's versions win.
std::expected<ApplyOutcome, CommandError> receive(const SyncHome& home, Keyring& keyring, std::vector<Record> incoming,
                                                  const std::vector<std::string>& kinds = kAllKinds) {
  SyncContext ctx{home.env(), keyring};
  auto g = collect_local_sync_records(ctx, kinds);
  if (!g) return std::unexpected(g.error());
  auto merged = core::sync::merge_sync_records(g->local_items, kinds, {}, std::move(incoming), "bbbb", kNow + 5, true);
  auto outcome = apply_sync_records(ctx, *g, merged.to_apply);
  // The merged state describes this home as if the records had landed. After a retry some did not,
  // so saving it would make the next pass compare against content the files do not have.
  if (outcome && !outcome->retry) EXPECT_TRUE(save_sync_state(home.env(), core::sync::State{merged.new_state}));
  return outcome;
}

// One pass on each computer through a shared vault folder: A publishes its device file, B
// joins, reads every device file, applies and saves its state.
TEST(SyncLocalData, EverythingTravelsFromOneHomeIntoAnotherThroughTheRealKeyring) {
  // The third home only lends its root as the folder both computers reach.
  SyncHome a, b, shared;
  core::sync::VaultKey vault_key;
  core::sync::random_bytes(vault_key.bytes);
  MemoryKeyring a_keys;
  a_keys.set("ssh/c1/password", "pw-one");
  a_keys.set("ssh/c2/passphrase", "");
  make_key(a.root / ".ssh/id_ed25519");
  // This source mixes what must be tolerated with what must stay behind: a comment and a trailing
  // comma are accepted, the entry without an id is not sent, and "last" is local to each computer.
  put_file(a.config() / "connections.json",
           "// servers\n{\"connections\": [\n"
           "  {\"id\": \"c1\", \"host\": \"h1\", \"keyPath\": \"~/.ssh/id_ed25519\", \"last\": 111},\n"
           "  {\"id\": \"c2\", \"host\": \"h2\"}, {\"host\": \"no id\"},\n]}\n");
  // Lines are trimmed before they become records, so the "\r\n" line and the indented one are the
  // same host entry. The note and the blank line give none, which leaves two records from five
  // lines.
  put_file(a.known_hosts(), "h1 ssh-ed25519 AAAA\r\n  h1 ssh-ed25519 AAAA  \n# note\n\nh2 ssh-rsa BBBB\n");
  put_file(a.key_places(), "{\"SHA256:x\": [{\"connection\": \"c1\"}]}");
  // Three of these travel: font_size, tab_size and word_wrap. The proxy and the associations_php
  // entry belong to one computer, so B must end with its own proxy and without the association.
  put_file(a.config() / "settings.json", "{\"font_size\": 14, \"proxy\": \"http://a\", \"associations_php\": 1,\n"
                                          " \"tab_size\": 2, \"word_wrap\": true}");
  put_file(a.config() / "keybindings.json", "// keys\n[{\"key\": \"ctrl+k\"}]\n");
  put_file(a.config() / "themes/dark.json", "{\"name\": \"Dark\"}");
  put_file(a.config() / "themes/notes.txt", "not a theme");
  put_file(a.scripts() / "deploy.sh", "echo deploy\n");
  put_file(a.scripts() / "sub/b.sh", "echo b\n");
  auto records = publish(a, a_keys);
  ASSERT_FALSE(records.empty());
  // Gathering does not produce such ids, so they are added by hand, as another device's file could
  // carry them. Each would climb out of the scripts folder, replace its root, or have an empty
  // path part.
  for (const char* bad : {"../x.sh", "/x.sh", "a//b.sh", "a/"}) {
    records.push_back(Record{"batch", bad, kNow, "aaaa", false, Json{{"text", "evil"}}});
  }
  // Theme ids are plain file names: hidden names and either kind of slash must be turned down when
  // applying.
  for (const char* bad : {".hidden.json", "a/b.json", "a\\b.json"}) {
    records.push_back(Record{"theme", bad, kNow, "aaaa", false, Json{{"text", "evil"}}});
  }

  // c1 exists on both sides with a different host and "last", and c9 only here. That shows the
  // vault's host winning, the local "last" surviving and an unrelated connection staying.
  put_file(b.config() / "connections.json",
           "{\"connections\": [{\"id\": \"c1\", \"host\": \"old\", \"last\": 999}, {\"id\": \"c9\", \"host\": \"mine\"}]}");
  put_file(b.known_hosts(), "h9 ssh-ed25519 CCCC\r\n");
  // The comments and spacing are part of the check: values must be replaced in place, not by
  // writing the whole file anew.
  put_file(b.config() / "settings.json",
           "// my settings\n{\n  \"font_size\": 12, // size\n  \"proxy\": \"http://b\",\n  /* wrap */ \"word_wrap\": false\n}\n");
  // Occupies the name the received key would take, with other content, so the key has to move on
  // to the "-2" name.
  put_file(b.data() / "ssh/keys/id_ed25519", "someone else's key");

  const std::string a_id = load_or_create_device_id(a.env()).value();
  ASSERT_TRUE(core::sync::write_device_file(shared.root, "kid", vault_key,
                                            core::sync::this_device_info("A", a_id, "0.1.0", kNow), records));
  auto incoming = core::sync::load_device_records(shared.root, "kid", vault_key);
  // Compared before applying, so that a loss in the device file is not mistaken for a fault in
  // applying. The order of the records counts too.
  ASSERT_EQ(incoming, records);

  KeyringSession session;
  SecretServiceKeyring real;
  auto outcome = receive(b, real, incoming);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_FALSE(outcome->retry);
  // Nine kinds are reported as six groups; keybindings, for one, count as "settings". The set
  // keeps them sorted, which makes the payload below predictable.
  EXPECT_EQ(outcome->groups, (std::set<std::string>{"batches", "keys", "secrets", "servers", "settings", "themes"}));
  EXPECT_EQ(sync_applied_payload(outcome->groups),
            R"({"groups":["batches","keys","secrets","servers","settings","themes"]})");

  // The key lands beside the other one, private, and the connection points to it.
  const fs::path key = b.data() / "ssh/keys/id_ed25519-2";
  EXPECT_EQ(read_file(key), read_file(a.root / ".ssh/id_ed25519"));
  // ssh refuses a private key that others can read, so the mode matters as much as the text.
  EXPECT_EQ(file_mode(key), 0600u);
  EXPECT_EQ(read_file(key.string() + ".pub"), read_file(a.root / ".ssh/id_ed25519.pub"));
  EXPECT_EQ(read_file(b.data() / "ssh/keys/id_ed25519"), "someone else's key");
  auto conns = Json::parse(read_file(b.config() / "connections.json"));
  EXPECT_EQ(conns["connections"].size(), 3u);
  // A merge by field: host comes from the vault, "last" stays 999 from B instead of A's 111, and
  // keyPath is B's own path because A's would mean nothing here. Known connections keep their
  // places and c2 is appended.
  EXPECT_EQ(conns["connections"][0], (Json{{"id", "c1"}, {"host", "h1"}, {"keyPath", key.string()}, {"last", 999}}));
  EXPECT_EQ(conns["connections"][1]["id"], "c9");
  EXPECT_EQ(conns["connections"][2], (Json{{"id", "c2"}, {"host", "h2"}}));

  EXPECT_EQ(keyring_lookup("ssh/c1/password"), "pw-one");
  EXPECT_EQ(keyring_lookup("ssh/c2/passphrase"), "");
  // A reachable keyring without the entry gives a value holding nullopt; value() would throw if
  // the lookup itself had failed.
  EXPECT_EQ(real.lookup("ssh/c2/password").value(), std::nullopt);

  // The existing line stays first, line ends become "\n", the new lines follow in record order.
  const std::string h1 = "h1 ssh-ed25519 AAAA\n", h2 = "h2 ssh-rsa BBBB\n";
  // Host records are ordered by the hash of their line, not by its text, so the expected order is
  // computed here and not written down.
  const bool h1_first = core::sync::content_hash(Json("h1 ssh-ed25519 AAAA")) < core::sync::content_hash(Json("h2 ssh-rsa BBBB"));
  EXPECT_EQ(read_file(b.known_hosts()), "h9 ssh-ed25519 CCCC\n" + (h1_first ? h1 + h2 : h2 + h1));
  EXPECT_EQ(Json::parse(read_file(b.key_places())), Json::parse(R"({"SHA256:x": [{"connection": "c1"}]})"));
  // 12 became 14 and false became true with the comments untouched. tab_size was new, so it goes
  // in at the end, and the former last line gains a comma.
  EXPECT_EQ(read_file(b.config() / "settings.json"),
            "// my settings\n{\n  \"font_size\": 14, // size\n  \"proxy\": \"http://b\",\n  /* wrap */ \"word_wrap\": true,\n"
            "  \"tab_size\": 2\n}\n");
  EXPECT_EQ(read_file(b.config() / "keybindings.json"), "// keys\n[{\"key\": \"ctrl+k\"}]\n");
  EXPECT_EQ(read_file(b.config() / "themes/dark.json"), "{\"name\": \"Dark\"}");
  EXPECT_FALSE(fs::exists(b.config() / "themes/notes.txt"));
  EXPECT_EQ(read_file(b.scripts() / "deploy.sh"), "echo deploy\n");
  EXPECT_EQ(read_file(b.scripts() / "sub/b.sh"), "echo b\n");
  // Where the planted ids would have ended up: "../x.sh" one folder above the scripts, "a//b.sh"
  // in scripts/a, and "a/b.json" in a folder under themes.
  for (const fs::path& p : {b.data() / "Batches/x.sh", fs::path("/x.sh"), b.scripts() / "a/b.sh", b.scripts() / "a",
                            b.config() / "themes/.hidden.json", b.config() / "themes/a"}) {
    EXPECT_FALSE(fs::exists(p)) << p;
  }

  // The next pass, from the saved state, finds nothing left to apply.
  SyncContext ctx{b.env(), real};
  auto gathered = collect_local_sync_records(ctx, kAllKinds);
  ASSERT_TRUE(gathered) << gathered.error().message;
  // Unlike receive, this merge starts from the state saved on B and is not a join. B's rewritten
  // files must gather to the same records as the vault holds, or sync would never settle.
  auto next = core::sync::merge_sync_records(gathered->local_items, kAllKinds, load_sync_state(b.env()).items,
                                             core::sync::load_device_records(shared.root, "kid", vault_key), "bbbb",
                                             kNow + 10, false);
  std::vector<std::string> left;
  // Collecting kind and id makes a failure name the records that were left.
  for (const auto& r : next.to_apply) left.push_back(r.kind + "/" + r.id);
  EXPECT_EQ(left, std::vector<std::string>{});

  // Applying the same records again changes nothing and adds no second key.
  auto again = receive(b, real, records);
  ASSERT_TRUE(again);
  // The first round stored the key as "-2"; a "-3" would mean its own earlier copy was not
  // recognised.
  EXPECT_FALSE(fs::exists(b.data() / "ssh/keys/id_ed25519-3"));
}

// A file that cannot be read must not count as an empty one: its items would then look deleted by
// the user, and the deletions would travel to the other devices. So gathering fails as a whole
// with "io" and names the file.
TEST(SyncLocalData, ABrokenSourceStopsGatheringInsteadOfPublishingDeletions) {
  struct Case {
    const char* name;
    std::function<void(SyncHome&)> make;
    std::vector<std::string> kinds;
    std::string names;  // part of the message
  } cases[] = {
      {"settings syntax error", [](SyncHome& h) { put_file(h.config() / "settings.json", "{\"a\": 1,, }"); },
       {"setting"}, "settings.json"},
      {"settings not an object", [](SyncHome& h) { put_file(h.config() / "settings.json", "[1]"); }, {"setting"},
       "settings.json"},
      {"settings not UTF-8", [](SyncHome& h) { put_file(h.config() / "settings.json", "{\"a\": \"\xff\"}"); },
       {"setting"}, "settings.json"},
      {"connections not an object", [](SyncHome& h) { put_file(h.config() / "connections.json", "nope"); },
       {"connection"}, "connections.json"},
      {"key places not an object", [](SyncHome& h) { put_file(h.key_places(), "[]"); }, {"keyplace"},
       "key-places.json"},
      {"known_hosts not UTF-8", [](SyncHome& h) { put_file(h.known_hosts(), "h \xfe\n"); }, {"host"}, "known_hosts"},
      {"keybindings not UTF-8", [](SyncHome& h) { put_file(h.config() / "keybindings.json", "\xc3"); },
       {"keybindings"}, "keybindings.json"},
      {"theme not UTF-8", [](SyncHome& h) { put_file(h.config() / "themes/x.json", "\x80"); }, {"theme"}, "x.json"},
      {"batch not UTF-8", [](SyncHome& h) { put_file(h.scripts() / "x.sh", "\x80"); }, {"batch"}, "x.sh"},
  };
  for (const auto& c : cases) {
    SyncHome home;
    MemoryKeyring keys;
    c.make(home);
    auto g = collect_local_sync_records({home.env(), keys}, c.kinds);
    ASSERT_FALSE(g) << c.name;
    EXPECT_EQ(g.error().zova, "io") << c.name;
    EXPECT_NE(g.error().message.find(c.names), std::string::npos) << c.name << ": " << g.error().message;
  }
  SyncHome home;
  MemoryKeyring keys;
  // Secrets are looked up by connection, so there must be one for the broken keyring to be asked
  // about.
  put_file(home.config() / "connections.json", R"({"connections":[{"id":"c1"}]})");
  keys.broken = true;
  auto locked = collect_local_sync_records({home.env(), keys}, {"secret"});
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().zova, "io");
  // Without the kinds that need them, the files are not looked at.
  put_file(home.config() / "settings.json", "{ broken");
  // settings.json is broken and the keyring still fails, yet gathering hosts succeeds. The absent
  // known_hosts is no error either: a missing file is simply empty.
  EXPECT_TRUE(collect_local_sync_records({home.env(), keys}, {"host"}));
}

TEST(SyncLocalData, ASettingsTypoPublishesNothingAndAByteOrderMarkSyncs) {
  SyncHome a, b;
  MemoryKeyring keys;
  put_file(b.config() / "settings.json", "{\n  \"font_size\": 12\n}\n");
  put_file(a.config() / "settings.json", "{\"font_size\": 14,, }");
  SyncContext ctx{a.env(), keys};
  EXPECT_FALSE(collect_local_sync_records(ctx, {"setting"}));
  // B is untouched because the failed gathering gave nothing to send.
  EXPECT_EQ(read_file(b.config() / "settings.json"), "{\n  \"font_size\": 12\n}\n");

  put_file(a.config() / "settings.json", "\xEF\xBB\xBF{\"font_size\": 14}");
  auto records = publish(a, keys, {"setting"});
  ASSERT_EQ(records.size(), 1u);
  ASSERT_TRUE(receive(b, keys, records, {"setting"}));
  EXPECT_EQ(read_file(b.config() / "settings.json"), "{\n  \"font_size\": 14\n}\n");
}

TEST(SyncLocalData, GatheringFollowsThePartsShapes) {
  SyncHome home;
  MemoryKeyring keys;
  make_key(home.root / ".ssh/k1");
  // The same key under two paths must become one record that both connections refer to.
  fs::copy_file(home.root / ".ssh/k1", home.root / ".ssh/k1copy");
  fs::copy_file(home.root / ".ssh/k1.pub", home.root / ".ssh/k1copy.pub");
  // Without a ".pub" file beside it this does not count as a key, and its connection keeps the
  // path.
  put_file(home.root / ".ssh/nopub", "not a key");
  make_key(home.root / ".ssh/blank");
  // The valid public key stands on the second line; just the first line is read, so this key is
  // not recognised.
  put_file(home.root / ".ssh/blank.pub", "  \n" + read_file(home.root / ".ssh/k1.pub"));
  put_file(home.config() / "connections.json",
           R"({"connections":[{"id":"a","keyPath":" ~/.ssh/k1 "},{"id":"b","keyPath":"~/.ssh/k1copy"},)"
           R"({"id":"c","keyPath":"~/.ssh/nopub"},{"id":7},{"id":"d","keyPath":"~/.ssh/blank","last":5}]})");
  // The endings are matched by exact case and a bare ".json" is a hidden name, so neither of these
  // nor x.SH gives a record.
  put_file(home.config() / "themes/x.JSON", "{}");
  put_file(home.config() / "themes/.json", "{}");
  put_file(home.scripts() / "x.SH", "");
  // A folder name of blanks counts as unset, so scripts_folder falls back to the default one, as
  // checked below.
  put_file(home.config() / "settings.json", "{\"batch_folder\": \"  \"}");
  keys.set("ssh/a/password", "p");
  auto g = collect_local_sync_records({home.env(), keys}, kAllKinds);
  ASSERT_TRUE(g) << g.error().message;
  std::vector<std::string> seen;
  // A key's id comes from freshly made key material and differs on each run, so it is shown as
  // "K".
  for (const auto& i : g->local_items) seen.push_back(i.kind + ":" + (i.kind == "key" ? "K" : i.id));
  // A key comes just before the first connection that uses it, and a connection's secret just
  // after it. Connection b adds no key of its own, and the entry whose id is the number 7 is
  // skipped.
  EXPECT_EQ(seen, (std::vector<std::string>{"key:K", "connection:a", "secret:a/password", "connection:b", "connection:c",
                                            "connection:d"}));
  EXPECT_EQ(g->local_items[5].data, (Json{{"id", "d"}, {"keyPath", "~/.ssh/blank"}}));  // a blank first line: no key
  EXPECT_EQ(g->key_paths.size(), 1u);
  // The first path found for a key is kept, trimmed and with "~" expanded; k1copy does not replace
  // it.
  EXPECT_EQ(g->key_paths.begin()->second, home.root / ".ssh/k1");
  EXPECT_EQ(g->local_items[0].data["name"], "k1");
  EXPECT_EQ(g->local_items[1].data["keyRef"], g->key_paths.begin()->first);
  EXPECT_EQ(g->local_items[3].data["keyRef"], g->key_paths.begin()->first);
  EXPECT_EQ(g->local_items[4].data["keyPath"], "~/.ssh/nopub");
  EXPECT_EQ(g->scripts_folder, home.scripts());

  auto no_keys = collect_local_sync_records({home.env(), keys}, {"connection"});
  ASSERT_TRUE(no_keys);
  // Without the key kind the path is passed on exactly as written, blanks included. The scripts
  // folder is likewise unset unless batches are asked for.
  EXPECT_EQ(no_keys->local_items[0].data["keyPath"], " ~/.ssh/k1 ");
  EXPECT_TRUE(no_keys->key_paths.empty());
  EXPECT_FALSE(no_keys->scripts_folder);
}

TEST(SyncLocalData, ApplyingFollowsThePartsSmallRules) {
  SyncHome home;
  MemoryKeyring keys;
  keys.set("ssh/c1/other", "kept");
  put_file(home.config() / "connections.json", "{\"connections\": [{\"id\": \"c9\", \"z\": 1, \"a\": 2}]}");
  put_file(home.config() / "settings.json", "{\n  \"proxy\": \"mine\"\n}\n");
  put_file(home.config() / "themes/old.json", "{}");
  // An empty gather means no known key paths and no scripts folder, and the batch record below
  // depends on the latter.
  LocalGather g;
  // Each record tries one rule: deleting an unknown connection does nothing, an unresolved keyRef
  // is dropped while keyPath stays, a secret without a field name means the password, and unknown
  // fields or a missing value are ignored.
  auto out = apply_sync_records(
      {home.env(), keys}, g,
      {Record{"connection", "gone", 1, "d", true, nullptr},
       Record{"connection", "c2", 1, "d", false, Json{{"id", "c2"}, {"keyRef", "SHA256:unknown"}, {"keyPath", "/k"}}},
       Record{"secret", "c1/passphrase", 1, "d", false, Json{{"value", "a"}}},
       Record{"secret", "c1/password", 1, "d", false, Json{{"value", "b"}}},
       Record{"secret", "c1/other", 1, "d", false, Json{{"value", "c"}}},
       Record{"secret", "c1", 1, "d", false, Json{{"value", "d"}}},
       Record{"secret", "c3/password", 1, "d", false, Json{{"other", 1}}},
       Record{"setting", "proxy", 1, "d", false, "http://theirs"},
       Record{"setting", "associations_php", 1, "d", false, 1},
       Record{"keybindings", "keybindings.json", 1, "d", true, nullptr},
       Record{"theme", "old.json", 1, "d", true, nullptr},
       Record{"batch", "a.sh", 1, "d", false, Json{{"text", "x"}}}});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_FALSE(out->retry);
  // "settings" comes from the keybindings deletion, since both setting records are local ones and
  // skipped. "batches" is absent because no script was written.
  EXPECT_EQ(out->groups, (std::set<std::string>{"secrets", "servers", "settings", "themes"}));
  EXPECT_EQ(read_file(home.config() / "connections.json"),
            "{\n  \"connections\": [\n    {\n      \"a\": 2,\n      \"id\": \"c9\",\n      \"z\": 1\n    },\n"
            "    {\n      \"id\": \"c2\",\n      \"keyPath\": \"/k\"\n    }\n  ]\n}");
  // "c1/password" first stores "b"; the later record with the bare id "c1" goes to the same entry
  // and leaves "d". "c1/other" keeps its old value, and c3 gets nothing.
  EXPECT_EQ(keys.entries, (std::map<std::string, std::string>{{"ssh/c1/passphrase", "a"}, {"ssh/c1/password", "d"},
                                                              {"ssh/c1/other", "kept"}}));
  EXPECT_EQ(read_file(home.config() / "settings.json"), "{\n  \"proxy\": \"mine\"\n}\n");
  // Deleted keybindings become an empty list; the file itself is kept.
  EXPECT_EQ(read_file(home.config() / "keybindings.json"), "[]\n");
  EXPECT_FALSE(fs::exists(home.config() / "themes/old.json"));
  EXPECT_FALSE(fs::exists(home.scripts() / "a.sh"));
}

TEST(SyncLocalData, ApplyingLeavesWhatItCannotReadAndRetriesTheUsersFiles) {
  MemoryKeyring keys;
  {
    SyncHome home;
    // Both files are valid JSON but not objects. They are the user's to mend, so they stay as they
    // are and the pass asks for a retry, while the theme is still applied.
    put_file(home.config() / "settings.json", "[]");
    put_file(home.config() / "connections.json", "[1, 2]");
    LocalGather g;
    auto out = apply_sync_records({home.env(), keys}, g,
                                  {Record{"connection", "c1", 1, "d", false, Json{{"id", "c1"}}},
                                   Record{"setting", "font_size", 1, "d", false, 14},
                                   Record{"setting", "proxy", 1, "d", false, "x"},
                                   Record{"theme", "t.json", 1, "d", false, Json{{"text", "{}"}}}});
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->retry);
    EXPECT_EQ(out->groups, (std::set<std::string>{"themes"}));
    EXPECT_EQ(read_file(home.config() / "settings.json"), "[]");
    EXPECT_EQ(read_file(home.config() / "connections.json"), "[1, 2]");
  }
  {
    SyncHome home;
    put_file(home.key_places(), "not json");
    LocalGather g;
    auto out = apply_sync_records({home.env(), keys}, g, {Record{"keyplace", "k", 1, "d", false, Json::array()}});
    // For key-places.json and known_hosts the pass fails with an error instead of asking for a
    // retry, and the unreadable content is left byte for byte.
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().zova, "io");
    EXPECT_EQ(read_file(home.key_places()), "not json");
  }
  {
    SyncHome home;
    put_file(home.known_hosts(), "h \xff\n");
    LocalGather g;
    auto out = apply_sync_records({home.env(), keys}, g, {Record{"host", "x", 1, "d", false, "h2 k"}});
    ASSERT_FALSE(out);
    EXPECT_EQ(read_file(home.known_hosts()), "h \xff\n");
  }
  {
    // Key files: a candidate that is not text is passed over, a matching one reused; a deleted
    // key goes only when it lies in the keys folder.
    SyncHome home;
    // "my key!" turns into "my_key_", the blank and the "!" each giving "_". That name is taken by
    // unreadable bytes, so the key goes to "my_key_-2".
    put_file(home.data() / "ssh/keys/my_key_", "\xff\xfe");
    put_file(home.root / ".ssh/own", "mine");
    LocalGather g;
    g.key_paths["SHA256:own"] = home.root / ".ssh/own";
    const Json key{{"name", "my key!"}, {"private", "PRIV"}, {"public", "ssh-ed25519 AAAA"}};
    auto out = apply_sync_records({home.env(), keys}, g,
                                  {Record{"key", "SHA256:k", 1, "d", false, key},
                                   Record{"key", "SHA256:own", 1, "d", true, nullptr},
                                   Record{"key", "SHA256:none", 1, "d", false, Json{{"private", "P2"}}}});
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(read_file(home.data() / "ssh/keys/my_key_"), "\xff\xfe");
    EXPECT_EQ(read_file(home.data() / "ssh/keys/my_key_-2"), "PRIV");
    EXPECT_EQ(read_file(home.data() / "ssh/keys/my_key_-2.pub"), "ssh-ed25519 AAAA\n");
    // A record without a name falls back to id_kiv.
    EXPECT_EQ(read_file(home.data() / "ssh/keys/id_kiv"), "P2");
    EXPECT_EQ(read_file(home.root / ".ssh/own"), "mine");
    LocalGather again;
    ASSERT_TRUE(apply_sync_records({home.env(), keys}, again, {Record{"key", "SHA256:k", 1, "d", false, key}}));
    // The gather started empty, so the path was found by matching the file on disk, and applying
    // notes it in key_paths. The deletion below runs with that same gather and removes both
    // halves.
    EXPECT_EQ(again.key_paths["SHA256:k"], home.data() / "ssh/keys/my_key_-2");
    ASSERT_TRUE(apply_sync_records({home.env(), keys}, again, {Record{"key", "SHA256:k", 2, "d", true, nullptr}}));
    EXPECT_FALSE(fs::exists(home.data() / "ssh/keys/my_key_-2"));
    EXPECT_FALSE(fs::exists(home.data() / "ssh/keys/my_key_-2.pub"));
  }
  {
    // The user saves settings.json while a pass applies: that save stays, the pass retries,
    // and the other files are still written.
    SyncHome home;
    put_file(home.config() / "settings.json", "{\n  \"font_size\": 12\n}\n");
    SyncContext ctx{home.env(), keys};
    // The hook runs between the snapshot and the write, the one moment in which a user's save
    // could be lost.
    ctx.after_snapshot = [&](const fs::path& p) {
      if (p.filename() == "settings.json") put_file(p, "{\n  \"font_size\": 20\n}\n");
    };
    LocalGather g;
    auto out = apply_sync_records(ctx, g,
                                  {Record{"setting", "font_size", 1, "d", false, 14},
                                   Record{"keybindings", "keybindings.json", 1, "d", false, Json{{"text", "[1]\n"}}}});
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->retry);
    // The group is there thanks to the keybindings alone; font_size was not written.
    EXPECT_EQ(out->groups, (std::set<std::string>{"settings"}));
    EXPECT_EQ(read_file(home.config() / "settings.json"), "{\n  \"font_size\": 20\n}\n");
    EXPECT_EQ(read_file(home.config() / "keybindings.json"), "[1]\n");
  }
  {
    // A settings.json changed between the snapshot and the write is left and retried.
    SyncHome home;
    put_file(home.config() / "settings.json", "{}");
    auto snap = snapshot_config_file(home.config() / "settings.json");
    put_file(home.config() / "settings.json", "{\"mine\": 1}");
    EXPECT_FALSE(write_config_file_guarded(snap, "{\"theirs\": 1}"));
    EXPECT_EQ(read_file(home.config() / "settings.json"), "{\"mine\": 1}");
    // A snapshot of an absent file guards as well: a file that has appeared since counts as a
    // change and is not overwritten.
    auto missing = snapshot_config_file(home.config() / "keybindings.json");
    put_file(home.config() / "keybindings.json", "[1]");
    EXPECT_FALSE(write_config_file_guarded(missing, "[]\n"));
  }
}

// Data nested deeper than the readers of device files take would hide this computer's whole
// file from every other device: the gathering refuses it, naming the file and the item. The
// deepest data that is gathered reaches another computer through a real device file, and one
// level more is what that reader refuses.
TEST(SyncLocalData, GatheringRefusesWhatNoDeviceCouldRead) {
  // nested(2) gives "[[1]]": the depth is the number of arrays around the 1.
  const auto nested = [](size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); };
  const size_t most = core::sync::kMaxRecordDataDepth;
  struct Case {
    const char* kind;
    const char* names;  // in the refusal
    // For a connection the element's own object uses one level, so one pair of brackets is taken
    // off: "[[[1]]]" is planted as {"x": [[1]]}, again three deep.
    std::function<void(const SyncHome&, const std::string&)> plant;  // the data, at its depth
  } cases[] = {
      {"setting", "settings.json: the setting \"deep\"",
       [](const SyncHome& h, const std::string& v) { put_file(h.config() / "settings.json", "{\"deep\": " + v + "}"); }},
      {"connection", "connections.json: the connection \"c1\"",
       [](const SyncHome& h, const std::string& v) {
         // The element is the data: its own object is one level.
         put_file(h.config() / "connections.json", "{\"connections\": [{\"id\": \"c1\", \"x\": " + v.substr(1, v.size() - 2) + "}]}");
       }},
      {"keyplace", "key-places.json: the entry \"SHA256:x\"",
       [](const SyncHome& h, const std::string& v) { put_file(h.key_places(), "{\"SHA256:x\": " + v + "}"); }},
  };
  const core::sync::VaultKey key = [] {
    core::sync::VaultKey k;
    core::sync::random_bytes(k.bytes);
    return k;
  }();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    SyncHome home, shared;
    MemoryKeyring keys;
    c.plant(home, nested(most));
    auto records = publish(home, keys, {c.kind});
    ASSERT_EQ(records.size(), 1u);
    ASSERT_TRUE(core::sync::write_device_file(shared.root, "kid", key, core::sync::this_device_info("A", "a", "1", kNow), records));
    EXPECT_EQ(core::sync::load_device_records(shared.root, "kid", key), records) << "the deepest that is gathered travels";

    // Wrapping the data by hand goes round the gathering's check. The device file is still written
    // without an error, but reading gives no records at all, which is the silent loss the refusal
    // prevents.
    records[0].data = Json::array({records[0].data});
    ASSERT_TRUE(core::sync::write_device_file(shared.root, "kid", key, core::sync::this_device_info("A", "a", "1", kNow), records));
    EXPECT_TRUE(core::sync::load_device_records(shared.root, "kid", key).empty()) << "one level more hides the file";

    c.plant(home, nested(most + 1));
    auto refused = collect_local_sync_records({home.env(), keys}, {c.kind});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().zova, "io");
    EXPECT_NE(refused.error().message.find(c.names), std::string::npos) << refused.error().message;
  }
  // Nesting far beyond any reader is measured without recursion.
  SyncHome home;
  MemoryKeyring keys;
  put_file(home.config() / "settings.json", "{\"deep\": " + nested(100000) + "}");
  EXPECT_FALSE(collect_local_sync_records({home.env(), keys}, {"setting"}));
}

// Received keys whose names meet as a key file and a ".pub" file ("k" and "k.pub"), in both
// orders, and beside a file the user put there: each key gets files of its own, private and
// 0600, and no file is replaced by another key's text.
TEST(SyncLocalData, ReceivedKeysNeverShareOrReplaceAFile) {
  // A name is taken only if both it and its ".pub" are free or already hold this key. In the
  // second case "k" is free but "k.pub" holds the other private key, so both halves move to "k-2".
  struct Case {
    const char* name;
    std::map<std::string, std::string> existing;
    std::vector<std::string> names;  // of the incoming keys, in order
    std::map<std::string, std::string> files;  // after applying: file → the key whose text it holds
  } cases[] = {
      {"k then k.pub", {}, {"k", "k.pub"}, {{"k", "k"}, {"k.pub", "k+"}, {"k.pub-2", "k.pub"}, {"k.pub-2.pub", "k.pub+"}}},
      {"k.pub then k", {}, {"k.pub", "k"}, {{"k.pub", "k.pub"}, {"k.pub.pub", "k.pub+"}, {"k-2", "k"}, {"k-2.pub", "k+"}}},
      {"the user's k.pub", {{"k.pub", "mine"}}, {"k"}, {{"k.pub", "(mine)"}, {"k-2", "k"}, {"k-2.pub", "k+"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SyncHome home;
    MemoryKeyring keys;
    const fs::path folder = home.data() / "ssh/keys";
    for (const auto& [file, text] : c.existing) put_file(folder / file, text);
    std::vector<Record> incoming;
    for (const auto& n : c.names) {
      incoming.push_back(Record{"key", "SHA256:" + n, 1, "d", false,
                                Json{{"name", n}, {"private", "PRIVATE " + n}, {"public", "ssh-ed25519 PUBLIC-" + n}}});
    }
    for (int round = 0; round < 2; ++round) {  // a second application reuses the same files
      // A new gather each round carries no paths over, so reuse has to come from comparing the
      // files on disk.
      LocalGather g;
      auto out = apply_sync_records({home.env(), keys}, g, incoming);
      ASSERT_TRUE(out) << out.error().message;
      for (const auto& n : c.names) EXPECT_EQ(read_file(g.key_paths["SHA256:" + n]), "PRIVATE " + n);
    }
    std::map<std::string, std::string> found;
    // The whole folder is listed, so a stray or duplicate file shows up as an extra entry. "+"
    // marks a key's public text and "?" a text that belongs to none of the keys.
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string text = read_file(e.path());
      std::string who = text == "mine" ? "(mine)" : "?";
      for (const auto& n : c.names) {
        if (text == "PRIVATE " + n) {
          who = n;
          EXPECT_EQ(file_mode(e.path()), 0600u) << e.path();
        }
        if (text == "ssh-ed25519 PUBLIC-" + n + "\n") who = n + "+";
      }
      found[e.path().filename().string()] = who;
    }
    EXPECT_EQ(found, c.files);
  }
}

}  // namespace
}  // namespace app::sync

namespace app::sync {
namespace {

// A keyring that cannot be reached is a failure for the lookup and nothing for get.
TEST(SyncKeyring, TheLookupTellsAnUnreachableStoreFromAMissingEntry) {
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied at once, because setenv may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kiv-no-bus", 1);
  SecretServiceKeyring keyring;
  auto found = keyring.lookup("ssh/c1/password");
  // The lookup reports a failure while get flattens it to nullopt. Gathering needs the difference:
  // a store out of reach must not look like deleted secrets.
  EXPECT_FALSE(found.has_value());
  EXPECT_EQ(keyring.get("ssh/c1/password"), std::nullopt);
  // The environment belongs to the whole process, so later tests that use the bus depend on this.
  // A variable that was unset is removed again, not left empty.
  if (old) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace app::sync
