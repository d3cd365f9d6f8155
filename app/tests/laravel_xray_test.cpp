// The Laravel X-ray package of packages/laravel-xray, installed into a packages folder of the
// test's own, over a real Laravel application that scripts/laravel_app.sh makes from Debian's
// framework: detection, the report's sections against what artisan itself lists, every bridge
// action answered by the booted application, queries that write refused with the database and
// the application left as they were, secrets masked, and Laravel-aware rename from the
// package's own profile. The same over the test sshd is laravel_xray_ssh_test.cpp.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "app/analysis/analysis.h"
#include "app/history/history.h"
#include "app/rename/commands.h"
#include "app/rename/profiles.h"
#include "app/ssh/ssh.h"
#include "app/tests/command_harness.h"
#include "app/tests/laravel_fixture.h"
#include "app/tests/laravel_report.h"
#include "app/tests/ssh_fixture.h"
#include "core/tests/ssh_test_util.h"
#include "base/fnv1a.h"
#include "base/unique_fd.h"
#include "base/tests/test_util.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using base::testing::read_file;
using json = nlohmann::ordered_json;
using core::ssh::testing::run_text;
using namespace laravel_fixture;

class LaravelXray : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    app_ = dir_->path() + "/shop";
    make_application(app_);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  LaravelXray() {
    config_->packages_dir = [this]() -> std::expected<fs::path, CommandError> { return packages_.path(); };
    config_->temp_dir = temp_.path();
    install_package(packages_.path());
    harness_.add(analysis::commands(state_, ssh_, config_));
    harness_.add(rename::commands(ssh_, history_, config_));
  }
  json run(const std::string& root) {
    auto a = harness_.json("analysis_run", json{{"connection", nullptr}, {"root", root}, {"package", kPackage}});
    EXPECT_TRUE(a) << a.failure_text();
    return a ? a.json() : json();
  }
  testing::Answered bridge(const std::string& action, json params = nullptr) {
    return harness_.call(testing::json_call("analysis_bridge", json{{"job", nullptr}, {"connection", nullptr}, {"root", app_}, {"package", kPackage},
                                                                      {"spec", {{"php", "php"}}}, {"action", action}, {"params", params}}),
                         std::chrono::seconds(60));
  }
  json answer(const std::string& action, json params = nullptr) {
    auto a = bridge(action, std::move(params));
    EXPECT_TRUE(a) << action << ": " << a.failure_text();
    if (!a) return json();
    json j = a.json();
    EXPECT_FALSE(j.contains("error")) << action << ": " << j.dump();
    return j;
  }

  // The rename_find answer for the model `cls` of `shop`, the cursor on its name.
  json find_model_rename(const std::string& shop, const std::string& cls) {
    const std::string model = shop + "/app/Models/" + cls + ".php";
    const std::string source = read_file(model);
    const size_t at = source.find("class " + cls) + 6;
    const json request = {
        {"roots", {shop}},
        {"filters", {{"folderExcludes", {"vendor", "storage"}}, {"fileExcludes", json::array()}, {"showHidden", false}, {"useGitignore", false}}},
        {"path", model}, {"line", std::count(source.begin(), source.begin() + static_cast<long>(at), '\n') + 1},
        {"col", at - source.rfind('\n', at) - 1}, {"open", json::array()}, {"choice", nullptr}, {"packages", {kPackage}}};
    auto a = harness_.json("rename_find", json{{"request", request}});
    EXPECT_TRUE(a) << a.failure_text();
    return a ? a.json() : json::object();
  }
  // The edits of `groups` that `wanted` takes, as the dialog gives them to rename_apply: each
  // hit's own text, else the new name.
  static void take_edits(std::map<std::string, json>& edits, const json& groups, const std::string& name,
                         const std::function<bool(const json&)>& wanted) {
    for (const auto& f : groups)
      for (const auto& h : f["hits"]) {
        if (!wanted(h)) continue;
        std::string text = h.value("new", name);
        if (h.contains("newParts")) {
          text.clear();
          for (size_t i = 0; i < h["newParts"].size(); ++i) text += (i ? name : "") + h["newParts"][i].get<std::string>();
        }
        edits[f["path"]].push_back({{"line", h["line"]}, {"from", h["from"]}, {"to", h["to"]}, {"old", h["old"]}, {"new", text}});
      }
  }
  void apply_edits(const std::map<std::string, json>& edits) {
    json files = json::array();
    for (const auto& [path, list] : edits) files.push_back({{"path", path}, {"edits", list}});
    auto applied = harness_.json("rename_apply", json{{"files", files}, {"historyDays", nullptr}});
    ASSERT_TRUE(applied) << applied.failure_text();
    EXPECT_EQ(applied.json()["skipped"], json::array());
  }
  static bool not_maybe(const json& h) { return h["certainty"] != "maybe"; }
  static bool every(const json&) { return true; }

  static testing::TempDir* dir_;
  static std::string app_;
  testing::TempDir packages_, temp_;
  analysis::Analysis state_;
  ssh::Ssh ssh_;
  history::History history_;
  std::shared_ptr<analysis::Config> config_ = std::make_shared<analysis::Config>();
  testing::Harness harness_;
};
testing::TempDir* LaravelXray::dir_ = nullptr;
std::string LaravelXray::app_;

