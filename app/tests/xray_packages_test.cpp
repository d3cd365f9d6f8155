// The analyzer packages of packages/ (CodeIgniter, Node, Vue, React, Angular), installed into a
// packages folder of the test's own, over real projects that scripts/xray_projects.sh makes
// from registry packages: detection from a project's root, from inside it and from a folder
// holding two projects; each report's sections against what the project's own tools say (the
// lock file through npm ls, ng config, CodeIgniter's own route collection); secrets masked;
// the CodeIgniter package reaching the built-in rename profile. Then one project over the
// test sshd.
// One file on purpose: every case shares the installed packages and the projects made once for the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app/analysis/analysis.h"
#include "app/rename/profiles.h"
#include "app/ssh/ssh.h"
#include "app/tests/command_harness.h"
#include "app/tests/ssh_fixture.h"
#include "base/tests/test_util.h"
#include "core/tests/ssh_test_util.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using core::ssh::testing::run_text;

const std::vector<std::string> kPackages = {"kiv-codeigniter", "node-xray", "vue-xray", "react-xray", "angular-xray"};
// Secrets the scripts put into the projects' environment files.
const std::vector<std::string> kSecrets = {"ci-password-never-shown", "ci-key-never-shown", "ci3-key-never-shown", "express-secret-never-shown",
                                           "express-sk-never-shown", "express-pat-never-shown", "express-jwt-never-shown"};

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void install_packages(const fs::path& packages) {
  for (const auto& id : kPackages) {
    const fs::path dir = packages / id;
    fs::create_directories(dir);
    fs::copy(fs::path(KIV_SOURCE_DIR) / "packages" / id, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::ofstream(dir / ".kiv-package.json") << json({{"id", id}, {"type", "analyzer"}, {"version", "1.0.0"}}).dump();
  }
}

// A project of `kind` at `dir`, made by the script; empty when it could not be made.
std::string make_project(const std::string& kind, const std::string& dir) {
  int status = 0;
  const std::string out = run_text(quoted(std::string(KIV_SOURCE_DIR) + "/scripts/xray_projects.sh") + " " + kind + " " + quoted(dir) + " 2>&1", &status);
  return status == 0 ? std::string() : out.empty() ? "failed" : out;
}

std::string in(const std::string& dir, const std::string& command) {
  int status = 0;
  std::string out = run_text("cd " + quoted(dir) + " && " + command + " 2>/dev/null", &status);
  return out;
}

const json* section(const json& report, const std::string& id) {
  for (const auto& s : report["sections"])
    if (s["id"] == id) return &s;
  return nullptr;
}

std::vector<std::string> names(const json& report, const std::string& id) {
  std::vector<std::string> out;
  if (const json* s = section(report, id))
    for (const auto& i : (*s)["items"]) out.push_back(i["name"]);
  return out;
}

std::set<std::string> name_set(const json& report, const std::string& id) {
  auto v = names(report, id);
  return {v.begin(), v.end()};
}

const json* item(const json& report, const std::string& id, const std::string& name) {
  if (const json* s = section(report, id))
    for (const auto& i : (*s)["items"])
      if (i["name"] == name) return &i;
  return nullptr;
}

std::string field(const json& report, const std::string& id, const std::string& name, const std::string& f) {
  const json* i = item(report, id, name);
  if (!i || !(*i)["fields"].contains(f)) return "<none>";
  const json& v = (*i)["fields"][f];
  if (v.is_string()) return v;
  std::string out;
  for (const auto& x : v) out += (out.empty() ? "" : ", ") + x.get<std::string>();
  return out;
}

std::map<std::string, std::string> facts(const json& report) {
  std::map<std::string, std::string> out;
  for (const auto& f : report["facts"]) out[f["id"]] = f["value"].is_string() ? f["value"].get<std::string>() : f["value"].dump();
  return out;
}

std::vector<std::string> warnings(const json& report) {
  std::vector<std::string> out;
  for (const auto& w : report["warnings"]) out.push_back(w["message"].is_object() ? w["message"]["en"] : w["message"]);
  return out;
}

bool has_warning(const json& report, std::string_view start) {
  auto w = warnings(report);
  return std::any_of(w.begin(), w.end(), [&](const std::string& m) { return m.starts_with(start); });
}

// What npm itself says is installed at the top of the project: name to version.
std::map<std::string, std::string> npm_ls(const std::string& dir) {
  std::map<std::string, std::string> out;
  const json tree = json::parse(in(dir, "npm ls --json --depth=0 --offline"), nullptr, false);
  if (tree.is_discarded()) return out;
  const json deps = tree.value("dependencies", json::object());
  for (const auto& [name, d] : deps.items())
    if (d.contains("version")) out[name] = d["version"];
  return out;
}

// Name to version from the "dependencies" and "devDependencies" objects of a tree that npm ls
// -w or pnpm ls prints.
std::map<std::string, std::string> listed_versions(const json& tree) {
  std::map<std::string, std::string> out;
  for (const char* key : {"dependencies", "devDependencies"}) {
    const json listed = tree.value(key, json::object());
    for (const auto& [name, d] : listed.items())
      if (d.contains("version")) out[name] = d["version"];
  }
  return out;
}

// What yarn itself lists at the top of node_modules: "name@version" trees.
std::map<std::string, std::string> yarn_list(const std::string& dir, const std::string& bin) {
  std::map<std::string, std::string> out;
  const json tree = json::parse(in(dir, quoted(bin + "/yarn") + " list --json --depth=0 --offline"), nullptr, false);
  if (tree.is_discarded()) return out;
  for (const auto& t : tree["data"].value("trees", json::array())) {
    const std::string spec = t["name"];
    const size_t at = spec.rfind('@');
    if (at != std::string::npos && at > 0) out[spec.substr(0, at)] = spec.substr(at + 1);
  }
  return out;
}

// The folder of a package manager's commands, as the project script installed it.
std::string manager_bin(const std::string& manager) {
  int status = 0;
  std::string out = run_text(quoted(std::string(KIV_SOURCE_DIR) + "/scripts/xray_projects.sh") + " bin " + manager, &status);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return status == 0 ? out : std::string();
}

void expect_dependencies_as_listed(const json& report, const std::string& dir, const std::map<std::string, std::string>& installed);

// Every dependency of package.json with the version npm installed, beside the report's.
void expect_dependencies_as_npm_lists(const json& report, const std::string& dir) {
  expect_dependencies_as_listed(report, dir, npm_ls(dir));
  EXPECT_EQ(facts(report)["manager"], "npm");
  EXPECT_EQ(facts(report)["lockFile"], "package-lock.json");
  EXPECT_FALSE(has_warning(report, "The dependencies are not installed"));
}

// Every dependency of package.json with the version its manager installed, beside the report's.
void expect_dependencies_as_listed(const json& report, const std::string& dir, const std::map<std::string, std::string>& installed) {
  const json manifest = json::parse(base::testing::read_file(fs::path(dir) / "package.json"));
  std::set<std::string> declared;
  for (const char* key : {"dependencies", "devDependencies", "peerDependencies", "optionalDependencies"}) {
    const json listed = manifest.value(key, json::object());
    for (const auto& [name, _] : listed.items()) declared.insert(name);
  }
  EXPECT_EQ(name_set(report, "dependencies"), declared);
  ASSERT_FALSE(installed.empty()) << "the manager listed nothing";
  std::vector<std::string> lines;
  {
    std::istringstream text(base::testing::read_file(fs::path(dir) / "package.json"));
    for (std::string l; std::getline(text, l);) lines.push_back(l);
  }
  for (const auto& name : declared) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(installed.count(name));
    EXPECT_EQ(field(report, "dependencies", name, "installed"), installed.at(name));
    // The row opens at the dependency's own key, not at a script that runs it.
    const json* row = item(report, "dependencies", name);
    ASSERT_TRUE(row && (*row)["line"].is_number());
    const size_t at = (*row)["line"].get<size_t>();
    ASSERT_TRUE(at >= 1 && at <= lines.size());
    EXPECT_EQ(lines[at - 1].find_first_not_of(" \t"), lines[at - 1].find("\"" + name + "\":")) << lines[at - 1];
  }
  // The scripts are package.json's.
  std::set<std::string> scripts;
  const json listed = manifest.value("scripts", json::object());
  for (const auto& [name, _] : listed.items()) scripts.insert(name);
  EXPECT_EQ(name_set(report, "scripts"), scripts);
  EXPECT_FALSE(has_warning(report, "There is no lock file"));
}

