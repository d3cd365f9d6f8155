// The convention profiles of the analyzer packages a rename names: each package's own
// profile file (or, for the two framework packages, the built-in text), kept only when it
// reads, prepares, is for PHP and its package has a loadable analyzer.
#pragma once

#include <string>
#include <vector>

#include "app/analysis/analysis.h"
#include "core/rename/detect.h"

namespace app::rename {

// In the order of `packages`; a package that fails anywhere is left out without a report.
std::vector<core::rename::LoadedProfile> load_rename_profiles(const analysis::Config& config,
                                                              const std::vector<std::string>& packages);

}  // namespace app::rename