TEST_F(LaravelXray, DetectsTheApplicationFromInsideIt) {
  for (const std::string& path : {app_, app_ + "/app/Http/Controllers", app_ + "/resources/views/posts"}) {
    auto a = harness_.json("analysis_detect", json{{"connection", nullptr}, {"path", path}, {"packages", {kPackage}}});
    ASSERT_TRUE(a) << a.failure_text();
    EXPECT_EQ(a.json(), json::array({{{"root", app_}, {"package", kPackage}}})) << path;
  }
  // A plain Composer project is no Laravel application.
  const std::string plain = dir_->path() + "/plain";
  fs::create_directories(plain);
  std::ofstream(plain + "/composer.json") << R"({"require":{"php":"^8.2","monolog/monolog":"^3"}})";
  std::ofstream(plain + "/artisan") << "#!/bin/sh\n";
  auto none = harness_.json("analysis_detect", json{{"connection", nullptr}, {"path", plain}, {"packages", {kPackage}}});
  ASSERT_TRUE(none) << none.failure_text();
  EXPECT_EQ(none.json(), json::array());
}

TEST_F(LaravelXray, TheReportListsWhatTheApplicationHolds) { expect_report(run(app_), app_); }

// The middleware of each route from the code is what the running application gathers for it
// (route:list itself shows them expanded into classes): the route file's from
// RouteServiceProvider, then its groups', then its own; and a view or redirect route's view or
// target is the one the application holds.
TEST_F(LaravelXray, TheRoutesMiddlewareFromTheCodeIsTheRunningApplications) {
  const json report = run(app_);
  const json live = answer("routes");
  const json* routes = section(report, "routes");
  ASSERT_NE(routes, nullptr);
  ASSERT_EQ(live["items"].size(), (*routes)["items"].size());
  for (const auto& r : live["items"]) {
    SCOPED_TRACE(r.dump());
    const auto& items = (*routes)["items"];
    auto it = std::find_if(items.begin(), items.end(), [&](const json& i) {
      return i["fields"].value("uri", "") == r["name"] && i["fields"].value("method", "") == r["fields"]["method"];
    });
    ASSERT_NE(it, items.end());
    EXPECT_EQ((*it)["fields"].value("middleware", json::array()), r["fields"].value("middleware", json::array()));
    // So is what a view or redirect route serves.
    for (const char* f : {"view", "redirectsTo", "status"}) EXPECT_EQ((*it)["fields"].value(f, ""), r["fields"].value(f, "")) << f;
  }
}