void expect_no_errors_nor_secrets(const json& report) {
  for (const auto& s : report["sections"]) EXPECT_FALSE(s.contains("error")) << s["id"] << ": " << s["error"];
  const std::string text = report.dump();
  for (const auto& s : kSecrets) EXPECT_EQ(text.find(s), std::string::npos) << s;
}

struct Project {
  const char* kind;
  const char* package;
  const char* inside;  // a folder below the root to detect from
};
const Project kProjects[] = {
    {"codeigniter4", "kiv-codeigniter", "app/Controllers"},
    {"codeigniter3", "kiv-codeigniter", "application/models"},
    {"vue", "vue-xray", "src/components/icons"},
    {"react", "react-xray", "src/assets"},
    {"express", "node-xray", "routes"},
    {"angular", "angular-xray", "src/app/heroes"},
};

class XrayPackages : public ::testing::Test {
 protected:
  // CTest runs every case in a process of its own: each makes only the projects it reads.
  static void SetUpTestSuite() { dir_ = new testing::TempDir(); }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    roots_.clear();
    failures_.clear();
  }
  XrayPackages() {
    config_->packages_dir = [this]() -> std::expected<fs::path, CommandError> { return packages_.path(); };
    config_->temp_dir = temp_.path();
    install_packages(packages_.path());
    harness_.add(analysis::commands(state_, ssh_, config_));
  }
  // The project's root, or a failure of the test naming why it is missing.
  std::string root(const std::string& kind) {
    if (!roots_.count(kind)) {
      roots_[kind] = dir_->path() + "/" + kind + "/app";
      failures_[kind] = make_project(kind, roots_[kind]);
    }
    EXPECT_EQ(failures_[kind], "") << kind;
    return roots_[kind];
  }
  json detect(const std::string& path) {
    json packages = kPackages;
    auto a = harness_.json("analysis_detect", json{{"connection", nullptr}, {"path", path}, {"packages", packages}});
    EXPECT_TRUE(a) << a.failure_text();
    return a ? a.json() : json();
  }
  json run(const std::string& root, const std::string& package) {
    auto a = harness_.json("analysis_run", json{{"connection", nullptr}, {"root", root}, {"package", package}});
    EXPECT_TRUE(a) << a.failure_text();
    json report = a ? a.json() : json();
    if (a) expect_no_errors_nor_secrets(report);
    return report;
  }

  static testing::TempDir* dir_;
  static std::map<std::string, std::string> roots_, failures_;
  testing::TempDir packages_, temp_;
  analysis::Analysis state_;
  ssh::Ssh ssh_;
  std::shared_ptr<analysis::Config> config_ = std::make_shared<analysis::Config>();
  testing::Harness harness_;
};
testing::TempDir* XrayPackages::dir_ = nullptr;
std::map<std::string, std::string> XrayPackages::roots_, XrayPackages::failures_;

