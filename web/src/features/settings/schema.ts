/** The rows of the settings dialog: the key of each, its section, its control and whether it has a description. */

export type Choice = { value: string; label: string };

export type Control =
  | { type: "bool" }
  | { type: "number"; min: number; max: number; step?: number; unit?: string; zeroLabel?: string }
  | { type: "select"; options: Choice[] }
  | { type: "theme" }
  | { type: "font"; empty?: string }
  | { type: "text"; placeholder?: string }
  | { type: "terminalProfile" }
  | { type: "profiles" }
  | { type: "list"; numbers?: boolean; placeholder?: string };

export interface SchemaEntry {
  key: string;
  section: SectionId;
  control: Control;
  desc: boolean;
}

export const settingsSections = [
  "appearance",
  "tree",
  "editing",
  "complete",
  "zova",
  "files",
  "large",
  "compare",
  "terminal",
  "servers",
  "project",
  "agent",
  "updates",
  "sync",
  "associations",
] as const;
export type SectionId = (typeof settingsSections)[number];

const bool: Control = { type: "bool" };
const px = (min: number, max: number): Control => ({ type: "number", min, max, unit: "px" });
const zoom: Control = px(-20, 40);
const num = (min: number, max: number, more: { step?: number; unit?: string; zeroLabel?: string } = {}): Control => ({ type: "number", min, max, ...more });
/** Choices whose labels are the text keys `set.<key>.<value>`. */
const keyed = (key: string, values: string[]): Control => ({ type: "select", options: values.map((value) => ({ value, label: `set.${key}.${value}` })) });
const select = (options: [string, string][]): Control => ({ type: "select", options: options.map(([value, label]) => ({ value, label })) });
const text = (placeholder?: string): Control => ({ type: "text", placeholder });
const list = (placeholder: string, numbers = false): Control => ({ type: "list", placeholder, numbers });
const theme: Control = { type: "theme" };

/** Rows shown without a description. */
const NO_DESC = new Set([
  "theme", "theme_light", "theme_dark", "tree_font_size", "tab_font_size", "tab_size", "translate_tabs_to_spaces", "word_wrap",
  "draw_white_space", "highlight_line", "auto_close_brackets", "indent_guides", "auto_save_delay_seconds", "local_history_days",
  "trim_trailing_white_space_on_save", "ensure_newline_at_eof_on_save", "file_exclude_patterns", "show_hidden_files",
  "update_check_interval_hours", "update_install_mode", "compare_ignore_trim", "compare_ignore_all_space", "compare_ignore_case",
  "terminal_line_height", "terminal_cursor_style", "terminal_cursor_blink", "terminal_right_click",
]);

