// The self-update commands: a check that keeps the release it found, the download of its
// package, verified, and its installation. The update service, its key and (in debug builds
// only) a test service come from the build and the environment, never from the page.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/lib/dispatcher.h"
#include "core/updates/updater.h"

namespace app::updates {

struct PendingUpdate {
  core::updates::UpdateRecord record;
  std::optional<std::string> package;  // the downloaded file, whole, once downloaded
};

// The update a check found, for the download and the installation.
struct Pending {
  std::mutex mutex;
  std::optional<PendingUpdate> entry;
};

struct Config {
  std::string base;    // the update service, "https://host"
  std::string pubkey;  // Base64 of the minisign public-key file
  std::string current_version;
  std::string arch;
  std::string ca_file;  // tests: their own roots
  core::updates::Limits limits;
  // Where the package goes; unset: found from the running program.
  std::function<core::updates::InstallTarget()> target;
  core::updates::InstallHooks hooks;
};

// The product's service and key; a debug build takes KIV_ZOVA_UPDATE_BASE,
// KIV_ZOVA_UPDATE_PUBKEY and KIV_ZOVA_UPDATE_CA from the environment when set.
// `pubkey` is the build's update key (base64 minisign).
std::shared_ptr<Config> program_config(std::string_view pubkey);

std::vector<Command> commands(Pending& pending, std::shared_ptr<Config> config);

}  // namespace app::updates
