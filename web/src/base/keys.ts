/**
 * Key sequences as text: the canonical form every comparison uses, the strokes a key
 * press can stand for, and the display form shown in menus and hints.
 */

const MODIFIERS = ["ctrl", "alt", "shift", "meta"] as const;

/** Canonical form: lower case, modifiers in the order ctrl, alt, shift, meta, single blanks between strokes. */
export function normalizeKeys(text: string): string {
  return text
    .trim()
    .toLowerCase()
    .split(/\s+/)
    .filter((s) => s !== "")
    .map((stroke) => {
      const parts = stroke.split("+");
      const mods = MODIFIERS.filter((m) => parts.includes(m));
      const rest = parts.filter((p) => p !== "" && !(MODIFIERS as readonly string[]).includes(p)).join("+");
      return [...mods, ...(rest === "" ? [] : [rest])].join("+");
    })
    .filter((s) => s !== "")
    .join(" ");
}

const NAMED_KEYS: Record<string, string> = {
  ArrowUp: "up",
  ArrowDown: "down",
  ArrowLeft: "left",
  ArrowRight: "right",
  Enter: "enter",
  Escape: "escape",
  Backspace: "backspace",
  Delete: "delete",
  Tab: "tab",
  Home: "home",
  End: "end",
  PageUp: "pageup",
  PageDown: "pagedown",
  Insert: "insert",
  " ": "space",
  ContextMenu: "contextmenu",
};

const SHIFTED: Record<string, string> = {
  "!": "1",
  "@": "2",
  "#": "3",
  $: "4",
  "%": "5",
  "&": "7",
  "*": "8",
  "(": "9",
  ")": "0",
  _: "-",
  "+": "=",
  "{": "[",
  "}": "]",
  "|": "\\",
  ":": ";",
  '"': "'",
  "<": ",",
  ">": ".",
  "?": "/",
  "~": "`",
};

const CODES: Record<string, string> = {
  Minus: "-",
  Equal: "=",
  BracketLeft: "[",
  BracketRight: "]",
  Backslash: "\\",
  Semicolon: ";",
  Quote: "'",
  Comma: ",",
  Period: ".",
  Slash: "/",
  Backquote: "`",
  IntlRo: "/",
  IntlBackslash: "\\",
  NumpadAdd: "numpad_add",
  NumpadSubtract: "numpad_subtract",
  NumpadMultiply: "numpad_multiply",
  NumpadDivide: "numpad_divide",
  NumpadDecimal: "numpad_decimal",
  NumpadEnter: "enter",
};

/** The fields of a key event that the strokes depend on. */
export interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

function nameFromKey(key: string, shift: boolean): string | null {
  if (key in NAMED_KEYS) return NAMED_KEYS[key];
  if (/^F\d{1,2}$/.test(key)) return key.toLowerCase();
  if ([...key].length !== 1) return null;
  if (shift && key in SHIFTED) return SHIFTED[key];
  return key.toLowerCase();
}

function nameFromCode(code: string): string | null {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1].toLowerCase();
  m = /^Digit(\d)$/.exec(code);
  if (m) return m[1];
  m = /^Numpad(\d)$/.exec(code);
  if (m) return `numpad${m[1]}`;
  return CODES[code] ?? null;
}

/**
 * The key value of a press. WebKitGTK reports Shift+Tab (the keyboard's ISO_Left_Tab) as
 * "Unidentified" with the code "Tab"; that press is a Tab.
 */
export function keyValue(e: { key: string; code: string }): string {
  return e.key === "Unidentified" && e.code === "Tab" ? "Tab" : e.key;
}

/** The candidate strokes of a key press: by its key value, then by its physical code, without duplicates. */
export function eventStrokes(e: KeyLike): string[] {
  const mods = [e.ctrlKey && "ctrl", e.altKey && "alt", e.shiftKey && "shift", e.metaKey && "meta"].filter(Boolean).join("+");
  const out: string[] = [];
  for (const name of [nameFromKey(keyValue(e), e.shiftKey), nameFromCode(e.code)]) {
    if (name === null) continue;
    const stroke = mods ? `${mods}+${name}` : name;
    if (!out.includes(stroke)) out.push(stroke);
  }
  return out;
}

const DISPLAY: Record<string, string> = {
  ctrl: "Ctrl",
  alt: "Alt",
  shift: "Shift",
  meta: "Win",
  up: "↑",
  down: "↓",
  left: "←",
  right: "→",
  enter: "Enter",
  escape: "Esc",
  backspace: "Backspace",
  delete: "Delete",
  tab: "Tab",
  space: "Espaço",
  pageup: "Page Up",
  pagedown: "Page Down",
  insert: "Insert",
  home: "Home",
  end: "End",
  numpad_add: "NumPad +",
  numpad_subtract: "NumPad \u2212",
  numpad_divide: "NumPad /",
};

function displayPart(part: string): string {
  if (part in DISPLAY) return DISPLAY[part];
  if (/^f\d+$/.test(part)) return `F${part.slice(1)}`;
  if ([...part].length === 1) return part.toUpperCase();
  return part;
}

/** The display text: "ctrl+k ctrl+s" shows as "Ctrl+K, Ctrl+S". */
export function formatKeys(keys: string): string {
  return normalizeKeys(keys)
    .split(" ")
    .filter((s) => s !== "")
    .map((stroke) => stroke.split("+").map(displayPart).join("+"))
    .join(", ");
}
