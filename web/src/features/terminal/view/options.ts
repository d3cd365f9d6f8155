/** The emulator's options from the settings, and the renderer choice. Pure. */

export const FONT_FALLBACK = "'JetBrains Mono', 'Cascadia Mono', Consolas, Menlo, 'DejaVu Sans Mono', monospace";

const clamp = (n: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, n));
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export interface EmulatorOptions {
  fontFamily: string;
  fontSize: number;
  lineHeight: number;
  scrollback: number;
  cursorStyle: "block" | "bar" | "underline";
  cursorBlink: boolean;
}

/** The options that follow the settings (re-applied to every view when they change). */
export function terminalOptions(s: Record<string, unknown>): EmulatorOptions {
  const face = String((s.terminal_font_face as string) || (s.font_face as string) || "").replaceAll("'", "").trim();
  const size = (num(s.terminal_font_size) || num(s.font_size) || 14) + num(s.terminal_font_zoom);
  const style = s.terminal_cursor_style;
  return {
    fontFamily: face ? `'${face}', ${FONT_FALLBACK}` : FONT_FALLBACK,
    fontSize: clamp(size, 6, 96),
    lineHeight: clamp(num(s.terminal_line_height) || 1.2, 1, 2),
    scrollback: clamp(num(s.terminal_scrollback) || 10000, 1000, 200000),
    cursorStyle: style === "bar" || style === "underline" ? style : "block",
    cursorBlink: s.terminal_cursor_blink !== false,
  };
}

/** Whether the platform is Linux (the web view's own report). */
export function onLinux(): boolean {
  return typeof navigator !== "undefined" && /linux/i.test(navigator.platform || navigator.userAgent);
}

/** WebGL when asked for, or when not "dom" off Linux: "auto" draws with the DOM renderer on Linux. */
export function useWebgl(renderer: unknown, linux: boolean): boolean {
  return renderer === "webgl" || (renderer !== "dom" && !linux);
}
