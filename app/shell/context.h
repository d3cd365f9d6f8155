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

// Base64 of the minisign public key that checks update packages and the package catalog
// (a build option replaces it, for test builds that sign their own catalogs).
std::string_view updater_pubkey();
// The product's own package catalog, when the setting names none.
inline constexpr std::string_view kDefaultCatalog = "https://packages.kivcode.io/catalog";

// Builds the context around `assets`; fails only on a defect of the build (a bad
// development URL or version text).
std::expected<framework::AppContext, std::string> generate_context(const framework::AppAssets& assets);
std::expected<framework::AppContext, std::string> generate_context_shim(const framework::AppAssets& assets);

}  // namespace app
