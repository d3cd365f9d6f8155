// The application context the program carries from its build: identity, the main
// window, the page policy, packaging, the updater's settings and the embedded files.
#pragma once

#include <expected>
#include <string>

#include "framework/config.h"

namespace app {

inline constexpr std::string_view kProductName = "Kiv Zova";
inline constexpr std::string_view kIdentifier = "io.kivcode.zova";
inline constexpr std::string_view kExecutable = "kiv-zova";
inline constexpr std::string_view kCsp =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
    "connect-src ipc: http://ipc.localhost";
inline constexpr std::string_view kDevUrl = "http://localhost:1420/";

// Builds the context around `assets`; fails only on a defect of the build (a bad
// development URL or version text).
std::expected<framework::AppContext, std::string> generate_context(const framework::AppAssets& assets);
std::expected<framework::AppContext, std::string> generate_context_shim(const framework::AppAssets& assets);

}  // namespace app
