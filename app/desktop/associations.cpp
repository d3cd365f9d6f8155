/*
 * Offers the program's file associations to the page as three commands and to installers as two
 * start-up switches. Both ways build the same desktop entry with program_entry() and hand it to
 * core::desktop, which does the reading, installing and removing. Nothing is cached here, so each
 * command works from a fresh entry. The apply command takes its choices from the page's arguments,
 * while the register switch takes them from the saved settings file.
 */
#include "app/desktop/associations.h"

#include <cstdio>

#include "app/lib/app_dirs.h"
#include "app/identity.h"

namespace app {

struct ChoicesDto {
  core::desktop::AssociationSettings settings;
};

// Lets c.args.required<ChoicesDto>() parse the whole object. The fields are read first and the
// reader's error is looked at once at the end, so a half-filled ChoicesDto is never returned.
template <>
struct ArgReader<ChoicesDto> {
  static std::expected<ChoicesDto, std::string> read(const nlohmann::json& v) {
    RecordReader r(v, "ChoicesDto");
    ChoicesDto c;
    c.settings.groups = r.field<std::vector<std::string>>("groups");
    c.settings.extra = r.field<std::vector<std::string>>("extra");
    c.settings.exclude = r.field<std::vector<std::string>>("exclude");
    c.settings.context_menu = r.field<bool>("contextMenu");
    if (r.error()) return std::unexpected(*r.error());
    return c;
  }
};

namespace desktop {

namespace cd = core::desktop;
using Json = nlohmann::ordered_json;

namespace {

Json string_array(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

Result info(CommandContext&) {
  const auto entry = program_entry();
  const auto registered = cd::registered_extensions(entry);
  // Asked about the registered extensions only: the lookup is given that list, not every extension
  // of the groups.
  const auto defaults = cd::default_extensions(registered, cd::desktop_file_name(entry));
  Json groups = Json::array();
  for (const auto& group : cd::association_groups()) {
    Json extensions = Json::array();
    for (auto e : group.extensions) extensions.push_back(std::string(e));
    groups.push_back(Json{{"id", std::string(group.id)}, {"extensions", std::move(extensions)}});
  }
  Json first = Json::array();
  for (auto e : cd::first_run_defaults()) first.push_back(std::string(e));
  Json out;
  out["platform"] = "linux";
  out["groups"] = std::move(groups);
  out["registered"] = string_array(registered);
  out["defaults"] = string_array(defaults);
  out["firstRunDefaults"] = std::move(first);
  return out;
}

Result apply(CommandContext& c) {
  auto choices = c.args.required<ChoicesDto>("choices");
  if (!choices) return std::unexpected(choices.error());
  const auto entry = program_entry();
  if (auto r = cd::install_associations(entry, choices->settings); !r) return std::unexpected(r.error());
  // Answers with what is registered after the installation, asked for anew instead of echoing the
  // choices, so the page can show the resulting state.
  return string_array(cd::registered_extensions(entry));
}

Result make_default(CommandContext& c) {
  auto extensions = c.args.required<std::vector<std::string>>("extensions");
  if (!extensions) return std::unexpected(extensions.error());
  // The tool's arguments would end at a NUL and name another type.
  for (const auto& e : *extensions)
    if (e.find('\0') != std::string::npos) return std::unexpected(core::io_error_text("the extension holds a NUL character"));
  auto r = cd::make_default_handler(program_entry(), *extensions);
  if (!r) return std::unexpected(r.error());
  return Json(true);
}

// The interface keeps its settings.json in the program's own configuration folder.
std::string settings_path() {
  // An empty string stands for folders that could not be resolved; run_association_switch then
  // uses the default settings instead of reading a file.
  auto dirs = resolve_app_dirs();
  return dirs ? dirs->config + "/settings.json" : std::string();
}

}  // namespace

core::desktop::DesktopEntry program_entry() { return cd::build_desktop_entry(kProductName, icon_png()); }

std::vector<Command> association_commands() {
  return {
      {"associations_info", CommandKind::Async, info, WorkPool::Blocking},
      {"associations_apply", CommandKind::Async, apply, WorkPool::Blocking},
      {"associations_make_default", CommandKind::Async, make_default, WorkPool::Blocking},
  };
}

std::optional<int> run_association_switch(const std::vector<std::string>& args) {
  // The switch is looked for in args[1], so a shorter list holds none. No value here, as at the
  // end, tells the caller to go on with a normal start.
  if (args.size() < 2) return std::nullopt;
  if (args[1] == "--register-associations") {
    const auto entry = program_entry();
    const std::string path = settings_path();
    const auto settings = path.empty() ? cd::default_association_settings() : cd::read_association_settings(path);
    auto done = cd::install_associations(entry, settings);
    if (done) return 0;
    // Installers and scripts run this without a window: the reason goes to the error stream.
    std::fprintf(stderr, "could not register the file associations: %s\n", done.error().message.c_str());
    return 1;
  }
  // Removal needs the entry but not the settings, and a failure shows in the exit status alone.
  if (args[1] == "--unregister-associations") return cd::uninstall_associations(program_entry()) ? 0 : 1;
  return std::nullopt;
}

}  // namespace desktop
}  // namespace app
