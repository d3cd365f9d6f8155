// The framework's own commands ("plugin:<module>|<command>"), answered on the main thread
// once the access table has let the call through. Private to the framework.
#pragma once

#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <string_view>

#include "framework/ipc.h"
#include "framework/permissions.h"
#include "framework/plugin_table.h"

namespace framework {

class Application;
class Window;

struct Plugins {
  // Runs the command the call names from the table, answering through `reply`.
  static void handle(Application& app, Call call, Reply reply);
  // Every "plugin:" command of the framework.
  static std::span<const PluginCommand> table();
};

// The access catalogs of the framework's modules, derived from the table.
Catalogs framework_catalogs();

// The text of a command this framework does not provide.
std::string command_not_found(std::string_view key);

}  // namespace framework
