// Which families of a font list the system has, against a fontconfig configuration of the
// test's own: two real fonts copied into the test folder (the first is the default), strong
// and weak aliases of them.
#include "app/desktop/fonts.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/tests/command_harness.h"

namespace app::desktop {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using app::testing::Harness;
using app::testing::TempDir;

// The file of a family that fontconfig's own package brings; empty without it.
std::string font_file(const std::string& name) {
  FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(name.c_str()));
  FcConfigSubstitute(nullptr, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult r = FcResultNoMatch;
  FcPattern* m = FcFontMatch(nullptr, p, &r);
  FcPatternDestroy(p);
  std::string out;
  FcChar8* family = nullptr;
  FcChar8* file = nullptr;
  if (m && FcPatternGetString(m, FC_FAMILY, 0, &family) == FcResultMatch &&
      std::string(reinterpret_cast<char*>(family)) == name &&
      FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch)
    out = reinterpret_cast<char*>(file);
  if (m) FcPatternDestroy(m);
  return out;
}

// Fontconfig keeps the configuration it loaded for the process until it is told to let go.
class FontconfigRelease : public ::testing::Environment {
 public:
  void TearDown() override { FcFini(); }
};
const auto* const kRelease = ::testing::AddGlobalTestEnvironment(new FontconfigRelease);

class FontsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(fs::path(dir_.path()) / "fonts");
    for (const char* name : {"DejaVu Sans", "DejaVu Sans Mono"}) {
      const std::string font = font_file(name);
      if (font.empty()) GTEST_SKIP() << "no " << name << " on this system";
      fs::copy_file(font, fs::path(dir_.path()) / "fonts" / fs::path(font).filename());
    }
    const std::string conf = "<?xml version=\"1.0\"?><fontconfig><dir>" + dir_.path() + "/fonts</dir><cachedir>" +
                             dir_.path() + "/cache</cachedir>"
                             "<alias binding=\"same\"><family>Kiv Clone</family><accept><family>DejaVu Sans</family></accept></alias>"
                             "<alias><family>Kiv Lookalike</family><prefer><family>DejaVu Sans</family></prefer></alias>"
                             "<alias><family>Kiv Mono</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>"
                             "<alias><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>"
                             "</fontconfig>";
    config_ = FcConfigCreate();
    ASSERT_TRUE(FcConfigParseAndLoadFromMemory(config_, reinterpret_cast<const FcChar8*>(conf.c_str()), FcTrue));
    ASSERT_TRUE(FcConfigBuildFonts(config_));
  }
  void TearDown() override {
    if (config_) FcConfigDestroy(config_);
  }

  TempDir dir_;
  FcConfig* config_ = nullptr;
};

TEST_F(FontsTest, FirstFamilyWithAFontOfItsOwnAnAliasOrNotTheDefault) {
  const std::string nul("DejaVu\0Sans", 11);
  const struct {
    std::vector<std::string> families;
    std::optional<size_t> first;
  } cases[] = {
      {{"Kiv Missing", "Segoe UI", "DejaVu Sans", "Kiv Clone"}, 2},
      {{"dejavu sans"}, 0},                   // names compare without case
      {{"Kiv Missing", "Kiv Clone"}, 1},      // an alias bound "same" counts
      {{"Kiv Lookalike", "Kiv Missing"}, {}}, // a weak alias to the default font is no font
      {{"Kiv Missing", "Kiv Mono"}, 1},       // a weak alias to another font is one
      {{"system-ui", "sans-serif"}, {}},      // the default font is no family's own
      {{"", nul, "DejaVu Sans"}, 2},
      {{}, {}},
  };
  for (const auto& c : cases) {
    std::string list;
    for (const auto& f : c.families) list += "[" + f + "]";
    EXPECT_EQ(first_installed_family(c.families, config_), c.first) << list;
  }
}

TEST(FontCommands, AnswersAnIndexOrNullAndRefusesLongLists) {
  Harness harness(font_commands());
  auto none = harness.json("ui_font_family", {{"families", {"Kiv Surely Missing Family"}}});
  ASSERT_TRUE(none) << none.text();
  EXPECT_EQ(none.json(), nullptr);
  auto empty = harness.json("ui_font_family", {{"families", Json::array()}});
  ASSERT_TRUE(empty) << empty.text();
  EXPECT_EQ(empty.json(), nullptr);
  EXPECT_FALSE(harness.json("ui_font_family", {{"families", "Arial"}}));
  EXPECT_FALSE(harness.json("ui_font_family", {{"families", {1}}}));
  EXPECT_FALSE(harness.json("ui_font_family", {{"families", std::vector<std::string>(65, "Arial")}}));
}

}  // namespace
}  // namespace app::desktop
