// The file-association commands and the two start-up switches that register and remove the
// desktop entry without a window.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/lib/dispatcher.h"
#include "core/desktop/associations.h"

namespace app::desktop {

// The 128 x 128 application icon embedded in the program.
std::string_view icon_png();
// The entry for this program: the product name, its icon, the running program's path.
core::desktop::DesktopEntry program_entry();

std::vector<Command> association_commands();

// For "--register-associations" and "--unregister-associations" as the first argument: the
// exit status (0 done, 1 failed); none for every other start.
std::optional<int> run_association_switch(const std::vector<std::string>& args);

}  // namespace app::desktop
