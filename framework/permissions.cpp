/*
 * Turns a table of plugin commands and a list of capabilities into a lookup that says whether a
 * window may run a command. catalogs_of makes an allow and a deny permission from each row and
 * gathers the defaults into groups; resolve follows each capability's references through those
 * groups down to commands and files a grant under each command's key. At call time check asks
 * matching, which looks for a covering denial before it collects the allowing grants. Both sides
 * build keys in the form command_key gives, so a caller must ask with the same form.
 */
#include "framework/permissions.h"

#include <functional>
#include <initializer_list>

namespace framework {

// Splits the pattern at its stars into the literal runs between them: "w-*" gives the one piece
// "w-" with an open end, and "*" gives no pieces with both ends open.
Wildcard::Wildcard(std::string_view pattern) : pattern_(pattern) {
  leading_star_ = !pattern.empty() && pattern.front() == '*';
  trailing_star_ = !pattern.empty() && pattern.back() == '*';
  std::string piece;
  for (char c : pattern) {
    if (c == '*') {
      if (!piece.empty()) pieces_.push_back(std::move(piece));
      // A moved-from string has no specified content, so it is emptied before the next run.
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) pieces_.push_back(std::move(piece));
}

bool Wildcard::matches(std::string_view text) const {
  // Without a star the text must equal the pattern, so an empty pattern matches only empty text.
  if (pattern_.find('*') == std::string::npos) return text == pattern_;
  std::size_t at = 0;
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    const std::string& piece = pieces_[i];
    bool first = i == 0, last = i + 1 == pieces_.size();
    if (first && !leading_star_) {
      if (!text.starts_with(piece)) return false;
      at = piece.size();
      if (last && !trailing_star_) return text.size() == piece.size();
      continue;
    }
    if (last && !trailing_star_) {
      // The last run sits at the very end, after everything matched so far.
      return text.size() >= at + piece.size() && text.ends_with(piece);
    }
    // Taking the earliest place for a middle piece leaves the most room for the later ones, so no
    // other place needs trying.
    std::size_t found = text.find(piece, at);
    if (found == std::string_view::npos) return false;
    at = found + piece.size();
  }
  // Reached when the pattern ends in a star, including "*" alone, where the loop has nothing to
  // check.
  return true;
}

namespace {

std::string hyphenated(std::string_view command) {
  std::string out(command);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

PermissionGroup default_group(std::vector<std::string> members) {
  return PermissionGroup{"default", "", std::move(members)};
}

}  // namespace

Catalogs catalogs_of(std::span<const PluginCommand> table) {
  Catalogs catalogs;
  PermissionCatalog core;
  std::vector<std::string> core_members;
  for (const PluginCommand& row : table) {
    auto [it, fresh] = catalogs.try_emplace(std::string(row.catalog));
    PermissionCatalog& catalog = it->second;
    // Done once for each catalog, at its first row. A catalog such as core:window also adds
    // "core:window:default" to the members of the overall core group.
    if (fresh) {
      catalog.default_group = default_group({});
      if (row.catalog.starts_with("core:")) core_members.push_back(std::string(row.catalog) + ":default");
    }
    // A row without a permission name uses its command: set_focus gives allow-set-focus and
    // deny-set-focus, while the entries keep the command's own spelling.
    const std::string name = hyphenated(row.permission.empty() ? row.command : row.permission);
    const std::string allow = "allow-" + name, deny = "deny-" + name;
    catalog.permissions[allow] = PermissionEntry{allow, {std::string(row.command)}, {}};
    catalog.permissions[deny] = PermissionEntry{deny, {}, {std::string(row.command)}};
    // The member is a bare name, which resolve looks up in the catalog that holds the group.
    if (row.by_default) catalog.default_group->members.push_back(allow);
  }
  core.default_group = default_group(std::move(core_members));
  catalogs.emplace("core", std::move(core));
  return catalogs;
}

Capability standard_capability() {
  Capability capability;
  capability.identifier = "default";
  capability.local = true;
  // Covers the window labelled main and labels that start with "w-", such as w-2.
  capability.windows = {"main", "w-*"};
  capability.permissions = {
      "core:default",
      "core:window:allow-show",
      "core:window:allow-close",
      "core:window:allow-destroy",
      "core:window:allow-minimize",
      "core:window:allow-toggle-maximize",
      "core:window:allow-internal-toggle-maximize",
      "core:window:allow-is-maximized",
      "core:window:allow-is-fullscreen",
      "core:window:allow-set-fullscreen",
      "core:window:allow-set-focus",
      "core:window:allow-set-title",
      "core:window:allow-set-theme",
      "core:window:allow-set-background-color",
      "core:window:allow-start-dragging",
      "core:window:allow-request-user-attention",
      "core:window:allow-set-background-throttling",
      // The agents' window tool maximizes and restores windows too.
      "core:window:allow-maximize",
      "core:window:allow-unmaximize",
      "core:window:allow-unminimize",
      "dialog:allow-open",
      "dialog:allow-save",
      "process:allow-restart",
      "updater:default",
      "window-state:allow-save-window-state",
  };
  return capability;
}

std::string acl_refusal(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

std::string command_key(std::string_view catalog, std::string_view command) {
  // The core: prefix is dropped from the key: core:window with set_focus gives
  // plugin:window|set_focus, and dialog with open gives plugin:dialog|open.
  std::string_view module = catalog.starts_with("core:") ? catalog.substr(5) : catalog;
  return "plugin:" + std::string(module) + "|" + std::string(command);
}

// Stops at the first reference that cannot be resolved and returns its message, so a caller never
// gets a partly filled table.
std::expected<AccessTable, std::string> AccessTable::resolve(const Catalogs& catalogs,
                                                             std::span<const Capability> capabilities) {
  AccessTable table;
  for (const Capability& capability : capabilities) {
    CommandGrant grant;
    grant.local = capability.local;
    for (const auto& p : capability.windows) grant.windows.emplace_back(p);
    for (const auto& p : capability.webviews) grant.webviews.emplace_back(p);

    std::string failure;
    // Resolves one reference; `home` is the catalog a bare identifier belongs to.
    std::function<bool(std::string_view, std::string_view, int)> add = [&](std::string_view home,
                                                                         std::string_view reference,
                                                                         int depth) -> bool {
      // Also ends groups that contain each other, which would otherwise recurse without end.
      if (depth > 8) {
        failure = "permission groups nest too deeply at " + std::string(reference);
        return false;
      }
      std::string catalog_key(home), identifier(reference);
      // Splits at the last colon because catalog names hold colons themselves. From core:default
      // the path leads to core:window:default, which is the group default of catalog core:window,
      // and its bare member allow-close stays in that catalog.
      if (auto colon = reference.rfind(':'); colon != std::string_view::npos) {
        catalog_key = reference.substr(0, colon);
        identifier = reference.substr(colon + 1);
      }
      auto catalog = catalogs.find(catalog_key);
      if (catalog == catalogs.end()) {
        failure = "unknown permission catalog " + catalog_key + " in " + std::string(reference);
        return false;
      }
      const PermissionGroup* group = nullptr;
      // The catalog's own default group goes before a named group called default, and a group goes
      // before a permission of the same name.
      if (identifier == "default" && catalog->second.default_group) group = &*catalog->second.default_group;
      if (auto g = catalog->second.groups.find(identifier); !group && g != catalog->second.groups.end())
        group = &g->second;
      if (group) {
        for (const auto& member : group->members)
          if (!add(catalog_key, member, depth + 1)) return false;
        return true;
      }
      auto entry = catalog->second.permissions.find(identifier);
      if (entry == catalog->second.permissions.end()) {
        failure = "unknown permission " + std::string(reference);
        return false;
      }
      // Each command gets its own copy of the grant. A command reached by two references is filed
      // twice, which grant_count counts as two.
      for (const auto& command : entry->second.allow) table.allowed_[command_key(catalog_key, command)].push_back(grant);
      for (const auto& command : entry->second.deny) table.denied_[command_key(catalog_key, command)].push_back(grant);
      return true;
    };
    for (const auto& reference : capability.permissions)
      if (!add("", reference, 0)) return std::unexpected(failure);
  }
  return table;
}

namespace {

bool covers(const CommandGrant& grant, std::string_view window, std::string_view webview, bool local) {
  // The flag must be equal, so a local grant does not cover a remote caller, nor the other way
  // round.
  if (grant.local != local) return false;
  for (const auto& p : grant.webviews)
    if (p.matches(webview)) return true;
  for (const auto& p : grant.windows)
    if (p.matches(window)) return true;
  // One matching webview or window pattern is enough; a grant with neither list covers nothing.
  return false;
}

}  // namespace

std::vector<const CommandGrant*> AccessTable::matching(std::string_view key, std::string_view window,
                                                       std::string_view webview, bool local) const {
  std::vector<const CommandGrant*> out;
  // One covering denial empties the result, whichever capability it came from and however many
  // grants allow the command.
  if (auto denied = denied_.find(key); denied != denied_.end())
    for (const auto& grant : denied->second)
      if (covers(grant, window, webview, local)) return out;
  auto it = allowed_.find(key);
  if (it == allowed_.end()) return out;
  // The pointers lead into this table's own lists, so they must not outlive the table.
  for (const auto& grant : it->second)
    if (covers(grant, window, webview, local)) out.push_back(&grant);
  return out;
}

std::optional<std::string> AccessTable::check(std::string_view key, std::string_view window, std::string_view webview,
                                              bool local) const {
  // No value means allowed. Keys without the plugin: prefix are not looked up in the table at all.
  if (!key.starts_with("plugin:")) return std::nullopt;
  if (matching(key, window, webview, local).empty()) return acl_refusal(key);
  return std::nullopt;
}

std::size_t AccessTable::grant_count() const {
  std::size_t n = 0;
  for (const auto& [key, grants] : allowed_) n += grants.size();
  return n;
}

}  // namespace framework
