/** The built-in settings: one JSON-with-comments text, read once by the same reader as the user's file. */
import { parseJsonc } from "../../base/jsonc";

export const defaultSettingsText = `// Default settings of Kiv Zova (read-only).
// Your settings.json needs only what differs from these.
{
  // Appearance
  "theme": "Kiv Grafite", // colour theme when theme_follow_system is off
  "theme_follow_system": false, // take theme_dark or theme_light from the system's preference
  "theme_light": "Kiv Papel",
  "theme_dark": "Kiv Grafite",
  "font_face": "JetBrains Mono", // editor font; also the terminals' while terminal_font_face is empty
  "font_size": 15, // editor text size before zoom, 8 to 72
  "line_height": 1.5,
  "font_ligatures": false,
  "ui_font_size": 13, // menus, panels, status bar and dialogs
  "minimap": false,
  "info_columns": true, // gutter columns before the line numbers for new tabs
  "sticky_scroll": true,
  "sticky_scroll_lines": 3,
  "focus_mode_status_bar": true,
  "tray_minimize": false, // the minimize button sends the window to the tray
  "tray_close": false, // the close button sends the window to the tray when no other window is visible
  "background_power": "auto", // "auto", "on" or "off"

  // Editing
  "tab_size": 4,
  "translate_tabs_to_spaces": true,
  "detect_indentation": true,
  "word_wrap": false,
  "rulers": [],
  "draw_white_space": "selection", // "none", "selection" or "all"
  "highlight_line": true,
  "auto_close_brackets": true,
  "indent_guides": true,

  // Files
  "trim_trailing_white_space_on_save": false,
  "ensure_newline_at_eof_on_save": false,
  "default_line_ending": "system", // "system", "lf" or "crlf"
  "default_encoding": "utf-8",
  "atomic_save": true, // write a temporary file and rename it over the original
  "hot_exit": true, // unsaved tabs survive closing the window
  "auto_save": "off", // "off", "focus" or "delay"
  "auto_save_delay_seconds": 2,
  "local_history": true,
  "local_history_days": 30,
  "always_prompt_for_file_reload": false,

  // Project list and tabs
  "preview_on_click": true,
  "tree_font_size": 13,
  "tree_icon_size": 0, // 0 follows the font size
  "tree_single_click_open": false,
  "tree_follow_active": false,
  "tree_open_files": false,
  "tree_root_tabs": true,
  "git_status": true,
  "tab_font_size": 13,
  "tab_icon_size": 0, // 0 follows the font size

  // Large files
  "large_file_threshold_mb": 32, // bigger files open in the large-file view
  "large_file_long_line_chars": 50000,
  "large_file_highlight": true,
  "large_file_budget_mb": 256, // memory that all large files may keep together

  // Suggestions
  "auto_complete": true,
  "auto_complete_in_text": false,
  "auto_complete_enter": false,
  "auto_complete_other_files": true,

  // Code intelligence
  "zova_ignore": ["**/storage/**", "**/*backup*/**", "**/bootstrap/cache/**", "**/node_modules/**"],
  "hover_docs": "ctrl", // "ctrl", "always" or "never"
  "laravel_inline_values": true,
  "laravel_show_secrets": false,
  "node_path": "", // empty: found automatically
  "keymap_profile": "",
  "packages_disabled": [],
  "packages_source": "", // empty: the package catalog installed with the editor

  // Zoom
  "font_zoom": 0,
  "tree_font_zoom": 0,
  "tab_font_zoom": 0,

  // Updates
  "update_check": true,
  "update_check_interval_hours": 6,
  "update_install_mode": "ask", // "ask" or "on_close"
  "update_channel": "stable", // "stable" or "beta"
  "show_whats_new": true,
  "proxy": "", // empty: HTTPS_PROXY or the system's

  // AI agents
  "agent_mcp_enabled": false,
  "agent_mcp_port": 47821,
  "agent_chat_permissions": "kiv", // "ask", "kiv" or "all"
  "agent_api_provider": "anthropic",
  "agent_api_custom": [],
  "agent_api_model_anthropic": "",
  "agent_api_model_openai": "",
  "agent_api_model_gemini": "",
  "agent_api_model_xai": "",
  "agent_remote_hub": "https://kivcode.io/remote/v1",
  "agent_images_dir": "",
  "agent_image_size": "",
  "agent_api_context_tokens": 100000, // 0: never summarise
  "agent_font_size": 15,
  "agent_font_zoom": 0,
  "agent_keep_awake": true,

  // Comparison
  "compare_view": "split", // "split", "unified" or "changes"
  "compare_colors": "sbs", // "sbs", "submerge" or "git"
  "compare_context_lines": 3,
  "compare_ignore_trim": false,
  "compare_ignore_all_space": false,
  "compare_ignore_case": false,
  "compare_sync_scroll": "aligned", // "aligned" or "line"

  // Terminals
  "terminal_profile": "", // empty: automatic
  "terminal_custom_profiles": [],
  "terminal_font_face": "", // empty: the editor's font
  "terminal_font_size": 0, // 0: the editor's size
  "terminal_font_zoom": 0,
  "terminal_line_height": 1.2,
  "terminal_scrollback": 10000,
  "terminal_cursor_style": "block", // "block", "bar" or "underline"
  "terminal_cursor_blink": true,
  "terminal_renderer": "auto", // "auto", "webgl" or "dom"
  "terminal_copy_on_ctrl_c": true,
  "terminal_copy_on_select": false,
  "terminal_right_click": "paste", // "menu" or "paste"
  "terminal_paste_warning": true,
  "terminal_shell_integration": true,
  "batch_folder": "", // empty: the application's own
  "batch_save_logs": true,
  "batch_exit_codes": true,
  "ssh_transfer_limit_kbps": 0, // 0: no limit
  "ssh_transfer_keep_dates": true,
  "ssh_transfer_resume": true,
  "terminal_restore": true,
  "terminal_passthrough_commands": [
    "view.toolTerminal",
    "view.toolProject",
    "view.toolStructure",
    "view.toolProblems",
    "view.toolGit",
    "view.toolFind",
    "view.toolAnalysis",
    "navigate.searchEverywhere",
    "navigate.gotoFile",
    "navigate.findAction",
    "tabs.switcher",
    "tabs.switcherBack",
    "app.settings",
    "view.toggleFocusMode",
    "view.fullScreen"
  ],

  // "Open with" associations
  "associations_groups": ["web", "data", "config", "scripts", "text", "other"],
  "associations_extra": [],
  "associations_exclude": [],
  "associations_context_menu": true,
  "associations_offered": false,

  // Project tree
  "folder_exclude_patterns": [".git", ".svn", ".hg", ".idea", "__pycache__"],
  "file_exclude_patterns": ["*.pyc", "*.class", ".DS_Store", "Thumbs.db", "desktop.ini"],
  "show_hidden_files": true,
  "use_gitignore": false,

  // Find in files
  "index_exclude_patterns": ["node_modules", "vendor", "dist", "build", ".next", ".nuxt"],
  "search_use_gitignore": true,

  // Per language, by the editor's language id
  "languages": {
    "sql": { "word_wrap": true },
    "markdown": { "word_wrap": true },
    "plaintext": { "word_wrap": true }
  }
}
`;

export type Settings = Readonly<Record<string, unknown>>;

export const defaultSettings: Settings = Object.freeze(parseJsonc(defaultSettingsText) as Record<string, unknown>);

/** Keys that describe this computer: the settings sync neither sends nor applies them. */
export const MACHINE_LOCAL_KEYS = [
  "node_path",
  "batch_folder",
  "terminal_profile",
  "terminal_custom_profiles",
  "font_face",
  "terminal_font_face",
  "proxy",
  "packages_source",
  "large_file_budget_mb",
] as const;

export function isMachineLocal(key: string): boolean {
  return key.startsWith("associations_") || (MACHINE_LOCAL_KEYS as readonly string[]).includes(key);
}
