#include "app/launch/commands.h"

#include <unistd.h>

#include <atomic>
#include <memory>

#include "app/launch/launch.h"

namespace app::launch {

std::vector<Command> commands(std::vector<std::string> process_args) {
  auto args = std::make_shared<const std::vector<std::string>>(std::move(process_args));
  // The command line is handed over until the main window's page says its session holds what
  // the launch opened: a page loaded again after its web process died then restores that
  // session and does not open the launch's files over it, and one that died sooner gets them.
  auto taken = std::make_shared<std::atomic<bool>>(false);
  return {
      {"initial_file", CommandKind::Sync, [args](CommandContext&) -> Result { return initial_file_json(*args); }},
      {"open_args", CommandKind::Sync,
       [args, taken](CommandContext& c) -> Result {
         // Only the main window answers for the process's own command line.
         if (c.call.window != "main" || taken->load()) return launch_args_json(LaunchArgs{});
         char buf[4096];
         std::string folder = ::getcwd(buf, sizeof buf) ? buf : "";
         return launch_args_json(parse_launch_args(*args, folder));
       }},
      {"open_args_taken", CommandKind::Sync,
       [taken](CommandContext& c) -> Result {
         if (c.call.window == "main") taken->store(true);
         return null_result();
       }},
      {"wait_done", CommandKind::Sync,
       [](CommandContext& c) -> Result {
         auto token = c.args.required<Path>("token");
         if (!token) return std::unexpected(token.error());
         wait_done(*token);
         return null_result();
       }},
  };
}

}  // namespace app::launch