// What a JavaScript project's own router holds once its code is loaded, one line a route:
// method (INDEX for an index route), full path, what it shows.
std::multiset<std::string> router_routes(const std::string& dir, const std::string& kind) {
  const std::string out = in(dir, "node " + quoted(std::string(KIV_SOURCE_DIR) + "/testdata/js_routes.cjs") + " " + kind);
  const json listed = json::parse(out, nullptr, false);
  std::multiset<std::string> got;
  if (listed.is_array())
    for (const auto& r : listed) got.insert(r[0].get<std::string>() + " " + r[1].get<std::string>() + " " + r[2].get<std::string>());
  return got;
}

// The same lines from the report's routes: a lazy component as the router sees it, a mount as no route.
std::multiset<std::string> report_routes(const json& report) {
  std::multiset<std::string> got;
  const json* s = section(report, "routes");
  if (!s) return got;
  for (const auto& i : (*s)["items"]) {
    const json& f = i["fields"];
    std::string method = f.value("method", f.value("index", "") == "yes" ? "INDEX" : "");
    if (method == "USE") continue;
    std::string shows = f.value("component", "");
    if (shows.ends_with("(lazy)")) shows = "lazy";
    got.insert(method + " " + i["name"].get<std::string>() + " " + shows);
  }
  return got;
}

TEST_F(XrayPackages, EachProjectIsFoundFromItsRootAndFromInsideIt) {
  for (const auto& p : kProjects) {
    SCOPED_TRACE(p.kind);
    const std::string r = root(p.kind);
    const json want = json::array({{{"root", r}, {"package", p.package}}});
    EXPECT_EQ(detect(r), want);
    EXPECT_EQ(detect(r + "/" + p.inside), want);
  }
}

TEST_F(XrayPackages, AFolderHoldingTwoProjectsOffersBoth) {
  // The Vue application and the Express one side by side: each is answered with its analyzer.
  const std::string both = dir_->path() + "/both";
  fs::create_directories(both);
  fs::create_directory_symlink(root("vue"), both + "/front");  // a link is no candidate locally
  fs::copy(root("express"), both + "/api", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::copy(root("codeigniter3"), both + "/blog", fs::copy_options::recursive);
  EXPECT_EQ(detect(both), json::parse(R"([{"root":")" + both + R"(/api","package":"node-xray"},{"root":")" + both +
                                      R"(/blog","package":"kiv-codeigniter"}])"));
  // Node gives way to the specific analyzer of the same folder.
  EXPECT_EQ(detect(root("vue"))[0]["package"], "vue-xray");
}

