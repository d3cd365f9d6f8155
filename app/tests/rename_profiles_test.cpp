// Convention profiles from analyzer packages in rename_find: which packages give a profile,
// and real runs over a Laravel-shaped and a CodeIgniter-shaped folder where the framework's
// string references are found only once its package is enabled and detected there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/history/history.h"
#include "app/rename/commands.h"
#include "app/rename/profiles.h"
#include "app/ssh/ssh.h"
#include "app/tests/command_harness.h"
#include "base/tests/test_util.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using base::testing::read_file;
using base::testing::write_file;
using json = nlohmann::ordered_json;
using testing::TempDir;

// The detections a Laravel and a CodeIgniter analyzer package would carry.
constexpr std::string_view kLaravelRules =
    R"({"id":"kiv-laravel","detect":{"files":["artisan"],"regex":[{"file":"composer.json","regex":"laravel/framework"}]}})";
constexpr std::string_view kCodeIgniterRules =
    R"({"id":"kiv-codeigniter","detect":{"any":[{"files":["spark"]},{"files":["system/core/CodeIgniter.php"]}]}})";

class RenameProfiles : public ::testing::Test {
 protected:
  RenameProfiles() {
    config_->packages_dir = [this]() -> std::expected<fs::path, CommandError> { return packages_; };
    harness_.add(rename::commands(ssh_, history_, config_));
  }
  // A package with the analyzer `rules`; `manifest_extra` joins the manifest's members.
  void package(const std::string& id, std::string_view rules, std::string_view manifest_extra = "") {
    write_file(packages_ / id / "package.json",
               std::string(R"({"name":")") + id + R"(","analyzer":"rules.json")" + std::string(manifest_extra) + "}");
    write_file(packages_ / id / "rules.json", rules);
  }
  void frameworks() {
    package("kiv-laravel", kLaravelRules);
    package("kiv-codeigniter", kCodeIgniterRules);
  }
  std::vector<core::rename::LoadedProfile> load(const std::vector<std::string>& ids) {
    return rename::load_rename_profiles(*config_, ids);
  }

  // "relative path:line:certainty:place" of every hit of the rename at the `needle` in `rel`.
  std::vector<std::string> hits(const std::string& root, const std::string& rel, std::string_view needle,
                                const std::vector<std::string>& packages) {
    const std::string text = read_file(root + "/" + rel);
    const size_t at = text.find(needle);
    EXPECT_NE(at, std::string::npos) << needle;
    const size_t line_start = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    const json request = {
        {"roots", {root}},
        {"filters", {{"folderExcludes", json::array()}, {"fileExcludes", json::array()}, {"showHidden", false}, {"useGitignore", false}}},
        {"path", root + "/" + rel},
        {"line", std::count(text.begin(), text.begin() + static_cast<long>(at), '\n') + 1},
        {"col", at - line_start},
        {"open", json::array()},
        {"choice", nullptr},
        {"packages", packages}};
    auto a = harness_.json("rename_find", json{{"request", request}});
    EXPECT_TRUE(a) << a.failure_text();
    std::vector<std::string> out;
    if (!a) return out;
    const json found = a.json();
    EXPECT_EQ(found["outcome"], "found") << a.text();
    for (const auto& f : found["files"])
      for (const auto& h : f["hits"])
        out.push_back(f["path"].get<std::string>().substr(root.size() + 1) + ":" + std::to_string(h["line"].get<int>()) +
                      ":" + h["certainty"].get<std::string>() + ":" + h["place"].get<std::string>());
    return out;
  }

  TempDir dir_;
  fs::path packages_ = fs::path(dir_.path()) / "Packages";
  std::shared_ptr<analysis::Config> config_ = std::make_shared<analysis::Config>();
  ssh::Ssh ssh_;
  history::History history_;
  testing::Harness harness_;
};

std::string fixture(const std::string& name) { return std::string(KIV_SOURCE_DIR) + "/testdata/rename/" + name; }

// The function name of the first class call: what the test profiles mark themselves with.
std::string mark(const core::rename::LoadedProfile& p) {
  return p.conventions.class_calls.empty() ? "" : p.conventions.class_calls[0].function.value_or("");
}

TEST_F(RenameProfiles, WhichPackagesGiveAProfile) {
  const std::string rules = R"({"id":"x","detect":{"files":["x"]}})";
  const auto own = [](std::string_view body) {
    return std::string(R"(// the package's own profile
{"language": "php", "conventions": {"classCalls": [{"function": ")") + std::string(body) + R"(",},],},})";
  };
  struct Case {
    const char* id;
    const char* manifest_extra;  // null: no package.json at all
    const char* profile;         // written as "profile.jsonc" when given
    bool analyzer;
  };
  const Case cases[] = {
      {"own", R"(,"rename":"profile.jsonc")", nullptr, true},
      {"kiv-laravel", "", nullptr, true},                                  // the built-in text
      {"kiv-codeigniter", R"(,"rename":5)", nullptr, true},                // not a string: the built-in text
      {"plain", "", nullptr, true},                                        // neither a profile nor a built-in id
      {"missing", R"(,"rename":"gone.jsonc")", nullptr, true},
      {"escape", R"(,"rename":"../own/profile.jsonc")", nullptr, true},
      {"case", R"(,"rename":"profile.jsonc")", R"({"language":"PHP","conventions":{}})", true},
      {"nolang", R"(,"rename":"profile.jsonc")", R"({"conventions":{}})", true},
      {"badglob", R"(,"rename":"profile.jsonc")", R"({"language":"php","conventions":{"routePaths":[{"files":["a[b"]}]}})", true},
      {"twice", R"(,"rename":"profile.jsonc")", R"({"language":"php","language":"php"})", true},
      {"binary", R"(,"rename":"profile.jsonc")", "{\"language\":\"php\",\"conventions\":{},\"x\":\"\xff\"}", true},
      {"noanalyzer", R"(,"rename":"profile.jsonc")", nullptr, false},
      {"nomanifest", nullptr, nullptr, true},
  };
  for (const auto& c : cases) {
    const fs::path dir = packages_ / c.id;
    if (c.manifest_extra)
      write_file(dir / "package.json", std::string(R"({"name":")") + c.id + "\"" +
                                           (c.analyzer ? R"(,"analyzer":"rules.json")" : "") + c.manifest_extra + "}");
    write_file(dir / "rules.json", rules);
    write_file(dir / "profile.jsonc", c.profile ? std::string(c.profile) : own(c.id));
  }
  const auto loaded = load({"own", "kiv-laravel", "kiv-codeigniter", "plain", "missing", "escape", "case", "nolang", "badglob",
                            "twice", "binary", "noanalyzer", "nomanifest", "../own", "own"});
  ASSERT_EQ(loaded.size(), 4u);
  EXPECT_EQ(mark(loaded[0]), "own");
  ASSERT_EQ(loaded[1].conventions.components.size(), 2u);  // Laravel's x- and livewire: tags
  EXPECT_EQ(loaded[1].conventions.components[0].prefix, "x-");
  EXPECT_EQ(loaded[1].conventions.relations->calls[2], "loadmissing");  // prepared
  ASSERT_EQ(loaded[2].conventions.route_paths.size(), 1u);               // CodeIgniter's routes file
  EXPECT_NE(loaded[2].conventions.route_paths[0].file_set, nullptr);
  EXPECT_EQ(mark(loaded[3]), "own");  // a repeated id is loaded again
  EXPECT_EQ(loaded[0].rules.detect.files, (std::vector<std::string>{"x"}));
}

TEST_F(RenameProfiles, LaravelReferencesNeedTheDetectedPackage) {
  frameworks();
  const std::string root = dir_.path() + "/projects/shop";
  fs::create_directories(root);
  fs::copy(fixture("laravel"), root, fs::copy_options::recursive);
  const std::vector<std::string> both = {"kiv-codeigniter", "kiv-laravel"};
  struct Row {
    const char* file;
    const char* needle;
    std::vector<std::string> plain;     // no package enabled
    std::vector<std::string> detected;  // both enabled, Laravel detected at the root
  };
  const Row rows[] = {
      {"app/Http/Controllers/UserController.php", "show",
       {"app/Http/Controllers/UserController.php:13:certain:declaration"},
       {"app/Http/Controllers/UserController.php:13:certain:declaration", "routes/web.php:5:certain:route"}},
      {"app/Models/User.php", "posts",
       {"app/Models/User.php:8:certain:declaration"},  // a relation read as a property is Laravel's
       {"app/Models/User.php:8:certain:declaration", "app/Http/Controllers/UserController.php:10:maybe:callable",
        "app/Http/Controllers/UserController.php:15:probable:zova"}},
      {"app/View/Components/UserCard.php", "UserCard",
       {"app/View/Components/UserCard.php:4:certain:declaration"},
       {"app/View/Components/UserCard.php:4:certain:declaration", "resources/views/user.blade.php:1:certain:component"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.needle);
    EXPECT_EQ(hits(root, r.file, r.needle, {}), r.plain);
    EXPECT_EQ(hits(root, r.file, r.needle, both), r.detected);
    // Enabled but not installed: nothing to detect with.
    EXPECT_EQ(hits(root, r.file, r.needle, {"kiv-symfony"}), r.plain);
  }
  // The same project without its framework marker: the profile stays unapplied.
  fs::remove(root + "/artisan");
  EXPECT_EQ(hits(root, rows[0].file, rows[0].needle, both), rows[0].plain);
}

TEST_F(RenameProfiles, CodeIgniterReferencesNeedTheDetectedPackage) {
  frameworks();
  // Two projects side by side: each gets only its own framework's conventions.
  const std::string projects = dir_.path() + "/projects";
  fs::create_directories(projects + "/ci");
  fs::create_directories(projects + "/shop");
  fs::copy(fixture("codeigniter"), projects + "/ci", fs::copy_options::recursive);
  fs::copy(fixture("laravel"), projects + "/shop", fs::copy_options::recursive);
  const std::string root = projects + "/ci";
  const std::vector<std::string> both = {"kiv-laravel", "kiv-codeigniter"};
  EXPECT_EQ(hits(root, "application/models/User_model.php", "User_model", {}),
            (std::vector<std::string>{"application/models/User_model.php:2:certain:declaration"}));
  EXPECT_EQ(hits(root, "application/models/User_model.php", "User_model", both),
            (std::vector<std::string>{"application/models/User_model.php:2:certain:declaration",
                                      "application/controllers/Users.php:6:certain:string",
                                      "application/controllers/Users.php:7:probable:zova"}));
  EXPECT_EQ(hits(root, "application/controllers/Users.php", "show", {}),
            (std::vector<std::string>{"application/controllers/Users.php:4:certain:declaration"}));
  EXPECT_EQ(hits(root, "application/controllers/Users.php", "show", both),
            (std::vector<std::string>{"application/controllers/Users.php:4:certain:declaration",
                                      "application/config/routes.php:3:certain:route"}));
  // The Laravel project beside it is not CodeIgniter: its route string stays a Laravel one.
  EXPECT_EQ(hits(projects + "/shop", "app/Http/Controllers/UserController.php", "show", {"kiv-codeigniter"}),
            (std::vector<std::string>{"app/Http/Controllers/UserController.php:13:certain:declaration"}));
}

}  // namespace
}  // namespace app
