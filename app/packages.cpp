/*
 * Answers the window's package commands by checking the arguments, finding the packages folder and
 * handing the work to core::packages, whose errors go back unchanged. Installs and npm runs also
 * claim the package id in the shared Config, so two of them cannot work on one package at once,
 * and register a run that packages_cancel can stop. Claims, releases and removals are announced to
 * the windows as events. The commands share one Config, kept alive by the handlers themselves, and
 * its set of ids is touched only under its mutex.
 */
#include "app/packages.h"

#include "app/identity.h"
#include "app/lib/app_dirs.h"
#include "core/packages/installed.h"
#include "core/packages/node.h"
#include "core/packages/npm.h"
#include "framework/application.h"

namespace app::packages {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Test and claim are one step under the lock: insert reports false when the id is already in the
// set, so of two calls racing for one id exactly one gets true. Whoever gets true owes an
// end_install.
bool Config::begin_install(const std::string& id) {
  std::lock_guard lock(mutex_);
  return installing_.insert(id).second;
}

// Only the caller whose begin_install returned true may call this; a refused caller would free the
// id while the other install still runs.
void Config::end_install(const std::string& id) {
  std::lock_guard lock(mutex_);
  installing_.erase(id);
}

// Returns a copy made under the lock, so the caller can walk it while installs begin and end.
std::vector<std::string> Config::installing() {
  std::lock_guard lock(mutex_);
  return {installing_.begin(), installing_.end()};
}

namespace {

// Asked anew by each command, so a folder that cannot be found fails that one call with its error.
std::expected<fs::path, CommandError> packages_dir(const Config& config) {
  if (config.packages_dir) return config.packages_dir();
  return app::packages_dir();
}

constexpr std::string_view kSigningTimesFile = ".catalog-times.json";

// An index older than the newest its source gave is refused.
core::packages::FetchOptions fetch_options(Config& config, std::optional<std::string> proxy) {
  // Works on a copy: the proxy and the hook belong to this one call, while config.fetch is shared
  // by calls that may run at the same time.
  core::packages::FetchOptions options = config.fetch;
  options.proxy = std::move(proxy);
  // Holds Config by reference, so the options must not outlive it. The folder is looked up when an
  // index is to be admitted; if that fails, the index is refused with the same error, because its
  // time could not be compared with the stored one.
  options.admit = [&config](std::string_view source, uint64_t signed_at) -> std::expected<void, CommandError> {
    auto dir = packages_dir(config);
    if (!dir) return std::unexpected(dir.error());
    return config.signing_times.admit(*dir / kSigningTimesFile, source, signed_at);
  };
  return options;
}

// The source a call names: the installed catalog when it is empty or blank.
std::string catalog_source(const Config& config, const std::string& source) {
  // A source with any other character is returned as it came, outer blanks included: a lone tab
  // gives the installed catalog, " x " stays " x ".
  if (source.find_first_not_of(" \t\r\n") != std::string::npos) return source;
  return config.installed_catalog.string();
}

// An event to every window.
void emit_event(CommandContext& c, const Config& config, std::string_view event, const Json& payload) {
  // config.emit takes precedence and the application is then not told as well. With neither set
  // the event is dropped without an error.
  if (config.emit) config.emit(event, payload);
  else if (c.app) c.app->emit(std::string(event), payload);
}

// "packages-changed" {id, installing}: every window learns that an install of the package began,
// or that the package changed (an install ended, it was removed), and reads its list again.
void changed(CommandContext& c, const Config& config, const std::string& id, bool installing) {
  Json payload;
  payload["id"] = id;
  payload["installing"] = installing;
  emit_event(c, config, "packages-changed", payload);
}

// The one install of a package the program runs at a time, whichever window asked: a second ask
// is refused, never queued behind the first (a Cancel would stop the first and let it run).
class Installing {
 public:
  // owns_ is settled by the claim itself, and the event follows only a successful one, so a
  // refused call sends nothing. The object must live on the stack for the whole install, and
  // refused() must be asked before any work starts.
  Installing(CommandContext& c, Config& config, const std::string& id)
      : c_(c), config_(config), id_(id), owns_(config.begin_install(id)) {
    if (owns_) changed(c_, config_, id_, true);
  }
  // The id is released before the event goes out: a window that reacts by asking
  // packages_installing no longer finds this install there. Being a destructor, it covers failed
  // installs as well as finished ones.
  ~Installing() {
    if (!owns_) return;
    config_.end_install(id_);
    changed(c_, config_, id_, false);
  }
  Installing(const Installing&) = delete;
  Installing& operator=(const Installing&) = delete;
  std::optional<CommandError> refused() const {
    if (owns_) return std::nullopt;
    return CommandError("packages.busy", id_ + " is being installed already");
  }