TEST_F(XrayPackages, CodeIgniter4AsItsOwnRouterReadsIt) {
  const std::string r = root("codeigniter4");
  const json report = run(r, "kiv-codeigniter");
  EXPECT_EQ(report["analyzer"], "codeigniter");
  EXPECT_EQ(report["version"], "4.1.3");
  auto f = facts(report);
  EXPECT_EQ(f["generation"], "CodeIgniter 4");
  EXPECT_EQ(f["env"], "development");
  EXPECT_EQ(f["db"], "SQLite3");
  EXPECT_EQ(f["baseURL"], "http://shop.test/");
  EXPECT_EQ(f["defaultController"], "Home");
  EXPECT_EQ(f["encryptionKey"], "set");

  // The routes are the ones CodeIgniter's route collection holds: groups nested with their
  // prefixes, filters and namespaces, resources and presenters with their options, match, cli
  // and the module Autoload's psr4 names; each with the filter the router gives it.
  const std::string listed = in(r, "php -d display_errors=stderr " + quoted(std::string(KIV_SOURCE_DIR) + "/testdata/codeigniter4_routes.php"));
  const std::string last = listed.substr(listed.find_last_of('\n', listed.size() - 2) + 1);
  const json routes = json::parse(last, nullptr, false);
  ASSERT_TRUE(routes.is_array()) << listed;
  std::set<std::string> want, got;
  for (const auto& rt : routes) {
    std::string to = rt[2];
    // The framework's own routes and the closures it hides controllers' helpers behind.
    if (to == "Closure" || to.starts_with("\\CodeIgniter\\")) continue;
    to = to.substr(1);
    if (to.starts_with("App\\Controllers\\")) to = to.substr(16);
    want.insert(rt[0].get<std::string>() + " " + rt[1].get<std::string>() + " " + to + " [" + rt[3].get<std::string>() + "]");
  }
  // The router holds the placeholders of a route as the patterns they stand for.
  const std::pair<std::string, std::string> placeholders[] = {{"(:num)", "([0-9]+)"}, {"(:any)", "(.*)"}, {"(:segment)", "([^/]+)"}, {"(:alpha)", "([a-zA-Z]+)"}};
  for (const auto& i : (*section(report, "routes"))["items"]) {
    std::string uri = i["fields"]["uri"];
    for (const auto& [from, to] : placeholders)
      for (size_t at; (at = uri.find(from)) != std::string::npos;) uri.replace(at, from.size(), to);
    got.insert(i["fields"]["method"].get<std::string>() + " " + uri + " " + i["fields"]["handler"].get<std::string>() + " [" +
               i["fields"].value("filter", "") + "]");
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(want.size(), 27u);
  EXPECT_TRUE(want.contains("post admin/reports/export Admin\\Reports::export [csrf]"));
  EXPECT_TRUE(want.contains("get blog/([^/]+) Acme\\Blog\\Controllers\\Entries::show/$1 []"));

  EXPECT_EQ(name_set(report, "controllers"), (std::set<std::string>{"BaseController", "Dashboard", "Entries", "Home", "Posts"}));
  EXPECT_EQ(field(report, "controllers", "BaseController", "parent"), "Controller");
  EXPECT_EQ(field(report, "controllers", "Entries", "parent"), "BaseController");
  // Only the aliases, each once: not the lists of globals beside them.
  EXPECT_EQ(names(report, "filters"), (std::vector<std::string>{"csrf", "toolbar", "honeypot", "admin"}));
  EXPECT_EQ(field(report, "controllers", "Posts", "methods"), "index, show, create");
  EXPECT_EQ(field(report, "models", "PostModel", "table"), "posts");
  EXPECT_EQ(field(report, "models", "PostModel", "allowedFields"), "title, body");
  EXPECT_EQ(field(report, "filters", "admin", "class"), "AdminOnly");
  EXPECT_EQ(field(report, "filters", "csrf", "class"), "CSRF");
  EXPECT_EQ(names(report, "filterClasses"), std::vector<std::string>{"AdminOnly"});
  EXPECT_EQ(field(report, "migrations", "2024-05-01-120000_CreatePosts", "tables"), "posts");
  EXPECT_EQ(field(report, "migrations", "2024-05-01-120000_CreatePosts", "date"), "2024-05-01");
  EXPECT_TRUE(name_set(report, "views").count("welcome_message"));
  EXPECT_TRUE(name_set(report, "config").count("App"));
  EXPECT_EQ(field(report, "env", "database.default.password", "value"), "••••••");
  EXPECT_EQ(field(report, "env", "encryption.key", "secret"), "yes");
  EXPECT_EQ(field(report, "env", "CI_ENVIRONMENT", "value"), "development");
  EXPECT_TRUE(has_warning(report, "This CodeIgniter 4 release does not run on PHP 8.2"));
  EXPECT_EQ(report["runtime"]["console"], json({"spark"}));
}

TEST_F(XrayPackages, CodeIgniter3ByItsLayout) {
  const json report = run(root("codeigniter3"), "kiv-codeigniter");
  EXPECT_EQ(report["version"], "3.1.13");
  auto f = facts(report);
  EXPECT_EQ(f["generation"], "CodeIgniter 3");
  EXPECT_EQ(f["env"], "development");
  EXPECT_EQ(f["db"], "mysqli");
  EXPECT_EQ(f["baseURL"], "http://blog.test/");
  EXPECT_EQ(f["csrf"], "off");
  EXPECT_EQ(field(report, "routes", "any blog/(:num)", "handler"), "blog/view/$1");
  EXPECT_EQ(field(report, "routes", "post blog/create", "method"), "post");
  EXPECT_EQ(name_set(report, "controllers"), (std::set<std::string>{"Blog", "Welcome"}));
  EXPECT_EQ(field(report, "controllers", "Blog", "methods"), "index, view, create");
  EXPECT_EQ(field(report, "models", "Post_model", "table"), "posts");
  EXPECT_EQ(field(report, "migrations", "001_create_posts", "tables"), "posts");
  EXPECT_EQ(name_set(report, "views"), (std::set<std::string>{"blog/index", "blog/view", "welcome_message"}));
  EXPECT_TRUE(has_warning(report, "CodeIgniter 3 gets security fixes only"));
  EXPECT_TRUE(has_warning(report, "CSRF protection is off"));
}

TEST_F(XrayPackages, CodeIgniterLendsTheBuiltInRenameProfile) {
  const auto profiles = rename::load_rename_profiles(*config_, {"kiv-codeigniter", "vue-xray"});
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].rules.id, "codeigniter");
}

