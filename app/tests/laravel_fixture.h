// The real Laravel application of the Laravel X-ray's tests, made by scripts/laravel_app.sh from
// Debian's framework, the package installed as the packages dialog installs it, and the state of
// the application's tree to show that nothing the panel asks writes into it.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fnv1a.h"
#include "base/tests/test_util.h"
#include "core/tests/ssh_test_util.h"

namespace app::laravel_fixture {

namespace fs = std::filesystem;
using base::testing::read_file;
using core::ssh::testing::run_text;

inline constexpr const char* kPackage = "laravel-xray";
// The secrets of testdata/laravel-app/.env: none may leave the editor's backend in the clear.
inline const std::vector<std::string> kSecrets = {"db-password-never-shown", "mail-password-never-shown", "sk_test_secret_never_shown",
                                           "a2l2LXpvdmEtdGVzdC1hcHBsaWNhdGlvbi1rZXktMzI=", "redis-password-never-shown"};

// One word for sh, whatever `s` holds.
inline std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The package as the packages dialog installs it: its files and the saved catalog entry.
inline void install_package(const fs::path& packages) {
  const fs::path dir = packages / kPackage;
  fs::create_directories(dir);
  fs::copy(fs::path(KIV_SOURCE_DIR) / "packages" / kPackage, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  std::ofstream(dir / ".kiv-package.json") << R"({"id":"laravel-xray","type":"analyzer","version":"1.0.0"})";
}

// A real application at `dir` made by `script` of scripts/ (`extra`: the script's option), without
// the manifests its first artisan runs compiled, so that a bridge that compiled them into the
// application would show.
inline void make_application(const std::string& dir, const std::string& extra = "", const std::string& script = "laravel_app.sh") {
  int status = 0;
  const std::string out = run_text(quoted(std::string(KIV_SOURCE_DIR) + "/scripts/" + script) + " " + quoted(dir) +
                                       (extra.empty() ? "" : " " + quoted(extra)) + " 2>&1",
                                   &status);
  ASSERT_EQ(status, 0) << out;
  for (const char* f : {"packages.php", "services.php"}) fs::remove(fs::path(dir) / "bootstrap" / "cache" / f);
}

inline std::string artisan(const std::string& dir, const std::string& args) {
  int status = 0;
  std::string out = run_text("cd " + quoted(dir) + " && php artisan " + args + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

// What differs between two states of a tree, for a failure that names it.
inline std::vector<std::string> changes(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
  std::vector<std::string> out;
  for (const auto& [path, state] : after) {
    auto it = before.find(path);
    if (it == before.end()) out.push_back("new " + path);
    else if (it->second != state) out.push_back("changed " + path);
  }
  for (const auto& [path, state] : before)
    if (!after.count(path)) out.push_back("gone " + path);
  return out;
}

// Every file and folder of the application with its size, change time and content checksum,
// and the database's bytes.
inline std::map<std::string, std::string> tree_state(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    std::string state = std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec) + "/" + std::to_string(st.st_ctim.tv_nsec);
    if (S_ISREG(st.st_mode)) state += "#" + base::fnv1a64_hex(read_file(e.path()));
    out[e.path().string()] = state;
  }
  out["database bytes"] = read_file(fs::path(dir) / "database" / "database.sqlite");
  return out;
}

}  // namespace app::laravel_fixture
