/*
 * Checks the choice between CPU and GPU page painting, which is read from environment variables
 * and passed on to WebKit through one of them. ScopedEnv sets up each case and restores the
 * process's values, so the cases do not affect one another.
 */
#include "framework/painting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace framework {
namespace {

constexpr const char* kCpu = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Sets the variables of one case and puts the process's own back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::vector<std::pair<const char*, std::optional<std::string>>> vars) {
    for (auto& [name, value] : vars) {
      const char* was = std::getenv(name);
      // The value is copied before setenv or unsetenv runs, since either may invalidate the
      // pointer from getenv. nullopt records that the variable was unset, so the destructor
      // removes it rather than leaving it empty.
      saved_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
      if (value) setenv(name, value->c_str(), 1);
      else unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value) setenv(name, value->c_str(), 1);
      else unsetenv(name);
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

std::optional<std::string> cpu_now() {
  const char* v = std::getenv(kCpu);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

TEST(PagePainting, TheUsersOwnChoiceStandsAndSoftwareGlPaintsOnTheCpu) {
  struct Case {
    const char* name;
    std::optional<std::string> cpu, always_software, gallium;
    bool on;
    std::optional<std::string> after;
  };
  // A value already set wins even when both Mesa variables ask for software. Otherwise either one
  // is enough: llvmpipe counts although LIBGL_ALWAYS_SOFTWARE is "0".
  const Case cases[] = {
      {"the user's 0", "0", "1", "llvmpipe", false, "0"},
      {"the user's 1", "1", std::nullopt, std::nullopt, true, "1"},
      {"Mesa asked for software", std::nullopt, "1", std::nullopt, true, "1"},
      {"llvmpipe named", std::nullopt, "0", "llvmpipe", true, "1"},
      {"softpipe named", std::nullopt, std::nullopt, "softpipe", true, "1"},
  };
  for (const auto& c : cases) {
    // Lives for one pass of the loop, so the old values are back before the next case.
    ScopedEnv env({{kCpu, c.cpu}, {"LIBGL_ALWAYS_SOFTWARE", c.always_software}, {"GALLIUM_DRIVER", c.gallium}});
    EXPECT_EQ(choose_page_painting(), c.on) << c.name;
    EXPECT_EQ(cpu_now(), c.after) << c.name;
  }
}

TEST(PagePainting, WithoutARenderNodeGlIsSoftware) {
  ScopedEnv env({{kCpu, std::nullopt}, {"LIBGL_ALWAYS_SOFTWARE", std::nullopt}, {"GALLIUM_DRIVER", std::nullopt}});
  bool render_node = false;
  std::error_code error;
  // With the error code overload a missing /dev/dri gives an empty range instead of an exception,
  // which counts as no render node.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
    render_node |= entry.path().filename().string().starts_with("renderD");
  EXPECT_EQ(choose_page_painting(), !render_node);
  // The expected result depends on the machine: with a render node the variable must stay unset.
  EXPECT_EQ(cpu_now(), render_node ? std::nullopt : std::optional<std::string>("1"));
}

}  // namespace
}  // namespace framework