TEST_F(XrayPackages, VueAsNpmAndTheStarterHoldIt) {
  const std::string r = root("vue");
  const json report = run(r, "vue-xray");
  auto installed = npm_ls(r);
  EXPECT_EQ(report["version"], installed["vue"]);
  expect_dependencies_as_npm_lists(report, r);
  auto f = facts(report);
  EXPECT_EQ(f["router"], installed["vue-router"]);
  EXPECT_EQ(f["pinia"], installed["pinia"]);
  EXPECT_EQ(f["buildTool"], "Vite");
  EXPECT_EQ(f["buildConfig"], "vite.config.js");
  EXPECT_EQ(f["moduleType"], "module");
  EXPECT_EQ(f["viteVersion"], installed["vite"]);
  // Every single-file component of the tree, each with its script style.
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(r + "/src"))
    if (e.path().extension() == ".vue") files.insert(e.path().stem());
  EXPECT_EQ(name_set(report, "components"), files);
  EXPECT_EQ(field(report, "components", "HelloWorld", "api"), "script setup");
  EXPECT_EQ(field(report, "components", "TheWelcome", "uses"), "WelcomeItem, DocumentationIcon, ToolingIcon, EcosystemIcon, CommunityIcon, SupportIcon");
  EXPECT_EQ(name_set(report, "views"), (std::set<std::string>{"AboutView", "HomeView"}));
  EXPECT_EQ(names(report, "routes"), (std::vector<std::string>{"/", "/about"}));
  EXPECT_EQ(field(report, "routes", "/", "component"), "HomeView");
  EXPECT_EQ(field(report, "routes", "/about", "routeName"), "about");
  EXPECT_EQ(field(report, "routes", "/about", "component"), "../views/AboutView.vue (lazy)");
  EXPECT_EQ(names(report, "stores"), std::vector<std::string>{"counter"});
  EXPECT_EQ(field(report, "stores", "counter", "style"), "setup");
  EXPECT_EQ(field(report, "stores", "counter", "library"), "Pinia");
  // The scripts are console actions that ask first.
  std::set<std::string> actions;
  for (const auto& a : report["actions"])
    if (a["group"] == "scripts") {
      actions.insert(a["args"][1]);
      EXPECT_EQ(a["confirm"], true);
    }
  EXPECT_EQ(actions, (std::set<std::string>{"build", "dev", "preview"}));
  EXPECT_EQ(report["runtime"]["program"], "npm");
}

TEST_F(XrayPackages, ReactAsNpmAndTheTemplateHoldIt) {
  const std::string r = root("react");
  const json report = run(r, "react-xray");
  auto installed = npm_ls(r);
  EXPECT_EQ(report["version"], installed["react"]);
  expect_dependencies_as_npm_lists(report, r);
  auto f = facts(report);
  EXPECT_EQ(f["reactDom"], installed["react-dom"]);
  EXPECT_EQ(f["buildTool"], "Vite");
  EXPECT_EQ(f["entry"], "src/main.jsx");
  EXPECT_EQ(f["strict"], "yes");
  EXPECT_EQ(names(report, "components"), std::vector<std::string>{"App"});
  EXPECT_EQ(field(report, "components", "App", "hooks"), "useState");
  EXPECT_EQ(field(report, "components", "App", "exported"), "<none>");
}

