// What the page asks of the native open and save dialogs and how their outcome is
// answered. Knows nothing of GTK: dialogs.h runs the dialogs.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace framework {

struct OpenOptions {
  bool multiple = false;
  bool directory = false;
  std::string title;
  std::optional<std::string> default_path;
};

struct SaveOptions {
  std::string title;
  std::optional<std::string> default_path;
};

// From the command's arguments {options: {...}}; missing or mistyped fields keep their defaults.
OpenOptions open_options_from(const nlohmann::json& args);
SaveOptions save_options_from(const nlohmann::json& args);

// Nothing chosen (cancelled) answers null; a multiple pick a list of paths, a single
// pick the path.
nlohmann::json open_answer(const OpenOptions& options, const std::optional<std::vector<std::string>>& chosen);
nlohmann::json save_answer(const std::optional<std::string>& chosen);

}  // namespace framework
