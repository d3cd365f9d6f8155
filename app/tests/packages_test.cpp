// Add-on packages through their commands: ids and paths, the installed list, catalogs in a
// folder and on loopback HTTP servers signed by minisign, installs and their switch, the
// bounded downloads, Node.js discovery over fake programs and npm installs.
#include "app/packages.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/tests/command_harness.h"
#include "base/base64.h"
#include "core/packages/installed.h"
#include "core/packages/node.h"
#include "core/packages/npm.h"
#include "core/packages/signing_times.h"
#include "core/tests/http_test_server.h"
#include "base/tests/test_util.h"

namespace app::packages {
namespace {

namespace fs = std::filesystem;
using base::testing::read_file;
using base::testing::write_file;
using Json = nlohmann::ordered_json;
using app::testing::Answered;
using app::testing::Harness;
using app::testing::TempDir;

std::string sha256(std::string_view data) {
  unsigned char d[32];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += fmt::format("{:02x}", d[i]);
  return out;
}
std::string b64(std::string_view s) {
  return base::base64_encode({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}
// The error object of a failed answer, members in any order.
nlohmann::json failure(const Answered& a) { return nlohmann::json::parse(a.text()); }
std::string message(const Answered& a) { return failure(a)["message"]; }
std::string code(const Answered& a) { return failure(a)["zova"]; }

// A key pair made by minisign itself, without a password.
struct Key {
  fs::path pub, sec;
  Key(const fs::path& dir, const std::string& name) : pub(dir / (name + ".pub")), sec(dir / (name + ".sec")) {
    const std::string cmd = fmt::format("minisign -G -W -f -p '{}' -s '{}' >/dev/null 2>&1", pub.string(), sec.string());
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("minisign -G");
  }
  std::string pubkey() const { return b64(read_file(pub)); }
  // The signature file of `file`, as minisign writes it (-l: the legacy kind), with that
  // trusted comment.
  std::string sign(const fs::path& file, bool legacy, const std::string& trusted = "kiv test") const {
    const fs::path out = file.string() + ".minisig";
    const std::string cmd = fmt::format("minisign -S {} -s '{}' -m '{}' -x '{}' -t '{}' >/dev/null 2>&1",
                                        legacy ? "-l" : "", sec.string(), file.string(), out.string(), trusted);
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("minisign -S");
    return read_file(out);
  }
};

class PackagesTest : public ::testing::Test {
 protected:
  PackagesTest() : key(dir.path(), "key"), other(dir.path(), "other") {}

  void SetUp() override {
    config->pubkey = key.pubkey();
    config->packages_dir = [this]() -> std::expected<fs::path, CommandError> { return packages; };
    config->emit = [this](std::string_view event, const Json& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(event), payload);
    };
    config->fetch.stall_timeout = std::chrono::milliseconds(500);
    harness.add(commands(config));
  }

  // A catalog entry with its files, written below the catalog folder.
  Json add_package(const std::string& id, const std::optional<std::string>& version,
                   const std::vector<std::pair<std::string, std::string>>& files, Json extra = Json::object()) {
    Json entry = {{"id", id}};
    if (version) entry["version"] = *version;
    entry["files"] = Json::array();
    for (const auto& [path, content] : files) {
      write_file(catalog / id / version.value_or("0") / path, content);
      entry["files"].push_back({{"path", path}, {"size", content.size()}, {"sha256", sha256(content)}});
    }
    for (auto& [k, v] : extra.items()) entry[k] = v;
    index["packages"].push_back(entry);
    return entry;
  }
  // Writes index.json (or the text given) and its signature.
  void publish(std::optional<std::string> text = std::nullopt, bool legacy = false, const Key* by = nullptr) {
    const std::string bytes = text.value_or(index.dump(2));
    write_file(catalog / "index.json", bytes);
    write_file(catalog / "index.json.sig", b64((by ? *by : key).sign(catalog / "index.json", legacy)));
  }
  // The index signed with minisign's own kind of trusted comment, at `seconds`.
  void publish_at(uint64_t seconds, const fs::path& folder) {
    write_file(folder / "index.json", index.dump(2));
    const std::string trusted = fmt::format("timestamp:{}\tfile:index.json\thashed", seconds);
    write_file(folder / "index.json.sig", b64(key.sign(folder / "index.json", false, trusted)));
  }

  Answered get_catalog(const std::string& source, Json proxy = nullptr) {
    return harness.json("packages_catalog", {{"source", source}, {"proxy", proxy}});
  }
  Answered install(const std::string& id, std::string source = "", Json proxy = nullptr) {
    return harness.json("packages_install", {{"source", source.empty() ? catalog.string() : source}, {"id", id}, {"proxy", proxy}});
  }

  TempDir dir;
  Key key, other;
  fs::path packages = fs::path(dir.path()) / "data" / "Packages";
  fs::path catalog = fs::path(dir.path()) / "catalog";
  Json index = {{"format", 1}, {"packages", Json::array()}};
  std::shared_ptr<Config> config = std::make_shared<Config>();
  Harness harness;
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;
};

TEST_F(PackagesTest, IdsAndPathsInsideAPackage) {
  write_file(packages / "p" / "themes" / "dark.json", "{}");
  write_file(packages / "A-b.c_9" / "x", "ok");
  struct Case {
    std::string id, path;
    bool ok;
  } cases[] = {
      {"p", "themes/dark.json", true}, {"p", "themes//dark.json", true}, {"p", "themes/./dark.json", true},
      {"A-b.c_9", "x", true},          {"p", "", false},                 {"p", "/etc/passwd", false},
      {"p", "./themes/dark.json", false}, {"p", "../p/themes/dark.json", false}, {"p", "themes/../../x", false},
      {"p", "themes\\dark.json", false}, {"p", "c:dark.json", false},
      {"", "x", false},                {".p", "x", false},               {"a/b", "x", false},
      {"a b", "x", false},             {"\xc3\xa9", "x", false},         {"..", "x", false},
  };
  for (const auto& c : cases) {
    auto got = harness.json("packages_read", {{"id", c.id}, {"path", c.path}});
    if (c.ok) {
      EXPECT_TRUE(got) << c.id << " " << c.path << ": " << got.text();
      continue;
    }
    ASSERT_FALSE(got) << c.id << " " << c.path;
    EXPECT_EQ(code(got), "packages.invalid");
    const bool bad_id = c.id.empty() || c.id == ".p" || c.id == "a/b" || c.id == "a b" || c.id == "\xc3\xa9" || c.id == "..";
    EXPECT_EQ(message(got), bad_id ? "bad package id: " + c.id : "bad path in package: " + c.path);
  }
  // The roots of every runtime and storage folder are no package to install, remove or fill.
  for (const char* id : {"runtime", "storage"}) {
    fs::create_directories(packages / id / "p");
    for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
             {"packages_remove", {{"id", id}}},
             {"packages_install", {{"source", catalog.string()}, {"id", id}, {"proxy", nullptr}}},
             {"packages_npm_install", {{"id", id}, {"node", "node"}, {"dependencies", Json::object()}}}}) {
      auto got = harness.json(name, args);
      ASSERT_FALSE(got) << name << " " << id;
      EXPECT_EQ(message(got), std::string("bad package id: ") + id);
    }
    EXPECT_TRUE(fs::exists(packages / id / "p"));
  }
  write_file(packages / "p" / "bin", "\xff\xfe");
  auto binary = harness.json("packages_read", {{"id", "p"}, {"path", "bin"}});
  EXPECT_EQ(failure(binary), nlohmann::json({{"zova", "io"}, {"message", "stream did not contain valid UTF-8"},
                                             {"detail", "stream did not contain valid UTF-8"}}));
  auto missing = harness.json("packages_read", {{"id", "p"}, {"path", "none"}});
  EXPECT_EQ(code(missing), "io");
}

TEST_F(PackagesTest, TheInstalledList) {
  EXPECT_EQ(harness.json("packages_installed", Json::object()).text(), "[]");
  write_file(packages / "b" / ".kiv-package.json", R"({"id":"b","version":"1.2"})");
  write_file(packages / "b" / "package.json", R"({"type":"theme"})");
  write_file(packages / "a" / ".kiv-package.json", R"([1,2])");
  write_file(packages / "no-entry" / "package.json", "{}");
  write_file(packages / "not-json" / ".kiv-package.json", "{");
  for (const char* hidden : {".tmp-b", ".old-b", "runtime", "storage"})
    write_file(packages / hidden / ".kiv-package.json", R"({"version":"9"})");
  write_file(packages / "plain-file", "x");
  write_file(fs::path(dir.path()) / "elsewhere" / ".kiv-package.json", R"({"version":"3"})");
  write_file(fs::path(dir.path()) / "elsewhere" / "kept", "x");
  fs::create_directory_symlink(fs::path(dir.path()) / "elsewhere", packages / "c-link");

  const Json list = harness.json("packages_installed", Json::object()).json();
  ASSERT_EQ(list.size(), 3u) << list.dump();
  EXPECT_EQ(list[0], Json({{"id", "a"}, {"version", nullptr}, {"dir", (packages / "a").string()},
                           {"runtime", (packages / "runtime" / "a").string()},
                           {"storage", (packages / "storage" / "a").string()}, {"entry", {1, 2}}, {"manifest", nullptr}}));
  EXPECT_EQ(list[1]["id"], "b");
  EXPECT_EQ(list[1]["version"], "1.2");
  EXPECT_EQ(list[1]["manifest"], Json({{"type", "theme"}}));
  EXPECT_EQ(list[2]["id"], "c-link");

  fs::create_directories(packages / "runtime" / "c-link");
  ASSERT_TRUE(harness.json("packages_remove", {{"id", "c-link"}}));
  EXPECT_FALSE(fs::exists(packages / "c-link"));
  EXPECT_FALSE(fs::exists(packages / "runtime" / "c-link"));
  EXPECT_TRUE(fs::exists(fs::path(dir.path()) / "elsewhere" / "kept")) << "the link goes, not its target";
  EXPECT_EQ(harness.json("packages_remove", {{"id", "never-installed"}}).text(), "null");
}

TEST_F(PackagesTest, CatalogSignatureChecks) {
  add_package("theme-one", "1.0.0", {{"package.json", "{}"}});
  for (bool legacy : {false, true}) {
    publish(std::nullopt, legacy);
    for (const std::string& source : {catalog.string(), catalog.string() + "///", "file://" + catalog.string()}) {
      auto got = get_catalog(source);
      ASSERT_TRUE(got) << source << ": " << got.text();
      EXPECT_EQ(got.json(), index);
    }
  }
  // Blanks and blank lines around the Base64 text are fine.
  write_file(catalog / "index.json.sig", "\n  " + read_file(catalog / "index.json.sig") + " \n\n");
  EXPECT_TRUE(get_catalog(catalog.string()));

  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string zova, text;
  } cases[] = {
      {"changed byte",
       [&] {
         publish();
         std::string bytes = read_file(catalog / "index.json");
         bytes[bytes.size() / 2] ^= 1;
         write_file(catalog / "index.json", bytes);
       },
       "packages.signature", "The signature verification failed"},
      {"another key", [&] { publish(std::nullopt, false, &other); }, "packages.signature",
       "The signature was created with a different key than the one provided"},
      {"missing signature", [&] { publish(), fs::remove(catalog / "index.json.sig"); }, "packages.network",
       (catalog / "index.json.sig").string() + ": No such file or directory (os error 2)"},
      {"not json", [&] { publish("{\"packages\": [}"); }, "packages.invalid", ""},
      {"signature not base64", [&] { publish(), write_file(catalog / "index.json.sig", "@@@@"); }, "packages.signature",
       "Invalid symbol 64, offset 0."},
      {"signature file malformed", [&] { publish(), write_file(catalog / "index.json.sig", b64("one line\n")); },
       "packages.signature", "Invalid encoding in minisign data"},
      {"no public key", [&] { publish(), config->pubkey.reset(); }, "packages.signature", "no public key"},
      {"public key not base64", [&] { publish(), config->pubkey = "QQ=A"; }, "packages.signature", "Invalid padding"},
      {"public key not utf-8", [&] { publish(), config->pubkey = b64("\xff"); }, "packages.signature",
       "invalid utf-8 sequence of 1 bytes from index 0"},
      {"another algorithm",
       [&] {
         publish();
         // The signature line's first two bytes name the algorithm.
         std::string file = read_file(catalog / "index.json.minisig");
         const size_t start = file.find('\n') + 1, end = file.find('\n', start);
         const auto bin = base::base64_decode(file.substr(start, end - start));
         std::string raw(bin.begin(), bin.end());
         raw[0] = 'X';
         file = file.substr(0, start) + b64(raw) + file.substr(end);
         write_file(catalog / "index.json.sig", b64(file));
       },
       "packages.signature", "This signature algorithm is not supported by this implementation"},
  };
  for (const auto& c : cases) {
    config->pubkey = key.pubkey();
    c.arrange();
    auto got = get_catalog(catalog.string());
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(code(got), c.zova) << c.name;
    if (!c.text.empty()) EXPECT_EQ(message(got), c.text) << c.name;
    EXPECT_TRUE(failure(got)["detail"].is_null()) << c.name;
  }
  config->pubkey = key.pubkey();
  publish("[1,\n 2,,]");
  EXPECT_EQ(message(get_catalog(catalog.string())).substr(message(get_catalog(catalog.string())).size() - 19),
            " at line 2 column 4");
}

