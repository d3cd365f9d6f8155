// The program's identity, as the desktop and the windows name it.
#pragma once

#include <string_view>

namespace app {

inline constexpr std::string_view kProductName = "Kiv Zova";
inline constexpr std::string_view kIdentifier = "io.kivcode.zova";
inline constexpr std::string_view kExecutable = "kiv-zova";

}  // namespace app