const ROWS: [SectionId, [string, Control][]][] = [
  [
    "appearance",
    [
      ["theme", theme],
      ["theme_follow_system", bool],
      ["theme_light", theme],
      ["theme_dark", theme],
      ["font_face", { type: "font" }],
      ["font_size", px(8, 72)],
      ["line_height", num(1, 3, { step: 0.1 })],
      ["font_ligatures", bool],
      ["ui_font_size", px(10, 24)],
      ["focus_mode_status_bar", bool],
      ["minimap", bool],
      ["info_columns", bool],
      ["sticky_scroll", bool],
      ["sticky_scroll_lines", num(1, 6)],
      ["font_zoom", zoom],
      ["tray_minimize", bool],
      ["tray_close", bool],
      ["background_power", keyed("background_power", ["auto", "on", "off"])],
    ],
  ],
  [
    "tree",
    [
      ["tree_font_size", px(8, 72)],
      ["tree_icon_size", num(0, 64, { unit: "px", zeroLabel: "set.followsFont" })],
      ["tree_single_click_open", bool],
      ["tree_follow_active", bool],
      ["tree_open_files", bool],
      ["tree_root_tabs", bool],
      ["git_status", bool],
      ["preview_on_click", bool],
      ["tab_font_size", px(8, 72)],
      ["tab_icon_size", num(0, 64, { unit: "px", zeroLabel: "set.followsFont" })],
      ["tree_font_zoom", zoom],
      ["tab_font_zoom", zoom],
    ],
  ],
  [
    "editing",
    [
      ["tab_size", num(1, 16)],
      ["translate_tabs_to_spaces", bool],
      ["detect_indentation", bool],
      ["word_wrap", bool],
      ["rulers", list("80", true)],
      ["draw_white_space", keyed("draw_white_space", ["none", "selection", "all"])],
      ["highlight_line", bool],
      ["auto_close_brackets", bool],
      ["indent_guides", bool],
    ],
  ],
  [
    "complete",
    [
      ["auto_complete", bool],
      ["auto_complete_in_text", bool],
      ["auto_complete_enter", bool],
      ["auto_complete_other_files", bool],
    ],
  ],
  [
    "zova",
    [
      ["zova_ignore", list("**/backup/**")],
      ["hover_docs", keyed("hover_docs", ["ctrl", "always", "never"])],
      ["laravel_inline_values", bool],
      ["laravel_show_secrets", bool],
      ["node_path", text("C:\\Program Files\\nodejs\\node.exe")],
      ["packages_source", text("https://example.org/kiv-packages")],
    ],
  ],
  [
    "files",
    [
      ["default_line_ending", select([["system", "set.default_line_ending.system"], ["lf", "LF"], ["crlf", "CRLF"]])],
      [
        "default_encoding",
        select([["utf-8", "UTF-8"], ["windows-1252", "Windows-1252"], ["iso-8859-1", "ISO-8859-1"], ["iso-8859-15", "ISO-8859-15"], ["utf-16le", "UTF-16 LE"]]),
      ],
      ["hot_exit", bool],
      ["auto_save", keyed("auto_save", ["off", "focus", "delay"])],
      ["auto_save_delay_seconds", num(1, 600, { unit: "s" })],
      ["local_history", bool],
      ["local_history_days", num(1, 365, { unit: "set.unit.days" })],
      ["atomic_save", bool],
      ["always_prompt_for_file_reload", bool],
      ["trim_trailing_white_space_on_save", bool],
      ["ensure_newline_at_eof_on_save", bool],
    ],
  ],
  [
    "large",
    [
      ["large_file_threshold_mb", num(1, 4096, { unit: "MB" })],
      ["large_file_long_line_chars", num(1000, 10_000_000, { step: 1000 })],
      ["large_file_highlight", bool],
      ["large_file_budget_mb", num(32, 16384, { step: 32, unit: "MB" })],
    ],
  ],
  [
    "compare",
    [
      ["compare_view", keyed("compare_view", ["split", "unified", "changes"])],
      ["compare_colors", keyed("compare_colors", ["sbs", "submerge", "git"])],
      ["compare_context_lines", num(0, 50)],
      ["compare_ignore_trim", bool],
      ["compare_ignore_all_space", bool],
      ["compare_ignore_case", bool],
      ["compare_sync_scroll", keyed("compare_sync_scroll", ["aligned", "line"])],
    ],
  ],
  [
    "terminal",
    [
      ["terminal_profile", { type: "terminalProfile" }],
      ["terminal_custom_profiles", { type: "profiles" }],
      ["terminal_font_face", { type: "font", empty: "set.followsEditor" }],
      ["terminal_font_size", num(0, 72, { unit: "px", zeroLabel: "set.followsEditor" })],
      ["terminal_font_zoom", zoom],
      ["terminal_line_height", num(1, 2, { step: 0.1 })],
      ["terminal_scrollback", num(1000, 200_000, { step: 1000 })],
      ["terminal_cursor_style", keyed("terminal_cursor_style", ["block", "bar", "underline"])],
      ["terminal_cursor_blink", bool],
      ["terminal_copy_on_ctrl_c", bool],
      ["terminal_copy_on_select", bool],
      ["terminal_right_click", keyed("terminal_right_click", ["menu", "paste"])],
      ["terminal_paste_warning", bool],
      ["terminal_shell_integration", bool],
      ["batch_folder", text("D:\\DevOps\\lotes")],
      ["batch_save_logs", bool],
      ["batch_exit_codes", bool],
      ["terminal_restore", bool],
      ["terminal_passthrough_commands", list("navigate.gotoFile")],
      ["terminal_renderer", select([["auto", "set.terminal_renderer.auto"], ["webgl", "WebGL"], ["dom", "DOM"]])],
    ],
  ],
  [
    "servers",
    [
      ["ssh_transfer_limit_kbps", num(0, 1_000_000, { step: 100, unit: "KB/s", zeroLabel: "set.ssh_transfer_limit_kbps.none" })],
      ["ssh_transfer_keep_dates", bool],
      ["ssh_transfer_resume", bool],
    ],
  ],
  [
    "project",
    [
      ["show_hidden_files", bool],
      ["use_gitignore", bool],
      ["folder_exclude_patterns", list("node_modules")],
      ["file_exclude_patterns", list("*.log")],
      ["index_exclude_patterns", list("vendor")],
      ["search_use_gitignore", bool],
    ],
  ],
  [
    "agent",
    [
      ["agent_mcp_enabled", bool],
      ["agent_mcp_port", num(1024, 65535)],
      ["agent_keep_awake", bool],
      ["agent_font_size", px(8, 40)],
      ["agent_font_zoom", zoom],
      ["agent_chat_permissions", select([["ask", "agent.chat.perm.ask"], ["kiv", "agent.chat.perm.kiv"], ["all", "agent.chat.perm.all"]])],
      [
        "agent_api_provider",
        select([["anthropic", "agent.api.p.anthropic"], ["openai", "agent.api.p.openai"], ["gemini", "agent.api.p.gemini"], ["xai", "agent.api.p.xai"]]),
      ],
      ["agent_api_model_anthropic", text("auto")],
      ["agent_api_model_openai", text("auto")],
      ["agent_api_model_gemini", text("auto")],
      ["agent_api_model_xai", text("auto")],
      ["agent_images_dir", text("imagens-geradas")],
      [
        "agent_image_size",
        select([["", "set.agent_image_size.default"], ["auto", "auto"], ["1024x1024", "1024 × 1024"], ["1536x1024", "1536 × 1024"], ["1024x1536", "1024 × 1536"]]),
      ],
      ["agent_remote_hub", text("https://kivcode.io/remote/v1")],
      ["agent_api_context_tokens", num(0, 900_000, { step: 10_000, unit: "tokens", zeroLabel: "set.agent_api_context_tokens.none" })],
    ],
  ],
  [
    "updates",
    [
      ["update_check", bool],
      ["update_check_interval_hours", num(1, 168, { unit: "h" })],
      ["update_channel", keyed("update_channel", ["stable", "beta"])],
      ["show_whats_new", bool],
      ["proxy", text("http://proxy:3128")],
      ["update_install_mode", keyed("update_install_mode", ["ask", "on_close"])],
    ],
  ],
];

export const settingsSchema: readonly SchemaEntry[] = Object.freeze(
  ROWS.flatMap(([section, rows]) => rows.map(([key, control]) => ({ key, section, control, desc: !NO_DESC.has(key) }))),
);

/** The zoom key of the rows that show the size in use. */
export const ZOOMED_ROWS: Readonly<Record<string, string>> = { font_size: "font_zoom", tree_font_size: "tree_font_zoom", tab_font_size: "tab_font_zoom" };

/** The suggestions of the font fields. */
export const FONT_SUGGESTIONS = [
  "JetBrains Mono",
  "Cascadia Code",
  "Cascadia Mono",
  "Consolas",
  "Fira Code",
  "Source Code Pro",
  "Courier New",
  "DejaVu Sans Mono",
  "Ubuntu Mono",
  "Menlo",
];