// The static list of a second application, whose routes use nested array groups, a domain, a
// controller group, Route::match, a key binding, shallow nested resources, Route::resources and
// Route::apiResources with the options they give every resource, renamed resource parameters and
// a group's "shallow" that Laravel leaves unread, is artisan's own, row for row: the method and
// URI of each, its name, its action and its domain. The routes a package's provider loads are one row marked "?"
// that names the provider, in place of what only the running application knows.
TEST_F(LaravelXray, TheStaticRoutesAreArtisansForTheShapesApplicationsUse) {
  const std::string other = dir_->path() + "/shapes";
  make_application(other, "", "laravel_routes_app.sh");
  const auto basename = [](std::string s) { return s.substr(s.find_last_of('\\') + 1); };
  std::map<std::string, std::string> want, got;
  for (const auto& r : json::parse(artisan(other, "route:list --json")))
    want[r["method"].get<std::string>() + " " + r["uri"].get<std::string>()] =
        (r["name"].is_string() ? r["name"].get<std::string>() : "") + " | " + basename(r["action"]) + " | " +
        (r["domain"].is_string() ? r["domain"].get<std::string>() : "");
  const json report = run(other);
  ASSERT_NE(section(report, "routes"), nullptr);
  for (const auto& i : (*section(report, "routes"))["items"]) {
    const json& f = i["fields"];
    got[f.value("method", "") + " " + f.value("uri", "")] = f.value("routeName", "") + " | " + f.value("action", "") + " | " + f.value("domain", "");
  }
  // The package's route stands behind the marked row.
  EXPECT_EQ(want["GET|HEAD blog-feed"], "acme.blog.feed | Closure | ");
  want.erase("GET|HEAD blog-feed");
  EXPECT_EQ(got["? ?"], " | BlogServiceProvider | ");
  got.erase("? ?");
  EXPECT_EQ(got, want);
  for (const auto& [route, row] : std::map<std::string, std::string>{
           {"GET|POST|HEAD shop/orders/checkout", "shop.orders.checkout | PostController@store | "},
           {"GET|HEAD home", "account.home | PostController@index | {account}.shop.test"},
           {"GET|HEAD articles/{post}", "articles.show | PostController@show | "},
           {"POST galleries/{gallery}/pictures", "galleries.pictures.store | PhotoController@store | "},
           {"GET|HEAD pictures/{picture}/edit", "pictures.edit | PhotoController@edit | "},
           {"DELETE labels/{label}", "labels.destroy | PhotoController@destroy | "},
           {"GET|HEAD authors/create", "authors.create | PostController@create | "},
           {"GET|HEAD users/{member}/notes/{memo}", "users.notes.show | PostController@show | "},
           {"GET|HEAD videos/{video}/comments/{comment}/edit", "videos.comments.edit | PhotoController@edit | "},
           {"GET|HEAD shelves/{rack}/books", "home.shelves.books.index | PostController@index | "},
           {"GET|HEAD books/{volume}", "shelf.look | PostController@show | "},
           {"GET|HEAD badges/{badge}", "shelf.look | PhotoController@show | "},
           {"DELETE badges/{badge}", "home.badges.destroy | PhotoController@destroy | "},
           {"PUT|PATCH sketches/{sketch}", "studio.paper.update | PhotoController@update | "},
           {"GET|HEAD queues/{queue}/jobs/{job}", "queues.jobs.show | PhotoController@show | "}})
    EXPECT_EQ(want[route], row) << route;
  // What the options leave out is not there.
  for (const char* route : {"GET|HEAD badges/create", "GET|HEAD drafts/{draft}/edit", "DELETE tickets/{ticket}", "GET|HEAD queues/{queue}/jobs/create"})
    EXPECT_FALSE(want.contains(route)) << route;
}

