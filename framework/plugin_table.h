// The framework's own commands ("plugin:<module>|<command>") as one table: the catalog each
// belongs to, whether its catalog's default group grants it, and its handler. The access
// catalogs are derived from it. Knows nothing of GTK; the handlers live in plugins.cpp.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace framework {

class Application;
struct Call;
class Reply;

struct PluginContext {
  Application& app;
  const Call& call;
  const nlohmann::json& args;  // always an object
};

using PluginResult = std::expected<nlohmann::json, std::string>;

struct PluginCommand {
  std::string_view catalog;  // "core:window", "dialog", "process", ...
  std::string_view command;  // "show"
  bool by_default = false;   // granted by the catalog's default group
  PluginResult (*run)(PluginContext&) = nullptr;         // answered at once
  void (*run_async)(PluginContext&, Reply) = nullptr;    // answers by itself, later
  // The permission's name after "allow-" and "deny-" when it is not the command's, with "_"
  // as "-". A command may have several rows that name it; the first row handles it.
  std::string_view permission = {};
};

// "plugin:" + the module name (the catalog key without "core:") + "|" + the command.
std::string command_key(std::string_view catalog, std::string_view command);

}  // namespace framework
