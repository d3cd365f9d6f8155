/** One key binding of any layer; the field names are those of "keybindings.json". */
export interface KeyBinding {
  keys?: string;
  /** A command id; in the user's file "-" and an id removes default or profile bindings. */
  command: string;
  when?: string;
  args?: unknown;
  /** Ignores both its `when` and the terminal filter. */
  global?: boolean;
}

/** A binding of the active list: its keys in canonical form. */
export interface ActiveBinding extends KeyBinding {
  keys: string;
}

export interface OriginBinding extends ActiveBinding {
  origin: "default" | "profile";
}
