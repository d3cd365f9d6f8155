// Which font families of a list the system has. The interface asks before its first layout:
// the web view spends about 15 ms on each family of a list that it cannot find, and the
// families before the first one it finds are never drawn with.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/lib/dispatcher.h"

typedef struct _FcConfig FcConfig;

namespace app::desktop {

// The index of the first family that has a font: fontconfig names it, or an alias it binds
// strongly to it (a metric-compatible clone), in its match, or at least matches another font
// for it than it gives without it (a weak alias such as Nimbus Sans for Arial). A family
// that only gets the default font has none. None when no family has one. `config` null is
// the process's own configuration.
std::optional<size_t> first_installed_family(std::span<const std::string> families, FcConfig* config = nullptr);

std::vector<Command> font_commands();

// Loads fontconfig's configuration and caches on a thread of its own: the interface's
// first question comes before its first layout, and the load alone takes tens of ms.
void load_fonts_early();

}  // namespace app::desktop
