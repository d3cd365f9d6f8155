// Our vault and device files against an independent implementation in Python (Debian's
// argon2-cffi and cryptography): each side opens what the other wrote.
#include <gtest/gtest.h>

#include "base/tests/test_util.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/sync/codec.h"
#include "core/sync/vault_files.h"

namespace core::sync {
namespace {

namespace fs = std::filesystem;

// The command passes through the shell, so callers quote their own arguments. *status receives the
// raw wait status from pclose, which is 0 after a normal exit with code 0.
std::string run(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  // The loop drains the pipe until fread returns 0, and only then does pclose close the read end;
  // closing it sooner would lose text and could end the child with SIGPIPE.
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  *status = ::pclose(p);
  return out;
}

std::string script() { return std::string("/usr/bin/python3 '") + KIV_SOURCE_DIR + "/core/tests/sync_interop.py'"; }

using base::testing::TempDir;

TEST(SyncInterop, PythonOpensTheVaultAndDeviceFilesWeWrite) {
  TempDir dir;
  auto made = create_vault("pässword", "Ana", 1700000000000);
  ASSERT_TRUE(made);
  FILE* f = std::fopen((dir.path() / "vault.json").c_str(), "wb");
  const std::string header = vault_header_json(made->header);
  std::fwrite(header.data(), 1, header.size(), f);
  // Closing flushes the stdio buffer. The script is another process and would otherwise find an
  // empty or partial vault.json.
  std::fclose(f);
  // The three records cover a plain integer, a deletion with null data, and an object whose
  // unsorted keys, control character, accented letter and 1.0 exercise the canonical text.
  const std::vector<Record> records{Record{"setting", "font_size", 5, "ab12", false, 14},
                                    Record{"theme", "t.json", 6, "ab12", true, nullptr},
                                    Record{"setting", "s", 7, "ab12", false, Json::parse(R"({"z":"\u001f é","a":[1.0,-2]})")}};
  const DeviceInfo info{"ab12", "Ana's laptop", "linux", "0.1.0", 99};
  ASSERT_TRUE(write_device_file(dir.path(), made->header.key_id, made->vault_key, info, records));

  int status = 0;
  // 2>&1 folds Python's error output into out, so a failed status check prints the traceback.
  const std::string out =
      run(script() + " open '" + dir.path().string() + "' 'pässword' '" + made->recovery_key + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  auto doc = nlohmann::json::parse(out);
  EXPECT_EQ(doc["vault_key"], hex_encode(made->vault_key.bytes));
  EXPECT_EQ(doc["key_id"], made->header.key_id);
  const auto& dev = doc["devices"]["ab12"];
  EXPECT_EQ(dev["device"]["name"], "Ana's laptop");
  EXPECT_EQ(dev["device"]["seen"], 99);
  // The payload is compared as text, not as parsed JSON, so key order, escapes and number forms
  // must match too.
  EXPECT_EQ(dev["payload"], payload_json(records));
}

TEST(SyncInterop, WeOpenTheVaultAndDeviceFilesPythonWrites) {
  TempDir dir;
  int status = 0;
  const std::string out = run(script() + " write '" + dir.path().string() + "' 'pässword' 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  auto doc = nlohmann::json::parse(out);
  auto header = read_vault_header(dir.path());
  ASSERT_TRUE(header) << header.error().message;
  auto by_password = unwrap_vault_key("pässword", header->password);
  ASSERT_TRUE(by_password) << by_password.error().display();
  EXPECT_EQ(hex_encode(by_password->bytes), doc["vault_key"]);
  std::string typed = doc["recovery"];
  // The recovery key is retyped in lower case with blanks for dashes, so it opens the vault only
  // if unwrapping normalizes it first.
  for (char& c : typed) c = c == '-' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(unwrap_vault_key_recovery(*header, typed).value(), *by_password);

  auto records = load_device_records(dir.path(), header->key_id, *by_password);
  // A hard stop here keeps the indexing below inside the vector.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], (Record{"setting", "font_size", 5, "py01", false, 14}));
  EXPECT_EQ(records[1], (Record{"theme", "x.json", 6, "py01", true, nullptr}));
  EXPECT_EQ(records[2].data, Json::parse(R"({"a":"é","b":[1.5,null]})"));
  auto devices = list_sync_devices(dir.path(), header->key_id, "me");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0], (DeviceEntry{"py01", "Python", "linux", "9.9.9", 42, false, false}));
}

}  // namespace
}  // namespace core::sync
