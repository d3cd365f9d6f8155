#include "app/lib/dispatcher.h"

#include <exception>

namespace app {

void Dispatcher::add(std::span<const Command> table) {
  for (const auto& command : table) commands_.emplace(command.name, command);
}

const Command* Dispatcher::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

void answer(framework::Reply& reply, Result result) {
  if (!result) {
    reply.error(command_error_to_json(std::move(result.error())).dump());
    return;
  }
  if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&*result)) {
    reply.bytes(std::move(*bytes));
    return;
  }
  reply.json(std::get<nlohmann::ordered_json>(*result).dump());
}

void Dispatcher::dispatch(framework::Call call, framework::Reply reply) const {
  const Command* command = find(call.name);
  if (!command) {
    reply.error(framework::json_string("Command " + call.name + " not found"));
    return;
  }
  // A command's exception is its failure, never the end of the process.
  try {
    CommandContext context{call};
    answer(reply, command->run(context));
  } catch (const std::exception& e) {
    answer(reply, std::unexpected(CommandError::with_text("io", e.what())));
  }
}

}  // namespace app
