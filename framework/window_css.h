// The CSS the framework gives GTK for a window's own painting. Knows nothing of GTK itself, so
// it is tested without a display.
#pragma once

#include <string>

#include "framework/config.h"

namespace framework {

// The rule that paints windows of the class "kiv-window" in `color`. Its numbers are written
// the same in every locale: GTK's parser takes only a point as the decimal mark.
std::string window_background_css(const Rgba& color);

}  // namespace framework
