/*
 * Exercises replacing a file by writing a sibling and renaming it over the target, reading JSON
 * that allows comments, and choosing a host name. Most cases work on real files in a TempDir. The
 * power cut case swaps the write, flush and rename steps for its own functions, and the host name
 * case supplies its own sources, so neither depends on the machine.
 */
#include "core/sync/temp_write.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/tests/test_util.h"

#include <fstream>

#include "base/io.h"
#include "base/utf8.h"
#include "core/host_name.h"

namespace core::sync {
namespace {

namespace fs = std::filesystem;

using base::testing::TempDir;


void put(const fs::path& p, std::string_view text) { base::testing::write_file(p, std::string(text)); }

// Just the last extension is replaced, so a.b.kcsync becomes a.b.kiv-tmp. A leading dot does not
// begin an extension, so .hidden gets the suffix appended.
TEST(SyncTempWrite, SiblingNamesReplaceTheExtension) {
  EXPECT_EQ(temp_sibling_path("/v/vault.json"), fs::path("/v/vault.kiv-tmp"));
  EXPECT_EQ(temp_sibling_path("/v/state.json"), fs::path("/v/state.kiv-tmp"));
  EXPECT_EQ(temp_sibling_path("/v/abc"), fs::path("/v/abc.kiv-tmp"));
  EXPECT_EQ(temp_sibling_path("/v/.hidden"), fs::path("/v/.hidden.kiv-tmp"));
  EXPECT_EQ(temp_sibling_path("/v/a.b.kcsync"), fs::path("/v/a.b.kiv-tmp"));
}

TEST(SyncTempWrite, CreatesTheFolderChainAndLeavesNoSibling) {
  TempDir dir;
  const fs::path target = dir.path() / "a" / "b" / "vault.json";
  ASSERT_TRUE(write_file_via_temp(target, std::string_view("{}")));
  EXPECT_EQ(base::testing::read_file(target), "{}");
  // The second write goes over an existing target and must replace its whole text.
  ASSERT_TRUE(write_file_via_temp(target, std::string_view("{\"x\":1}")));
  EXPECT_EQ(base::testing::read_file(target), "{\"x\":1}");
  EXPECT_FALSE(fs::exists(dir.path() / "a" / "b" / "vault.kiv-tmp"));
  ASSERT_TRUE(write_file_via_temp(dir.path() / "key", std::string_view("secret"), 0600));
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "key").c_str(), &st), 0);
  // The mask strips the file type bits that st_mode also holds, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Opening the sibling in the ordinary way would follow the link and overwrite victim. Renaming the
// link itself would leave vault.json as a link, which the last check rules out.
TEST(SyncTempWrite, ALinkPlantedAtTheSiblingLeavesItsTargetAlone) {
  TempDir dir;
  put(dir.path() / "victim", "precious");
  fs::create_symlink(dir.path() / "victim", dir.path() / "vault.kiv-tmp");
  ASSERT_TRUE(write_file_via_temp(dir.path() / "vault.json", std::string_view("new vault")));
  EXPECT_EQ(base::testing::read_file(dir.path() / "victim"), "precious");
  EXPECT_EQ(base::testing::read_file(dir.path() / "vault.json"), "new vault");
  EXPECT_FALSE(fs::is_symlink(dir.path() / "vault.json"));
}

// Bytes that are written but not flushed stand in a buffer; the rename drops them, as a power
// cut after a rename that reached the disk before the data would.
TEST(SyncTempWrite, APowerCutAtTheRenameLeavesAWholeFile) {
  TempDir dir;
  const fs::path target = dir.path() / "vault.json";
  put(target, "old vault");
  std::string pending;
  TempWriteSeams seams;
  // The bytes are held back and success is reported, as the system does with data that has not
  // reached the disk.
  seams.write = [&](int, std::span<const uint8_t> b) {
    pending.append(reinterpret_cast<const char*>(b.data()), b.size());
    return true;
  };
  // Only a flush carries the held bytes to the real descriptor, so they survive whatever comes
  // afterwards.
  seams.flush = [&](int fd) {
    bool ok = base::write_all(fd, base::as_bytes(pending)).has_value();
    pending.clear();
    return ok;
  };
  // Clearing comes before the rename: bytes not flushed by now are lost. A writer that renamed
  // first and flushed later would leave an empty vault.json, and the final comparison would fail.
  seams.rename = [&](const fs::path& from, const fs::path& to) {
    pending.clear();
    return ::rename(from.c_str(), to.c_str()) == 0;
  };
  const std::string_view text = "the new vault";
  ASSERT_TRUE(write_file_via_temp(target, base::as_bytes(text), 0666, &seams));
  EXPECT_EQ(base::testing::read_file(target), text);
}

