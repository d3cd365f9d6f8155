/*
 * Checks who may call which framework command. Catalogs list the permissions of each module, a
 * Capability grants some of them to window or webview patterns, and AccessTable::resolve joins the
 * two into allowed and denied commands. The check method then returns a refusal text, or nothing
 * when the call may go ahead. Most of the access tests use the standard capability resolved by a
 * fixture; the last ones build small capabilities of their own.
 */
#include "framework/permissions.h"

#include <gtest/gtest.h>

#include "framework/plugins.h"

namespace framework {
namespace {

TEST(Wildcard, StarMatchesAnyRunAndNothingElseIsSpecial) {
  // The pieces between stars must appear in order and without overlap: "a*a" needs two letters, so
  // "a" fails and "aa" matches. The question mark is an ordinary character, and a pattern must
  // cover the whole text.
  struct Case {
    std::string_view pattern, text;
    bool match;
  } cases[] = {
      {"main", "main", true},       {"main", "main2", false},    {"main", "mai", false},
      {"w-*", "w-", true},          {"w-*", "w-abc", true},       {"w-*", "xw-abc", false},
      {"w-*", "w", false},          {"*", "", true},              {"*", "anything", true},
      {"*-x", "a-x", true},         {"*-x", "a-xy", false},       {"a*b*c", "abc", true},
      {"a*b*c", "aXbYc", true},     {"a*b*c", "acb", false},      {"a*a", "a", false},
      {"a*a", "aa", true},          {"w-?", "w-a", false},        {"w-?", "w-?", true},
      {"**", "x", true},            {"", "", true},               {"", "x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Wildcard(c.pattern).matches(c.text), c.match) << c.pattern << " against " << c.text;
}

TEST(Catalogs, HoldEveryModuleWithAnAllowAndDenyEntryPerCommand) {
  Catalogs catalogs = framework_catalogs();
  // Summed over all modules, so a command added or dropped anywhere changes the total as well as
  // its module's count.
  std::size_t entries = 0;
  for (const auto& [key, catalog] : catalogs) {
    entries += catalog.permissions.size();
    ASSERT_TRUE(catalog.default_group) << key;
    EXPECT_EQ(catalog.default_group->identifier, "default");
    EXPECT_TRUE(catalog.groups.empty());
  }
  EXPECT_EQ(catalogs.size(), 14u);
  EXPECT_EQ(entries, 358u);
  // Two entries per command: 158 entries stand for 79 commands.
  EXPECT_EQ(catalogs.at("core:window").permissions.size(), 158u);
  EXPECT_EQ(catalogs.at("core:app").permissions.size(), 32u);
  EXPECT_EQ(catalogs.at("core:webview").permissions.size(), 36u);
  EXPECT_EQ(catalogs.at("dialog").permissions.size(), 10u);
  // This module has no commands of its own, only a default group with nine members.
  EXPECT_EQ(catalogs.at("core").permissions.size(), 0u);
  EXPECT_EQ(catalogs.at("core").default_group->members.size(), 9u);

  // Permission names use hyphens where the command has underscores.
  const PermissionEntry& allow = catalogs.at("core:window").permissions.at("allow-set-title");
  EXPECT_EQ(allow.allow, std::vector<std::string>{"set_title"});
  EXPECT_TRUE(allow.deny.empty());
  const PermissionEntry& deny = catalogs.at("core:window").permissions.at("deny-set-title");
  EXPECT_EQ(deny.deny, std::vector<std::string>{"set_title"});
  // Three permission names lead to the one command "message", so granting any of them allows that
  // command.
  for (const char* asking : {"allow-ask", "allow-confirm", "allow-message"})
    EXPECT_EQ(catalogs.at("dialog").permissions.at(asking).allow, std::vector<std::string>{"message"}) << asking;
}

class StandardAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    Capability capability = standard_capability();
    // The catalogs and the capability end with SetUp while the table lives on, so the table must
    // own what it keeps from them.
    auto resolved = AccessTable::resolve(framework_catalogs(), std::span(&capability, 1));
    ASSERT_TRUE(resolved) << resolved.error();
    table = std::move(*resolved);
  }
  AccessTable table;
};

TEST_F(StandardAccess, ResolvesToTheGrantedKeysWithOneGrantEachButThree) {
  // The built-in defaults, the explicit window permissions and the three window
  // operations of the agents' tool.
  EXPECT_EQ(table.allowed().size(), 116u);
  // 113 keys have one grant and three have two: 113 + 3 = 116 keys and 113 + 6 = 119 grants.
  EXPECT_EQ(table.grant_count(), 119u);
  EXPECT_TRUE(table.denied().empty());
  for (const char* twice : {"plugin:window|is_maximized", "plugin:window|is_fullscreen",
                            "plugin:window|internal_toggle_maximize"}) {
    EXPECT_EQ(table.allowed().at(twice).size(), 2u) << twice;
    // matching returns every grant that fits, not just the first, so a command granted twice gives
    // two.
    EXPECT_EQ(table.matching(twice, "main", "main", true).size(), 2u) << twice;
  }
  std::size_t window_keys = 0;
  for (const auto& [key, grants] : table.allowed()) {
    if (key.starts_with("plugin:window|")) ++window_keys;
    for (const auto& g : grants) {
      // Each grant carries both window patterns of its capability, whichever permission it came
      // from.
      ASSERT_EQ(g.windows.size(), 2u);
      EXPECT_EQ(g.windows[0].pattern(), "main");
      EXPECT_EQ(g.windows[1].pattern(), "w-*");
      EXPECT_TRUE(g.local);
    }
  }
  EXPECT_EQ(window_keys, 44u);
}

TEST_F(StandardAccess, ChecksFrameworkCommandsByWindowLabel) {
  // The window name also serves as the webview label in the check. Labels are matched whole, which
  // is why "xmain" is refused although it ends in "main".
  struct Case {
    std::string_view key, window;
    bool allowed;
  } cases[] = {
      {"plugin:window|minimize", "main", true},
      {"plugin:window|minimize", "w-3f9k2", true},
      {"plugin:window|minimize", "settings", false},
      {"plugin:window|minimize", "xmain", false},
      {"plugin:window|maximize", "main", true},
      {"plugin:window|unmaximize", "w-a", true},
      {"plugin:window|unminimize", "w-a", true},
      {"plugin:window|hide", "main", false},
      {"plugin:window|create", "main", false},
      {"plugin:window|set_size", "main", false},
      {"plugin:window|get_all_windows", "main", true},
      {"plugin:dialog|message", "main", false},
      {"plugin:dialog|message", "w-a", false},
      {"plugin:dialog|open", "main", true},
      {"plugin:dialog|save", "w-a", true},
      {"plugin:process|restart", "main", true},
      {"plugin:process|exit", "main", false},
      {"plugin:window-state|save_window_state", "main", true},
      {"plugin:window-state|restore_state", "main", false},
      {"plugin:window-state|filename", "main", false},
      {"plugin:app|version", "main", true},
      {"plugin:app|exit", "main", false},
      {"plugin:event|emit_to", "w-x", true},
      {"plugin:path|resolve_directory", "main", true},
      {"plugin:updater|download_and_install", "main", true},
      {"plugin:webview|create_webview", "main", false},
      {"plugin:nothing|here", "main", false},
      // The program's own commands are never checked.
      {"config_read", "settings", true},
      {"window_open", "anything", true},
  };
  for (const auto& c : cases) {
    auto refusal = table.check(c.key, c.window, c.window, true);
    // A returned text is a refusal, so an empty result means allowed.
    EXPECT_EQ(!refusal.has_value(), c.allowed) << c.key << " from " << c.window;
    if (refusal) EXPECT_EQ(*refusal, "Command " + std::string(c.key) + " not allowed by ACL");
  }
}

TEST_F(StandardAccess, RefusesPagesFromElsewhere) {
  // The last argument says whether the page is local. The standard grants are for local pages
  // only, so the same command from the same window is refused when it is false.
  EXPECT_TRUE(table.check("plugin:window|show", "main", "main", false).has_value());
  EXPECT_FALSE(table.check("plugin:window|show", "main", "main", true).has_value());
}

TEST(AccessTable, ResolutionFailsOnReferencesToNothing) {
  Catalogs catalogs = framework_catalogs();
  // The part before the last colon names the module, the rest the permission. Two of these name a
  // known module without such a permission, the other two a module that does not exist. Resolution
  // fails as a whole, so a misspelt name cannot quietly grant less than intended.
  for (std::string_view bad : {"core:window:allow-fly", "nowhere:allow-x", "dialog:allow-print", "core:nothing:default"}) {
    Capability capability{"c", true, {"main"}, {}, {std::string(bad)}};
    auto resolved = AccessTable::resolve(catalogs, std::span(&capability, 1));
    EXPECT_FALSE(resolved) << bad;
  }
}

TEST(AccessTable, ADenyWinsOverAnAllowAndWebviewPatternsCount) {
  Catalogs catalogs = framework_catalogs();
  // The third member holds window patterns, the fourth webview patterns and the last the
  // permissions.
  Capability allow{"a", true, {"*"}, {}, {"core:window:default"}};
  Capability deny{"d", true, {"w-*"}, {}, {"core:window:deny-title"}};
  Capability by_view{"v", true, {}, {"panel"}, {"core:window:allow-hide"}};
  Capability all[] = {allow, deny, by_view};
  auto table = AccessTable::resolve(catalogs, all);
  ASSERT_TRUE(table);
  // "main" matches only "*", so the default group's grant stands. "w-1" matches both "*" and
  // "w-*", and there the deny wins.
  EXPECT_FALSE(table->check("plugin:window|title", "main", "main", true));
  EXPECT_TRUE(table->check("plugin:window|title", "w-1", "w-1", true));
  // The arguments are window, then webview. Here the webview "panel" fits the third capability;
  // with the names swapped below it is only the window's name, which a webview pattern ignores.
  // The default group does not grant hide, so nothing else lets that call through.
  EXPECT_FALSE(table->check("plugin:window|hide", "other", "panel", true));
  EXPECT_TRUE(table->check("plugin:window|hide", "panel", "other", true));
}

}  // namespace
}  // namespace framework
