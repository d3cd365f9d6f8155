// The framework's own commands ("plugin:<module>|<command>"), answered on the main thread
// once the access table has let the call through. Private to the framework.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

#include "framework/ipc.h"

namespace framework {

class Application;
class Window;

struct Plugins {
  static void handle(Application& app, Call call, Reply reply);

  // By module; `command` is the part after "|". An answer of nothing means the command
  // answers `reply` itself (later).
  using Result = std::expected<nlohmann::json, std::string>;
  static Result window(Application& app, const Call& call, std::string_view command, const nlohmann::json& args);
  static Result event(Application& app, const Call& call, std::string_view command, const nlohmann::json& args);
  static Result app(Application& app, std::string_view command, const nlohmann::json& args);
  static Result path(std::string_view command, const nlohmann::json& args);
  static Result webview(Application& app, const Call& call, std::string_view command, const nlohmann::json& args);
  static Result window_state(Application& app, std::string_view command, const nlohmann::json& args);
  static void dialog(Application& app, const Call& call, std::string_view command, const nlohmann::json& args,
                     Reply reply);
  static void process(Application& app, std::string_view command, Reply reply);
};

// The text of a command this framework does not provide.
std::string command_not_found(std::string_view key);

}  // namespace framework
