/*
 * Translates between the page's JSON and the plain option and result types of the file dialogs.
 * The two readers first pick out the "options" object and then read each field by a helper that
 * checks its type, so bad input falls back to defaults instead of throwing. The two answer
 * functions turn a dialog's outcome into null, a path or a list.
 */
#include "framework/dialog_options.h"

namespace framework {

namespace {

nlohmann::json options_of(const nlohmann::json& args) {
  if (args.is_object()) {
    auto it = args.find("options");
    if (it != args.end() && it->is_object()) return *it;
  }
  return nlohmann::json::object();
}

bool flag(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

std::string text(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> path(const nlohmann::json& o) {
  std::string p = text(o, "defaultPath");
  if (p.empty()) return std::nullopt;
  return p;
}

}  // namespace

OpenOptions open_options_from(const nlohmann::json& args) {
  const nlohmann::json o = options_of(args);
  return OpenOptions{flag(o, "multiple"), flag(o, "directory"), text(o, "title"), path(o)};
}

SaveOptions save_options_from(const nlohmann::json& args) {
  const nlohmann::json o = options_of(args);
  return SaveOptions{text(o, "title"), path(o)};
}

nlohmann::json open_answer(const OpenOptions& options, const std::optional<std::vector<std::string>>& chosen) {
  if (!chosen || chosen->empty()) return nullptr;
  // The shape follows the request, not the number of files: one file picked with `multiple` set
  // still answers a list of one.
  if (options.multiple) return *chosen;
  return chosen->front();
}

nlohmann::json save_answer(const std::optional<std::string>& chosen) {
  if (!chosen || chosen->empty()) return nullptr;
  return *chosen;
}

}  // namespace framework
