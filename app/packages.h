// The add-on packages' commands: the installed list, reading and removing a package, the
// signed catalog, installs, the Node.js in use and npm installs of a package's dependencies
// ("packages-npm" carries npm's lines). The catalog key is handed in, never read from outside;
// an empty catalog source means the catalog installed with the program.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/dispatcher.h"
#include "core/packages/catalog.h"
#include "core/packages/install_runs.h"
#include "core/packages/signing_times.h"

namespace app::packages {

struct Config {
  // Base64 of the minisign public-key file that signs the catalog; none: every catalog fails.
  std::optional<std::string> pubkey;
  // The packages folder; unset: "Packages" in the data folder.
  std::function<std::expected<std::filesystem::path, CommandError>()> packages_dir;
  // The catalog folder an empty (or blank) source stands for.
  std::filesystem::path installed_catalog;
  // The newest signing time of every source, in ".catalog-times.json" of the packages folder.
  core::packages::SigningTimes signing_times;
  // Where "packages-npm" and "packages-changed" go; unset: the application's event to every
  // window. Tests set it.
  std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> emit;
  core::packages::FetchOptions fetch;  // tests: their own roots and shorter limits
  core::packages::SwitchHook between_renames;
  // The installs in progress, which "packages_cancel" and the editor's end stop.
  std::shared_ptr<core::packages::InstallRuns> runs = std::make_shared<core::packages::InstallRuns>();

  // One install of a package at a time, whichever window asks: false when one runs already.
  bool begin_install(const std::string& id);
  void end_install(const std::string& id);
  // The packages being installed now, sorted.
  std::vector<std::string> installing();

 private:
  std::mutex mutex_;
  std::set<std::string> installing_;
};

std::vector<Command> commands(std::shared_ptr<Config> config);

// The catalog that comes with the program: "share/kiv-zova/catalog" beside the folder of the
// running program, where the build puts it and where it is installed.
std::filesystem::path installed_catalog_dir();

}  // namespace app::packages