TEST_F(LaravelXray, TheBridgeAnswersFromTheRunningApplication) {
  // artisan itself compiles Laravel's manifests into bootstrap/cache: they go again before the bridge runs.
  const json listed = json::parse(artisan(app_, "route:list --json"));
  for (const char* f : {"packages.php", "services.php"}) fs::remove(fs::path(app_) / "bootstrap" / "cache" / f);
  const auto before = tree_state(app_);
  const json info = answer("info");
  EXPECT_EQ(info["laravel"], framework_version());
  EXPECT_EQ(info["env"], "local");
  EXPECT_EQ(info["debug"], true);
  EXPECT_EQ(info["db"], json({{"ok", true}, {"driver", "sqlite"}, {"database", "database/database.sqlite"}}));
  EXPECT_EQ(info["queue"], "database");
  EXPECT_EQ(info["cached"]["config"], false);

  // The running routes are artisan's.
  std::set<std::string> want, got;
  for (const auto& r : listed) want.insert(r["method"].get<std::string>() + " " + r["uri"].get<std::string>() + " " + r["action"].get<std::string>());
  const json routes = answer("routes");
  for (const auto& i : routes["items"]) got.insert(i["fields"]["method"].get<std::string>() + " " + i["name"].get<std::string>() + " " + i["fields"]["action"].get<std::string>());
  EXPECT_EQ(got, want);
  for (const auto& i : routes["items"]) {
    if (i["name"] == "posts/{post}") {
      EXPECT_EQ(i["path"].get<std::string>() + ":" + std::to_string(i["line"].get<int>()), "app/Http/Controllers/PostController.php:15");
    }
  }

  // Migrations: what ran, in its batch; the pending one is not there.
  const json migrations = answer("migrations");
  EXPECT_EQ(migrations["exists"], true);
  EXPECT_EQ(migrations["ran"].size(), 6u);
  EXPECT_EQ(migrations["ran"]["2021_03_01_100000_create_posts_table"], 1);
  EXPECT_FALSE(migrations["ran"].contains("2024_06_01_000000_create_tags_table"));

  const json user = answer("model", {{"class", "User"}, {"path", "app/Models/User.php"}});
  EXPECT_EQ(user["table"], "users");
  EXPECT_EQ(user["rows"], 2);
  // Relations read by calling only methods that do nothing else; the helpers that cache are
  // listed without their detail.
  EXPECT_EQ(user["relations"], json::parse(R"([{"name":"posts","type":"HasMany","related":"App\\Models\\Post"},
                                                {"name":"latestPost","type":"HasOne","related":"App\\Models\\Post"},
                                                {"name":"postCount","type":null,"related":null},
                                                {"name":"recentPosts","type":"HasMany","related":"App\\Models\\Post"},
                                                {"name":"draftCount","type":null,"related":null}])"));
  EXPECT_EQ(user["casts"]["is_admin"], "boolean");
  EXPECT_EQ(user["hidden"], json({"password", "remember_token"}));
  std::vector<std::string> columns;
  for (const auto& c : user["schema"]["columns"]) columns.push_back(c["name"]);
  EXPECT_EQ(columns, (std::vector<std::string>{"id", "name", "email", "email_verified_at", "password", "is_admin", "remember_token", "created_at", "updated_at"}));
  const json post = answer("model", {{"class", "Post"}, {"path", nullptr}});
  EXPECT_EQ(post["relations"][0]["related"], "App\\Models\\User");
  EXPECT_EQ(post["schema"]["foreign"], json::parse(R"([{"columns":["user_id"],"table":"users","references":["id"],"onDelete":"cascade"}])"));
  EXPECT_EQ(json::parse(bridge("model", {{"class", "Nothing"}, {"path", nullptr}}).text())["error"], "noModel");

  const json tables = answer("tables");
  EXPECT_EQ(tables["driver"], "sqlite");
  std::map<std::string, int> rows;
  for (const auto& t : tables["tables"]) rows[t["name"]] = t["rows"];
  EXPECT_EQ(rows, (std::map<std::string, int>{{"cache", 0}, {"failed_jobs", 1}, {"jobs", 1}, {"migrations", 6}, {"posts", 150}, {"users", 2}}));

  // A table page by page, then a query of the user's.
  const json first = answer("query", {{"table", "posts"}, {"offset", 0}, {"limit", 100}});
  EXPECT_EQ(first["rows"].size(), 100u);
  EXPECT_EQ(first["more"], true);
  EXPECT_EQ(first["sql"], "select * from \"posts\"");
  const json second = answer("query", {{"table", "posts"}, {"offset", 100}, {"limit", 100}});
  EXPECT_EQ(second["rows"].size(), 50u);
  EXPECT_EQ(second["more"], false);
  EXPECT_EQ(second["rows"][0][2], "Post 101");
  const json picked = answer("query", {{"sql", "select name, email from users order by id"}, {"offset", 0}, {"limit", 100}});
  EXPECT_EQ(picked["rows"], json::parse(R"([["Ana","ana@example.test"],["Bruno","bruno@example.test"]])"));
  EXPECT_EQ(picked["columns"][0]["name"], "name");

  const json structure = answer("columns", {{"table", "posts"}});
  EXPECT_EQ(structure["indexes"][1], json::parse(R"({"name":"posts_published_at_index","columns":["published_at"],"primary":false,"unique":false})"));

  // The queues: the mail still waiting and the one that failed.
  const json queues = answer("queues");
  EXPECT_EQ(queues["default"], "database");
  ASSERT_EQ(queues["pending"].size(), 1u);
  EXPECT_EQ(queues["pending"][0]["queue"], "mail");
  EXPECT_EQ(queues["pending"][0]["count"], 1);
  EXPECT_EQ(queues["failedCount"], 1);
  EXPECT_EQ(queues["failed"][0]["name"], "App\\Jobs\\SendWelcomeMail");
  EXPECT_EQ(queues["failed"][0]["fields"]["queue"], "mail");
  EXPECT_TRUE(queues["failed"][0]["fields"]["exception"].get<std::string>().starts_with("RuntimeException: The mail server refused user"));

  EXPECT_EQ(changes(before, tree_state(app_)), std::vector<std::string>()) << "the bridge changed the application";
}

// The application caches what its relation helpers compute, in its database and in files: no
// action of the panel leaves a trace in either, with the configuration read from config/ or
// from its cache.
TEST_F(LaravelXray, NoPanelActionChangesTheApplication) {
  struct Uncache {
    ~Uncache() { artisan(LaravelXray::app_, "config:clear"); }
  } uncache;
  for (const bool cached : {false, true}) {
    if (cached) artisan(app_, "config:cache");
    for (const auto& [action, params] : panel_actions()) {
      const auto before = tree_state(app_);
      const json a = answer(action, params);
      if (action == "info") {
        EXPECT_EQ(a["cached"]["config"], cached);
        // What the application set, not what the bridge ran with.
        EXPECT_EQ(a["cache"], "database");
        EXPECT_EQ(a["session"], "file");
      }
      if (action == "model" && params["class"] == "User") {
        EXPECT_EQ(a["relations"][3]["type"], "HasMany") << a["relations"].dump();
      }
      EXPECT_EQ(changes(before, tree_state(app_)), std::vector<std::string>()) << action << " " << params.dump() << (cached ? " with the configuration cached" : "");
    }
  }
}

