/**
 * How views show: fitting to the pane, the renderer, the settings and theme, focus and clearing.
 * Knows nothing of the backend terminal or the shell-integration marks.
 */
import { currentSettings } from "../../../platform/settings";
import { currentTheme, terminalThemeFor } from "../../../platform/themes";
import type { Theme } from "../../../platform/themes";
import { onLinux, terminalOptions, useWebgl } from "./options";
import { pageAsleep } from "../../../platform/power";
import { terminalViews, viewOf, type TerminalView } from "./registry";

export function themeOptions() {
  return terminalThemeFor(currentTheme.value);
}

/** Fits the emulator to its pane when it is open, in the document and at least 20 × 10 pixels. */
export function fitTerminalView(view: TerminalView): void {
  const pane = view.pane;
  if (!view.opened || !view.host.isConnected || !pane) return;
  if (pane.clientWidth < 20 || pane.clientHeight < 10) return;
  try {
    view.fit.fit();
  } catch {
    // A pane being laid out: the next fit catches up.
  }
}

/** Collapses the fit requests of one frame into one. */
export function scheduleFit(view: TerminalView): void {
  if (view.fitFrame) return;
  view.fitFrame = requestAnimationFrame(() => {
    view.fitFrame = 0;
    fitTerminalView(view);
  });
}

export async function applyRenderer(view: TerminalView): Promise<void> {
  const want = useWebgl((currentSettings.value as Record<string, unknown>).terminal_renderer, onLinux());
  if (!want) {
    view.webgl?.dispose();
    view.webgl = null;
    return;
  }
  if (view.webgl || !view.opened) return;
  try {
    const { WebglAddon } = await import("@xterm/addon-webgl");
    if (view.webgl || !terminalViews.has(view.tab.key)) return;
    const addon = new WebglAddon();
    addon.onContextLoss(() => {
      addon.dispose();
      if (view.webgl === addon) view.webgl = null;
    });
    view.term.loadAddon(addon);
    view.webgl = addon;
  } catch {
    view.webgl = null;
  }
}

const themed = new WeakMap<TerminalView, Theme>();

/** Gives a view the settings' options, renderer and fit, and the theme's colours when the theme changed. */
export function applySettingsToView(view: TerminalView, theme: Theme = currentTheme.value): void {
  const options = terminalOptions(currentSettings.value as Record<string, unknown>);
  // A sleeping page blinks no cursor.
  options.cursorBlink &&= !pageAsleep.value;
  Object.assign(view.term.options, options);
  if (themed.get(view) !== theme) {
    themed.set(view, theme);
    view.term.options.theme = terminalThemeFor(theme);
  }
  void applyRenderer(view);
  fitTerminalView(view);
}

/** Applies the settings to every view (the page fell asleep or woke). */
export function applySettingsToViews(): void {
  for (const view of terminalViews.values()) applySettingsToView(view);
}

export function focusTerminalView(key: number): void {
  const view = viewOf(key);
  if (!view) return;
  if (view.opened) view.term.focus();
  else view.wantFocus = true;
}

export function clearTerminalView(key: number): void {
  viewOf(key)?.term.clear();
}
