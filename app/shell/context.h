// The application context the program carries from its build: identity, the main
// window, the page policy, packaging, the updater's settings and the embedded files.
#pragma once

#include <expected>
#include <string>

#include "app/identity.h"
#include "framework/config.h"

namespace app {

inline constexpr std::string_view kCsp =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
    "connect-src ipc: http://ipc.localhost";
inline constexpr std::string_view kDevUrl = "http://localhost:1420/";

// Builds the context around `assets`, with `pubkey` (Base64 of the minisign public key that
// checks update packages and the package catalog) as the updater's key; fails only on a
// defect of the build (a bad development URL or version text).
std::expected<framework::AppContext, std::string> generate_context(const framework::AppAssets& assets,
                                                                   std::string_view pubkey);
std::expected<framework::AppContext, std::string> generate_context_shim(const framework::AppAssets& assets,
                                                                        std::string_view pubkey);

}  // namespace app
