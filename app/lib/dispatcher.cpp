/*
 * Finds a call's command by name, runs it on the calling thread or on a worker pool, and turns
 * what it returns or throws into a reply. The call and the reply move along from dispatch to run,
 * and answer picks the reply's form from the type held in the result. Pool tasks keep pointers to
 * the dispatcher and to its stored command, so the dispatcher must outlive them.
 */
#include "app/lib/dispatcher.h"

#include <exception>

#include "app/lib/worker_pool.h"
#include "base/json_text.h"

namespace app {

// The map's keys are views of the names in the table, so that text must outlive the dispatcher. An
// existing entry is left as it is by emplace.
void Dispatcher::add(std::span<const Command> table) {
  for (const auto& command : table) commands_.emplace(command.name, command);
}

const Command* Dispatcher::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<const Command*> Dispatcher::commands() const {
  std::vector<const Command*> out;
  for (const auto& [name, command] : commands_) out.push_back(&command);
  return out;
}

void answer(framework::Reply& reply, Result result) {
  if (!result) {
    if (auto* refusal = std::get_if<ArgError>(&result.error())) {
      if (refusal->error) reply.error(base::dump_json(command_error_to_json(std::move(*refusal->error))));
      else reply.error(framework::json_string(refusal->text));
      return;
    }
    reply.error(base::dump_json(command_error_to_json(std::move(std::get<CommandError>(result.error())))));
    return;
  }
  if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&*result)) {
    reply.bytes(std::move(*bytes));
    return;
  }
  if (auto* text = std::get_if<JsonText>(&*result)) {
    reply.json(std::move(text->text));
    return;
  }
  if (auto* later = std::get_if<Deferred>(&*result)) {
    later->start(std::move(reply));
    return;
  }
  reply.json(base::dump_json(std::get<nlohmann::ordered_json>(*result)));
}

void Dispatcher::run(const Command& command, framework::Call call, framework::Reply reply) const {
  // A command's exception is its failure, never the end of the process.
  try {
    // Built inside the try, so that a throw while the arguments are read is answered too. Args
    // refers to this frame's call and the context to both, so deferred work must not keep
    // references to them.
    Args args(call);
    CommandContext context{call, args, app_};
    answer(reply, command.run(context));
  } catch (const std::exception& e) {
    answer(reply, std::unexpected(CommandError::with_text("io", e.what())));
  } catch (...) {
    answer(reply, std::unexpected(CommandError::with_text("io", std::string(kUnknownFailure))));
  }
}

void Dispatcher::dispatch(framework::Call call, framework::Reply reply) const {
  const Command* command = find(call.name);
  if (!command) {
    reply.error(framework::json_string("Command " + call.name + " not found"));
    return;
  }
  if (command->kind == CommandKind::Sync) {
    run(*command, std::move(call), std::move(reply));
    return;
  }
  WorkerPool& pool = command->pool == WorkPool::Blocking ? blocking_ : pool_;
  pool.post([this, command, call = std::move(call), reply = std::move(reply)]() mutable {
    run(*command, std::move(call), std::move(reply));
  });
}

}  // namespace app
