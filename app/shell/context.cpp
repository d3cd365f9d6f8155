/*
 * Fills an AppContext from the constants of the build, the embedded assets and the update key. The
 * development URL and the version text are checked on the way, and the first bad one ends the work
 * with an error text, which run prints before it exits with 101.
 */
#include "app/shell/context.h"

#include "app/version.h"
#include "app/windows/commands.h"

namespace app {

namespace {

bool plausible_url(std::string_view url) {
  auto scheme = url.find("://");
  return scheme != std::string_view::npos && scheme > 0 && url.size() > scheme + 3;
}

}  // namespace

std::expected<framework::AppContext, std::string> generate_context(const framework::AppAssets& assets,
                                                                   std::string_view pubkey) {
  framework::AppContext context;
  context.product_name = kProductName;
  context.executable = kExecutable;
  context.identifier = kIdentifier;

  // The first window is made like every other one.
  context.windows.push_back(windows::window_config("main", std::string(kProductName)));

  context.csp = kCsp;
  if (!plausible_url(kDevUrl)) return std::unexpected(std::string("invalid development URL: ") + std::string(kDevUrl));
  context.dev_url = kDevUrl;
  context.dist_dir = "../dist";
  context.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};

  nlohmann::ordered_json updater;
  updater["endpoints"] = {"https://updates.kivcode.io/updates/stable/{{target}}-{{arch}}.json",
                          "https://updates.kivcode.io/updates/stable/latest.json"};
  updater["pubkey"] = std::string(pubkey);
  // The double braces make a JSON object with one key, whereas the flat list of endpoints above
  // becomes an array.
  updater["windows"] = {{"installMode", "passive"}};
  context.plugins["updater"] = updater;

  auto version = framework::parse_semver(version::kVersion);
  if (!version) return std::unexpected(std::string("invalid version: ") + std::string(version::kVersion));
  context.package = {std::string(kProductName), *version, "Kiv Code Ltd.", "Kiv Zova, a code editor by Kiv Code Ltd.",
                     std::string(kExecutable)};
  // Only the address is stored, so the assets must outlive the context.
  context.assets = &assets;
  return context;
}

std::expected<framework::AppContext, std::string> generate_context_shim(const framework::AppAssets& assets,
                                                                        std::string_view pubkey) {
  return generate_context(assets, pubkey);
}

}  // namespace app
