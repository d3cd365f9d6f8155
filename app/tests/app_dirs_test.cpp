/*
 * Checks how the config and data folders are chosen from environment variables, and how the
 * process environment fills in for a missing HOME or SHELL. The folder tests pass in a lookup
 * built from a map, so they leave the real environment alone. The last test changes the real one
 * and has to put it back.
 */
#include "app/lib/app_dirs.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>

namespace app {
namespace {

// The map is captured by value, because the returned lookup outlives the parameter.
EnvLookup env(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
}

TEST(AppDirs, VariablesCountOnlyWhenAbsolute) {
  // A relative or empty variable counts as unset and falls back to HOME; with both variables
  // absolute, HOME is not needed.
  struct Case {
    std::map<std::string, std::string> vars;
    std::string config, data;
  } cases[] = {
      {{{"HOME", "/h"}}, "/h/.config/kiv-code", "/h/.local/share/kiv-code"},
      {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}}, "/c/kiv-code", "/d/kiv-code"},
      {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "rel"}, {"XDG_DATA_HOME", ""}}, "/h/.config/kiv-code", "/h/.local/share/kiv-code"},
      {{{"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}}, "/c/kiv-code", "/d/kiv-code"},
  };
  for (const auto& c : cases) {
    auto dirs = resolve_app_dirs(env(c.vars));
    ASSERT_TRUE(dirs);
    EXPECT_EQ(dirs->config, c.config);
    EXPECT_EQ(dirs->data, c.data);
  }
}

TEST(AppDirs, NoHomeAndNoUsableVariableIsTheUnknownPathError) {
  EXPECT_EQ(resolve_app_dirs(env({})).error(), "unknown path");
  // An absolute config folder alone is not enough: the data folder still has no base.
  EXPECT_EQ(resolve_app_dirs(env({{"XDG_CONFIG_HOME", "/c"}})).error(), "unknown path");
  auto io = resolve_app_dirs_io(env({{"XDG_DATA_HOME", "rel"}}));
  EXPECT_EQ(io.error(), CommandError("io", "unknown path"));
}

// A session without HOME or SHELL (some CI jobs, some launchers) still finds the account's own.
TEST(AppDirs, TheProcessEnvironmentFallsBackToTheAccountsHomeAndShell) {
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  const char* home = std::getenv("HOME");
  const char* shell = std::getenv("SHELL");
  const std::string saved_home = home ? home : "", saved_shell = shell ? shell : "";
  ::unsetenv("HOME");
  ::unsetenv("SHELL");
  const auto lookup = process_env();
  EXPECT_EQ(lookup("HOME"), std::string(pw->pw_dir));
  EXPECT_EQ(lookup("SHELL"), std::string(pw->pw_shell));
  EXPECT_EQ(lookup("KIV_NOT_SET_ANYWHERE"), std::nullopt);
  ::setenv("SHELL", "/bin/zsh-of-the-session", 1);
  // The lookup reads the environment at each call, so a value set after it was made wins over the
  // account's shell.
  EXPECT_EQ(lookup("SHELL"), "/bin/zsh-of-the-session");
  // HOME needs no unset branch because the test left it unset; SHELL was given a value above.
  if (home) ::setenv("HOME", saved_home.c_str(), 1);
  if (shell) ::setenv("SHELL", saved_shell.c_str(), 1);
  else ::unsetenv("SHELL");
}

}  // namespace
}  // namespace app