// A replayed older index would bring back what a newer one withdrew: once a source has given
// an index signed at some time, one signed earlier is refused, by the catalog and by installs,
// after a restart too; each source keeps its own time.
TEST_F(PackagesTest, AnIndexOlderThanOneTheSourceGaveIsRefused) {
  add_package("p", "2", {{"a.txt", "two"}});
  publish_at(2000000000, catalog);  // 2033-05-18 03:33:20 UTC
  ASSERT_TRUE(get_catalog(catalog.string()));
  ASSERT_TRUE(install("p"));
  EXPECT_TRUE(get_catalog("file://" + catalog.string() + "//")) << "the same index from the same folder, written otherwise";

  const Json newer = index;
  index["packages"] = Json::array();
  add_package("p", "1", {{"a.txt", "one"}});
  const std::string seen = "this source gave a list signed 2033-05-18 03:33:20 UTC before: an older list is refused";
  struct Case {
    std::string name;
    std::function<void()> sign;
    std::string message;
  } cases[] = {
      {"signed earlier", [&] { publish_at(1900000000, catalog); }, "this list was signed 2030-03-17 17:46:40 UTC, and " + seen},
      {"no signing time", [&] { publish(); }, "this list carries no signing time, and " + seen},
  };
  for (const auto& c : cases) {
    c.sign();
    EXPECT_EQ(failure(get_catalog(catalog.string())),
              nlohmann::json({{"zova", "packages.signature"}, {"message", c.message}, {"detail", nullptr}}))
        << c.name;
    EXPECT_EQ(message(install("p")), c.message) << c.name;
    EXPECT_EQ(read_file(packages / "p" / "a.txt"), "two") << c.name << ": nothing older is installed";
  }

  // A restart: a new program over the same packages folder still knows the newer time.
  publish_at(1900000000, catalog);
  auto restarted = std::make_shared<Config>();
  restarted->pubkey = key.pubkey();
  restarted->packages_dir = config->packages_dir;
  Harness again;
  again.add(commands(restarted));
  EXPECT_EQ(code(again.json("packages_catalog", {{"source", catalog.string()}, {"proxy", nullptr}})), "packages.signature");

  // Another source with the older index has shown nothing newer.
  const fs::path mirror = fs::path(dir.path()) / "mirror";
  fs::copy(catalog, mirror, fs::copy_options::recursive);
  EXPECT_TRUE(get_catalog(mirror.string()));

  // A newer index still comes in, and becomes the one to beat.
  index = newer;
  publish_at(2000000001, catalog);
  EXPECT_TRUE(get_catalog(catalog.string()));
  publish_at(2000000000, catalog);
  EXPECT_EQ(code(get_catalog(catalog.string())), "packages.signature");
}

