// The add-on packages' commands: the installed list, reading and removing a package, the
// signed catalog, installs, the Node.js in use and npm installs of a package's dependencies
// ("packages-npm" carries npm's lines). The catalog key is handed in, never read from outside.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/dispatcher.h"
#include "core/packages/catalog.h"

namespace app::packages {

struct Config {
  // Base64 of the minisign public-key file that signs the catalog; none: every catalog fails.
  std::optional<std::string> pubkey;
  // The packages folder; unset: "Packages" in the data folder.
  std::function<std::expected<std::filesystem::path, CommandError>()> packages_dir;
  // Where "packages-npm" goes; unset: the application's event to every window. Tests set it.
  std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> emit;
  core::packages::FetchOptions fetch;  // tests: their own roots and shorter limits
  core::packages::SwitchHook between_renames;

  // One lock per id: two installs of one package, from two windows, run one after the other.
  std::shared_ptr<std::mutex> id_lock(const std::string& id);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>> locks_;
};

std::vector<Command> commands(std::shared_ptr<Config> config);

}  // namespace app::packages
