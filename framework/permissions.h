// Which framework commands ("plugin:<module>|<command>") a page may call: the catalogs of
// the framework's modules, the capabilities a program grants its windows, and the access
// table they resolve to. Knows nothing of GTK, of windows or of the program's own commands.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/plugin_table.h"

namespace framework {

// A label pattern: "*" matches any run of characters, every other character itself.
class Wildcard {
 public:
  explicit Wildcard(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  std::string pattern_;
  std::vector<std::string> pieces_;  // the literal runs between the stars
  bool leading_star_ = false, trailing_star_ = false;
};

struct PermissionEntry {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  // Identifiers of this catalog, or "<catalog>:<identifier>" references to another one.
  std::vector<std::string> members;
};

struct PermissionCatalog {
  std::optional<PermissionGroup> default_group;
  std::map<std::string, PermissionEntry> permissions;
  std::map<std::string, PermissionGroup> groups;
};

// By module key: "core", "core:window", ..., "dialog", "process", "updater", "window-state".
using Catalogs = std::map<std::string, PermissionCatalog>;

// The catalogs of the modules of `table`, each with an allow and a deny permission per row
// and the default group of its granted rows; "core" groups the "core:" modules' defaults.
Catalogs catalogs_of(std::span<const PluginCommand> table);

// What a program grants: permission references ("core:default", "core:window:allow-close",
// "dialog:allow-open") for the windows and web views whose labels match the patterns.
struct Capability {
  std::string identifier;
  bool local = true;  // covers the program's own pages only
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<std::string> permissions;
};

// The grants of a program whose windows are "main" and "w-<key>": the default groups of the
// built-in modules plus what its interface needs (window control, the open and save dialogs,
// restart, the updater and saving the window state).
Capability standard_capability();

struct CommandGrant {
  bool local = true;
  std::vector<Wildcard> windows;
  std::vector<Wildcard> webviews;
};

// The text a refused call answers with.
std::string acl_refusal(std::string_view key);

class AccessTable {
 public:
  // Resolves every granted permission into one grant per command it names. Fails on a
  // reference to a catalog, group or permission that does not exist.
  static std::expected<AccessTable, std::string> resolve(const Catalogs& catalogs,
                                                         std::span<const Capability> capabilities);

  // The grants under `key` that cover a call from this window and web view, in order;
  // empty when the call is refused. A matching deny refuses whatever is allowed.
  std::vector<const CommandGrant*> matching(std::string_view key, std::string_view window, std::string_view webview,
                                            bool local) const;
  // Nothing when a call of `key` may go on, else the refusal text. Keys that are not
  // framework commands ("plugin:…") are never checked.
  std::optional<std::string> check(std::string_view key, std::string_view window, std::string_view webview,
                                   bool local) const;

  const std::map<std::string, std::vector<CommandGrant>, std::less<>>& allowed() const { return allowed_; }
  const std::map<std::string, std::vector<CommandGrant>, std::less<>>& denied() const { return denied_; }
  std::size_t grant_count() const;

 private:
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed_;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied_;
};


}  // namespace framework
