#include "framework/permissions.h"

#include <functional>
#include <initializer_list>

namespace framework {

Wildcard::Wildcard(std::string_view pattern) : pattern_(pattern) {
  leading_star_ = !pattern.empty() && pattern.front() == '*';
  trailing_star_ = !pattern.empty() && pattern.back() == '*';
  std::string piece;
  for (char c : pattern) {
    if (c == '*') {
      if (!piece.empty()) pieces_.push_back(std::move(piece));
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) pieces_.push_back(std::move(piece));
}

bool Wildcard::matches(std::string_view text) const {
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
    std::size_t found = text.find(piece, at);
    if (found == std::string_view::npos) return false;
    at = found + piece.size();
  }
  return true;
}

namespace {

std::string hyphenated(std::string_view command) {
  std::string out(command);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

struct ModuleSpec {
  std::string_view key;
  std::initializer_list<std::string_view> commands;
  std::initializer_list<std::string_view> defaults;  // commands allowed by the default group
};

// Every command each module defines; the default group allows the listed subset.
const ModuleSpec kModules[] = {
    {"core:app",
     {"version", "name", "framework_version", "identifier", "bundle_type", "register_listener", "remove_listener",
      "supports_multiple_windows", "app_hide", "app_show", "exit", "default_window_icon", "set_app_theme",
      "set_dock_visibility", "fetch_data_store_identifiers", "remove_data_store"},
     {"version", "name", "framework_version", "identifier", "bundle_type", "register_listener", "remove_listener",
      "supports_multiple_windows"}},
    {"core:event", {"listen", "unlisten", "emit", "emit_to"}, {"listen", "unlisten", "emit", "emit_to"}},
    {"core:image",
     {"new", "from_bytes", "from_path", "rgba", "size"},
     {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"core:menu",
     {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
      "set_as_app_menu", "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "text",
      "set_text", "is_enabled", "set_enabled", "set_accelerator", "is_checked", "set_checked", "set_icon"},
     {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
      "set_as_app_menu", "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "text",
      "set_text", "is_enabled", "set_enabled", "set_accelerator", "is_checked", "set_checked", "set_icon"}},
    {"core:path",
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
    {"core:resources", {"close"}, {"close"}},
    {"core:tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
      "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"},
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
      "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"}},
    {"core:webview",
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools", "create_webview",
      "create_webview_window", "set_webview_zoom", "webview_close", "print", "set_webview_size",
      "set_webview_position", "set_webview_focus", "set_webview_auto_resize", "reparent", "clear_all_browsing_data",
      "webview_hide", "webview_show", "set_webview_background_color"},
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"core:window",
     {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
      "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
      "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
      "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
      "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize",
      // the setters and actions
      "create", "show", "hide", "close", "destroy", "center", "minimize", "unminimize", "maximize", "unmaximize",
      "toggle_maximize", "set_focus", "set_focusable", "set_title", "set_theme", "set_background_color",
      "set_fullscreen", "set_simple_fullscreen", "set_size", "set_min_size", "set_max_size",
      "set_size_constraints", "set_position", "set_decorations", "set_shadow", "set_effects", "set_always_on_top",
      "set_always_on_bottom", "set_resizable", "set_maximizable", "set_minimizable", "set_closable",
      "set_enabled", "set_skip_taskbar", "set_cursor_grab", "set_cursor_visible", "set_cursor_icon",
      "set_cursor_position", "set_ignore_cursor_events", "set_icon", "set_progress_bar",
      "set_visible_on_all_workspaces", "set_content_protected", "set_title_bar_style", "set_badge_count",
      "set_badge_label", "set_overlay_icon", "set_background_throttling", "start_dragging",
      "start_resize_dragging", "request_user_attention"},
     {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
      "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
      "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
      "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
      "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"}},
    {"process", {"exit", "restart"}, {"exit", "restart"}},
    {"updater", {"check", "download", "install", "download_and_install"},
     {"check", "download", "install", "download_and_install"}},
    {"window-state", {"filename", "restore_state", "save_window_state"},
     {"filename", "restore_state", "save_window_state"}},
};

PermissionGroup default_group(std::vector<std::string> members) {
  return PermissionGroup{"default", "", std::move(members)};
}

}  // namespace

Catalogs framework_catalogs() {
  Catalogs catalogs;
  PermissionCatalog core;
  core.default_group = default_group({"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"});
  catalogs.emplace("core", std::move(core));

  for (const ModuleSpec& spec : kModules) {
    PermissionCatalog catalog;
    for (std::string_view command : spec.commands) {
      std::string allow = "allow-" + hyphenated(command), deny = "deny-" + hyphenated(command);
      catalog.permissions[allow] = PermissionEntry{allow, {std::string(command)}, {}};
      catalog.permissions[deny] = PermissionEntry{deny, {}, {std::string(command)}};
    }
    std::vector<std::string> members;
    for (std::string_view command : spec.defaults) members.push_back("allow-" + hyphenated(command));
    catalog.default_group = default_group(std::move(members));
    catalogs.emplace(std::string(spec.key), std::move(catalog));
  }

  // The dialog module's permissions are named after what the page asks for; asking,
  // confirming and telling all come down to one message command.
  PermissionCatalog dialog;
  for (auto [name, command] : {std::pair<std::string_view, std::string_view>{"ask", "message"},
                               {"confirm", "message"},
                               {"message", "message"},
                               {"open", "open"},
                               {"save", "save"}}) {
    std::string allow = "allow-" + std::string(name), deny = "deny-" + std::string(name);
    dialog.permissions[allow] = PermissionEntry{allow, {std::string(command)}, {}};
    dialog.permissions[deny] = PermissionEntry{deny, {}, {std::string(command)}};
  }
  dialog.default_group = default_group({"allow-message", "allow-save", "allow-open"});
  catalogs.emplace("dialog", std::move(dialog));
  return catalogs;
}

Capability standard_capability() {
  Capability capability;
  capability.identifier = "default";
  capability.local = true;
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
  std::string_view module = catalog.starts_with("core:") ? catalog.substr(5) : catalog;
  return "plugin:" + std::string(module) + "|" + std::string(command);
}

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
      if (depth > 8) {
        failure = "permission groups nest too deeply at " + std::string(reference);
        return false;
      }
      std::string catalog_key(home), identifier(reference);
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
  if (grant.local != local) return false;
  for (const auto& p : grant.webviews)
    if (p.matches(webview)) return true;
  for (const auto& p : grant.windows)
    if (p.matches(window)) return true;
  return false;
}

}  // namespace

std::vector<const CommandGrant*> AccessTable::matching(std::string_view key, std::string_view window,
                                                       std::string_view webview, bool local) const {
  std::vector<const CommandGrant*> out;
  if (auto denied = denied_.find(key); denied != denied_.end())
    for (const auto& grant : denied->second)
      if (covers(grant, window, webview, local)) return out;
  auto it = allowed_.find(key);
  if (it == allowed_.end()) return out;
  for (const auto& grant : it->second)
    if (covers(grant, window, webview, local)) out.push_back(&grant);
  return out;
}

std::optional<std::string> AccessTable::check(std::string_view key, std::string_view window, std::string_view webview,
                                              bool local) const {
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