TEST(SigningTimes, TheTimeOfATrustedComment) {
  const std::pair<std::string_view, uint64_t> cases[] = {
      {"timestamp:1700000000\tfile:index.json\thashed", 1700000000},
      {"timestamp:1700000000\tfile:index.json", 1700000000},
      {"file:x timestamp:5", 5},
      {"  timestamp:7  ", 7},
      {"kiv test", 0},
      {"", 0},
      {"timestamp:", 0},
      {"timestamp:12a", 0},
      {"timestamp:-3", 0},
      {"xtimestamp:5", 0},
      {"timestamp:99999999999999999999999", 0},
  };
  for (const auto& [comment, seconds] : cases) EXPECT_EQ(core::packages::trusted_comment_time(comment), seconds) << comment;
}

// An empty or blank source is the catalog that comes with the program; any other is itself.
TEST_F(PackagesTest, AnEmptySourceIsTheInstalledCatalog) {
  add_package("p", "1", {{"a.txt", "one"}});
  publish();
  config->installed_catalog = catalog;
  for (const char* source : {"", "   ", "\t\n"}) {
    auto got = get_catalog(source);
    ASSERT_TRUE(got) << "[" << source << "] " << got.text();
    EXPECT_EQ(got.json(), index);
    ASSERT_TRUE(harness.json("packages_install", {{"source", source}, {"id", "p"}, {"proxy", nullptr}}));
  }
  EXPECT_EQ(read_file(packages / "p" / "a.txt"), "one");
  EXPECT_EQ(message(get_catalog((fs::path(dir.path()) / "none").string())),
            (fs::path(dir.path()) / "none" / "index.json").string() + ": No such file or directory (os error 2)");
}

