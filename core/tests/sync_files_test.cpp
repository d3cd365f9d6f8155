/*
 * Checks what sync keeps on disk: the local state, the vault header, the sealed record files of
 * the devices and the id of this computer. Exact texts and sizes are compared, because a change
 * there would alter files that already exist. The reading tests then fix which deviations are
 * accepted and which error each refusal gives. Records travel from seal_sync_records through a
 * device file back to open_sync_records, and the folder tests run the same path over several
 * files, where loading also removes copies.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/tests/test_util.h"

#include <fstream>

#include "base/base64.h"
#include "core/sync/codec.h"
#include "core/sync/payload.h"
#include "core/sync/state_file.h"
#include "core/sync/vault_files.h"

namespace core::sync {
namespace {

namespace fs = std::filesystem;

using base::testing::TempDir;

// Makes the parent folders first, so a test can place a file in a vault subfolder that does not
// exist yet.
void put(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  base::testing::write_file(p, std::string(text));
}

// Fills the whole key with one byte, so equal arguments give equal keys and another number gives a
// key that must fail to open the data.
VaultKey key_of(uint8_t fill) {
  VaultKey k;
  k.bytes.fill(fill);
  return k;
}

}  // namespace

// GoogleTest finds this by argument-dependent lookup, which does not look into an unnamed
// namespace; that is why the namespace is closed before it and opened again after it.
void PrintTo(const VaultError& e, std::ostream* os) { *os << static_cast<int>(e.kind) << " " << e.text; }

namespace {

// The tests treat this as the local computer. Its id decides the file name ab12.kcsync, and the
// single blank in its name is counted on below.
const DeviceInfo kInfo{"ab12", "Ana's laptop", "linux", "0.1.0", 1700000000000};

TEST(SyncStateFile, WrittenFormIsExact) {
  EXPECT_EQ(sync_state_json({}), R"({"items":{}})");
  EXPECT_EQ(sync_state_json({}).size(), 12u);
  State s;
  s.items[record_key("setting", "font_size")] = Seen{content_hash(Json(14)), 1700000000000, "ab12", false};
  s.items[record_key("theme", "x.json")] = Seen{"", 5, "cd", true};
  EXPECT_EQ(content_hash(Json(14)), "8527a891e224136950ff32ca212b45bc");
  EXPECT_EQ(sync_state_json(s),
            R"({"items":{"setting\u001ffont_size":{"hash":"8527a891e224136950ff32ca212b45bc","updated":1700000000000,)"
            R"("device":"ab12"},"theme\u001fx.json":{"hash":"","updated":5,"device":"cd","deleted":true}}})");
  EXPECT_EQ(parse_sync_state(sync_state_json(s)).value(), s);
}

// A struct may come as an object or as an array in field order, and unknown fields are skipped. A
// repeated field is an error, but a repeated key of the items map is not: the last one wins, which
// gives `two`. The deleted flag may be absent but not null, and updated must be a plain
// non-negative integer, so 3.0 and 3e2 are refused too.
TEST(SyncStateFile, ReadFormAcceptsWhatThePartAllowsAndNothingElse) {
  const std::string seen = R"({"hash":"h","updated":3,"device":"d"})";
  State one;
  one.items["k"] = Seen{"h", 3, "d", false};
  State two;
  two.items["k"] = Seen{"h2", 4, "d", true};
  struct Case {
    std::string text;
    std::optional<State> want;
  } cases[] = {
      {"{\"items\":{\"k\":" + seen + "}}", one},
      {" {\n\t\"items\" : { \"k\" : " + seen + " } , \"x\": [1] }\r\n", one},
      {"[{\"k\":" + seen + "}]", one},
      {R"({"items":{"k":["h",3,"d"]}})", one},
      {R"({"items":{"k":["h2",4,"d",true]}})", two},
      {R"({"items":{"k":{"hash":"h","updated":3,"device":"d","extra":{"a":1},"deleted":false}}})", one},
      {"{\"items\":{\"k\":" + seen + ",\"k\":{\"hash\":\"h2\",\"updated\":4,\"device\":\"d\",\"deleted\":true}}}", two},
      {"{}", std::nullopt},
      {R"({"items":{},"items":{}})", std::nullopt},
      {R"({"items":{"k":{"hash":"h","updated":3,"device":"d","deleted":null}}})", std::nullopt},
      {R"({"items":{"k":{"hash":"h","updated":3,"device":"d","hash":"x"}}})", std::nullopt},
      {R"({"items":{"k":{"hash":"h","updated":-3,"device":"d"}}})", std::nullopt},
      {R"({"items":{"k":{"hash":"h","updated":3.0,"device":"d"}}})", std::nullopt},
      {R"({"items":{"k":{"hash":"h","updated":3e2,"device":"d"}}})", std::nullopt},
      {R"({"items":{"k":{"hash":"h","device":"d"}}})", std::nullopt},
      {R"({"items":{"k":["h",3]}})", std::nullopt},
      {R"({"items":{"k":["h",3,"d",true,1]}})", std::nullopt},
      {R"([{},{}])", std::nullopt},
      {R"({"items":{}} x)", std::nullopt},
      {"", std::nullopt},
  };
  // An empty `want` means that the text must be refused.
  for (const auto& c : cases) {
    auto r = parse_sync_state(c.text);
    if (c.want) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().text();
      EXPECT_EQ(*r, *c.want) << c.text;
    } else {
      EXPECT_FALSE(r) << c.text;
    }
  }
}

TEST(SyncStateFile, LoadAndSaveNeverLeaveAHalfState) {
  TempDir dir;
  const fs::path path = dir.path() / "sync" / "state.json";
  // A missing file is no error; it loads as the empty state.
  EXPECT_EQ(load_sync_state(path), State{});
  State s;
  s.items["k"] = Seen{"h", 3, "d", false};
  // The test has not made the sync folder, so saving has to create it.
  ASSERT_TRUE(save_sync_state(path, s));
  EXPECT_EQ(base::testing::read_file(path), R"({"items":{"k":{"hash":"h","updated":3,"device":"d"}}})");
  EXPECT_EQ(load_sync_state(path), s);
  // The null makes one entry unreadable, and the whole state then loads as empty rather than in
  // part.
  put(path, R"({"items":{"k":{"hash":"h","updated":3,"device":"d","deleted":null}}})");
  EXPECT_EQ(load_sync_state(path), State{});
  // Saving nullopt removes the file. The second call finds nothing to remove and must still
  // succeed.
  ASSERT_TRUE(save_sync_state(path, std::nullopt));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(save_sync_state(path, std::nullopt));
}

TEST(SyncPayload, SealingAndOpeningKeepRecordsAndRefuseInOrder) {
  const VaultKey key = key_of(3);
  DeviceFile empty = seal_sync_records(key, "k1", kInfo, {});
  EXPECT_EQ(empty.format, 1u);
  // An empty list is the 14 bytes of {"records":[]}, and sealing adds 28, which makes 42. Base64
  // turns 42 bytes into 42 / 3 * 4 = 56 characters without padding.
  EXPECT_EQ(empty.data.size(), 56u);
  EXPECT_EQ(base64_decode_strict(empty.data)->size(), 42u);
  EXPECT_TRUE(open_sync_records(key, "k1", empty).value().empty());

  // Covers null data, a deletion and nested data with a fraction and an inner null, all of which
  // must come back equal and in this order.
  const std::vector<Record> records{Record{"setting", "a", 5, "d", false, nullptr},
                                    Record{"theme", "t", 6, "d", true, nullptr},
                                    Record{"setting", "b", 7, "d", false, Json::parse(R"({"z":[1,2.5],"a":{"y":1,"b":null}})")}};
  DeviceFile file = seal_sync_records(key, "k1", kInfo, records);
  EXPECT_EQ(file.device, kInfo);
  EXPECT_EQ(open_sync_records(key, "k1", file).value(), records);

  DeviceFile newer = file;
  newer.format = 2;
  newer.key_id = "other";
  // Both the format and the key id are wrong here. The answer is `newer`, so the format has to be
  // checked before the key id.
  EXPECT_EQ(open_sync_records(key, "k1", newer).error(), VaultError::newer());
  // The key itself is right, but the differing id is refused first; only with a matching id does a
  // wrong key show as a wrong secret.
  EXPECT_EQ(open_sync_records(key, "k2", file).error(), VaultError::other_key());
  EXPECT_EQ(open_sync_records(key_of(4), "k1", file).error(), VaultError::wrong_secret());
  DeviceFile bad = file;
  bad.data = "abc";
  EXPECT_EQ(open_sync_records(key, "k1", bad).error().kind, VaultError::Kind::Corrupt);
  DeviceFile tiny = file;
  // This is valid base64, so it gets past decoding and fails on length: 27 bytes are one fewer
  // than sealing adds to even an empty text.
  tiny.data = base::base64_encode(std::vector<uint8_t>(27));
  EXPECT_EQ(open_sync_records(key, "k1", tiny).error(), VaultError::corrupt("too short"));
}

// The fields deleted and data may be left out and then read as false and null, so both accepted
// texts give the same record `plain`. The other four fields are required, and repeated fields or
// text after the end are refused.
TEST(SyncPayload, ReadFormIsStrictWithPositions) {
  const Record plain{"setting", "a", 5, "d", false, nullptr};
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {R"({"records":[{"kind":"setting","id":"a","updated":5,"device":"d","deleted":false,"data":null}]})", true},
      {R"( { "x" : 1 , "records" : [ { "extra" : [1] , "device":"d","updated":5,"id":"a","kind":"setting" } ] } )", true},
      {R"({"records":[{"kind":"setting","id":"a","updated":5,"device":"d","deleted":null}]})", false},
      {R"({"records":[{"kind":"setting","id":"a","updated":-5,"device":"d"}]})", false},
      {R"({"records":[{"kind":"setting","id":"a","updated":5.5,"device":"d"}]})", false},
      {R"({"records":[{"id":"a","updated":5,"device":"d"}]})", false},
      {R"({"records":[{"kind":"setting","updated":5,"device":"d"}]})", false},
      {R"({"records":[{"kind":"setting","id":"a","device":"d"}]})", false},
      {R"({"records":[{"kind":"setting","id":"a","updated":5}]})", false},
      {R"({"records":[{"kind":"setting","kind":"x","id":"a","updated":5,"device":"d"}]})", false},
      {R"({"records":[],"records":[]})", false},
      {R"({"records":[]}])", false},
      {R"({})", false},
  };
  for (const auto& c : cases) {
    auto r = parse_payload(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (r) EXPECT_EQ(*r, std::vector<Record>{plain}) << c.text;
    if (!r) EXPECT_NE(r.error().text().find(" at line 1 column "), std::string::npos) << r.error().text();
  }
  // Through a sealed file the reader's text becomes Corrupt.
  const VaultKey key = key_of(5);
  const std::string text = R"({"records":[{"kind":"s","id":"a","updated":5}]})";
  // Sealed by hand, since seal_sync_records takes whole records and could not produce one without
  // a device.
  auto sealed = seal_bytes(key.bytes, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  DeviceFile f{1, "k", kInfo, base::base64_encode(sealed)};
  auto opened = open_sync_records(key, "k", f);
  ASSERT_FALSE(opened);
  // Column 45 is the brace that closes the record, the first place where the reader can know that
  // the field is missing.
  EXPECT_EQ(opened.error(), VaultError::corrupt("missing field `device` at line 1 column 45"));
}

// The creator's name holds quotes, a backslash and a non-ASCII letter to exercise escaping. The
// password and recovery parts differ in their costs, so mixing them up would break the comparison
// after reading.
Header sample_header() {
  Header h;
  h.key_id = "0011223344556677";
  h.created = 1700000000000;
  h.created_by = "Ana \"A\" \\ é";
  h.password = Wrapped{Kdf{65536, 3, 1, "c2JsnDOngXMyZKg1d5YikY=="}, std::string(80, 'A')};
  h.recovery = Wrapped{Kdf{19456, 2, 1, "cmVjb3ZlcnlyZWNvdmVyeQ=="}, std::string(80, 'B')};
  return h;
}

TEST(SyncVaultFile, HeaderTextRoundTripsAndReadsStrictly) {
  TempDir dir;
  const Header h = sample_header();
  const std::string text = vault_header_json(h);
  EXPECT_TRUE(text.starts_with("{\n  \"format\": 1,\n  \"key_id\": \"0011223344556677\",\n"));
  EXPECT_NE(text.find("  \"password\": {\n    \"kdf\": {\n      \"m_kib\": 65536,\n      \"t\": 3,\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n  }\n}"));
  // Blanks and line ends after the header are allowed; any other trailing text is refused further
  // down.
  put(dir.path() / "vault.json", text + " \n\t\r\n");
  EXPECT_EQ(read_vault_header(dir.path()).value(), h);

  EXPECT_EQ(read_vault_header(dir.path() / "none").error(), CommandError("sync.noVault", "no vault here"));
  fs::create_directories(dir.path() / "folder" / "vault.json");
  EXPECT_EQ(read_vault_header(dir.path() / "folder").error(), CommandError("sync.noVault", "no vault here"));
  // Trailing blanks alone would be accepted, so here it is the size above kVaultFileLimit that
  // leads to the refusal.
  put(dir.path() / "big" / "vault.json", text + std::string(kVaultFileLimit, ' '));
  EXPECT_EQ(read_vault_header(dir.path() / "big").error().zova, "sync.noVault");
  fs::create_directories(dir.path() / "fifo");
  // Opening a FIFO for reading normally blocks until a writer comes. None does here, so a reader
  // that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo" / "vault.json").c_str(), 0600), 0);
  EXPECT_EQ(read_vault_header(dir.path() / "fifo").error().zova, "sync.noVault");

  // Replaces the first match only, so "t": 3 changes the password part. `from` must occur in the
  // text, or std::string::replace throws for the position npos.
  auto edited = [&](std::string_view from, std::string_view to) {
    std::string t = text;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // Cuts the text before the recovery part and closes the object again, which leaves valid JSON
  // that lacks one field.
  const std::string recovery_at = text.substr(0, text.find(",\n  \"recovery\"")) + "\n}";
  // 4294967296 is one above the largest 32-bit unsigned value, so it must be refused rather than
  // wrap to 0.
  for (const std::string& bad : {recovery_at, edited("\"t\": 3", "\"t\": -1"), edited("\"t\": 3", "\"t\": 4294967296"),
                                 edited("\"t\": 3", "\"t\": 2.5"), edited("\"created_by\": \"Ana \\\"A\\\" \\\\ é\"", "\"created_by\": 5"),
                                 text + "x", edited("\"format\": 1", "\"format\": 1, \"format\": 1")}) {
    put(dir.path() / "vault.json", bad);
    auto r = read_vault_header(dir.path());
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().zova, "sync.corrupt");
    EXPECT_EQ(r.error().detail, r.error().message);
    EXPECT_NE(r.error().message.find(" at line "), std::string::npos) << r.error().message;
  }
  // A higher format number and an unknown field do not stop the reading, so the caller gets to see
  // the format.
  put(dir.path() / "vault.json", edited("\"format\": 1", "\"format\": 2, \"other\": {\"x\": [1]}"));
  EXPECT_EQ(read_vault_header(dir.path()).value().format, 2u);
}

TEST(SyncVaultFile, CostsReadFromAFileAreBoundedBeforeAnyWork) {
  TempDir dir;
  Header h = sample_header();
  // The largest 32-bit value still reads as a header, but as KiB it asks for about 4 TiB.
  // Unwrapping has to refuse it before deriving a key, or this test would try to reserve that
  // memory.
  h.password.kdf.m_kib = 4294967295u;
  put(dir.path() / "vault.json", vault_header_json(h));
  auto read = read_vault_header(dir.path());
  ASSERT_TRUE(read);
  EXPECT_EQ(unwrap_vault_key("pw", read->password).error(), VaultError::corrupt("memory cost is too large"));
  h = sample_header();
  // The recovery secret takes its own path to the key, so the bound is checked there as well, this
  // time on the time cost.
  h.recovery.kdf.t = 4294967295u;
  put(dir.path() / "vault.json", vault_header_json(h));
  EXPECT_EQ(unwrap_vault_key_recovery(read_vault_header(dir.path()).value(), "x").error(),
            VaultError::corrupt("time cost is too large"));
}

TEST(SyncDeviceFiles, WrittenListedLoadedAndCopiesRemoved) {
  TempDir dir;
  const fs::path vault = dir.path();
  // The devices folder does not exist yet, and all three readers take that as no devices.
  EXPECT_TRUE(list_device_files(vault).empty());
  EXPECT_TRUE(load_device_records(vault, "k", key_of(1)).empty());
  EXPECT_TRUE(list_sync_devices(vault, "k", "ab12").empty());

  const VaultKey key = key_of(1);
  const std::vector<Record> mine{Record{"setting", "a", 5, "ab12", false, 1}};
  ASSERT_TRUE(write_device_file(vault, "k", key, kInfo, mine));
  const std::string text = base::testing::read_file(vault / "devices" / "ab12.kcsync");
  EXPECT_TRUE(text.starts_with("{\"format\":1,\"key_id\":\"k\",\"device\":{\"id\":\"ab12\",\"name\":\"Ana's laptop\","
                               "\"os\":\"linux\",\"app\":\"0.1.0\",\"seen\":1700000000000},\"data\":\""));
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find(' '), text.find("Ana's laptop") + 5);  // the only blank is the name's
  // No temporary file may remain beside the device file after a successful write.
  EXPECT_FALSE(fs::exists(vault / "devices" / "ab12.kiv-tmp"));
  EXPECT_EQ(parse_device_file(text)->device, kInfo);

  // Names that are not device files, and files that do not read.
  for (const char* name : {"ab12.KCSYNC", ".kcsync", "ab12.kcsync.old", "ab12.kiv-tmp"}) put(vault / "devices" / name, text);
  put(vault / "devices" / "broken.kcsync", "{not json");
  // A folder is skipped even when its name has the right extension.
  fs::create_directories(vault / "devices" / "dir.kcsync");
  DeviceInfo other{"cd34", "Desk", "linux", "0.1.0", 9};
  ASSERT_TRUE(write_device_file(vault, "k", key, other, {Record{"setting", "b", 6, "cd34", false, 2}}));
  // The name now differs from the device id inside, which makes this file a copy for the loader
  // although no cd34.kcsync exists. It also shows that a dot before the extension is allowed.
  fs::rename(vault / "devices" / "cd34.kcsync", vault / "devices" / "a.b.kcsync");
  DeviceInfo stale{"ef56", "Old", "linux", "0.0.9", 7};
  // Another key id: the file is listed, but its records are not loaded and it is not removed.
  ASSERT_TRUE(write_device_file(vault, "old-key", key_of(9), stale, {Record{"setting", "c", 1, "ef56", false, 3}}));
  // A copy of this computer's file under another name: taken once, then removed.
  DeviceInfo copy_info = kInfo;
  copy_info.seen = 3;
  put(vault / "devices" / "ab12 (1).kcsync", device_file_json(seal_sync_records(key, "k", copy_info, mine)));
  // A copy that does not open stays, and joins its device in the list.
  DeviceInfo newer_copy = kInfo;
  newer_copy.seen = 1800000000000;
  // The key id matches but the key does not, so this copy passes the id check and fails only when
  // it is opened.
  put(vault / "devices" / "ab12 (2).kcsync", device_file_json(seal_sync_records(key_of(7), "k", newer_copy, mine)));

  std::vector<std::string> listed;
  // Listing reads the outer JSON without opening the sealed data, so the file of the old key and
  // the copy that cannot be opened both appear. It must run before load_device_records, which
  // removes files.
  for (auto& [path, f] : list_device_files(vault)) listed.push_back(path.filename().string());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"a.b.kcsync", "ab12 (1).kcsync", "ab12 (2).kcsync", "ab12.kcsync", "ef56.kcsync"}));

  auto records = load_device_records(vault, "k", key);
  std::vector<std::string> ids;
  for (const auto& r : records) ids.push_back(r.id);
  std::sort(ids.begin(), ids.end());
  // Records are not merged across files: "a" comes once from ab12.kcsync and once from its copy
  // (1), and "b" from the renamed file.
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "a", "b"}));
  EXPECT_FALSE(fs::exists(vault / "devices" / "ab12 (1).kcsync"));
  EXPECT_FALSE(fs::exists(vault / "devices" / "a.b.kcsync"));  // a copy of cd34 under another name
  EXPECT_TRUE(fs::exists(vault / "devices" / "ab12 (2).kcsync"));
  EXPECT_TRUE(fs::exists(vault / "devices" / "ab12.kcsync"));
  EXPECT_TRUE(fs::exists(vault / "devices" / "ef56.kcsync"));
  EXPECT_TRUE(fs::exists(vault / "devices" / "broken.kcsync"));

  auto devices = list_sync_devices(vault, "k", "ab12");
  // cd34 is absent because loading has just removed the only file that carried its id.
  ASSERT_EQ(devices.size(), 2u);
  // Both remaining ab12 files form one entry with the later time, 1800000000000 from copy (2). The
  // last flag is false because the list gets no key and can compare only key ids, and both files
  // say "k".
  EXPECT_EQ(devices[0], (DeviceEntry{"ab12", "Ana's laptop", "linux", "0.1.0", 1800000000000, true, false}));
  EXPECT_EQ(devices[1], (DeviceEntry{"ef56", "Old", "linux", "0.0.9", 7, false, true}));
}

TEST(SyncDeviceFiles, TheListPutsThisComputerFirstThenTheLatest) {
  TempDir dir;
  const VaultKey key = key_of(1);
  // "me" comes first despite the earliest time. The others go from latest to earliest, and at the
  // tie of 7 a7 precedes b7 although b7 was written first.
  for (auto [id, seen] : {std::pair{"me", 5}, {"z9", 9}, {"b7", 7}, {"a7", 7}}) {
    // The cast is needed because braces do not allow narrowing from a signed int variable to
    // uint64_t.
    ASSERT_TRUE(write_device_file(dir.path(), "k", key, DeviceInfo{id, id, "linux", "1", static_cast<uint64_t>(seen)}, {}));
  }
  std::vector<std::string> order;
  for (const auto& d : list_sync_devices(dir.path(), "k", "me")) order.push_back(d.id);
  EXPECT_EQ(order, (std::vector<std::string>{"me", "z9", "a7", "b7"}));
}

TEST(SyncDeviceId, MadeOnceAndKeptAsItStands) {
  TempDir dir;
  const fs::path file = dir.path() / "sync" / "device.json";
  auto made = load_or_create_device_id(dir.path());
  ASSERT_TRUE(made);
  EXPECT_EQ(made->size(), 32u);
  // npos means that no character lies outside the lower-case hex digits.
  EXPECT_EQ(made->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(base::testing::read_file(file), "{\"id\":\"" + *made + "\"}");
  EXPECT_EQ(load_or_create_device_id(dir.path()).value(), *made);
  // A number as id, text that is not JSON, and an array are all unusable. Each leads to a new id
  // that replaces the file, not to an error.
  for (const char* bad : {"{\"id\": 7}", "not json", "[\"x\"]"}) {
    put(file, bad);
    auto again = load_or_create_device_id(dir.path());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 32u);
    EXPECT_EQ(base::testing::read_file(file), "{\"id\":\"" + *again + "\"}");
  }
  // A readable id is taken without checking its length or digits, and the file keeps its own
  // spacing, so it is not written again.
  put(file, "{ \"id\" : \"any text\" }");
  EXPECT_EQ(load_or_create_device_id(dir.path()).value(), "any text");
  EXPECT_EQ(base::testing::read_file(file), "{ \"id\" : \"any text\" }");
}

}  // namespace
}  // namespace core::sync