 private:
  CommandContext& c_;
  Config& config_;
  std::string id_;
  bool owns_;
};

Result installed(CommandContext&, Config& config) {
  auto dir = packages_dir(config);
  if (!dir) return std::unexpected(dir.error());
  return core::packages::list_installed(*dir);
}

Result read(CommandContext& c, Config& config) {
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto path = c.args.required<std::string>("path");
  if (!path) return std::unexpected(path.error());
  // Reading uses validate_package_id, while the commands that change or stop something use
  // validate_writable_package_id. Either check comes before the id is used with the packages
  // folder.
  if (auto bad = core::packages::validate_package_id(*id)) return std::unexpected(*bad);
  auto dir = packages_dir(config);
  if (!dir) return std::unexpected(dir.error());
  auto text = core::packages::read_package_file(*dir, *id, *path);
  if (!text) return std::unexpected(text.error());
  return Json(std::move(*text));
}

Result remove(CommandContext& c, Config& config) {
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  if (auto bad = core::packages::validate_writable_package_id(*id)) return std::unexpected(*bad);
  auto dir = packages_dir(config);
  if (!dir) return std::unexpected(dir.error());
  if (auto removed = core::packages::remove_package(*dir, *id); !removed) return std::unexpected(removed.error());
  // Sent only after the removal succeeded; a failed one returns above and leaves the windows'
  // lists alone.
  changed(c, config, *id, false);
  return null_result();
}

Result node_info(CommandContext& c, Config&) {
  auto configured = c.args.optional<std::string>("configured");
  if (!configured) return std::unexpected(configured.error());
  std::optional<std::string> home;
  if (const char* h = std::getenv("HOME")) home = h;
  auto found = core::packages::discover_node(*configured, home);
  // Finding no Node.js is an ordinary answer, null, and not an error; only a bad argument fails
  // this command.
  if (!found) return null_result();
  Json out;
  out["path"] = found->path;
  out["version"] = found->version;
  return out;
}

Result catalog(CommandContext& c, Config& config) {
  auto source = c.args.required<std::string>("source");
  if (!source) return std::unexpected(source.error());
  auto proxy = c.args.optional<std::string>("proxy");
  if (!proxy) return std::unexpected(proxy.error());
  auto index = core::packages::fetch_catalog(catalog_source(config, *source), fetch_options(config, *proxy), config.pubkey);
  if (!index) return std::unexpected(index.error());
  return std::move(*index);
}

// Hands npm's lines on as "packages-npm" events of the package.
std::function<void(const std::string&)> npm_lines(CommandContext& c, Config& config, const std::string& package) {
  // Captures copies of the emitter, the application pointer and the id, not the CommandContext, so
  // the callback does not depend on that reference.
  return [emit = config.emit, app = c.app, package](const std::string& line) {
    Json payload;
    payload["id"] = package;
    payload["line"] = line;
    if (emit) emit("packages-npm", payload);
    else if (app) app->emit("packages-npm", payload);
  };
}

Result install(CommandContext& c, Config& config) {
  auto source = c.args.required<std::string>("source");
  if (!source) return std::unexpected(source.error());
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto proxy = c.args.optional<std::string>("proxy");
  if (!proxy) return std::unexpected(proxy.error());
  auto node = c.args.optional<std::string>("node");
  if (!node) return std::unexpected(node.error());
  if (auto bad = core::packages::validate_writable_package_id(*id)) return std::unexpected(*bad);
  // A NUL would end the path early once it is passed to the system as a C string, so "/a\0b" would
  // name "/a". An absent node passes as an empty string.
  if (node->value_or("").find('\0') != std::string::npos)
    return std::unexpected(core::io_error_text("the path holds a NUL character"));
  auto dir = packages_dir(config);
  if (!dir) return std::unexpected(dir.error());
  // Claimed after the arguments and the folder are checked, so a bad call never shows up as an
  // install in the windows.
  Installing installing(c, config, *id);
  if (auto busy = installing.refused()) return std::unexpected(*busy);
  // Opened only once the claim is ours, so a refused call registers no run under the same id.
  // Locals are destroyed in reverse order, so the run ends before the id is released and the
  // windows are told.
  core::packages::RunScope scope(*config.runs, *id);
  core::packages::InstallSteps steps;
  steps.node = node->value_or("");
  steps.on_line = npm_lines(c, config, *id);
  // Points into scope, which therefore has to outlive the install call below.
  steps.run = &scope.run();
  steps.between_renames = config.between_renames;
  auto record = core::packages::install_from_catalog(*dir, catalog_source(config, *source), *id,
                                                     fetch_options(config, *proxy), config.pubkey, steps);
  if (!record) return std::unexpected(record.error());
  return std::move(*record);
}

Result npm_install(CommandContext& c, Config& config) {
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto node = c.args.required<std::string>("node");
  if (!node) return std::unexpected(node.error());
  auto dependencies = c.args.required<nlohmann::json>("dependencies");
  if (!dependencies) return std::unexpected(dependencies.error());
  if (auto bad = core::packages::validate_writable_package_id(*id)) return std::unexpected(*bad);
  if (node->find('\0') != std::string::npos) return std::unexpected(core::io_error_text("the path holds a NUL character"));
  auto dir = packages_dir(config);
  if (!dir) return std::unexpected(dir.error());
  // Shares the claim with packages_install: an npm install of a package is refused while its
  // catalog install runs, and the other way round.
  Installing installing(c, config, *id);
  if (auto busy = installing.refused()) return std::unexpected(*busy);
  core::packages::RunScope scope(*config.runs, *id);
  auto ran = core::packages::npm_install(*dir, *id, *node, *dependencies, npm_lines(c, config, *id), &scope.run());
  if (!ran) return std::unexpected(ran.error());
  return Json(*ran);
}

// The packages being installed now, by any window: a window that opens during an install shows it.
Result installing(CommandContext&, Config& config) { return Json(config.installing()); }

// Stops the install of the package that runs now, if one does; answers whether one did.
Result cancel(CommandContext& c, Config& config) {
  auto id = c.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  if (auto bad = core::packages::validate_writable_package_id(*id)) return std::unexpected(*bad);
  // Needs no claim of its own. The install being stopped still releases its id and sends its event
  // when its own call returns.
  return Json(config.runs->cancel(*id));
}

}  // namespace

// Drops the program's name and then its folder: "/opt/x/bin/prog" leads to "/opt/x", and the
// catalog is looked for under "/opt/x/share". Returns an empty path when the link cannot be read.
fs::path installed_catalog_dir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return self.parent_path().parent_path() / "share" / std::string(kExecutable) / "catalog";
}

std::vector<Command> commands(std::shared_ptr<Config> config) {
  // Each handler holds its own shared_ptr copy, so the Config lives as long as any command does,
  // and the references passed down stay valid during a call.
  const auto with = [config](Result (*run)(CommandContext&, Config&)) {
    return [config, run](CommandContext& c) { return run(c, *config); };
  };
  // Commands that fetch, install or look for Node.js go to the Blocking pool. packages_cancel does
  // not, so it needs no place in the pool the installs occupy.
  return {
      {"packages_installed", CommandKind::Sync, with(installed)},
      {"packages_read", CommandKind::Sync, with(read)},
      {"packages_remove", CommandKind::Sync, with(remove)},
      {"node_info", CommandKind::Async, with(node_info), WorkPool::Blocking},
      {"packages_catalog", CommandKind::Async, with(catalog), WorkPool::Blocking},
      {"packages_install", CommandKind::Async, with(install), WorkPool::Blocking},
      {"packages_npm_install", CommandKind::Async, with(npm_install), WorkPool::Blocking},
      {"packages_cancel", CommandKind::Sync, with(cancel)},
      {"packages_installing", CommandKind::Sync, with(installing)},
  };
}

}  // namespace app::packages