// The catalog the build puts beside the program (as it is installed) verifies with the
// project's public key, and every package of it installs with every file as signed.
TEST_F(PackagesTest, TheCatalogThatComesWithTheProgram) {
  const fs::path shipped = fs::path(KIV_BINARY_DIR) / "share" / "kiv-zova" / "catalog";
  EXPECT_EQ(installed_catalog_dir(), shipped) << "found from the running program's folder";
  config->installed_catalog = shipped;
  EXPECT_EQ(message(get_catalog("")), "The signature was created with a different key than the one provided");
  config->pubkey = b64(read_file(fs::path(KIV_SOURCE_DIR) / "resources" / "kiv-zova-release.pub"));
  auto got = get_catalog("");
  ASSERT_TRUE(got) << got.text();
  const Json shipped_index = got.json();
  EXPECT_EQ(shipped_index, Json::parse(read_file(fs::path(KIV_SOURCE_DIR) / "packages" / "index.json")));
  ASSERT_FALSE(shipped_index["packages"].empty());
  for (const Json& entry : shipped_index["packages"]) {
    const std::string id = entry["id"];
    auto installed = harness.json("packages_install", {{"source", ""}, {"id", id}, {"proxy", nullptr}});
    ASSERT_TRUE(installed) << id << ": " << installed.text();
    EXPECT_EQ(installed.json()["version"], entry["version"]) << id;
    EXPECT_TRUE(installed.json()["manifest"].is_object()) << id << ": its package.json is one of its files";
    for (const Json& file : entry["files"])
      EXPECT_EQ(sha256(read_file(packages / id / file["path"].get<std::string>())), file["sha256"]) << id;
  }
}

