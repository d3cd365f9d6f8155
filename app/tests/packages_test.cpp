// Add-on packages through their commands: ids and paths, the installed list, installs checked
// against the signed index and their switch, and the limits. Catalogs and Node.js have files of their own.
#include "app/packages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/tests/packages_fixture.h"
#include "core/packages/installed.h"

namespace app::packages {
namespace {

using namespace app::packages::testing;  // fs, Json, read_file and write_file too

// One file on disk, p/themes/dark.json, backs the rows for id p: a doubled slash or an inner "."
// still reaches it, while a leading "./" or a detour through ".." is refused although the target
// exists. The refusal therefore rests on the text of the path, not on a failed lookup.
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
  // The rows with a bad id all use the plain path x, and the rows with a bad path all use the good
  // id p, so a refusal has one possible cause and its message must name that one.
  for (const auto& c : cases) {
    auto got = harness.json("packages_read", {{"id", c.id}, {"path", c.path}});
    if (c.ok) {
      EXPECT_TRUE(got) << c.id << " " << c.path << ": " << got.text();
      continue;
    }
    ASSERT_FALSE(got) << c.id << " " << c.path;
    EXPECT_EQ(code(got), "packages.invalid");
    // Picks the expected text: id ".p" gives "bad package id: .p", while path "/etc/passwd" under
    // the good id p gives "bad path in package: /etc/passwd".
    const bool bad_id = c.id.empty() || c.id == ".p" || c.id == "a/b" || c.id == "a b" || c.id == "\xc3\xa9" || c.id == "..";
    EXPECT_EQ(message(got), bad_id ? "bad package id: " + c.id : "bad path in package: " + c.path);
  }
  // The roots of every runtime and storage folder are no package to install, remove or fill.
  for (const char* id : {"runtime", "storage"}) {
    // Both names are made of letters the id rule accepts, so they need a refusal of their own. The
    // nested p stands for one package's data: removing the id "runtime" as a package would take
    // the runtime folders of all packages with it.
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
  // The byte 0xFF occurs nowhere in UTF-8, so this file is found and read but cannot be answered
  // as text. That is an io failure, not the packages.invalid of a bad path.
  write_file(packages / "p" / "bin", "\xff\xfe");
  auto binary = harness.json("packages_read", {{"id", "p"}, {"path", "bin"}});
  EXPECT_EQ(failure(binary), nlohmann::json({{"zova", "io"}, {"message", "stream did not contain valid UTF-8"},
                                             {"detail", "stream did not contain valid UTF-8"}}));
  // A well-formed path with no file behind it fails as io too; packages.invalid is for paths
  // refused by their form.
  auto missing = harness.json("packages_read", {{"id", "p"}, {"path", "none"}});
  EXPECT_EQ(code(missing), "io");
}

TEST_F(PackagesTest, TheInstalledList) {
  EXPECT_EQ(harness.json("packages_installed", Json::object()).text(), "[]");
  write_file(packages / "b" / ".kiv-package.json", R"({"id":"b","version":"1.2"})");
  write_file(packages / "b" / "package.json", R"({"type":"theme"})");
  // An entry that is valid JSON but not an object still lists the package: the id comes from the
  // folder name, the version is null and the array is handed on unchanged as the entry.
  write_file(packages / "a" / ".kiv-package.json", R"([1,2])");
  // Neither of the next two is listed. A package.json without a saved entry does not make a
  // package installed, and a saved entry that does not parse counts as none.
  write_file(packages / "no-entry" / "package.json", "{}");
  write_file(packages / "not-json" / ".kiv-package.json", "{");
  // These four hold a valid entry, so nothing but their names can keep them out of the list.
  for (const char* hidden : {".tmp-b", ".old-b", "runtime", "storage"})
    write_file(packages / hidden / ".kiv-package.json", R"({"version":"9"})");
  write_file(packages / "plain-file", "x");
  write_file(fs::path(dir.path()) / "elsewhere" / ".kiv-package.json", R"({"version":"3"})");
  write_file(fs::path(dir.path()) / "elsewhere" / "kept", "x");
  // A package may be a link to a folder kept elsewhere. It is listed under the name of the link,
  // since its entry holds no id.
  fs::create_directory_symlink(fs::path(dir.path()) / "elsewhere", packages / "c-link");

  const Json list = harness.json("packages_installed", Json::object()).json();
  // What remains is a, b and c-link. The checks by position also fix the order by id, although b
  // was written before a.
  ASSERT_EQ(list.size(), 3u) << list.dump();
  EXPECT_EQ(list[0], Json({{"id", "a"}, {"version", nullptr}, {"dir", (packages / "a").string()},
                           {"runtime", (packages / "runtime" / "a").string()},
                           {"storage", (packages / "storage" / "a").string()}, {"entry", {1, 2}}, {"manifest", nullptr}}));
  EXPECT_EQ(list[1]["id"], "b");
  EXPECT_EQ(list[1]["version"], "1.2");
  EXPECT_EQ(list[1]["manifest"], Json({{"type", "theme"}}));
  EXPECT_EQ(list[2]["id"], "c-link");

  // Made by hand so that the removal has a runtime folder to clear along with the package itself.
  fs::create_directories(packages / "runtime" / "c-link");
  ASSERT_TRUE(harness.json("packages_remove", {{"id", "c-link"}}));
  // fs::exists follows links. As the target folder is still there, false here means that the link
  // itself was deleted.
  EXPECT_FALSE(fs::exists(packages / "c-link"));
  EXPECT_FALSE(fs::exists(packages / "runtime" / "c-link"));
  EXPECT_TRUE(fs::exists(fs::path(dir.path()) / "elsewhere" / "kept")) << "the link goes, not its target";
  // Removing what is not installed succeeds with a null reply, so a caller need not look first.
  EXPECT_EQ(harness.json("packages_remove", {{"id", "never-installed"}}).text(), "null");
}

// Limits are stated in the unit they have: a signature past 64 KiB in a folder is "64 KiB".
TEST_F(PackagesTest, LimitsAreStatedInTheirUnit) {
  // The largest unit is MiB, so 1 << 30 reads "1024 MiB". 1536 bytes are one and a half KiB, not a
  // whole number, and stay in bytes. 1 takes the singular and 0 the plural.
  const std::pair<uint64_t, std::string_view> sizes[] = {
      {64ull << 10, "64 KiB"}, {64ull << 20, "64 MiB"}, {1ull << 30, "1024 MiB"}, {1536, "1536 bytes"}, {1, "1 byte"}, {0, "0 bytes"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(core::packages::size_text(bytes), text) << bytes;
  publish();
  // One byte past the limit: (64 << 10) + 1 = 65537. The failure speaks of the size, so the limit
  // is applied before the text is judged as a signature.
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
  // This package lists a file under the very name the installer saves its own entry to. The check
  // further down finds the id own-entry in it, so the installer's entry replaces the listed one.
  add_package("own-entry", "1", {{".kiv-package.json", "{\"forged\":true}"}});
  Json upper = add_package("upper", "1", {{"f", "abc"}});
  index["packages"].back()["files"][0]["sha256"] = fmt::format("{}", sha256("abc"));
  // Capital hex is the same digest, so the comparison has to ignore case. The string is changed in
  // place inside the index, which is why this comes before publish().
  for (char& ch : index["packages"].back()["files"][0]["sha256"].get_ref<std::string&>()) ch = static_cast<char>(std::toupper(ch));
  publish();

  auto got = install("lang");
  ASSERT_TRUE(got) << got.text();
  EXPECT_EQ(read_file(packages / "lang" / "server" / "main.js"), "// v1");
  const std::string saved = read_file(packages / "lang" / ".kiv-package.json");
  // The entry is saved with sorted keys and an indent of two: a-last, an extra field given after
  // name, comes out ahead of files. No line break ends the text.
  EXPECT_TRUE(saved.starts_with("{\n  \"a-last\": 1,\n  \"files\"")) << saved;
  EXPECT_FALSE(saved.ends_with("\n"));
  const Json list = harness.json("packages_installed", Json::object()).json();
  ASSERT_EQ(list.size(), 1u);
  // The install answers with the same object the list gives for the package, so a caller can use
  // the reply without asking for the list again.
  EXPECT_EQ(got.json(), list[0]);
  EXPECT_EQ(got.json()["version"], "1.0.0");

  ASSERT_TRUE(install("noversion"));
  EXPECT_EQ(read_file(packages / "noversion" / "x.txt"), "x");
  ASSERT_TRUE(install("empty"));
  // With no files in the index the folder still holds one thing, the saved entry, and that is
  // enough to count as installed.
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
  // add_package appends, so the list is emptied first; otherwise the index would hold lang twice,
  // once for 1.0.0 and once for 2.0.0.
  index["packages"] = Json::array();
  add_package("lang", "2.0.0", {{"package.json", "{}"}, {"server/main.js", "// v2"}});
  publish();
  ASSERT_TRUE(install("lang"));
  EXPECT_EQ(read_file(packages / "lang" / "server" / "main.js"), "// v2");
  // old.txt belonged to 1.0.0 alone. It can vanish because the package folder is replaced as a
  // whole and not written over file by file.
  EXPECT_FALSE(fs::exists(packages / "lang" / "old.txt"));
  EXPECT_EQ(read_file(packages / "runtime" / "lang" / ".installed"), "kept");
  EXPECT_EQ(read_file(packages / "storage" / "lang" / "db"), "kept");
  // A finished install leaves neither scratch name behind: .tmp- holds the new version while it is
  // fetched, .old- the earlier one during the switch.
  EXPECT_FALSE(fs::exists(packages / ".tmp-lang"));
  EXPECT_FALSE(fs::exists(packages / ".old-lang"));
}

TEST_F(PackagesTest, AFileThatDoesNotMatchLeavesTheOldVersion) {
  add_package("p", "1", {{"a.txt", "one"}});
  publish();
  ASSERT_TRUE(install("p"));
  // b.txt has four bytes, and the index claims 5 in the first round and 3 in the second. A file
  // that is shorter or longer than listed is refused either way.
  for (int delta : {+1, -1}) {
    index["packages"] = Json::array();
    add_package("p", "2", {{"a.txt", "two"}, {"b.txt", "bbbb"}});
    index["packages"][0]["files"][1]["size"] = 4 + delta;
    publish();
    auto got = install("p");
    EXPECT_EQ(failure(got), nlohmann::json({{"zova", "packages.signature"}, {"message", "b.txt does not match the catalog"},
                                            {"detail", nullptr}}))
        << delta;
    // a.txt of version 2 is sound, yet version 1 stays in place: nothing reaches the package
    // folder until every listed file has matched.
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
  // Joined to p or to .tmp-p, "../escape" would land exactly here, beside the packages.
  EXPECT_FALSE(fs::exists(packages / "escape"));
  // A list of files of the wrong shape fetches nothing.
  index["packages"][0]["files"] = Json::array({{{"path", "a.txt"}, {"size", -1}, {"sha256", "00"}}});
  publish();
  // A size of -1 fails while the list is being read, as packages.invalid, and not later as a
  // mismatch with packages.signature.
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
  // The hook runs after p has become .old-p and before .tmp-p becomes p. Returning false ends the
  // install at that point, which leaves the folders as a crash would.
  config->between_renames = [] { return false; };
  EXPECT_FALSE(install("p"));
  // At this moment no p exists, but both versions are whole under their scratch names. The package
  // is absent from the list until another install or a sweep puts one of them in place.
  EXPECT_FALSE(fs::exists(packages / "p"));
  EXPECT_EQ(read_file(packages / ".old-p" / "a.txt"), "one");
  EXPECT_EQ(read_file(packages / ".tmp-p" / "a.txt"), "two");
  EXPECT_EQ(harness.json("packages_installed", Json::object()).text(), "[]");
  // An empty hook lets the switch run through. The install copes with the leftover .old-p and
  // .tmp-p by itself, with no cleaning beforehand.
  config->between_renames = nullptr;
  ASSERT_TRUE(install("p"));
  EXPECT_EQ(read_file(packages / "p" / "a.txt"), "two");
  EXPECT_FALSE(fs::exists(packages / ".old-p"));
}

// What a killed editor's install left goes at the next start; an earlier version set aside
// between the switch's renames comes back where nothing took its place.
TEST_F(PackagesTest, TheStartSweepsWhatAKilledInstallLeft) {
  // Four situations: a has an unfinished install and nothing else, b was set aside with no
  // successor, c was set aside and has one, d was never touched. The folders under runtime follow
  // the same rules.
  write_file(packages / ".tmp-a" / "package.json", "{}");
  write_file(packages / "runtime" / ".tmp-a" / "node_modules" / "x" / "index.js", "");
  write_file(packages / ".old-b" / "package.json", R"({"kept":true})");
  write_file(packages / ".old-c" / "package.json", "{}");
  write_file(packages / "c" / "package.json", R"({"new":true})");
  write_file(packages / "runtime" / ".old-c" / "x", "");
  write_file(packages / "runtime" / "c" / "x", "");
  write_file(packages / "d" / "package.json", "{}");
  core::packages::sweep_scratch(packages);
  // .old-b is in this list although its content survives: it moves back to b. .old-c is deleted,
  // as c already holds the newer version.
  for (const fs::path& gone : {packages / ".tmp-a", packages / "runtime" / ".tmp-a", packages / ".old-b",
                               packages / ".old-c", packages / "runtime" / ".old-c"})
    EXPECT_FALSE(fs::exists(gone)) << gone;
  EXPECT_EQ(read_file(packages / "b" / "package.json"), R"({"kept":true})");
  EXPECT_EQ(read_file(packages / "c" / "package.json"), R"({"new":true})");
  EXPECT_TRUE(fs::exists(packages / "runtime" / "c" / "x"));
  EXPECT_TRUE(fs::exists(packages / "d" / "package.json"));
  core::packages::sweep_scratch(packages / "missing");  // no folder: nothing to do
}

}  // namespace
}  // namespace app::packages
