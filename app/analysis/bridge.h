// The PHP bridge an analyzer package ships: run once per question with the project's PHP,
// here from a script file of its own (written once per content, in a private folder) or on a
// server as compressed code on the command line; its answer read between two markers.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/analysis/analysis.h"
#include "app/analysis/php_run.h"

namespace app::analysis {

inline constexpr std::string_view kBridgeMarker = "@@KIV@@";

// The script file of this content in the user's private bridge folder, written unless a
// file of this user already holds exactly it.
std::expected<std::string, CommandError> local_bridge_file(const Config& config, std::string_view script);

// The JSON text between the last two markers, or "analysis.bridge" with the exit status and
// the end of what the bridge said.
std::expected<std::string, CommandError> read_bridge_answer(const RunOutput& out);

Result run_bridge(CommandContext& c, Analysis& state, ssh::Ssh& ssh, const Config& config);

}  // namespace app::analysis