// A run killed midway cannot clear its scratch folder; the next run clears it, and leaves a
// folder whose run still holds its lock.
TEST_F(LaravelXray, AKilledRunsScratchFolderIsClearedByTheNextRun) {
  const std::string tmp = run_text("php -r 'echo sys_get_temp_dir();'");
  ASSERT_FALSE(tmp.empty());
  const std::string tag = std::to_string(::getpid());
  const std::string killed = tmp + "/kiv-code-laravel-killed" + tag, running = tmp + "/kiv-code-laravel-running" + tag;
  // Each is made out of sight of other tests' runs, which clear the same temporary folder, and
  // the running one takes its name only once its lock is held.
  const auto make = [&](const std::string& d) {
    const std::string making = tmp + "/.making-" + fs::path(d).filename().string();
    fs::create_directories(making + "/views");
    std::ofstream(making + "/views/compiled.php") << "<?php\n";
    std::ofstream(making + "/.lock") << "";
    return making;
  };
  fs::rename(make(killed), killed);
  const std::string making = make(running);
  base::UniqueFd held(::open((making + "/.lock").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held);
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  fs::rename(making, running);
  answer("info");
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(running + "/views/compiled.php"));
  held.reset();
  // Unlocked, it is any run's to clear: another test's bridge may be removing it right now.
  std::error_code ignored;
  fs::remove_all(running, ignored);
}

// A PHP without an extension the application needs says which one.
TEST_F(LaravelXray, AMissingExtensionIsNamed) {
  struct Case {
    const char* flags;
    const char* action;
    const char* error;
    const char* extension;
  };
  const Case cases[] = {
      {"-n", "info", "noExtension", "mbstring"},
      {"-n -d extension=mbstring -d extension=ctype -d extension=tokenizer", "tables", "noExtension", "pdo"},
      {"-n -d extension=mbstring -d extension=ctype -d extension=tokenizer -d extension=pdo", "tables", "noDriver", "pdo_sqlite"},
  };
  for (const auto& c : cases) {
    const std::string php = temp_.path() + "/php-" + std::to_string(&c - cases);
    std::ofstream(php) << "#!/bin/sh\nexec php " << c.flags << " \"$@\"\n";
    fs::permissions(php, fs::perms::owner_all);
    auto a = harness_.call(testing::json_call("analysis_bridge", json{{"job", nullptr}, {"connection", nullptr}, {"root", app_}, {"package", kPackage},
                                                                      {"spec", {{"php", php}}}, {"action", c.action}, {"params", nullptr}}),
                           std::chrono::seconds(60));
    ASSERT_TRUE(a) << c.flags << ": " << a.failure_text();
    EXPECT_EQ(a.json()["error"], c.error) << c.flags << ": " << a.text();
    EXPECT_EQ(a.json()["message"], c.extension) << c.flags << ": " << a.text();
  }
}

TEST_F(LaravelXray, QueriesThatWriteAreRefusedAndTheDatabaseStaysAsItWas) {
  const auto before = tree_state(app_);
  struct Case {
    const char* sql;
    const char* error;
  };
  const Case cases[] = {
      {"delete from users", "readOnly"},
      {"UPDATE users SET name = 'x'", "readOnly"},
      {"insert into users (name, email, password) values ('x', 'y', 'z')", "readOnly"},
      {"drop table posts", "readOnly"},
      {"PRAGMA query_only = OFF", "readOnly"},
      {"attach database '/tmp/x.sqlite' as x", "readOnly"},
      {"select 1; delete from users", "oneStatement"},
      {"select 1 /* ; */; update users set name = 'x'", "oneStatement"},
      // Reads by its first word, writes all the same: the read-only connection refuses it.
      {"WITH gone AS (SELECT 1) DELETE FROM users", "readOnly"},
      {"  ;  ", "emptySql"},
  };
  for (const auto& c : cases) {
    auto a = bridge("query", {{"sql", c.sql}, {"offset", 0}, {"limit", 100}});
    ASSERT_TRUE(a) << c.sql << ": " << a.failure_text();
    EXPECT_EQ(a.json()["error"], c.error) << c.sql << ": " << a.text();
  }
  // A statement that names ";" inside a string is one statement; a failing read says why.
  EXPECT_EQ(answer("query", {{"sql", "select ';' as a;"}, {"offset", 0}, {"limit", 100}})["rows"], json::parse(R"([[";"]])"));
  auto bad = bridge("query", {{"sql", "select * from nowhere"}, {"offset", 0}, {"limit", 100}});
  EXPECT_NE(bad.json()["error"].get<std::string>().find("no such table: nowhere"), std::string::npos) << bad.text();
  EXPECT_EQ(json::parse(bridge("query", {{"table", "nowhere\" where 1; --"}, {"offset", 0}}).text())["error"], "no table nowhere\" where 1; --");
  EXPECT_EQ(changes(before, tree_state(app_)), std::vector<std::string>());
}

