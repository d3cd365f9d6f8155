// The release-history page of the site, read for the what's-new dialog. The page is handed
// over as text; the interface picks one version's section out of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/lib/dispatcher.h"

namespace app::release_notes {

inline constexpr std::uint64_t kMaxPageBytes = 4'194'304;

struct Config {
  // The page's address; tests point it at a loopback server.
  std::string url;
  // Roots to trust instead of the system's (tests' own certificate); empty: the system's.
  std::string ca_file;
};

// The site's changelog page and the system's roots.
std::shared_ptr<Config> default_config();

std::vector<Command> commands(std::shared_ptr<const Config> config);

}  // namespace app::release_notes
