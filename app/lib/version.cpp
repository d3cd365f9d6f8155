#include "app/lib/version.h"

namespace app {

std::span<const Command> version_commands() {
  static const Command kTable[] = {
      {"core_version", CommandKind::Sync, [](CommandContext&) -> Result { return nlohmann::ordered_json(kVersion); }},
  };
  return kTable;
}

}  // namespace app