TEST_F(LaravelXray, SecretsOfTheEnvironmentNeverLeaveTheBridge) {
  for (const auto& [action, params] : std::vector<std::pair<std::string, json>>{
           {"info", nullptr}, {"routes", nullptr}, {"queues", nullptr}, {"tables", nullptr}, {"model", {{"class", "User"}, {"path", nullptr}}}}) {
    const std::string text = bridge(action, params).text();
    for (const auto& s : kSecrets) EXPECT_EQ(text.find(s), std::string::npos) << action << " tells " << s;
  }
}

TEST_F(LaravelXray, FailuresOfTheApplicationAreTheBridgesAnswers) {
  const std::string broken = dir_->path() + "/broken";
  fs::create_directories(broken);
  std::ofstream(broken + "/artisan") << "<?php\n";
  auto a = harness_.json("analysis_bridge", json{{"job", nullptr}, {"connection", nullptr}, {"root", broken}, {"package", kPackage},
                                                 {"spec", {{"php", "php"}}}, {"action", "info"}});
  ASSERT_TRUE(a) << a.failure_text();
  EXPECT_EQ(a.json()["error"], "noVendor");
  fs::create_directories(broken + "/vendor");
  std::ofstream(broken + "/vendor/autoload.php") << "<?php\n";
  fs::create_directories(broken + "/bootstrap");
  std::ofstream(broken + "/bootstrap/app.php") << "<?php\nthrow new RuntimeException('no database today');\n";
  a = harness_.json("analysis_bridge", json{{"job", nullptr}, {"connection", nullptr}, {"root", broken}, {"package", kPackage},
                                            {"spec", {{"php", "php"}}}, {"action", "info"}});
  ASSERT_TRUE(a) << a.failure_text();
  EXPECT_EQ(a.json()["error"], "noFramework") << a.text();
  std::ofstream(broken + "/vendor/autoload.php") << "<?php\nrequire '/usr/share/php/Illuminate/autoload.php';\n";
  a = harness_.json("analysis_bridge", json{{"job", nullptr}, {"connection", nullptr}, {"root", broken}, {"package", kPackage},
                                            {"spec", {{"php", "php"}}}, {"action", "info"}});
  ASSERT_TRUE(a) << a.failure_text();
  EXPECT_EQ(a.json(), json({{"error", "boot"}, {"message", "no database today"}, {"where", "bootstrap/app.php:2"}}));
}

