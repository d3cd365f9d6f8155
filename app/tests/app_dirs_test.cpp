#include "app/lib/app_dirs.h"

#include <gtest/gtest.h>

#include <map>

namespace app {
namespace {

EnvLookup env(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
}

TEST(AppDirs, VariablesCountOnlyWhenAbsolute) {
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
  EXPECT_EQ(resolve_app_dirs(env({{"XDG_CONFIG_HOME", "/c"}})).error(), "unknown path");
  auto io = resolve_app_dirs_io(env({{"XDG_DATA_HOME", "rel"}}));
  EXPECT_EQ(io.error(), CommandError("io", "unknown path"));
}

}  // namespace
}  // namespace app
