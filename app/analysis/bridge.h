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
// What a bridge may write to standard error before and after the application starts, so that a
// time-out tells a start that hangs from an answer that does.
inline constexpr std::string_view kBridgeBooting = "@@KIV-BOOTING@@";
inline constexpr std::string_view kBridgeBooted = "@@KIV-BOOTED@@";

// The script file of this content in the user's private bridge folder, written unless a
// file of this user already holds exactly it.
std::expected<std::string, CommandError> local_bridge_file(const Config& config, std::string_view script);

// A run that gave no answer to read: stopped by its job, past its time-out (naming the limit and,
// where PHP's output shows it, whether the application was still starting), or an answer past
// the capture limit.
std::optional<CommandError> bridge_run_failure(const RunOutput& out, std::chrono::seconds limit);

// The JSON text between the last two markers, or "analysis.bridge" with the exit status and
// the end of what the bridge said.
std::expected<std::string, CommandError> read_bridge_answer(const RunOutput& out);

Result run_bridge(CommandContext& c, Analysis& state, ssh::Ssh& ssh, const Config& config);

}  // namespace app::analysis