TEST_F(LaravelXray, RenameFollowsLaravelsConventionsFromThePackage) {
  const auto profiles = rename::load_rename_profiles(*config_, {kPackage});
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].rules.id, "laravel");
  // Renaming the relation "author" reaches the eager load Post::with('author') in a controller
  // and the property $post->author in a view, which only Laravel's conventions know.
  const std::string text = read_file(app_ + "/app/Models/Post.php");
  const size_t at = text.find("author()");
  const long line = std::count(text.begin(), text.begin() + static_cast<long>(at), '\n') + 1;
  const auto find = [&](const std::vector<std::string>& packages) {
    const json request = {
        {"roots", {app_}},
        {"filters", {{"folderExcludes", json::array()}, {"fileExcludes", json::array()}, {"showHidden", false}, {"useGitignore", false}}},
        {"path", app_ + "/app/Models/Post.php"}, {"line", line}, {"col", at - text.rfind('\n', at) - 1},
        {"open", json::array()}, {"choice", nullptr}, {"packages", packages}};
    auto a = harness_.json("rename_find", json{{"request", request}});
    EXPECT_TRUE(a) << a.failure_text();
    std::set<std::string> files;
    const json found = a ? a.json() : json::object();
    for (const auto& f : found.value("files", json::array())) files.insert(f["path"].get<std::string>().substr(app_.size() + 1));
    return files;
  };
  EXPECT_EQ(find({}), (std::set<std::string>{"app/Models/Post.php"}));

  // Renaming a model class that names no table changes the table and the key Laravel reads
  // from the name: the answer says which, for the dialog to show before anything is written.
  const auto find_class = [&](const std::string& file, const std::string& word) {
    const std::string source = read_file(app_ + "/" + file);
    const size_t at = source.find("class " + word) + 6;
    const long row = std::count(source.begin(), source.begin() + static_cast<long>(at), '\n') + 1;
    const json request = {
        {"roots", {app_}},
        {"filters", {{"folderExcludes", json::array()}, {"fileExcludes", json::array()}, {"showHidden", false}, {"useGitignore", false}}},
        {"path", app_ + "/" + file}, {"line", row}, {"col", at - source.rfind('\n', at) - 1},
        {"open", json::array()}, {"choice", nullptr}, {"packages", {kPackage}}};
    auto a = harness_.json("rename_find", json{{"request", request}});
    EXPECT_TRUE(a) << a.failure_text();
    return a ? a.json() : json::object();
  };
  const json user = find_class("app/Models/User.php", "User");
  EXPECT_EQ(user["outcome"], "found") << user.dump().substr(0, 400);
  EXPECT_EQ(user["warnings"], json({"eloquentNames"}));
  EXPECT_EQ(user["derived"], json({{"table", "users"}, {"key", "user_id"}}));
  // A model that names its table keeps it whatever its class is called.
  const json post = find_class("app/Models/Post.php", "Post");
  EXPECT_EQ(post["outcome"], "found");
  EXPECT_EQ(post["warnings"], json::array());
  EXPECT_FALSE(post.contains("derived"));
  EXPECT_EQ(find({kPackage}),
            (std::set<std::string>{"app/Models/Post.php", "app/Http/Controllers/PostController.php", "resources/views/posts/show.blade.php"}));
}

// Renaming the model User (no $table; relations keyed on "user_id" from its name) to Member in
// a copy of the application, as the dialog does for closed files: every hit but the maybes,
// with or without the edits that keep Laravel's names, and the class file renamed. Then the
// booted application answers with Member: pinned, it reads the users table and each relation
// its user_id key, as before; unpinned, Laravel looks for the members table.
TEST_F(LaravelXray, RenamingAModelWithItsNamesKeptLeavesTheApplicationReadingItsTable) {
  const auto eloquent = [](const std::string& dir, const std::string& cls) {
    return run_text("cd " + quoted(dir) + " && php -r " +
                    quoted("require 'vendor/autoload.php'; $app = require 'bootstrap/app.php';"
                           "$app->make(Illuminate\\Contracts\\Console\\Kernel::class)->bootstrap();"
                           "$m = new App\\Models\\" + cls + ";"
                           "echo $m->getTable(), ' ', $m->latestPost()->getForeignKeyName(), ' ';"
                           "echo $m->posts()->getForeignKeyName(), ' ';"
                           "try { echo App\\Models\\" + cls + "::query()->count(), ' ', App\\Models\\" + cls + "::first()->latestPost()->count(); }"
                           "catch (Throwable $e) { echo get_class($e); }") +
                    " 2>&1");
  };
  for (const bool pin : {true, false}) {
    SCOPED_TRACE(pin ? "names kept" : "names left to Laravel");
    testing::TempDir copy;
    const std::string shop = copy.path() + "/shop";
    fs::copy(app_, shop, fs::copy_options::recursive);
    const std::string before = eloquent(shop, "User");
    ASSERT_TRUE(before.starts_with("users user_id user_id ")) << before;
    ASSERT_EQ(before.find("Exception"), std::string::npos) << before;
    const std::string model = shop + "/app/Models/User.php";
    const json found = find_model_rename(shop, "User");
    ASSERT_EQ(found["outcome"], "found");
    ASSERT_TRUE(found.contains("pins")) << found.dump().substr(0, 400);
    std::map<std::string, json> edits;
    take_edits(edits, found["files"], "Member", not_maybe);
    if (pin) take_edits(edits, found["pins"], "Member", every);
    apply_edits(edits);
    fs::rename(model, shop + "/app/Models/Member.php");
    const std::string after = eloquent(shop, "Member");
    if (pin) {
      EXPECT_EQ(after, before);
      EXPECT_NE(read_file(shop + "/app/Models/Member.php").find("    protected $table = 'users';\n"), std::string::npos);
    } else {
      // posts() names its key; the others take the new name's.
      EXPECT_TRUE(after.starts_with("members member_id user_id ")) << after;
      EXPECT_NE(after.find("QueryException"), std::string::npos) << after;
    }
  }
}