// Limits are stated in the unit they have: a signature past 64 KiB in a folder is "64 KiB".
TEST_F(PackagesTest, LimitsAreStatedInTheirUnit) {
  const std::pair<uint64_t, std::string_view> sizes[] = {
      {64ull << 10, "64 KiB"}, {64ull << 20, "64 MiB"}, {1ull << 30, "1024 MiB"}, {1536, "1536 bytes"}, {1, "1 byte"}, {0, "0 bytes"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(core::packages::size_text(bytes), text) << bytes;
  publish();
  write_file(catalog / "index.json.sig", std::string((64 << 10) + 1, 'A'));
  EXPECT_EQ(failure(get_catalog(catalog.string())),
            nlohmann::json({{"zova", "packages.network"},
                            {"message", (catalog / "index.json.sig").string() + ": the file is larger than 64 KiB"},
                            {"detail", nullptr}}));
}

TEST_F(PackagesTest, InstallsCheckEveryFileAgainstTheSignedIndex) {
  add_package("lang", "1.0.0", {{"package.json", R"({"type":"language"})"}, {"server/main.js", "// v1"}, {"old.txt", "gone later"}},
              {{"name", "Lang"}, {"a-last", 1}});
  add_package("noversion", std::nullopt, {{"x.txt", "x"}});
  add_package("empty", "2", {});
  add_package("own-entry", "1", {{".kiv-package.json", "{\"forged\":true}"}});
  Json upper = add_package("upper", "1", {{"f", "abc"}});
  index["packages"].back()["files"][0]["sha256"] = fmt::format("{}", sha256("abc"));
  for (char& ch : index["packages"].back()["files"][0]["sha256"].get_ref<std::string&>()) ch = static_cast<char>(std::toupper(ch));
  publish();

  auto got = install("lang");
  ASSERT_TRUE(got) << got.text();
  EXPECT_EQ(read_file(packages / "lang" / "server" / "main.js"), "// v1");
  const std::string saved = read_file(packages / "lang" / ".kiv-package.json");
  EXPECT_TRUE(saved.starts_with("{\n  \"a-last\": 1,\n  \"files\"")) << saved;
  EXPECT_FALSE(saved.ends_with("\n"));
  const Json list = harness.json("packages_installed", Json::object()).json();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(got.json(), list[0]);
  EXPECT_EQ(got.json()["version"], "1.0.0");

  ASSERT_TRUE(install("noversion"));
  EXPECT_EQ(read_file(packages / "noversion" / "x.txt"), "x");
  ASSERT_TRUE(install("empty"));
  EXPECT_EQ(std::distance(fs::directory_iterator(packages / "empty"), fs::directory_iterator()), 1);
  ASSERT_TRUE(install("own-entry"));
  EXPECT_EQ(Json::parse(read_file(packages / "own-entry" / ".kiv-package.json"))["id"], "own-entry");
  ASSERT_TRUE(install("upper")) << "capital hex";

  auto missing = install("nobody");
  EXPECT_EQ(failure(missing), nlohmann::json({{"zova", "packages.missing"}, {"message", "nobody is not in the catalog"},
                                              {"detail", nullptr}}));

  // An update keeps the runtime and storage folders and drops what the new version no longer lists.
  write_file(packages / "runtime" / "lang" / ".installed", "kept");
  write_file(packages / "storage" / "lang" / "db", "kept");
  index["packages"] = Json::array();
  add_package("lang", "2.0.0", {{"package.json", "{}"}, {"server/main.js", "// v2"}});
  publish();
  ASSERT_TRUE(install("lang"));
  EXPECT_EQ(read_file(packages / "lang" / "server" / "main.js"), "// v2");
  EXPECT_FALSE(fs::exists(packages / "lang" / "old.txt"));
  EXPECT_EQ(read_file(packages / "runtime" / "lang" / ".installed"), "kept");
  EXPECT_EQ(read_file(packages / "storage" / "lang" / "db"), "kept");
  EXPECT_FALSE(fs::exists(packages / ".tmp-lang"));
  EXPECT_FALSE(fs::exists(packages / ".old-lang"));
}

TEST_F(PackagesTest, AFileThatDoesNotMatchLeavesTheOldVersion) {
  add_package("p", "1", {{"a.txt", "one"}});
  publish();
  ASSERT_TRUE(install("p"));
  for (int delta : {+1, -1}) {
    index["packages"] = Json::array();
    add_package("p", "2", {{"a.txt", "two"}, {"b.txt", "bbbb"}});
    index["packages"][0]["files"][1]["size"] = 4 + delta;
    publish();
    auto got = install("p");
    EXPECT_EQ(failure(got), nlohmann::json({{"zova", "packages.signature"}, {"message", "b.txt does not match the catalog"},
                                            {"detail", nullptr}}))
        << delta;
    EXPECT_EQ(read_file(packages / "p" / "a.txt"), "one");
    EXPECT_FALSE(fs::exists(packages / ".tmp-p"));
  }
  // A ".." path fails before it is fetched; what came before it waits in the temporary folder.
  index["packages"] = Json::array();
  add_package("p", "3", {{"a.txt", "three"}});
  index["packages"][0]["files"].push_back({{"path", "../escape"}, {"size", 1}, {"sha256", sha256("e")}});
  publish();
  auto dots = install("p");
  EXPECT_EQ(message(dots), "bad path in package: ../escape");
  EXPECT_EQ(read_file(packages / "p" / "a.txt"), "one");
  EXPECT_FALSE(fs::exists(packages / "escape"));
  // A list of files of the wrong shape fetches nothing.
  index["packages"][0]["files"] = Json::array({{{"path", "a.txt"}, {"size", -1}, {"sha256", "00"}}});
  publish();
  EXPECT_EQ(code(install("p")), "packages.invalid");
  index["packages"][0]["files"] = Json::array({{{"path", "a.txt"}, {"sha256", "00"}}});
  publish();
  EXPECT_EQ(message(install("p")), "missing field `size`");
}

TEST_F(PackagesTest, ACrashBetweenTheRenamesLosesNothing) {
  add_package("p", "1", {{"a.txt", "one"}});
  publish();
  ASSERT_TRUE(install("p"));
  index["packages"] = Json::array();
  add_package("p", "2", {{"a.txt", "two"}});
  publish();
  config->between_renames = [] { return false; };
  EXPECT_FALSE(install("p"));
  EXPECT_FALSE(fs::exists(packages / "p"));
  EXPECT_EQ(read_file(packages / ".old-p" / "a.txt"), "one");
  EXPECT_EQ(read_file(packages / ".tmp-p" / "a.txt"), "two");
  EXPECT_EQ(harness.json("packages_installed", Json::object()).text(), "[]");
  config->between_renames = nullptr;
  ASSERT_TRUE(install("p"));
  EXPECT_EQ(read_file(packages / "p" / "a.txt"), "two");
  EXPECT_FALSE(fs::exists(packages / ".old-p"));
}

// Serves the catalog folder; "/stall/…" answers nothing after the headers, "/big/…" claims
// more than the limits allow.
core::testing::HttpTestServer::Handler serve_folder(fs::path root, std::shared_ptr<std::vector<std::string>> seen) {
  return [root, seen](core::testing::HttpConn& c) {
    core::testing::SeenRequest r;
    while (c.read_request(r)) {
      seen->push_back(r.target);
      std::string path = r.target;
      if (const auto at = path.find("://"); at != std::string::npos) path = path.substr(path.find('/', at + 3));
      if (path.starts_with("/stall/")) {
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{");
        c.hold();
        return;
      }
      if (path.starts_with("/big/")) {
        c.answer(200, std::string(path.ends_with(".sig") ? 65537 : 0, 'A'),
                 path.ends_with(".sig") ? "" : "X: y\r\n");
        continue;
      }
      const fs::path file = root / path.substr(path.find('/', 1) + 1);
      if (!fs::is_regular_file(file)) c.answer(404, "no");
      else c.answer(200, read_file(file));
    }
  };
}

TEST_F(PackagesTest, CatalogsOverHttp) {
  add_package("p", "1", {{"a.txt", "one"}, {"big.bin", std::string(200000, 'b')}});
  publish();
  auto seen = std::make_shared<std::vector<std::string>>();
  core::testing::HttpTestServer server(serve_folder(catalog, seen));
  const std::string source = server.url("/c/");
  auto got = get_catalog(source);
  ASSERT_TRUE(got) << got.text();
  EXPECT_EQ(got.json(), index);
  ASSERT_TRUE(install("p", source));
  EXPECT_EQ(read_file(packages / "p" / "big.bin").size(), 200000u);

  // Larger than its signed size: refused once more arrives than was signed.
  index["packages"][0]["files"][1]["size"] = 199999;
  publish();
  EXPECT_EQ(message(install("p", source)), "big.bin does not match the catalog");

  fs::remove(catalog / "index.json.sig");
  auto no_sig = get_catalog(source);
  EXPECT_EQ(failure(no_sig), nlohmann::json({{"zova", "packages.network"},
                                             {"message", server.url("/c/index.json.sig") + ": 404 Not Found"},
                                             {"detail", nullptr}}));
  publish();

  auto stalled = get_catalog(server.url("/stall"));
  EXPECT_EQ(message(stalled), server.url("/stall/index.json") + ": no data received for 0.5 s");

  // A signature past 64 KiB; an index that claims past 64 MiB is refused on its length.
  auto big_sig = get_catalog(server.url("/big"));
  EXPECT_EQ(code(big_sig), "packages.network");
  EXPECT_TRUE(message(big_sig).starts_with(server.url("/big/index.json.sig") + ": ")) << message(big_sig);
}

// An https catalog never falls back to plain http: neither its index nor a package's files,
// even where what the insecure server gives would verify.
TEST_F(PackagesTest, RedirectsNeverLeaveHttps) {
  add_package("p", "1", {{"a.txt", "one"}});
  publish();
  auto insecure_seen = std::make_shared<std::vector<std::string>>();
  core::testing::HttpTestServer insecure(serve_folder(catalog, insecure_seen));
  core::testing::TestCertificate cert(dir.path());
  // "/down/c/…" sends everything to the insecure server, "/files-down/c/…" all but the index.
  core::testing::HttpTestServer secure(
      [&](core::testing::HttpConn& c) {
        core::testing::SeenRequest r;
        while (c.read_request(r)) {
          const std::string mode = r.target.substr(1, r.target.find('/', 1) - 1);
          const std::string rest = r.target.substr(r.target.find("/c/") + 3);
          if (mode == "down" || (mode == "files-down" && !rest.starts_with("index.json")))
            c.answer(302, "", "Location: " + insecure.url("/c/" + rest) + "\r\n");
          else c.answer(200, read_file(catalog / rest));
        }
      },
      &cert);
  config->fetch.ca_file = cert.pem_path;

  auto index_down = get_catalog(secure.url("/down/c"));
  EXPECT_EQ(code(index_down), "packages.network");
  EXPECT_NE(message(index_down).find("leaves https"), std::string::npos) << message(index_down);

  ASSERT_TRUE(get_catalog(secure.url("/files-down/c"))) << "the index itself stays on https";
  auto files_down = install("p", secure.url("/files-down/c"));
  ASSERT_FALSE(files_down);
  EXPECT_NE(message(files_down).find("leaves https"), std::string::npos) << message(files_down);
  EXPECT_FALSE(fs::exists(packages / "p"));
  EXPECT_TRUE(insecure_seen->empty());
  EXPECT_EQ(insecure.connections(), 0);

  ASSERT_TRUE(install("p", secure.url("/c"))) << "the same catalog straight from https installs";
  EXPECT_EQ(read_file(packages / "p" / "a.txt"), "one");
}

TEST_F(PackagesTest, OversizedIndexAndProxies) {
  publish();
  core::testing::HttpTestServer liar([](core::testing::HttpConn& c) {
    core::testing::SeenRequest r;
    if (!c.read_request(r)) return;
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\n");
    c.hold();
  });
  auto big = get_catalog(liar.url("/c"));
  EXPECT_EQ(message(big), liar.url("/c/index.json") + ": the answer is larger than 67108864 bytes");

  auto seen = std::make_shared<std::vector<std::string>>();
  core::testing::HttpTestServer proxy(serve_folder(catalog, seen));
  auto via = get_catalog("http://catalog.invalid/c", "127.0.0.1:" + std::to_string(proxy.port()));
  ASSERT_TRUE(via) << via.text();
  EXPECT_EQ(seen->at(0), "http://catalog.invalid/c/index.json");
  EXPECT_EQ(seen->at(1), "http://catalog.invalid/c/index.json.sig");
  EXPECT_TRUE(get_catalog(catalog.string(), "   ")) << "a blank proxy is none; a local catalog needs none";

  auto bad = get_catalog("http://catalog.invalid/c", "ftp://127.0.0.1:21");
  EXPECT_EQ(code(bad), "packages.network");
  EXPECT_EQ(message(bad), "unsupported proxy scheme \"ftp\"");
}

// A fake "node": a shell script printing `out` and exiting with `status`.
void fake_node(const fs::path& path, const std::string& out, int status = 0) {
  write_file(path, fmt::format("#!/bin/sh\nprintf '{}'\nexit {}\n", out, status));
  fs::permissions(path, fs::perms::owner_all);
}

TEST_F(PackagesTest, NodeDiscovery) {
  const fs::path bin = fs::path(dir.path()) / "bin";
  fake_node(bin / "good" / "node", "v20.11.1\\n");
  fake_node(bin / "vv" / "node", "vv7");
  fake_node(bin / "silent" / "node", "");
  fake_node(bin / "failing" / "node", "v1.0.0", 1);
  struct Case {
    Json configured;
    Json answer;
  } cases[] = {
      {"  " + (bin / "good" / "node").string() + " ", {{"path", (bin / "good" / "node").string()}, {"version", "20.11.1"}}},
      {(bin / "vv" / "node").string(), {{"path", (bin / "vv" / "node").string()}, {"version", "7"}}},
      {(bin / "silent" / "node").string(), nullptr},
      {(bin / "failing" / "node").string(), nullptr},
      {(bin / "missing" / "node").string(), nullptr},
  };
  for (const auto& c : cases) {
    auto got = harness.json("node_info", {{"configured", c.configured}});
    ASSERT_TRUE(got) << c.configured;
    EXPECT_EQ(got.json(), c.answer) << c.configured;
  }

  // The search: PATH in order (one program once), the fixed folders, Volta, then nvm, greatest first.
  const fs::path home = fs::path(dir.path()) / "home";
  for (const char* v : {"v18.19.0", "v20.11.1", "v9.0.0"}) fake_node(home / ".nvm/versions/node" / v / "bin" / "node", v);
  fake_node(home / ".volta/bin/node", "v1");
  fs::create_directories(bin / "folder-node" / "node");
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", ((bin / "silent").string() + ":" + (bin / "folder-node").string() + ":" + (bin / "good").string() +
                    ":" + (bin / "good/").string() + ":/usr/bin").c_str(), 1);
  const auto candidates = core::packages::node_candidates(home.string());
  auto found = core::packages::discover_node(std::nullopt, home.string());
  ::setenv("PATH", saved.c_str(), 1);
  std::vector<std::string> expected = {(bin / "silent/node").string(), (bin / "good/node").string()};
  if (fs::is_regular_file("/usr/bin/node")) expected.push_back("/usr/bin/node");
  if (fs::is_regular_file("/usr/local/bin/node")) expected.insert(expected.end() - (fs::is_regular_file("/usr/bin/node") ? 1 : 0), "/usr/local/bin/node");
  expected.push_back((home / ".volta/bin/node").string());
  for (const char* v : {"v9.0.0", "v20.11.1", "v18.19.0"}) expected.push_back((home / ".nvm/versions/node" / v / "bin/node").string());
  EXPECT_EQ(candidates, expected);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, (bin / "good/node").string());
}

