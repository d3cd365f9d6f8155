// The single door from the interface to the commands: a fixed table by name, each
// command synchronous (answered at once on the main thread) or asynchronous.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "app/lib/command_error.h"
#include "framework/ipc.h"

namespace app {

enum class CommandKind { Sync, Async };

// A success value: JSON, or bytes handed over unchanged.
using Value = std::variant<nlohmann::ordered_json, std::vector<std::uint8_t>>;
using Result = std::expected<Value, CommandError>;

struct CommandContext {
  const framework::Call& call;
};

struct Command {
  std::string_view name;
  CommandKind kind;
  std::function<Result(CommandContext&)> run;
};

class Dispatcher {
 public:
  // Registers a feature module's table; a name registered twice keeps its first entry.
  void add(std::span<const Command> table);
  // Answers the call exactly once through `reply`.
  void dispatch(framework::Call call, framework::Reply reply) const;
  const Command* find(std::string_view name) const;

 private:
  std::unordered_map<std::string_view, Command> commands_;
};

// Sends a command's result through the reply handle.
void answer(framework::Reply& reply, Result result);

}  // namespace app
