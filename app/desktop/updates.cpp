/*
 * Checks for, downloads and installs an update of the running program, in three commands that
 * share one Pending. A check stores the release it found or clears the entry, a download adds the
 * package to that entry, and an installation refuses unless both are there. The check and the
 * download do their slow work without the mutex and take it only around the entry, while the
 * installation holds it from its first look at the entry to its end.
 */
#include "app/desktop/updates.h"

#include <cstdlib>
#include <filesystem>

#include "app/version.h"
#include "base/utf8.h"
#include "core/http/http_client.h"

namespace app::updates {

namespace cu = core::updates;
using Json = nlohmann::ordered_json;

namespace {

// Fixed at compile time. It ends up in the name of the first endpoint, such as linux-x86_64.json.
constexpr std::string_view kBuildArch =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#else
    "unknown";
#endif

CommandError update_error(const std::string& text) { return CommandError::with_text("update", text); }

// Read from the raw manifest. A manifest that is no object, a missing key and a value that is no
// string all give null, so none of them fails the check.
Json min_version(const nlohmann::json& manifest) {
  if (manifest.is_object()) {
    auto it = manifest.find("min_version");
    if (it != manifest.end() && it->is_string()) return it->get<std::string>();
  }
  return nullptr;
}

Result check(CommandContext& c, Pending& pending, const Config& config) {
  auto channel = c.args.required<std::string>("channel");
  if (!channel) return std::unexpected(channel.error());
  auto proxy = c.args.optional<std::string>("proxy");
  if (!proxy) return std::unexpected(proxy.error());
  // The channel becomes part of the URL path, so any other name is refused before a request is
  // made.
  if (*channel != "stable" && *channel != "beta") return std::unexpected(CommandError("update", "unknown channel " + *channel));
  cu::UpdaterConfig updater;
  const std::string prefix = config.base + "/updates/" + *channel + "/";
  // For "beta" on x86_64 the list is <base>/updates/beta/linux-x86_64.json, then
  // <base>/updates/beta/latest.json.
  updater.endpoints = {prefix + "linux-" + config.arch + ".json", prefix + "latest.json"};
  updater.current_version = config.current_version;
  updater.arch = config.arch;
  updater.ca_file = config.ca_file;
  updater.user_agent = "kiv-zova/" + config.current_version;
  updater.limits = config.limits;
  // A proxy that is absent or blank after trimming leaves updater.proxy untouched. One that cannot
  // be parsed ends the check, rather than letting it go on without the proxy the user gave.
  if (*proxy) {
    const std::string trimmed(base::trim_unicode_white_space(**proxy));
    if (!trimmed.empty()) {
      auto address = core::http::proxy_address(trimmed);
      if (!address) return std::unexpected(update_error(address.error()));
      updater.proxy = *address;
    }
  }
  auto found = cu::check(updater);
  if (!found) return std::unexpected(update_error(found.error()));
  Json info = nullptr;
  if (*found) {
    info = Json::object();
    info["version"] = (*found)->version;
    info["currentVersion"] = (*found)->current_version;
    info["notes"] = (*found)->notes ? Json(*(*found)->notes) : Json(nullptr);
    info["minVersion"] = min_version((*found)->manifest);
  }
  // Taken only after the request, so a slow server does not hold up an installation waiting for
  // the entry. A failed check has returned by now and leaves the earlier entry in place.
  std::lock_guard lock(pending.mutex);
  // The answer must be built before this move, which takes the record's contents. The new entry
  // starts without a package, so one downloaded earlier is dropped even if the same version was
  // found again.
  if (*found) pending.entry = PendingUpdate{std::move(**found), std::nullopt};
  else pending.entry.reset();
  return info;
}

Result download(CommandContext&, Pending& pending, const Config& config) {
  cu::UpdateRecord record;
  {
    std::lock_guard lock(pending.mutex);
    if (!pending.entry) return std::unexpected(update_error("no update"));
    // A copy, because the download runs unlocked and a check may replace the entry meanwhile.
    record = pending.entry->record;
  }
  auto package = cu::download(record, config.pubkey);
  if (!package) return std::unexpected(update_error(package.error()));
  std::lock_guard lock(pending.mutex);
  // A check that finished meanwhile owns the entry now; the installation checks the package
  // against that entry's signature.
  if (pending.entry) pending.entry->package = std::move(*package);
  return null_result();
}

Result install(CommandContext& c, Pending& pending, const Config& config) {
  auto restart = c.args.optional<bool>("restart");  // accepted; the page restarts the program
  if (!restart) return std::unexpected(restart.error());
  std::lock_guard lock(pending.mutex);
  if (!pending.entry) return std::unexpected(update_error("no update"));
  if (!pending.entry->package) return std::unexpected(update_error("not downloaded"));
  // The reference stays valid because the lock is held until the function returns.
  const auto& entry = *pending.entry;
  // Comes before the target is even worked out, so a package that does not match the record leaves
  // the installation untouched.
  if (auto good = cu::verify(entry.record, *entry.package, config.pubkey); !good)
    return std::unexpected(update_error(good.error()));
  cu::InstallTarget target;
  if (config.target) {
    target = config.target();
  } else {
    std::error_code ec;
    // The link names the running executable. If it cannot be read, detect_install_target gets an
    // empty path.
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    target = cu::detect_install_target(ec ? std::string() : self.string());
  }
  if (auto done = cu::install(target, *entry.package, config.hooks); !done)
    return std::unexpected(update_error(done.error()));
  return null_result();
}

}  // namespace

std::shared_ptr<Config> program_config(std::string_view pubkey) {
  auto config = std::make_shared<Config>();
  config->base = "https://updates.kivcode.io";
  config->pubkey = std::string(pubkey);
  config->current_version = std::string(version::kVersion);
  config->arch = std::string(kBuildArch);
#ifndef NDEBUG
  // A variable that is set but empty counts as unset, so it cannot blank out the built-in value.
  if (const char* v = std::getenv("KIV_ZOVA_UPDATE_BASE"); v && *v) config->base = v;
  if (const char* v = std::getenv("KIV_ZOVA_UPDATE_PUBKEY"); v && *v) config->pubkey = v;
  if (const char* v = std::getenv("KIV_ZOVA_UPDATE_CA"); v && *v) config->ca_file = v;
#endif
  return config;
}

std::vector<Command> commands(Pending& pending, std::shared_ptr<Config> config) {
  // Turns a function with three parameters into a one-argument handler. `pending` is held by
  // reference and must outlive the returned commands; each handler holds its own share of
  // `config`, which therefore lives as long as they do.
  auto with = [&pending, config](Result (*f)(CommandContext&, Pending&, const Config&)) {
    return [&pending, config, f](CommandContext& c) { return f(c, pending, *config); };
  };
  return {
      {"update_check", CommandKind::Async, with(check), WorkPool::Blocking},
      {"update_download", CommandKind::Async, with(download), WorkPool::Blocking},
      {"update_install", CommandKind::Sync, with(install)},
  };
}

}  // namespace app::updates
