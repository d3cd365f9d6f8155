// A project and analyzer packages that try what a package must not get: the values of an
// environment file's secrets through every kind of rule, files beside the project through
// ".." and through links, and files twelve and thirteen folders down. The same checks hold
// for a run on this machine and on a server.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace app::testing {

inline void write_guard_file(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// The secrets of the project; none may show in a report.
inline constexpr std::string_view kGuardSecrets[] = {"SECRETKEYVALUE", "hunter2", "prodpw", "MIIBOpaque", "outside secret"};

inline void expect_no_guard_secret(const std::string& report) {
  for (auto secret : kGuardSecrets) EXPECT_EQ(report.find(secret), std::string::npos) << secret << " in " << report;
}

// Packages "guard" (reads the project's .env every way and the deep files), "dotdot" (a fact
// from "../outside-secret.txt"), "links" (reads through links that lead out) and "aliases"
// (reads .env through a link of another name, and a folder's file).
inline void write_guard_packages(const std::filesystem::path& packages) {
  for (const char* id : {"guard", "dotdot", "links", "aliases"})
    write_guard_file(packages / id / "package.json", R"({"analyzer":"rules.json"})");
  write_guard_file(packages / "guard" / "rules.json", R"J({"id":"guard",
    "version":[{"env":"APP_KEY"}],
    "facts":[{"id":"key","from":[{"env":"APP_KEY"}]},
             {"id":"rx","from":[{"regex":{"file":".env","regex":"APP_KEY=(.*)"}}]},
             {"id":"prod","from":[{"regex":{"file":"config/.env.production","regex":"PASSWORD=(.*)"}}]}],
    "sections":[
      {"id":"lines","source":{"kind":"matches","include":[".env"],"regex":"^([^\\n]+)$"}},
      {"id":"whole","source":{"kind":"files","include":[".env","config/.env.production"],
        "fields":{"text":{"regex":"(?s)(.*)"}}}},
      {"id":"env","source":{"kind":"env","file":".env","secret":"^NONE$"}},
      {"id":"deep","source":{"kind":"files","include":["**/marker.txt"],"read":false}}]})J");
  write_guard_file(packages / "dotdot" / "rules.json",
                   R"J({"id":"dotdot","facts":[{"id":"s","from":[{"regex":{"file":"../outside-secret.txt","regex":"(.*)"}}]}]})J");
  write_guard_file(packages / "links" / "rules.json", R"J({"id":"links",
    "facts":[{"id":"s","from":[{"regex":{"file":"inside-link.txt","regex":"(.*)"}}]}],
    "sections":[{"id":"linked","source":{"kind":"files","include":["linked/*.txt","ok/*.txt"],"fields":{"t":{"regex":"(.*)"}}}}]})J");
  write_guard_file(packages / "aliases" / "rules.json", R"J({"id":"aliases",
    "sections":[{"id":"aliased","source":{"kind":"files","include":["env-alias.txt","ok/*.txt"],
      "fields":{"t":{"regex":"(?s)(.*)"}}}}]})J");
}

// A run of "links" is refused, naming the first path that leads out.
inline void expect_links_refused(const std::string& answer) {
  const auto error = nlohmann::json::parse(answer);
  EXPECT_EQ(error["zova"], "analysis.rules");
  EXPECT_EQ(error["message"], "pattern outside the project through a link: inside-link.txt");
  expect_no_guard_secret(answer);
}

// A run of "aliases" reads both files, the link to .env masked as .env is.
inline void expect_aliases_masked(const nlohmann::ordered_json& report) {
  const auto& items = report["sections"][0]["items"];
  ASSERT_EQ(items.size(), 2u) << items;
  const std::string alias = items[0]["fields"]["t"];
  EXPECT_NE(alias.find("APP_NAME=Shop"), std::string::npos) << alias;
  EXPECT_NE(alias.find("APP_KEY=••••••"), std::string::npos) << alias;
  EXPECT_EQ(items[1]["fields"]["t"], "inside text");
  expect_no_guard_secret(report.dump());
}

// The project at `root`, with "outside-secret.txt" and "outside/" beside it.
inline void write_guard_project(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  write_guard_file(root / ".env",
                   "APP_NAME=Shop\nAPP_KEY=base64:SECRETKEYVALUE\nDB_PASSWORD=\"hunter2\"\n"
                   "PRIVATE_KEY=\"-----BEGIN KEY-----\nMIIBOpaque==\n-----END KEY-----\"\nAPP_ENV=local\n");
  write_guard_file(root / "config" / ".env.production", "DB_PASSWORD=prodpw\n");
  write_guard_file(root.parent_path() / "outside-secret.txt", "outside secret");
  write_guard_file(root.parent_path() / "outside" / "leak.txt", "outside secret");
  write_guard_file(root / "ok" / "fine.txt", "inside text");
  fs::create_symlink(root.parent_path() / "outside-secret.txt", root / "inside-link.txt");
  fs::create_directory_symlink(root.parent_path() / "outside", root / "linked");
  fs::create_symlink(".env", root / "env-alias.txt");
  fs::path dir = root;
  for (int level = 1; level <= 13; ++level) {
    write_guard_file(dir / "marker.txt", "");
    dir /= "d" + std::to_string(level);
  }
}

// The marker paths a "**" walk of twelve levels lists: the root and eleven folders down.
inline nlohmann::ordered_json guard_deep_paths() {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  std::string dir;
  for (int level = 1; level <= 12; ++level) {
    out.push_back(dir + "marker.txt");
    dir += "d" + std::to_string(level) + "/";
  }
  return out;
}

// The "deep" section of a guard report lists exactly those paths.
inline void expect_guard_deep_paths(const nlohmann::ordered_json& report) {
  std::vector<std::string> deep, want;
  for (const auto& item : report["sections"][3]["items"]) deep.push_back(item["path"]);
  for (const auto& p : guard_deep_paths()) want.push_back(p);
  std::sort(deep.begin(), deep.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(deep, want);
}


}  // namespace app::testing