TEST(NpmCommand, ChoosesTheNpmBesideNode) {
  TempDir dir;
  const fs::path root(dir.path());
  write_file(root / "usr/local/lib/node_modules/npm/bin/npm-cli.js", "");
  write_file(root / "usr/local/bin/node", "");
  write_file(root / "own/bin/node_modules/npm/bin/npm-cli.js", "");
  fs::create_directories(root / "plain/bin");
  fs::create_directories(root / "co:lon");
  const std::vector<std::string> rest = {"install", "--omit=dev", "--no-audit", "--no-fund", "--loglevel=error",
                                         "--no-update-notifier", "--ignore-scripts"};
  auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
  };
  const std::string local = (root / "usr/local/bin/node").string();
  auto cmd = core::packages::npm_command(local);
  EXPECT_EQ(cmd.argv, with({local, (root / "usr/local/bin").string() + "/../lib/node_modules/npm/bin/npm-cli.js"}));
  EXPECT_TRUE(cmd.path->starts_with((root / "usr/local/bin").string() + ":"));
  cmd = core::packages::npm_command((root / "own/bin/node").string());
  EXPECT_EQ(cmd.argv[1], (root / "own/bin").string() + "/node_modules/npm/bin/npm-cli.js");
  cmd = core::packages::npm_command((root / "plain/bin/node").string());
  EXPECT_EQ(cmd.argv, with({"npm"}));
  EXPECT_TRUE(cmd.path->starts_with((root / "plain/bin").string() + ":"));
  cmd = core::packages::npm_command("");
  EXPECT_EQ(cmd.argv, with({"npm"}));
  EXPECT_FALSE(cmd.path);
  cmd = core::packages::npm_command((root / "co:lon/node").string());
  EXPECT_EQ(*cmd.path, "");

  EXPECT_EQ(core::packages::npm_status_text(1, std::nullopt, false), "exit status: 1");
  EXPECT_EQ(core::packages::npm_status_text(std::nullopt, 9, false), "signal: 9 (SIGKILL)");
  EXPECT_EQ(core::packages::npm_status_text(std::nullopt, 6, true), "signal: 6 (SIGABRT) (core dumped)");
  EXPECT_EQ(core::packages::runtime_manifest("p", nlohmann::json::parse(R"({"b":"1","a":{"y":[],"x":{}}})")),
            "{\n  \"dependencies\": {\n    \"a\": {\n      \"x\": {},\n      \"y\": []\n    },\n    \"b\": \"1\"\n  },\n"
            "  \"name\": \"kiv-runtime-p\",\n  \"private\": true\n}");
}

