// The single door from the interface to the commands: a fixed table by name, each
// command synchronous (answered at once on the calling thread) or asynchronous (a task
// on the worker pool, which takes its arguments and answers by itself).
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "app/lib/args.h"
#include "app/lib/command_error.h"
#include "framework/ipc.h"

namespace framework {
class Application;
}

namespace app {

struct ManagedState;
class WorkerPool;

enum class CommandKind { Sync, Async };

// A success value: JSON, or bytes handed over unchanged.
using Value = std::variant<nlohmann::ordered_json, std::vector<std::uint8_t>>;
// A command's own failure, or a refusal of its arguments.
using Failure = std::variant<CommandError, ArgError>;
using Result = std::expected<Value, Failure>;

inline Result null_result() { return nlohmann::ordered_json(nullptr); }

struct CommandContext {
  const framework::Call& call;
  const Args& args;
  ManagedState& state;
  framework::Application* app;  // null in tests that run without a window system
};

struct Command {
  std::string_view name;
  CommandKind kind;
  std::function<Result(CommandContext&)> run;
};

class Dispatcher {
 public:
  Dispatcher(ManagedState& state, WorkerPool& pool, framework::Application* app = nullptr)
      : state_(state), pool_(pool), app_(app) {}

  // Registers a feature module's table. Names are unique across tables (a unit test
  // holds the system's list); a second entry of a name is ignored.
  void add(std::span<const Command> table);
  // Answers the call exactly once through `reply`: at once for synchronous commands and
  // unknown names, later from the worker pool for asynchronous ones.
  void dispatch(framework::Call call, framework::Reply reply) const;
  const Command* find(std::string_view name) const;
  std::vector<const Command*> commands() const;
  void set_application(framework::Application* app) { app_ = app; }

 private:
  void run(const Command& command, framework::Call call, framework::Reply reply) const;

  ManagedState& state_;
  WorkerPool& pool_;
  framework::Application* app_;
  std::unordered_map<std::string_view, Command> commands_;
};

// Sends a command's result through the reply handle.
void answer(framework::Reply& reply, Result result);

}  // namespace app
