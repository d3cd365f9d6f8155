/**
 * One terminal tab's view: loads the emulator, creates and mounts a tab's view and disposes of it;
 * the entry of the view's parts (the rest is re-exported). Knows the panel only through `ViewHost` and the controller.
 */
import { backend } from "../../../platform/backend";
import { showToast } from "../../../platform/dialogs/service";
import { errorText } from "../../../platform/errors";
import { currentSettings, joinSettings } from "../../../platform/settings";
import type { TerminalTab } from "../model";
import { copySelection, copyToClipboard } from "./clipboard";
import { registerMarks, releaseMark } from "./commandMarks";
import { applyRenderer, applySettingsToView, fitTerminalView, scheduleFit, themeOptions } from "./display";
import { fileLinks } from "./fileLinks";
import { terminalOptions } from "./options";
import { terminalViews, type TerminalController, type TerminalView } from "./registry";
import { queueInput, startTerminal } from "./run";

export { COLORS, MAX_MARKS, commandCount, jumpToCommand, setTerminalFolder } from "./commandMarks";
export type { CommandMark, ResolvedProfile, ShellExitInfo, TerminalController, TerminalRun, TerminalView, ViewHost } from "./registry";
export { setOutputTap, setViewHost, terminalViews } from "./registry";
export { applySettingsToViews, clearTerminalView, fitTerminalView, focusTerminalView, scheduleFit } from "./display";
export { restartTerminalView, startTerminal } from "./run";
export { copySelection, copyToClipboard, pasteIntoTerminal, selectAllInView, viewHasSelection } from "./clipboard";
export { clearFind, findInView, onFindResults, type FindOptions } from "./find";
export { commandText, cursorLine, lastCommandOutput, markCursor, outputSeq, terminalTail, textBeforePrompt, textBetween, type CursorLine } from "./screenText";
export { atMarkedContinuation, clearShellExit, continuationMarks, hasTerminalView, onTerminalOutput, onTerminalResize, shellExit, submitLine, typeAndFocus, typeInto, writeNote } from "./service";

// ---- creating, mounting

type Emulator = typeof import("./emulator");
let emulator: Emulator | null = null;
let emulatorLoad: Promise<Emulator> | null = null;

/** The emulator's chunk once loaded (views are created only then), else null. */
export function loadedEmulator(): Emulator | null {
  return emulator;
}

/** Loads the emulator's chunk once; a failed load may be tried again. */
export function loadEmulator(): Promise<Emulator> {
  emulatorLoad ??= import("./emulator").then(
    (m) => (emulator = m),
    (e: unknown) => {
      emulatorLoad = null;
      throw e;
    },
  );
  return emulatorLoad;
}

