// The single door from the interface to the commands: a fixed table by name, each
// command synchronous (answered at once on the calling thread) or asynchronous (a task
// on a worker pool, which takes its arguments and answers by itself). Asynchronous file
// work that can wait on the disk runs on the blocking pool, apart from the short commands.
// Knows no feature: each feature module hands in its table, holding what state it needs.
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
#include "app/lib/error_json.h"
#include "framework/ipc.h"

namespace framework {
class Application;
}

namespace app {

class WorkerPool;

enum class CommandKind { Sync, Async };
// Where an asynchronous command runs: short commands on the fixed pool, blocking file work
// (reads, saves, copies, moves, trash, folder scans, git runs) on the growing one.
enum class WorkPool { Short, Blocking };

// JSON a command wrote as text itself (long answers built in one buffer).
struct JsonText {
  std::string text;
};
// An answer that work of the command's own gives later, from a thread of its own: `start` is
// handed the reply and must answer it exactly once (a reply dropped unanswered fails the call).
struct Deferred {
  std::function<void(framework::Reply)> start;
};

// A success value: JSON, JSON text, bytes handed over unchanged, or an answer that comes later.
using Value = std::variant<nlohmann::ordered_json, std::vector<std::uint8_t>, JsonText, Deferred>;
// A command's own failure, or a refusal of its arguments.
using Failure = std::variant<CommandError, ArgError>;
using Result = std::expected<Value, Failure>;

inline Result null_result() { return nlohmann::ordered_json(nullptr); }

struct CommandContext {
  const framework::Call& call;
  const Args& args;
  framework::Application* app;  // null in tests that run without a window system
};

struct Command {
  std::string_view name;
  CommandKind kind;
  std::function<Result(CommandContext&)> run;
  WorkPool pool = WorkPool::Short;
};

class Dispatcher {
 public:
  // Blocking commands run on `blocking`, or on `pool` when none is given.
  explicit Dispatcher(WorkerPool& pool, framework::Application* app = nullptr, WorkerPool* blocking = nullptr)
      : pool_(pool), blocking_(blocking ? *blocking : pool), app_(app) {}

  // Registers a feature module's table. Names are unique across tables (a unit test
  // holds the system's list); a second entry of a name is ignored.
  void add(std::span<const Command> table);
  // Answers the call exactly once through `reply`: at once for synchronous commands and
  // unknown names, later from the worker pool for asynchronous ones. Whatever a command
  // throws is its failure, answered as "io"; the dispatcher goes on serving.
  void dispatch(framework::Call call, framework::Reply reply) const;
  const Command* find(std::string_view name) const;
  std::vector<const Command*> commands() const;
  void set_application(framework::Application* app) { app_ = app; }

 private:
  void run(const Command& command, framework::Call call, framework::Reply reply) const;

  WorkerPool& pool_;
  WorkerPool& blocking_;
  framework::Application* app_;
  std::unordered_map<std::string_view, Command> commands_;
};

// The failure text of a command that threw something that is not an exception.
inline constexpr std::string_view kUnknownFailure = "the command failed without saying why";

// Sends a command's result through the reply handle.
void answer(framework::Reply& reply, Result result);

}  // namespace app
