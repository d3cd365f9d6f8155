// File associations on a freedesktop desktop: the built-in extension groups and the user's
// choices, the desktop entry, the shared-mime-info package and the icon written into the
// user's data folder, and the desktop's own tools (xdg-mime, update-mime-database,
// update-desktop-database) asked for defaults and to rebuild their caches. Works on the
// current user's files only; everything blocks.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.h"

namespace core::desktop {

struct AssociationGroup {
  std::string_view id;
  std::vector<std::string_view> extensions;  // with the leading dot, lower case
};

// The six built-in groups, in table order (61 extensions, none in two groups).
const std::vector<AssociationGroup>& association_groups();
// The 18 extensions offered as defaults on first run.
const std::vector<std::string_view>& first_run_defaults();

struct AssociationSettings {
  std::vector<std::string> groups{"web", "data", "config", "scripts", "text", "other"};
  std::vector<std::string> extra;
  std::vector<std::string> exclude;
  bool context_menu = true;  // carried, but nothing on this platform writes it
};

AssociationSettings default_association_settings();
// The canonical extension (".tpl" for " .TPL"), or none when the text is not one.
std::optional<std::string> normalize_extension(std::string_view text);
// The extensions to register, sorted by bytes, each once.
std::vector<std::string> select_association_extensions(const AssociationSettings& settings);
// The array member `key` of an object, its strings only; none when it is not an array.
std::optional<std::vector<std::string>> json_string_list(const nlohmann::json& value, std::string_view key);
// The choices from a settings.json (with comments); the defaults wherever it does not say.
AssociationSettings read_association_settings(const std::string& settings_path);

struct DesktopEntry {
  std::string app_id;        // the product name's ASCII letters and digits
  std::string name;          // the product name
  std::string comment;       // one line about the program
  std::string type_comment;  // "{ext}" stands for the extension in upper case
  std::string icon;          // the icon's name in the theme
  std::string exec;          // the program a launch runs
  std::string_view icon_png;  // a 128 x 128 PNG
  std::string data_dir;      // where the three files go
};

// "APPIMAGE" when set, else the running executable, else "kiv-code".
std::string running_program();
// XDG_DATA_HOME, else HOME/.local/share, else the relative .local/share.
std::string association_data_dir();
DesktopEntry build_desktop_entry(std::string_view product_name, std::string_view icon_png,
                                 std::string exec = running_program(), std::string data_dir = association_data_dir());

std::string desktop_file_name(const DesktopEntry& entry);
std::string icon_name(const DesktopEntry& entry);
std::string desktop_entry_path(const DesktopEntry& entry);
std::string mime_package_path(const DesktopEntry& entry);
std::string icon_path(const DesktopEntry& entry);

std::optional<std::string_view> mime_type_for_extension(std::string_view extension);
std::string association_mime_type(std::string_view extension);

// Why the desktop could not start the program at `path` from an entry, or none: a new line or
// another control character, text that is not UTF-8, or a "%" (GLib looks for the program
// before it turns "%%" back into "%", so no escaping of it loads).
std::optional<std::string> exec_path_problem(std::string_view path);
// The path as one argument of an Exec value: quoted, with `"`, `$`, backquote and backslash
// escaped inside the quotes, "%" doubled, and then every backslash escaped once more as the
// string values of a desktop entry want.
std::string desktop_exec_argument(std::string_view path);

// The ten lines of the desktop entry and the MIME package, for these chosen extensions.
std::string desktop_entry_text(const DesktopEntry& entry, const std::vector<std::string>& extensions);
std::string mime_package_text(const DesktopEntry& entry, const std::vector<std::string>& extensions);

// Failures are "io" with the system's text, or with the reason a program path cannot be
// registered (then nothing is written); files written before a failure stay.
std::expected<void, CommandError> install_associations(const DesktopEntry& entry, const AssociationSettings& settings);
std::expected<void, CommandError> uninstall_associations(const DesktopEntry& entry);
// The built-in extensions whose types the installed entry lists, in table order.
std::vector<std::string> registered_extensions(const DesktopEntry& entry);
// Those of `extensions` that open with `desktop_file` by default, asked one by one.
std::vector<std::string> default_extensions(const std::vector<std::string>& extensions, const std::string& desktop_file);
std::expected<bool, CommandError> make_default_handler(const DesktopEntry& entry,
                                                       const std::vector<std::string>& extensions);
// Runs both cache tools on the data folder; whatever they do is ignored.
void refresh_desktop_databases(const std::string& data_dir);

}  // namespace core::desktop
