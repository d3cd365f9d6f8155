// What the report and the bridge of the Laravel X-ray's test application must give, locally and
// over SSH: the questions the panel asks, and the report's checks against what artisan lists.
#pragma once

#include <algorithm>
#include <set>

#include "app/tests/laravel_fixture.h"

namespace app::laravel_fixture {

using json = nlohmann::ordered_json;

// Every question the panel asks the bridge.
inline const std::vector<std::pair<std::string, json>>& panel_actions() {
  // Built once, on the first call, and kept to the end of the program, so callers may hold the
  // reference. A null second part stands for a question without arguments; the second model
  // question gives a null path, so that it is also asked by class alone.
  static const std::vector<std::pair<std::string, json>> actions = {
      {"info", nullptr}, {"routes", nullptr}, {"migrations", nullptr}, {"tables", nullptr}, {"queues", nullptr},
      {"columns", {{"table", "users"}}}, {"model", {{"class", "User"}, {"path", "app/Models/User.php"}}},
      {"model", {{"class", "Post"}, {"path", nullptr}}}, {"query", {{"table", "users"}, {"offset", 0}, {"limit", 100}}},
      {"query", {{"sql", "select * from cache"}, {"offset", 0}, {"limit", 100}}}};
  return actions;
}

// The pointer leads into `report`, which must outlive it and stay unchanged. An absent section
// gives null, but "sections" itself must exist, since [] on a const object does not allow a
// missing key.
inline const json* section(const json& report, const std::string& id) {
  for (const auto& s : report["sections"])
    if (s["id"] == id) return &s;
  return nullptr;
}

// Gives the first item of that name; names can repeat within a section, so later ones are not
// reached this way. A missing section and a missing item both give null.
inline const json* item(const json& report, const std::string& id, const std::string& name) {
  const json* s = section(report, id);
  if (!s) return nullptr;
  for (const auto& i : (*s)["items"])
    if (i["name"] == name) return &i;
  return nullptr;
}

// Keeps the report's order and any repeated names, which the checks on migrations and translations
// rely on. A missing section gives an empty list.
inline std::vector<std::string> names(const json& report, const std::string& id) {
  std::vector<std::string> out;
  if (const json* s = section(report, id))
    for (const auto& i : (*s)["items"]) out.push_back(i["name"]);
  return out;
}

// Lets one table of expected strings cover both plain and list fields: ["title","body"] becomes
// "title, body". A list element that is not a string makes get throw.
inline std::string field_text(const json& f) {
  if (f.is_string()) return f;
  std::string out;
  for (const auto& v : f) out += (out.empty() ? "" : ", ") + v.get<std::string>();
  return out;
}

// The version of the framework Debian installed.
inline std::string framework_version() {
  // The version is asked of the installed framework, so the expectations follow the system's
  // package and need no change when it is upgraded. The single quotes keep the shell from touching
  // the PHP code, and each doubled backslash reaches PHP as one.
  return run_text("php -r 'require \"/usr/share/php/Illuminate/autoload.php\"; echo Illuminate\\Foundation\\Application::VERSION;'");
}

// Checks of the report shared by the local and the remote run.
inline void expect_report(const json& report, const std::string& app) {
  // The ASSERT checks below leave only this function, so a caller goes on after a fatal failure
  // unless it tests for one.
  EXPECT_EQ(report["analyzer"], "laravel");
  const std::string version = framework_version();
  // Without this check, a PHP run that printed nothing would be compared as an empty version.
  ASSERT_FALSE(version.empty());
  EXPECT_EQ(report["version"], version);
  std::map<std::string, std::string> facts;
  // Gathered by id so that their order does not matter; an absent fact then reads as an empty
  // string and fails its comparison below.
  for (const auto& f : report["facts"]) facts[f["id"]] = f["value"];
  EXPECT_EQ(facts["php"], "^7.3|^8.0");
  EXPECT_EQ(facts["env"], "local");
  EXPECT_EQ(facts["db"], "sqlite");
  EXPECT_EQ(facts["queue"], "database");
  EXPECT_EQ(facts["keySet"], "set");
  EXPECT_EQ(facts["appName"], "Kiv Shop");
  EXPECT_EQ(report["truncated"], false);

  // Routes: the ones artisan lists, with their methods, full URIs and actions.
  const json listed = json::parse(artisan(app, "route:list --json"));
  const json* routes = section(report, "routes");
  ASSERT_NE(routes, nullptr);
  // The loop below only shows that each listed route is reported. The equal counts catch routes
  // that the report has beyond those.
  EXPECT_EQ((*routes)["items"].size(), listed.size()) << (*routes).value("error", "") << (*routes)["items"].dump();
  for (const auto& r : listed) {
    SCOPED_TRACE(r.dump());
    const auto& items = (*routes)["items"];
    // A URI alone does not identify a route, since one URI can serve several methods, so both must
    // match.
    auto it = std::find_if(items.begin(), items.end(), [&](const json& i) {
      return i["fields"].value("uri", "") == r["uri"] && i["fields"].value("method", "") == r["method"];
    });
    // Fatal because the iterator is dereferenced next.
    ASSERT_NE(it, items.end());
    const std::string action = r["action"];
    const std::string shown = (*it)["fields"]["action"];
    // The report may show a class without its namespace: "App\PhotoController@edit" ends with
    // "\PhotoController@edit". The added backslash makes the match start at a whole class name, so
    // "MyPhotoController@edit" would not pass for it.
    EXPECT_TRUE(action == shown || action.ends_with("\\" + shown)) << shown;
    // Names as route:list gives them: the route file's name prefix from RouteServiceProvider,
    // its groups' prefixes, closures' names too.
    EXPECT_EQ((*it)["fields"].value("routeName", ""), r["name"].is_null() ? "" : r["name"].get<std::string>());
  }
  // The routes one resource registers come in route:list's order.
  std::map<std::string, std::vector<size_t>> by_statement;
  // Routes are grouped by the file and line that register them, and for each the position in
  // artisan's list is noted. Order is demanded only within one statement: positions 4, 5, 6 pass,
  // while 5, 4 fail.
  for (const auto& i : (*routes)["items"]) {
    const std::string key = i["fields"].value("uri", "") + " " + i["fields"].value("method", "");
    auto at = std::find_if(listed.begin(), listed.end(), [&](const json& r) { return r["uri"].get<std::string>() + " " + r["method"].get<std::string>() == key; });
    if (at != listed.end()) by_statement[i.value("path", "") + ":" + std::to_string(i.value("line", 0))].push_back(static_cast<size_t>(at - listed.begin()));
  }
  // A full Laravel resource registers seven routes from a single statement. The fixed number also
  // keeps the order check from passing on groups of one.
  EXPECT_EQ(by_statement["routes/web.php:25"].size(), 7u);
  for (const auto& [statement, order] : by_statement) EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << statement;

  // Migrations: every file, pending ones included.
  std::vector<std::string> files;
  // stem() drops the extension, which leaves the name the report uses for a migration.
  for (const auto& e : fs::directory_iterator(fs::path(app) / "database" / "migrations")) files.push_back(e.path().stem());
  // A directory is read in no fixed order. Sorted, the names are also in the order of their date
  // prefixes, and the report has to list them so.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(names(report, "migrations"), files);
  // Two empty lists would be equal, so the count is fixed as well.
  EXPECT_EQ(files.size(), 7u);

  // One expectation on one item. With no field, the item only has to exist; with a field but no
  // value, the field must be present, whatever it holds.
  struct Row {
    const char* section;
    const char* item;
    const char* field;  // null: the item only has to be there
    const char* value;
  };
  // Only the first item of a name is examined, so a row suits names that are unique in their
  // section or whose first item is the one meant. Lists are written as field_text joins them,
  // which makes their order part of the expectation.
  const Row rows[] = {
      {"models", "User", "relations", "posts: hasMany Post, latestPost: hasOne Post, postCount: hasMany Post, recentPosts: hasMany Post, draftCount: hasMany Post"},
      {"models", "User", "table", "users"},
      {"models", "User", "hidden", "password, remember_token"},
      {"models", "User", "traits", "Notifiable"},
      {"models", "Post", "relations", "author: belongsTo User"},
      {"models", "Post", "fillable", "title, body, user_id, published_at"},
      {"controllers", "PostController", "actions", "index, show, store"},
      // What a view or redirect route serves, beside the controller route:list names.
      {"routes", "/about", "view", "welcome"},
      {"routes", "/about", "action", "ViewController"},
      {"routes", "/old-posts", "redirectsTo", "/posts"},
      {"routes", "/old-posts", "status", "301"},
      {"routes", "/blog", "redirectsTo", "/posts"},
      {"routes", "/blog", "status", "301"},
      {"routes", "photos/{photo}/edit", "action", "PhotoController@edit"},
      {"routes", "admin/users/{user}/notes/{note}", "routeName", "admin.users.notes.show"},
      {"routes", "admin/users/{user}/notes", "routeName", "admin.notes.list"},
      {"controllers", "UserController", "parent", "Controller"},
      {"middleware", "EnsureAdmin", nullptr, nullptr},
      {"requests", "StorePostRequest", "rules", "title, body"},
      {"policies", "PostPolicy", "abilities", "create, update"},
      {"policies", "PostPolicy", "model", "Post"},
      {"migrations", "2021_03_01_100000_create_posts_table", "tables", "posts"},
      {"migrations", "2021_03_01_100000_create_posts_table", "date", "2021-03-01"},
      {"seeders", "DatabaseSeeder", nullptr, nullptr},
      {"commands", "shop:welcome", "description", "Queue a welcome mail for every user"},
      {"commands", "shop:hello", "class", "Closure"},
      {"schedule", "shop:welcome", "when", "dailyAt('08:00')"},
      {"schedule", "queue:prune-failed", "when", "weekly()"},
      {"jobs", "SendWelcomeMail", "queued", "yes"},
      {"jobs", "SendWelcomeMail", "tries", "1"},
      {"events", "OrderShipped", nullptr, nullptr},
      {"listeners", "SendShipmentNotice", "listens", "OrderShipped"},
      {"mail", "WelcomeMail", "view", "welcome"},
      {"views", "welcome", "extends", "layouts.app"},
      {"views", "welcome", "sections", "title, content"},
      {"views", "welcome", "components", "alert"},
      {"views", "layouts.app", "yields", "title, content"},
      {"views", "layouts.app", "includes", "components.nav"},
      {"views", "posts.index", "stacks", "scripts"},
      {"blade", "content", "view", "layouts.app"},
      {"blade", "content", "directive", "@yield"},
      {"components", "alert", "tag", "x-alert"},
      {"components", "alert", "props", "'type' => 'info'"},
      {"translations", "welcome", "key", "messages.welcome"},
      {"translations", "Log in", "locale", "pt_BR"},
      {"config", "name", "env", "APP_NAME"},
      {"providers", "RouteServiceProvider", nullptr, nullptr},
      {"packages", "laravel/framework", "installed", nullptr},
      {"tests", "PostTest", "tests", "test_the_post_list_opens, test_a_guest_cannot_post"},
      // The environment: secrets masked, the example's missing variable listed.
      {"env", "APP_NAME", "value", "Kiv Shop"},
      {"env", "APP_KEY", "value", "••••••"},
      {"env", "DB_PASSWORD", "secret", "yes"},
      {"env", "STRIPE_SECRET", "value", "••••••"},
      {"env", "MAIL_PASSWORD", "value", "••••••"},
      {"env", "EMPTY_TOKEN", "state", "empty"},
      {"env", "REDIS_HOST", "state", "missing"},
      {"env", "REDIS_URL", "value", "redis://••••••@127.0.0.1:6379/0"},
      {"env", "REDIS_URL", "secret", "yes"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.section) + " " + r.item);
    const json* i = item(report, r.section, r.item);
    // A missing item ends the whole function, so the rows and checks after it do not run; the
    // message lists the items the section does have.
    ASSERT_NE(i, nullptr) << (section(report, r.section) ? (*section(report, r.section))["items"].dump() : "no section");
    if (!r.field) continue;
    // The item is const, and [] on a const object must not be used with a missing key, so presence
    // is settled first.
    ASSERT_TRUE((*i)["fields"].contains(r.field)) << i->dump();
    if (r.value) {
      EXPECT_EQ(field_text((*i)["fields"][r.field]), r.value);
    }
  }
  // The table leaves this value open because it is known only at run time. The item can be
  // dereferenced without a test, as its row above would have ended the function had it been
  // missing.
  EXPECT_EQ(field_text((*item(report, "packages", "laravel/framework"))["fields"]["installed"]), version);
  const auto translated = names(report, "translations");
  // Both entries must be there, though the row above sees just the first.
  EXPECT_EQ(std::count(translated.begin(), translated.end(), "welcome"), 2);
  // The streamed part is evaluated only on failure, so s["error"] is read only when it exists.
  for (const auto& s : report["sections"]) EXPECT_FALSE(s.contains("error")) << s["id"] << ": " << s["error"];

  std::vector<std::string> warnings;
  // The message is a template: {count} stays as written in the report and is not replaced by a
  // number, so the text below must contain it literally.
  for (const auto& w : report["warnings"]) warnings.push_back(w["message"]["en"]);
  EXPECT_NE(std::find(warnings.begin(), warnings.end(), "Variables of .env.example missing from .env: {count}."), warnings.end());
  // The search covers the report as one text, so a secret is found in whichever section, field or
  // warning it appears. This works because none of the listed secrets holds a character that dump
  // would escape.
  const std::string text = report.dump();
  for (const auto& s : kSecrets) EXPECT_EQ(text.find(s), std::string::npos) << s;
}

}  // namespace app::laravel_fixture
