// What the analysis commands answer passes through the one masking of core/analysis/masking.h,
// with the secret values of the project's own environment file: the report, every answer and
// failure of the running application's bridge, and the output of its console.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/analysis/analysis.h"

namespace app::analysis {

// The secret values of ".env" in the target's root, read from this machine's folder or from the
// server; none when there is no such file. A server that cannot be asked fails as its script did.
std::expected<std::vector<std::string>, CommandError> project_secrets(const AnalysisTarget& target, AnalysisJob& job);

// A JSON answer's text with every string masked; the same text when nothing is masked.
std::string masked_json_text(std::string text, const std::vector<std::string>& secrets);

// A failure's message and detail masked.
CommandError masked_error(CommandError error, const std::vector<std::string>& secrets);

}  // namespace app::analysis