TEST_F(XrayPackages, ExpressAsNpmAndTheGeneratorHoldIt) {
  const std::string r = root("express");
  const json report = run(r, "node-xray");
  auto installed = npm_ls(r);
  expect_dependencies_as_npm_lists(report, r);
  auto f = facts(report);
  EXPECT_EQ(f["express"], installed["express"]);
  EXPECT_EQ(f["framework"], "Express");
  EXPECT_EQ(f["moduleType"], "commonjs");
  std::multiset<std::string> routes;
  for (const auto& i : (*section(report, "routes"))["items"])
    routes.insert(i["fields"]["method"].get<std::string>() + " " + i["name"].get<std::string>() + " " + i["path"].get<std::string>() + " " +
                  i["fields"]["handler"].get<std::string>());
  // Each router's routes below the path it is mounted on.
  EXPECT_EQ(routes, (std::multiset<std::string>{"USE / app.js indexRouter", "USE /users app.js usersRouter", "GET / routes/index.js function",
                                                "GET /users routes/users.js function"}));
  EXPECT_EQ(name_set(report, "entries"), (std::set<std::string>{"app.js", "www"}));
  EXPECT_EQ(field(report, "entries", "www", "shebang"), "/usr/bin/env node");
  EXPECT_EQ(field(report, "env", "SESSION_SECRET", "value"), "••••••");
  // Secret by a whole part of the name, not by a word inside one.
  for (const char* name : {"STRIPE_SK", "GITHUB_PAT", "JWT"}) EXPECT_EQ(field(report, "env", name, "value"), "••••••") << name;
  EXPECT_EQ(field(report, "env", "MONKEY_NAME", "value"), "bonobo");
  EXPECT_EQ(field(report, "env", "DATABASE_URL", "state"), "missing");
  EXPECT_TRUE(has_warning(report, "Variables of the example file missing from .env: {count}."));
  std::set<std::string> actions;
  for (const auto& a : report["actions"])
    if (a["group"] == "scripts") actions.insert(a["args"][1]);
  EXPECT_EQ(actions, std::set<std::string>{"start"});
}

TEST_F(XrayPackages, AngularAsNgConfigAndTheCliHoldIt) {
  const std::string r = root("angular");
  // From inside the workspace's library, whose own package.json Node reads too: the workspace.
  EXPECT_EQ(detect(r + "/projects/ui-kit/src"), json::array({{{"root", r}, {"package", "angular-xray"}}}));
  const json report = run(r, "angular-xray");
  auto installed = npm_ls(r);
  EXPECT_EQ(report["version"], installed["@angular/core"]);
  expect_dependencies_as_npm_lists(report, r);
  // The workspace's projects are the ones ng config lists.
  const json projects = json::parse(in(r, "npx --offline ng config projects"), nullptr, false);
  ASSERT_TRUE(projects.is_object());
  std::set<std::string> want;
  for (const auto& [name, p] : projects.items()) {
    want.insert(name);
    EXPECT_EQ(field(report, "projects", name, "type"), p["projectType"]);
    EXPECT_EQ(field(report, "projects", name, "builder"), p["architect"]["build"]["builder"]);
  }
  EXPECT_EQ(name_set(report, "projects"), want);
  auto f = facts(report);
  std::string joined;
  for (const auto& name : want) joined += (joined.empty() ? "" : ", ") + name;
  EXPECT_EQ(f["projects"], joined);
  EXPECT_EQ(f["cli"], installed["@angular/cli"]);
  EXPECT_EQ(f["bootstrap"], "bootstrapApplication (standalone)");
  EXPECT_EQ(name_set(report, "components"), (std::set<std::string>{"App", "Heroes", "UiKit"}));
  EXPECT_EQ(field(report, "components", "Heroes", "selector"), "app-heroes");
  EXPECT_EQ(field(report, "components", "Heroes", "template"), "./heroes.html");
  EXPECT_EQ(names(report, "services"), std::vector<std::string>{"Hero"});
  EXPECT_EQ(field(report, "services", "Hero", "providedIn"), "root");
  EXPECT_EQ(field(report, "pipes", "ShoutPipe", "pipe"), "shout");
  // The routes as the router visits them, the lazy module's below the route that loads it.
  EXPECT_EQ(report_routes(report), router_routes(r, "angular"));
  EXPECT_EQ(field(report, "routes", "/heroes", "component"), "Heroes");
  EXPECT_EQ(name_set(report, "environments"), (std::set<std::string>{"environment.development.ts", "environment.ts"}));
}