// Renaming the model Order to Purchase through the real commands, as the dialog does with the
// names kept: its policy and factory renamed along (class and file), or kept by the edits that
// name them to Laravel. Either way the shop's own code answers as before, every file still
// parses, and artisan lists the same routes; with neither, Laravel no longer finds them.
TEST_F(LaravelXray, RenamingAModelKeepsWhatLaravelFindsByItsName) {
  testing::TempDir made;
  const std::string origin = made.path() + "/shop";
  make_application(origin, "--orders");
  const auto checks = [](const std::string& dir, const std::string& cls) {
    return run_text("php " + quoted(std::string(KIV_SOURCE_DIR) + "/scripts/laravel_orders.php") + " " + quoted(dir) + " " + quoted(cls) + " 2>&1");
  };
  const auto routes = [](const std::string& dir) {
    json list = json::parse(artisan(dir, "route:list --json"), nullptr, false);
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r["method"].dump() + " " + r["uri"].dump() + " " + r["name"].dump() + " " + r["action"].dump());
    return out;
  };
  const std::string before = checks(origin, "Order");
  ASSERT_EQ(before, R"({"rows":[{"id":1,"user_id":1,"total":120},{"id":2,"user_id":2,"total":80},{"id":3,"user_id":1,"total":45}],)"
                    R"("rush":[[{"id":1,"total":300}],"Bruno"],"owner":"Ana","notes":["Gift wrap"],"notables":[[true,1],[true,2]],)"
                    R"("gate":[true,false,true],"factory":[true,100],"authorize":["allowed","refused"]})");
  const auto routes_before = routes(origin);
  ASSERT_FALSE(routes_before.empty());

  enum Choice { kAlong, kPinned, kNeither };
  for (const Choice choice : {kAlong, kPinned, kNeither}) {
    SCOPED_TRACE(choice == kAlong ? "renamed along" : choice == kPinned ? "kept by name" : "neither");
    const bool along = choice == kAlong;
    testing::TempDir copy;
    const std::string shop = copy.path() + "/shop";
    fs::copy(origin, shop, fs::copy_options::recursive);
    const std::string model = shop + "/app/Models/Order.php";
    const json found = find_model_rename(shop, "Order");
    ASSERT_EQ(found["outcome"], "found");
    ASSERT_EQ(found["companions"].size(), 2u) << found.dump().substr(0, 600);
    EXPECT_EQ(found["companions"][0]["class"], "App\\Policies\\OrderPolicy");
    EXPECT_EQ(found["companions"][1]["class"], "Database\\Factories\\OrderFactory");
    EXPECT_NE(std::find(found["warnings"].begin(), found["warnings"].end(), "eloquentMorphMap"), found["warnings"].end());

    // The dialog's edits: every hit but the maybes, the names kept, each companion's choice.
    std::map<std::string, json> edits;
    take_edits(edits, found["files"], "Purchase", not_maybe);
    take_edits(edits, found["pins"], "Purchase", every);
    if (choice != kNeither)
      for (const auto& c : found["companions"]) take_edits(edits, along ? c["files"] : c["pins"], "Purchase", every);
    apply_edits(edits);
    fs::rename(model, shop + "/app/Models/Purchase.php");
    if (along)
      for (const auto& c : found["companions"]) {
        const json& r = c["fileRename"];
        ASSERT_TRUE(r.is_object()) << c.dump();
        fs::rename(r["from"].get<std::string>(), r["dir"].get<std::string>() + "/Purchase" + c["suffix"].get<std::string>() + ".php");
      }
    EXPECT_EQ(fs::exists(shop + "/app/Policies/PurchasePolicy.php"), along);
    EXPECT_EQ(fs::exists(shop + "/database/factories/PurchaseFactory.php"), along);
    EXPECT_NE(read_file(shop + "/app/Models/RushOrder.php").find("protected $table = 'rush_orders';"), std::string::npos);

    if (choice == kNeither) {
      EXPECT_NE(checks(shop, "Purchase"), before);
      continue;
    }
    EXPECT_EQ(checks(shop, "Purchase"), before);
    for (const auto& e : fs::recursive_directory_iterator(shop)) {
      const std::string p = e.path().string();
      if (e.path().extension() != ".php" || p.find("/vendor/") != std::string::npos || p.find("/storage/") != std::string::npos) continue;
      int status = 0;
      const std::string lint = run_text("php -l " + quoted(p) + " 2>&1", &status);
      EXPECT_EQ(status, 0) << lint;
    }
    EXPECT_EQ(routes(shop), routes_before);
  }
}

}  // namespace
}  // namespace app
