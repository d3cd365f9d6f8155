#include "framework/painting.h"

#include <glob.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace framework {

namespace {

constexpr const char* kCpuRendering = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Whether Mesa would render in software: asked to by its own variables, or with no render node
// for a GPU driver to open (a virtual machine's or a remote desktop's display, Xvfb). Read
// without making a GL context, which costs a start tens of milliseconds.
bool software_gl() {
  if (const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE"); forced && *forced && std::strcmp(forced, "0") != 0 &&
                                                                  std::strcmp(forced, "false") != 0)
    return true;
  if (const char* driver = std::getenv("GALLIUM_DRIVER")) {
    std::string_view d = driver;
    if (d == "llvmpipe" || d == "softpipe" || d == "swr") return true;
  }
  glob_t nodes{};
  const bool none = glob("/dev/dri/renderD*", 0, nullptr, &nodes) != 0 || nodes.gl_pathc == 0;
  globfree(&nodes);
  return none;
}

}  // namespace

bool choose_page_painting() {
  if (const char* set = std::getenv(kCpuRendering)) return *set && std::strcmp(set, "0") != 0;
  if (!software_gl()) return false;
  setenv(kCpuRendering, "1", 0);
  return true;
}

}  // namespace framework
