// What the build embeds for a program: its interface files and its 32 × 32 window icon.
#pragma once

#include <span>

#include "framework/assets.h"

namespace framework {

struct AppAssets {
  EmbeddedAssets files;
  std::span<const unsigned char, 4096> icon_rgba;  // 32 × 32, four bytes a pixel, rows top down
};

}  // namespace framework
