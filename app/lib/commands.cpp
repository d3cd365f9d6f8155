/*
 * Gathers the command tables as spans that own nothing; added in this order, the first table
 * holding a name wins, as Dispatcher::add ignores repeats.
 */
#include "app/lib/commands.h"

#include "app/clipboard.h"
#include "app/files/commands.h"
#include "app/lib/version.h"
#include "app/project.h"
#include "app/search.h"
#include "app/text.h"

namespace app {

std::vector<std::span<const Command>> command_tables(std::span<const Command> launch) {
  return {version_commands(), launch, clipboard::commands(), files::commands(), text::commands(),
          project::commands(), search::commands()};
}

}  // namespace app
