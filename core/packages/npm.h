// npm installs of a package's dependencies into its runtime folder: the runtime manifest,
// the ".installed" marker, the choice of npm-cli.js beside the given Node.js, and the run
// itself with every output line handed on as it arrives. Install scripts never run.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.h"
#include "core/packages/install_runs.h"

namespace core::packages {

// {"dependencies", "name": "kiv-runtime-<id>", "private": true}, keys sorted, two-space indent,
// no line break at the end.
std::string runtime_manifest(std::string_view id, const nlohmann::json& dependencies);

// The program and arguments that run npm for `node`, and the PATH to give it (none: unchanged).
struct NpmCommand {
  std::vector<std::string> argv;
  std::optional<std::string> path;
};
NpmCommand npm_command(const std::string& node);

// "exit status: 1", "signal: 9 (SIGKILL)", with " (core dumped)" when it did.
std::string npm_status_text(std::optional<int> code, std::optional<int> signal, bool core_dumped);

// Runs npm in `runtime`; `on_line` gets every line of either stream as it is read. A cancel of
// `run` ends npm's whole group and answers `cancelled_error()`.
std::expected<void, CommandError> run_npm_install(const std::string& node, const std::filesystem::path& runtime,
                                                  const std::function<void(const std::string&)>& on_line,
                                                  InstallRun* run = nullptr);

// A complete runtime folder for `dependencies` made afresh in `staged`: the runtime manifest,
// npm's install and the ".installed" marker; a failure leaves `staged` to its caller to remove.
std::expected<void, CommandError> stage_runtime(const std::filesystem::path& staged, std::string_view id,
                                                const std::string& node, const nlohmann::json& dependencies,
                                                const std::function<void(const std::string&)>& on_line,
                                                InstallRun* run);

// Puts the folder `staged` where `target` is, the earlier one moved to `aside` first; on failure
// the earlier one is back. `undo()` of the answer puts the earlier one back afterwards,
// `commit()` removes it.
class FolderSwitch {
 public:
  static std::expected<FolderSwitch, CommandError> make(const std::filesystem::path& staged,
                                                        const std::filesystem::path& target,
                                                        const std::filesystem::path& aside);
  void undo();
  void commit();

 private:
  std::filesystem::path target_, aside_;
  bool had_earlier_ = false;
};

// The whole command: answers false when the runtime folder is up to date, true after npm ran
// in a staged folder that then replaced it; a failure leaves the earlier runtime folder.
std::expected<bool, CommandError> npm_install(const std::filesystem::path& packages, std::string_view id,
                                              const std::string& node, const nlohmann::json& dependencies,
                                              const std::function<void(const std::string&)>& on_line,
                                              InstallRun* run = nullptr);

}  // namespace core::packages
