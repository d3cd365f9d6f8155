// Moving paths to the desktop trash: every path made absolute first, the failure worded.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "app/lib/app_dirs.h"
#include "app/lib/error_json.h"

namespace app::files {

// The path as the trash records it: absolute, its folder resolved to the real path and
// its last component kept as written, so a link goes to the trash and not its target.
std::expected<std::string, std::string> trash_path(const std::string& path);

// Moves every path to the trash, in order. Every path is made absolute before anything
// moves; the first failure stops the rest, and what moved stays in the trash. Failures
// are "fs.trash" with the failure's text as message and detail.
std::expected<void, CommandError> trash(const std::vector<std::string>& paths, const EnvLookup& env = process_env());

}  // namespace app::files