/** Creates the tab's view; the emulator's chunk must be loaded (see `loadEmulator`). */
export function createTerminalView(tab: TerminalTab, controller: TerminalController): TerminalView {
  const existing = terminalViews.get(tab.key);
  if (existing) return existing;
  if (!emulator) throw new Error("terminal emulator not loaded");
  const { Terminal, FitAddon, SearchAddon, Unicode11Addon, WebLinksAddon } = emulator;
  const s = currentSettings.value as Record<string, unknown>;
  const term = new Terminal({
    ...terminalOptions(s),
    theme: themeOptions(),
    allowProposedApi: true,
    drawBoldTextInBrightColors: true,
    macOptionIsMeta: false,
    rightClickSelectsWord: false,
    // The emulator refuses an undefined option: without integration the ruler is left out.
    ...(s.terminal_shell_integration === false ? {} : { overviewRuler: { width: 8 } }),
  });
  const fit = new FitAddon();
  const search = new SearchAddon();
  term.loadAddon(fit);
  term.loadAddon(search);
  term.loadAddon(new Unicode11Addon());
  term.unicode.activeVersion = "11";
  term.loadAddon(
    new WebLinksAddon((event, uri) => {
      if (!event.ctrlKey && !event.metaKey) return;
      backend.openUrl(uri).catch((e: unknown) => showToast(errorText(e), "error"));
    }),
  );
  const el = document.createElement("div");
  el.className = "terminal-host__screen";
  const view: TerminalView = {
    term,
    fit,
    search,
    host: el,
    pane: null,
    opened: false,
    webgl: null,
    run: null,
    generation: 0,
    observer: null,
    disposables: [],
    wantFocus: false,
    listeners: new Set(),
    resizeListeners: new Set(),
    exit: { code: null, seq: 0, integrated: false },
    output: { seq: 0, start: null, end: null },
    more: null,
    moreSeq: 0,
    commands: [],
    tab,
    fitFrame: 0,
  };
  terminalViews.set(tab.key, view);
  // Left with the view's other disposables when it is disposed of.
  view.disposables.push({ dispose: joinSettings((_, theme) => applySettingsToView(view, theme)) });
  registerMarks(view);
  if (!tab.remote) view.disposables.push(term.registerLinkProvider(fileLinks(view)));

  term.attachCustomKeyEventHandler((e) => {
    if (e.type !== "keydown") return true;
    const settings = currentSettings.value as Record<string, unknown>;
    if (e.ctrlKey && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "c" && term.hasSelection() && settings.terminal_copy_on_ctrl_c !== false) {
      copySelection(tab.key);
      e.preventDefault();
      return false;
    }
    return true;
  });
  const input = (data: string) => queueInput(view, controller, data);
  view.disposables.push(term.onData(input), term.onBinary(input));
  view.disposables.push(
    term.onResize(({ cols, rows }) => {
      for (const fn of view.resizeListeners) fn(cols, rows);
      const id = view.run?.id;
      if (id != null) backend.terminalResize(id, cols, rows).catch(() => {});
    }),
  );
  let selectionTimer: ReturnType<typeof setTimeout> | undefined;
  view.disposables.push(
    term.onSelectionChange(() => {
      clearTimeout(selectionTimer);
      selectionTimer = setTimeout(() => {
        if ((currentSettings.value as Record<string, unknown>).terminal_copy_on_select === true && term.hasSelection()) {
          copyToClipboard(term.getSelection());
        }
      }, 250);
    }),
  );
  el.addEventListener(
    "wheel",
    (e) => {
      if (!e.ctrlKey) return;
      e.preventDefault();
      e.stopPropagation();
      controller.zoom(tab, e.deltaY < 0 ? 1 : -1);
    },
    { capture: true, passive: false },
  );
  el.addEventListener("mousedown", (e) => {
    if (e.button === 1 && e.ctrlKey) {
      e.preventDefault();
      controller.zoom(tab, null);
    }
  });
  return view;
}

/** Opens the view in the pane (the first time), watches its size, starts an idle tab and takes a pending focus. */
export function mountTerminalView(tab: TerminalTab, pane: HTMLElement, controller: TerminalController): TerminalView {
  const view = createTerminalView(tab, controller);
  view.tab = tab;
  if (view.host.parentElement !== pane) pane.appendChild(view.host);
  view.pane = pane;
  if (!view.opened) {
    view.term.open(view.host);
    view.opened = true;
    const area = view.term.textarea;
    if (area) {
      area.setAttribute("autocomplete", "off");
      area.setAttribute("autocorrect", "off");
      area.setAttribute("autocapitalize", "off");
      area.setAttribute("spellcheck", "false");
    }
    void applyRenderer(view);
  }
  view.observer?.disconnect();
  view.observer = new ResizeObserver(() => scheduleFit(view));
  view.observer.observe(pane);
  fitTerminalView(view);
  // Rows drawn while the pane was hidden were measured at no width: draw them again.
  view.term.refresh(0, view.term.rows - 1);
  if (tab.status === "idle") void startTerminal(tab, view, controller);
  if (view.wantFocus) {
    view.wantFocus = false;
    view.term.focus();
  }
  return view;
}

/** Stops watching the pane's size; the view stays alive. */
export function unmountTerminalView(key: number): void {
  const view = terminalViews.get(key);
  view?.observer?.disconnect();
  if (view) view.observer = null;
}

/** Ends the view: its backend terminal is killed and everything it holds released. */
export function disposeTerminalView(key: number): void {
  const view = terminalViews.get(key);
  if (!view) return;
  view.generation++;
  const id = view.run?.id;
  if (id != null) backend.terminalKill(id).catch(() => {});
  view.observer?.disconnect();
  if (view.fitFrame) cancelAnimationFrame(view.fitFrame);
  for (const d of view.disposables) d.dispose();
  for (const m of view.commands) releaseMark(m);
  view.webgl?.dispose();
  view.term.dispose();
  view.host.remove();
  view.listeners.clear();
  view.resizeListeners.clear();
  terminalViews.delete(key);
}
