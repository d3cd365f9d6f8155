/*
 * Collects the secret values from a project's environment file, over SSH when the target has a
 * session, and replaces them in JSON answers and errors. The masking functions take the list as an
 * argument, so a caller fetches it once with project_secrets and can reuse it.
 */
#include "app/analysis/secrets.h"

#include "core/analysis/masking.h"
#include "core/packages/installed.h"
#include "core/ssh/exec.h"
#include "core/strings.h"

namespace app::analysis {

namespace {

// An environment file is a few KiB; this bounds what a strange one makes us read.
constexpr uint64_t kMaxEnvBytes = 1u << 20;

}  // namespace

std::expected<std::vector<std::string>, CommandError> project_secrets(const AnalysisTarget& target, AnalysisJob& job) {
  std::string path = target.root;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  path += "/.env";
  if (!target.session) {
    auto text = core::packages::read_whole(path, kMaxEnvBytes);
    // A file that cannot be read counts as having no secrets and is not an error.
    return text ? core::analysis::env_secret_values(*text) : std::vector<std::string>{};
  }
  auto out = run_remote_script(*target.session,
                               "head -c " + std::to_string(kMaxEnvBytes) + " -- " + core::shell_single_quote(path) + " 2>/dev/null",
                               job);
  if (!out) return std::unexpected(out.error());
  return core::analysis::env_secret_values(out->out);
}

std::string masked_json_text(std::string text, const std::vector<std::string>& secrets) {
  auto value = nlohmann::ordered_json::parse(text, nullptr, false);
  if (value.is_discarded() || !core::analysis::mask_secret_json(value, secrets)) return text;
  // Invalid UTF-8 is replaced on writing; the library's default handling would throw.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

CommandError masked_error(CommandError error, const std::vector<std::string>& secrets) {
  error.message = core::analysis::mask_secret_text(error.message, secrets);
  if (error.detail) error.detail = core::analysis::mask_secret_text(*error.detail, secrets);
  return error;
}

}  // namespace app::analysis