// npm's settings for one test, through the environment its child inherits.
struct NpmEnvironment {
  explicit NpmEnvironment(const std::string& cache) {
    ::setenv("npm_config_offline", "true", 1);
    ::setenv("npm_config_cache", cache.c_str(), 1);
  }
  ~NpmEnvironment() {
    ::unsetenv("npm_config_offline");
    ::unsetenv("npm_config_cache");
  }
};

TEST_F(PackagesTest, NpmInstallsRunNoInstallScripts) {
  NpmEnvironment offline((fs::path(dir.path()) / "npm-cache").string());
  // A local dependency whose install script would leave a marker.
  const fs::path dep = fs::path(dir.path()) / "dep";
  const fs::path marker = fs::path(dir.path()) / "marker";
  write_file(dep / "package.json", Json({{"name", "kiv-dep"}, {"version", "1.0.0"},
                                         {"scripts", {{"postinstall", "touch " + marker.string()}, {"install", "touch " + marker.string()}}}})
                                       .dump());
  write_file(dep / "index.js", "module.exports = 1;");
  const Json deps = {{"kiv-dep", "file:" + dep.string()}};
  const Json args = {{"id", "lang"}, {"node", "/usr/bin/node"}, {"dependencies", deps}};
  auto got = harness.call(app::testing::json_call("packages_npm_install", args), std::chrono::seconds(120));
  ASSERT_TRUE(got) << got.text();
  EXPECT_EQ(got.text(), "true");
  EXPECT_FALSE(fs::exists(marker));
  const fs::path runtime = packages / "runtime" / "lang";
  EXPECT_TRUE(fs::exists(runtime / "node_modules" / "kiv-dep" / "index.js"));
  EXPECT_EQ(read_file(runtime / ".installed"), read_file(runtime / "package.json"));

  const size_t before = events.size();
  EXPECT_EQ(harness.json("packages_npm_install", args).text(), "false");
  EXPECT_EQ(events.size(), before);

  // A dependency that cannot be had fails; the marker is gone, so the next call runs again.
  const Json broken = {{"id", "lang"}, {"node", "/usr/bin/node"}, {"dependencies", {{"kiv-no-such-dep", "1.0.0"}}}};
  auto failed = harness.call(app::testing::json_call("packages_npm_install", broken), std::chrono::seconds(120));
  ASSERT_FALSE(failed);
  EXPECT_EQ(code(failed), "packages.npm");
  EXPECT_TRUE(message(failed).starts_with("npm install failed (exit status: ")) << message(failed);
  EXPECT_FALSE(failure(failed)["detail"].get<std::string>().empty());
  EXPECT_FALSE(fs::exists(runtime / ".installed"));
  std::lock_guard lock(mutex);
  ASSERT_GT(events.size(), before);
  EXPECT_EQ(events.back().first, "packages-npm");
  EXPECT_EQ(events.back().second["id"], "lang");
}