TEST_F(XrayPackages, JavaScriptRoutesAsTheirRoutersHoldThem) {
  struct Case {
    const char* kind;
    const char* package;
    const char* router;  // what testdata/js_routes.cjs loads
    size_t routes;
  };
  const Case cases[] = {
      {"express-mounts", "node-xray", "express", 15}, {"fastify", "node-xray", "fastify", 6}, {"koa", "node-xray", "koa", 6},
      {"react-router", "react-xray", "react-router", 11}, {"vue-router", "vue-xray", "vue-router", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string r = root(c.kind);
    const auto want = router_routes(r, c.router);
    EXPECT_EQ(want.size(), c.routes);
    EXPECT_EQ(report_routes(run(r, c.package)), want);
  }
}

// Pages routed by their files, each at the URL path its framework serves it, written from
// Next.js's rules (as its route manifests name them; an intercepting route at the path it
// intercepts) and Nuxt's (as it hands them to vue-router, a param as ":id()").
TEST_F(XrayPackages, FileBasedPagesAtThePathsTheirFrameworkServes) {
  struct Case {
    const char* kind;
    const char* package;
    std::set<std::string> routes;  // "path file"
  };
  const Case cases[] = {
      {"next", "react-xray",
       {"/ app/page.tsx", "/about app/(marketing)/about/page.tsx", "/blog/[slug] app/blog/[slug]/page.tsx",
        "/docs/[...slug] app/docs/[...slug]/page.tsx", "/shop/[[...slug]] app/shop/[[...slug]]/page.tsx",
        "/api/health app/api/health/route.ts", "/legacy pages/legacy/index.tsx", "/posts/[id] pages/posts/[id].tsx",
        "/api/users/[id] pages/api/users/[id].ts", "/photos/[id] app/photos/[id]/page.tsx",
        "/photos/[id] app/@modal/(.)photos/[id]/page.tsx", "/photos/[id] app/feed/(..)photos/[id]/page.tsx",
        "/login app/blog/[slug]/(..)(..)login/page.tsx", "/search app/feed/(...)search/page.tsx", "/guide app/guide/page.mdx",
        "/notes pages/notes.md"}},
      {"nuxt", "vue-xray",
       {"/ pages/index.vue", "/about pages/about.vue", "/users pages/users/index.vue", "/users/:id() pages/users/[id].vue",
        "/posts/:page? pages/posts/[[page]].vue", "/:slug(.*)* pages/[...slug].vue", "/settings pages/(admin)/settings.vue",
        "/users/:id()-edit pages/users/[id]-edit.vue", "/shop/item-:slug() pages/shop/item-[slug].vue"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const json report = run(root(c.kind), c.package);
    std::set<std::string> got;
    if (const json* s = section(report, "routes"))
      for (const auto& i : (*s)["items"]) got.insert(i["name"].get<std::string>() + " " + i["path"].get<std::string>());
    EXPECT_EQ(got, c.routes);
  }
  const json next = run(root("next"), "react-xray");
  EXPECT_EQ(field(next, "routes", "/blog/[slug]", "kind"), "page");
  EXPECT_EQ(field(next, "routes", "/blog/[slug]", "component"), "Post");
  EXPECT_EQ(field(next, "routes", "/api/health", "kind"), "route handler");
  EXPECT_EQ(field(next, "routes", "/api/health", "methods"), "GET, POST");
  EXPECT_EQ(field(next, "routes", "/api/users/[id]", "kind"), "API route");
  EXPECT_EQ(field(next, "routes", "/search", "kind"), "intercepting page");

  // Without @next/mdx, Next.js takes no Markdown file for a page.
  const std::string plain = dir_->path() + "/next-without-mdx";
  fs::copy(root("next"), plain, fs::copy_options::recursive);
  json manifest = json::parse(base::testing::read_file(fs::path(plain) / "package.json"));
  manifest["dependencies"].erase("@next/mdx");
  std::ofstream(fs::path(plain) / "package.json") << manifest.dump();
  const json without = run(plain, "react-xray");
  EXPECT_FALSE(item(without, "routes", "/guide"));
  EXPECT_FALSE(item(without, "routes", "/notes"));
  EXPECT_TRUE(item(without, "routes", "/search"));
}

TEST_F(XrayPackages, ReactComponentsOfEveryForm) {
  const json report = run(root("react-router"), "react-xray");
  // A class component and an async one beside the functions; a cookie's { path } is no route.
  for (const char* name : {"ErrorBoundary", "Order", "Layout", "AccountRoutes"}) EXPECT_TRUE(name_set(report, "components").count(name)) << name;
  EXPECT_EQ(field(report, "components", "ErrorBoundary", "exported"), "default");
  const json* login = item(report, "routes", "/login");
  ASSERT_TRUE(login);
  EXPECT_EQ((*login)["path"], "src/router.jsx");
}

// Members of an npm workspace: the versions npm ls -w gives for each, from the root's lock
// (one member's own copy of a package the other has hoisted included).
TEST_F(XrayPackages, WorkspaceMembersAsNpmLsWorkspace) {
  const std::string r = root("workspaces");
  for (const auto& [member, package] : {std::pair{"apps/web", "react-xray"}, std::pair{"apps/api", "node-xray"}}) {
    SCOPED_TRACE(member);
    const std::string m = r + "/" + member;
    EXPECT_EQ(detect(m), json::array({{{"root", m}, {"package", package}}}));
    const json report = run(m, package);
    const json tree = json::parse(in(r, "npm ls --json --depth=0 --offline -w " + std::string(member)), nullptr, false);
    ASSERT_TRUE(tree.is_object());
    const json name = json::parse(base::testing::read_file(fs::path(m) / "package.json"))["name"];
    expect_dependencies_as_listed(report, m, listed_versions(tree["dependencies"][name.get<std::string>()]));
    auto f = facts(report);
    EXPECT_EQ(f["manager"], "npm");
    EXPECT_NE(f["lockFile"].find("the workspace root's package-lock.json"), std::string::npos) << f["lockFile"];
    EXPECT_FALSE(has_warning(report, "The dependencies are not installed"));
  }
  EXPECT_EQ(field(run(r + "/apps/web", "react-xray"), "dependencies", "ms", "installed"), "2.0.0");
  EXPECT_EQ(field(run(r + "/apps/api", "node-xray"), "dependencies", "ms", "installed"), "2.1.3");
}

// A yarn and a pnpm project: the versions their manager lists, and a console that runs that
// manager, whose install leaves its lock file as it was and writes no other manager's.
TEST_F(XrayPackages, YarnAndPnpmProjectsAsTheirManagerListsThem) {
  for (const std::string manager : {"yarn", "pnpm"}) {
    SCOPED_TRACE(manager);
    const std::string r = root(manager);
    const std::string bin = manager_bin(manager);
    ASSERT_NE(bin, "");
    const json report = run(r, "node-xray");
    std::map<std::string, std::string> installed;
    if (manager == "yarn") {
      installed = yarn_list(r, bin);
    } else {
      const json tree = json::parse(in(r, quoted(bin + "/pnpm") + " ls --json --depth=0"), nullptr, false);
      ASSERT_TRUE(tree.is_array() && !tree.empty());
      installed = listed_versions(tree[0]);
    }
    expect_dependencies_as_listed(report, r, installed);
    auto f = facts(report);
    EXPECT_EQ(f["manager"], manager);
    EXPECT_EQ(f["lockFile"], manager == "yarn" ? "yarn.lock" : "pnpm-lock.yaml");
    EXPECT_EQ(report["runtime"]["program"], manager);
    EXPECT_EQ(report["runtime"]["consoleName"], manager);
    for (const auto& a : report["actions"]) EXPECT_NE(a["args"][0], "ci") << a.dump();

    // The console's Install, as the page runs it: the runtime's program with the action's words.
    json args;
    for (const auto& a : report["actions"])
      if (a["label"]["en"] == "Install") args = a["args"];
    ASSERT_EQ(args, json::array({"install"}));
    const std::string lock = r + "/" + f["lockFile"];
    const std::string before = base::testing::read_file(lock);
    const std::string path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    auto out = harness_.json("analysis_exec", json{{"job", nullptr}, {"connection", nullptr}, {"root", r},
                                                   {"spec", {{"php", report["runtime"]["program"]}, {"timeoutSecs", 120}}}, {"args", args}});
    setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(out) << out.failure_text();
    EXPECT_EQ(out.json()["status"], 0) << out.json().dump();
    EXPECT_EQ(base::testing::read_file(lock), before);
    for (const char* other : {"package-lock.json", "yarn.lock", "pnpm-lock.yaml"})
      if (f["lockFile"] != other) {
        EXPECT_FALSE(fs::exists(fs::path(r) / other)) << other;
      }
  }
}

// A Vue project on the test sshd: found from inside it, and the report over SSH is the local one.
class XrayPackagesSsh : public testing::SshTest {
 protected:
  XrayPackagesSsh() {
    config_->packages_dir = [this]() -> std::expected<fs::path, CommandError> { return packages_.path(); };
    install_packages(packages_.path());
    harness_.add(analysis::commands(state_, ssh, config_));
    if (!sshd_.ok()) return;
    app_ = sshd_.home() + "/sites/it's vue";
    made_ = make_project("vue", app_);
    sshd_.give(sshd_.home());
    trust();
    auto r = connect(spec());
    EXPECT_TRUE(r) << r.failure_text();
  }
  std::string app_, made_;
  analysis::Analysis state_;
  std::shared_ptr<analysis::Config> config_ = std::make_shared<analysis::Config>();
  testing::TempDir packages_;
};

TEST_F(XrayPackagesSsh, TheServersProjectGivesTheLocalReport) {
  if (!sshd_.ok()) GTEST_SKIP() << "no test sshd";
  ASSERT_EQ(made_, "");
  json packages = kPackages;
  auto detected = harness_.json("analysis_detect", json{{"connection", "srv"}, {"path", app_ + "/src/router"}, {"packages", packages}});
  ASSERT_TRUE(detected) << detected.failure_text();
  EXPECT_EQ(detected.json(), json::array({{{"root", app_}, {"package", "vue-xray"}}}));
  const auto run = [&](const json& connection) {
    return harness_.json("analysis_run", json{{"connection", connection}, {"root", app_}, {"package", "vue-xray"}});
  };
  auto local = run(nullptr), remote = run("srv");
  ASSERT_TRUE(remote) << remote.failure_text();
  ASSERT_TRUE(local) << local.failure_text();
  EXPECT_EQ(remote.text(), local.text());
  EXPECT_EQ(names(remote.json(), "routes"), (std::vector<std::string>{"/", "/about"}));
  EXPECT_EQ(remote.json()["version"], npm_ls(app_)["vue"]);
}

}  // namespace
}  // namespace app
