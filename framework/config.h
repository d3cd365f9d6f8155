// The application context a program hands to the framework at start: identity, the
// windows declared ahead of time, the page policy and the embedded files.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/app_assets.h"
#include "framework/permissions.h"

namespace framework {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

enum class Theme { System, Light, Dark };

struct WindowConfig {
  std::string label = "main";
  std::string page = "index.html";
  std::string title = "Kiv Framework";
  int width = 800, height = 600;
  std::optional<std::pair<int, int>> min_size, max_size;
  bool visible = true;
  bool decorations = true;
  Theme theme = Theme::System;
  std::optional<Rgba> background;
  bool resizable = true;
  bool drag_drop = true;
  bool fullscreen = false, maximized = false;
};

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  std::string text() const;
  bool operator==(const SemVer&) const = default;
};
// "0.8.3" → {0, 8, 3}; nothing for anything that is not three dot-separated numbers.
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  std::string product_name;
  std::string identifier;
  std::string executable;
  std::vector<WindowConfig> windows;
  std::string csp;
  std::string dev_url;
  std::string dist_dir;
  std::vector<std::string> icons;
  std::map<std::string, nlohmann::ordered_json> plugins;
  PackageInfo package;
  const AppAssets* assets = nullptr;
  // What the windows may call of the framework's commands; none given: the standard capability.
  std::vector<Capability> capabilities;
};

}  // namespace framework