TEST_F(PackagesTest, TheNpmOfTheNodeFolderRuns) {
  // A Node folder with an npm program of its own and no npm-cli.js: that npm runs, not the one
  // this process's PATH finds first.
  const fs::path bin = fs::path(dir.path()) / "node-folder" / "bin";
  const fs::path ran = fs::path(dir.path()) / "ran";
  fs::create_directories(bin);
  fs::create_symlink("/usr/bin/node", bin / "node");
  write_file(bin / "npm", "#!/bin/sh\necho \"the folder's npm: $*\" > " + ran.string() + "\necho \"installed by the folder's npm\"\n");
  fs::permissions(bin / "npm", fs::perms::owner_all);
  const Json args = {{"id", "own"}, {"node", (bin / "node").string()}, {"dependencies", {{"a", "1.0.0"}}}};
  auto got = harness.call(app::testing::json_call("packages_npm_install", args), std::chrono::seconds(60));
  ASSERT_TRUE(got) << got.text();
  EXPECT_EQ(got.text(), "true");
  EXPECT_TRUE(read_file(ran).starts_with("the folder's npm: install --omit=dev")) << read_file(ran);
  std::lock_guard lock(mutex);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().second["line"], "installed by the folder's npm");
}

}  // namespace
}  // namespace app::packages
