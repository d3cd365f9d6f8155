#include "app/lib/dispatcher.h"

#include <exception>

#include "app/lib/worker_pool.h"

namespace app {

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

namespace {

// File names and system messages need not be UTF-8: such bytes become U+FFFD instead of
// an exception that would leave the call unanswered.
std::string dump(const nlohmann::ordered_json& json) {
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

void answer(framework::Reply& reply, Result result) {
  if (!result) {
    if (auto* refusal = std::get_if<ArgError>(&result.error())) {
      reply.error(framework::json_string(refusal->text));
      return;
    }
    reply.error(dump(command_error_to_json(std::move(std::get<CommandError>(result.error())))));
    return;
  }
  if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&*result)) {
    reply.bytes(std::move(*bytes));
    return;
  }
  reply.json(dump(std::get<nlohmann::ordered_json>(*result)));
}

void Dispatcher::run(const Command& command, framework::Call call, framework::Reply reply) const {
  // A command's exception is its failure, never the end of the process.
  try {
    Args args(call);
    CommandContext context{call, args, state_, app_};
    answer(reply, command.run(context));
  } catch (const std::exception& e) {
    answer(reply, std::unexpected(CommandError::with_text("io", e.what())));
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
  pool_.post([this, command, call = std::move(call), reply = std::move(reply)]() mutable {
    run(*command, std::move(call), std::move(reply));
  });
}

}  // namespace app
