// A whole run over a Laravel-shaped project whose lock files the real composer and npm make
// (a path repository with packagist off; a file: dependency, offline), against an expected
// result written by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/analysis/run.h"

namespace core::analysis {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// The project and its packages are copied side by side into a fresh directory because the lock
// files are generated in place; the source tree is written to only when the results differ.
TEST(AnalysisProject, LaravelRunEqualsTheExpectedFile) {
  const fs::path data = fs::path(KIV_SOURCE_DIR) / "testdata" / "analysis";
  char tmpl[] = "/tmp/kiv-analysis-project-XXXXXX";
  const fs::path w = ::mkdtemp(tmpl);
  fs::copy(data / "laravel", w / "laravel", fs::copy_options::recursive);
  fs::copy(data / "packages", w / "packages", fs::copy_options::recursive);
  // Shell assignments cover just the command that follows them, so env has to stand after the cd
  // and its &&. They give npm and Composer a home and caches inside w, apart from the user's own.
  const std::string env = "HOME='" + w.string() + "/home' npm_config_cache='" + w.string() + "/npm-cache' COMPOSER_HOME='" +
                          w.string() + "/composer-home' COMPOSER_CACHE_DIR='" + w.string() + "/composer-cache' ";
  // npm pack drops its tarball in the working directory, here w, next to laravel. An ASSERT that
  // fails leaves the test before remove_all, so w then stays on disk.
  ASSERT_EQ(sh("cd '" + w.string() + "' && " + env + "npm pack ./packages/chart-mini --offline --silent >/dev/null 2>&1"), 0);
  ASSERT_EQ(sh("cd '" + w.string() + "/laravel' && " + env +
               "composer update --no-install --no-interaction --no-plugins --no-scripts --ignore-platform-reqs -q"),
            0);
  ASSERT_EQ(sh("cd '" + w.string() + "/laravel' && " + env +
               "npm install --package-lock-only --offline --no-audit --no-fund --silent >/dev/null 2>&1"),
            0);

  auto rules = read_rules(slurp(data / "laravel.rules.json"));
  ASSERT_TRUE(rules) << rules.error();
  auto snapshot = collect_local_snapshot((w / "laravel").string(), snapshot_request(*rules));
  // The comparison is byte for byte, so the expected file must hold the result followed by one
  // newline.
  std::string got = run_rules(*rules, snapshot).value() + "\n";
  std::string want = slurp(data / "laravel.expected.json");
  EXPECT_EQ(got, want);
  if (got != want) std::ofstream(data / "laravel.got.json", std::ios::binary) << got;
  fs::remove_all(w);
}

}  // namespace
}  // namespace core::analysis
