/*
 * Checks the start-up description that generate_context builds from the embedded assets and an
 * updater key: its one window, its identity and policy, and the updater settings. Each test builds
 * its own context and stops if that fails, since everything after reads through the result. The
 * version parser is tested separately on plain strings.
 */
#include "app/shell/context.h"

#include <gtest/gtest.h>

namespace app {
namespace {

// Placeholder pixels: the span below needs exactly 4096 bytes, and no test looks at their content.
const unsigned char kIcon[4096] = {};
const framework::AppAssets kAssets{framework::EmbeddedAssets({}, {}, {}), std::span<const unsigned char, 4096>(kIcon, 4096)};

TEST(Context, MainWindowAsDeclared) {
  auto context = generate_context(kAssets, "");
  ASSERT_TRUE(context) << context.error();
  ASSERT_EQ(context->windows.size(), 1u);
  const auto& w = context->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Kiv Zova");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1280, 800));
  EXPECT_EQ(w.min_size, std::make_optional(std::pair(800, 500)));
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.decorations);
  EXPECT_EQ(w.background, (framework::Rgba{30, 31, 34, 255}));
}

TEST(Context, IdentityPolicyAndUpdater) {
  auto context = generate_context(kAssets, "a-key");
  ASSERT_TRUE(context);
  // Several values are pinned by length alone, so a change of equal length passes unnoticed.
  EXPECT_EQ(context->identifier.size(), 15u);
  EXPECT_TRUE(context->identifier.ends_with("zova"));
  EXPECT_EQ(context->executable.size(), 8u);
  EXPECT_EQ(context->csp.size(), 142u);
  EXPECT_EQ(context->package.version.text(), "0.8.3");
  EXPECT_EQ(context->package.description.size(), 40u);
  EXPECT_EQ(context->icons.size(), 5u);
  const auto& endpoints = context->plugins.at("updater")["endpoints"];
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_TRUE(endpoints[0].get<std::string>().ends_with("/updates/stable/{{target}}-{{arch}}.json"));
  EXPECT_TRUE(endpoints[1].get<std::string>().ends_with("/updates/stable/latest.json"));
  EXPECT_EQ(context->plugins.at("updater")["windows"]["installMode"], "passive");
  EXPECT_EQ(context->plugins.at("updater")["pubkey"], "a-key") << "the program's own key";
}

TEST(SemVer, ParsesOnlyThreeNumbers) {
  EXPECT_EQ(framework::parse_semver("0.8.3"), (framework::SemVer{0, 8, 3}));
  EXPECT_EQ(framework::parse_semver("10.20.30"), (framework::SemVer{10, 20, 30}));
  // Refused are missing or extra parts, a leading zero as in "01.2.3", signs and trailing text.
  for (std::string_view bad : {"", "1", "1.2", "1.2.", "1.2.3.4", "01.2.3", "a.b.c", "1.2.3x", "-1.2.3"})
    EXPECT_FALSE(framework::parse_semver(bad)) << bad;
}

}  // namespace
}  // namespace app
