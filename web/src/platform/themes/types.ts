/** A colour theme: the workbench, the code editor with its syntax styles, and the terminals. */
export interface TokenStyle {
  color?: string;
  italic?: boolean;
  bold?: boolean;
  underline?: boolean;
}

export interface Theme {
  name: string;
  type: "dark" | "light";
  ui: Record<string, string>;
  editor: Record<string, string>;
  tokens: Record<string, string | TokenStyle>;
  terminal: Record<string, string>;
  /** Only in user theme files: the theme this one builds on. */
  extends?: string;
}
