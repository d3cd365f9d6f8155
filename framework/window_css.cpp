#include "framework/window_css.h"

#include <charconv>

namespace framework {

std::string window_background_css(const Rgba& c) {
  // to_chars ignores the locale, unlike printf's %f (a comma in Portuguese).
  char alpha[16];
  const auto end = std::to_chars(alpha, alpha + sizeof alpha, c.a / 255.0, std::chars_format::fixed, 3).ptr;
  return "window.kiv-window { background-color: rgba(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
         std::to_string(c.b) + "," + std::string(alpha, end) + "); }";
}

}  // namespace framework