TEST(SyncTempWrite, FailuresAreIoWithTheSystemsText) {
  TempDir dir;
  // A plain file stands where a folder is needed, so the folder chain cannot be created.
  put(dir.path() / "file", "x");
  auto r = write_file_via_temp(dir.path() / "file" / "sub" / "vault.json", std::string_view("{}"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().zova, "io");
  EXPECT_TRUE(r.error().detail.has_value());
  // Here the write itself can succeed, but a regular file cannot be renamed over a directory.
  fs::create_directory(dir.path() / "folder.json");
  auto over_folder = write_file_via_temp(dir.path() / "folder.json", std::string_view("{}"));
  ASSERT_FALSE(over_folder);
  EXPECT_EQ(over_folder.error().zova, "io");
}

TEST(SyncJsoncFile, ReadsCommentsAndCommasAndSkipsAByteOrderMark) {
  TempDir dir;
  struct Case {
    const char* text;
    // nlohmann reads {{"a", 1}} as an object, because the inner list is a pair starting with a
    // string, and {1, 2} as an array. On a repeated key the last value wins.
    std::optional<nlohmann::json> want;
  } cases[] = {
      {"{\"a\": 1, // last\n}", nlohmann::json{{"a", 1}}},
      {"\xEF\xBB\xBF{\"a\": 1}", nlohmann::json{{"a", 1}}},
      {"{\"a\": 1, \"a\": 2}", nlohmann::json{{"a", 2}}},
      {"/* head */ [1, 2,]\n", nlohmann::json{1, 2}},
      {"", std::nullopt},
      {"{\"a\": \"\xff\"}", std::nullopt},
      {"{\"a\": 1} x", std::nullopt},
      {"{\"a\": }", std::nullopt},
  };
  for (const auto& c : cases) {
    put(dir.path() / "s.json", c.text);
    EXPECT_EQ(read_jsonc_file(dir.path() / "s.json"), c.want) << c.text;
  }
  // A missing file gives the same empty result as an empty or malformed one, so callers cannot
  // tell them apart.
  EXPECT_EQ(read_jsonc_file(dir.path() / "missing.json"), std::nullopt);
}

// The order is COMPUTERNAME, the other variable, the file, then the kernel. A blank value still
// decides and yields "Computador", but one that is not UTF-8 counts as absent, so "\xff" falls
// through to "bob". Trimming covers Unicode blanks such as U+3000 and U+00A0.
TEST(HostName, TheFirstSourceThatIsThereDecides) {
  TempDir dir;
  put(dir.path() / "hostname", "  box-7\n");
  struct Case {
    std::optional<std::string> computername, hostname;
    bool etc;
    std::optional<std::string> kernel;
    std::string want;
  } cases[] = {
      {"ana", "other", true, "k", "ana"},
      {"   ", "other", true, "k", "Computador"},
      {std::string("\xff"), " bob ", true, "k", "bob"},
      {std::nullopt, std::nullopt, true, "k", "box-7"},
      {std::nullopt, std::nullopt, false, " kern\n", "kern"},
      {std::nullopt, std::nullopt, false, std::nullopt, "Computador"},
      {"\xe3\x80\x80name\xc2\xa0", std::nullopt, false, std::nullopt, "name"},
  };
  for (const auto& c : cases) {
    HostNameSources s;
    s.env = [&](const char* n) { return std::string_view(n) == "COMPUTERNAME" ? c.computername : c.hostname; };
    // "missing" is not created in the folder, so that path stands for a system without the file.
    s.etc_hostname = (dir.path() / (c.etc ? "hostname" : "missing")).string();
    s.kernel = [&] { return c.kernel; };
    EXPECT_EQ(host_name(s), c.want) << c.want;
  }
}

}  // namespace
}  // namespace core::sync
