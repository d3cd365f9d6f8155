/**
 * One terminal tab's view: an xterm.js emulator bound to one backend terminal at a time.
 * It starts the terminal, writes its output and acknowledges what the emulator has processed,
 * sends what is typed in order, follows the shell-integration marks and
 * offers the operations the panel, the batch runner and the agent tools use.
 * Knows the panel only through `ViewHost` and the controller.
 */
import type { IDecoration, IDisposable, IMarker, ILink, Terminal } from "@xterm/xterm";
import type { FitAddon } from "@xterm/addon-fit";
import type { SearchAddon } from "@xterm/addon-search";
import type { WebglAddon } from "@xterm/addon-webgl";
import { backend } from "../../../platform/backend";
import { showDialog, showToast } from "../../../platform/dialogs/service";
import { errorText } from "../../../platform/errors";
import { currentSettings, setSetting } from "../../../platform/settings";
import { currentTheme, terminalMatchColors, terminalThemeFor } from "../../../platform/themes";
import { translate } from "../../../platform/texts";
import type { TerminalTab } from "../model";
import { lastCopy } from "../state";
import { fileLinkCandidates, folderOf1337, folderOf633, folderOf7, localFormOf, parse133, resolveTerminalPath } from "./marks";
import { onLinux, terminalOptions, useWebgl } from "./options";

export const COLORS = { success: "#3fb950", failure: "#f85149", unknown: "#8b949e", jump: "#264f78" } as const;
export const MAX_MARKS = 2000;

export interface ShellExitInfo {
  code: number | null;
  seq: number;
  integrated: boolean;
}

export interface CommandMark {
  prompt: IMarker;
  /** The cursor column where the prompt started: output that did not end its line stands before it. */
  promptX?: number;
  input: IMarker | null;
  inputX: number;
  code: number | null;
  done: boolean;
  deco: IDecoration | null;
  /** The cursor row when the command ended: its output stops above it (a later empty prompt is not output). */
  end?: IMarker | null;
  /** The cursor column then: output that did not end its line stands before it. */
  endX?: number;
}

export interface TerminalRun {
  id: number | null;
  /** Bytes the emulator has processed and the backend has not been told of. */
  ack: number;
  /** Output messages written to the emulator and not yet processed. */
  queued: number;
  input: string[];
  writing: boolean;
}

/** What the panel gives a view: restart, zoom and the end of its terminal. */
export interface TerminalController {
  restart(tab: TerminalTab): void;
  zoom(tab: TerminalTab, step: number | null): void;
  exited(tab: TerminalTab, code: number | null): void;
}

export interface ResolvedProfile {
  profile: string | null;
  custom: { name: string; program: string; args?: unknown; cwd?: unknown; env?: unknown } | null;
  name: string;
  kind: string;
  pathStyle: string;
  /** The shell program of a local profile, for its quoting rules. */
  program?: string | null;
}

/** What a view asks of its surroundings. */
export interface ViewHost {
  resolveProfile(id: string | null): Promise<ResolvedProfile>;
  /** Whether the tab is shown now (active or in the active group, with the panel shown). */
  isShown(tab: TerminalTab): boolean;
  firstProjectFolder(): string | null;
  openFile(path: string, line: number | null, col: number | null): void;
}

let host: ViewHost = {
  resolveProfile: async () => ({ profile: null, custom: null, name: translate("cmd.view.terminal"), kind: "shell", pathStyle: "unix" }),
  isShown: () => true,
  firstProjectFolder: () => null,
  openFile: () => {},
};

export function setViewHost(next: ViewHost): void {
  host = next;
}

export interface TerminalView {
  term: Terminal;
  fit: FitAddon;
  search: SearchAddon;
  host: HTMLDivElement;
  pane: HTMLElement | null;
  opened: boolean;
  webgl: WebglAddon | null;
  run: TerminalRun | null;
  generation: number;
  observer: ResizeObserver | null;
  disposables: IDisposable[];
  wantFocus: boolean;
  listeners: Set<() => void>;
  resizeListeners: Set<(cols: number, rows: number) => void>;
  exit: ShellExitInfo;
  commands: CommandMark[];
  tab: TerminalTab;
  fitFrame: number;
}

/** The views by tab key. */
export const terminalViews = new Map<number, TerminalView>();

/** Sees every output message a view writes (end-to-end tests check what arrived); null in use. */
let outputTap: ((key: number, bytes: Uint8Array) => void) | null = null;
export function setOutputTap(tap: typeof outputTap): void {
  outputTap = tap;
}

const isWindows = () => typeof navigator !== "undefined" && /win/i.test(navigator.platform);

function themeOptions() {
  return terminalThemeFor(currentTheme.value);
}

// ---- creating, mounting, fitting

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
    commands: [],
    tab,
    fitFrame: 0,
  };
  terminalViews.set(tab.key, view);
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

async function applyRenderer(view: TerminalView): Promise<void> {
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

/** Applies the settings (options, renderer, fit) to every view. */
export function applySettingsToViews(): void {
  const options = terminalOptions(currentSettings.value as Record<string, unknown>);
  for (const view of terminalViews.values()) {
    Object.assign(view.term.options, options);
    void applyRenderer(view);
    fitTerminalView(view);
  }
}

/** Gives every view the current theme's colours. */
export function applyThemeToViews(): void {
  const theme = themeOptions();
  for (const view of terminalViews.values()) view.term.options.theme = theme;
}

// ---- starting, output, input

function writeLine(view: TerminalView, text: string): void {
  view.term.write(text);
}

/** Starts (or starts again) the tab's backend terminal. */
export async function startTerminal(tab: TerminalTab, view: TerminalView, controller: TerminalController): Promise<void> {
  const generation = ++view.generation;
  const run: TerminalRun = { id: null, ack: 0, queued: 0, input: [], writing: false };
  view.run = run;
  tab.status = "starting";
  tab.error = null;
  tab.exitZova = null;
  fitTerminalView(view);
  let resolved: ResolvedProfile | null = null;
  if (!tab.remote) {
    resolved = await host.resolveProfile(tab.profile);
    if (view.generation !== generation) return;
  }
  const c = resolved?.custom ?? null;
  const custom = c
    ? {
        program: c.program,
        args: Array.isArray(c.args) ? c.args.map(String) : [],
        env: typeof c.env === "object" && c.env !== null && !Array.isArray(c.env) ? c.env : {},
      }
    : null;
  let cwd: string | null = tab.persist ? tab.cwd : (tab.cwdNow ?? tab.cwd);
  if (!cwd && c && typeof c.cwd === "string" && c.cwd.trim() !== "") cwd = c.cwd;
  const settings = currentSettings.value as Record<string, unknown>;

  const onOutput = (bytes: Uint8Array) => {
    if (view.generation !== generation) return;
    outputTap?.(tab.key, bytes);
    run.queued++;
    view.term.write(bytes, () => {
      run.queued--;
      run.ack += bytes.byteLength;
      acknowledge(run);
      if (view.generation !== generation) return;
      for (const fn of view.listeners) fn();
    });
    if (!tab.activity && !host.isShown(tab)) tab.activity = true;
  };
  const onExit = (code: unknown) => {
    if (view.generation !== generation) return;
    const zova = typeof code === "number" ? code : null;
    tab.status = "exited";
    tab.exitZova = zova;
    writeLine(view, `\r\n\x1b[2m${translate("term.exited", { code: zova ?? "?" })}\x1b[0m\r\n`);
    controller.exited(tab, zova);
  };

  try {
    const reply = (await backend.terminalSpawn(
      {
        profile: custom ? null : (resolved?.profile ?? null),
        remote: tab.remote,
        persist: tab.persist ? { tool: tab.persist.tool, name: tab.persist.name } : null,
        integrate: settings.terminal_shell_integration !== false,
        custom,
        cwd: cwd || null,
        cols: view.term.cols,
        rows: view.term.rows,
      },
      onOutput,
      onExit,
    )) as { id?: unknown };
    const id = typeof reply?.id === "number" ? reply.id : null;
    if (view.generation !== generation) {
      if (id !== null) backend.terminalKill(id).catch(() => {});
      return;
    }
    run.id = id;
    if (tab.status === "starting") tab.status = "running";
    acknowledge(run);
    void flushInput(run);
    if (id !== null) backend.terminalResize(id, view.term.cols, view.term.rows).catch(() => {});
  } catch (error) {
    if (view.generation !== generation) return;
    tab.status = "failed";
    tab.error = errorText(error);
    writeLine(view, `\x1b[31m${translate("term.failed", { error: tab.error })}\x1b[0m\r\n`);
    writeLine(view, `\x1b[2m${translate("term.failedHint")}\x1b[0m\r\n`);
  }
}

// Each acknowledgement is a request of its own, a cost the page pays beside the emulator's work:
// told for every message, they took a fast stream's tab to about 0.8 of the emulator fed from
// memory. So processed bytes are told in steps of a quarter of the backend's 4 MiB window, and
// at once whenever the emulator has caught up, so a terminal that keeps up is never held back.
const ACK_STEP = 1_048_576;

function acknowledge(run: TerminalRun): void {
  if (run.id === null || run.ack === 0 || (run.queued > 0 && run.ack < ACK_STEP)) return;
  backend.terminalAck(run.id, run.ack).catch(() => {});
  run.ack = 0;
}

function queueInput(view: TerminalView, controller: TerminalController, data: string): void {
  const tab = view.tab;
  if (tab.status === "exited" || tab.status === "failed") {
    if (data === "\r") controller.restart(tab);
    return;
  }
  const run = view.run;
  if (!run) return;
  run.input.push(data);
  void flushInput(run);
}

/** Sends the queued input, one write at a time so it keeps its order. */
async function flushInput(run: TerminalRun): Promise<void> {
  if (run.writing) return;
  run.writing = true;
  try {
    while (run.id !== null && run.input.length > 0) {
      const data = run.input.join("");
      run.input.length = 0;
      await backend.terminalWrite(run.id, data).catch(() => {});
    }
  } finally {
    run.writing = false;
  }
}

/** Kills the current terminal, writes a line break and starts again; without a view only the status goes back to "idle". */
export function restartTerminalView(tab: TerminalTab, controller: TerminalController): void {
  const view = terminalViews.get(tab.key);
  if (!view) {
    tab.status = "idle";
    return;
  }
  const id = view.run?.id;
  view.generation++;
  if (id != null) backend.terminalKill(id).catch(() => {});
  view.term.write("\r\n");
  void startTerminal(tab, view, controller);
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

// ---- shell-integration marks

function releaseMark(mark: CommandMark): void {
  mark.deco?.dispose();
  mark.prompt.dispose();
  mark.input?.dispose();
  mark.end?.dispose();
}

function cursorAbs(term: Terminal): number {
  const b = term.buffer.active;
  return b.baseY + b.cursorY;
}

function registerMarks(view: TerminalView): void {
  const { term } = view;
  const parser = term.parser;
  view.disposables.push(
    parser.registerOscHandler(133, (data) => {
      const mark = parse133(data);
      if (mark.kind === "A") {
        view.commands.push({ prompt: term.registerMarker(0), promptX: term.buffer.active.cursorX, input: null, inputX: 0, code: null, done: false, deco: null });
        while (view.commands.length > MAX_MARKS) releaseMark(view.commands.shift()!);
      } else if (mark.kind === "B") {
        const last = view.commands[view.commands.length - 1];
        if (last && last.input === null) {
          last.input = term.registerMarker(0);
          last.inputX = term.buffer.active.cursorX;
        }
      } else if (mark.kind === "D") {
        view.exit = { code: mark.code, seq: view.exit.seq + 1, integrated: true };
        markCommandEnd(view, mark.code);
      }
      return true;
    }),
    parser.registerOscHandler(7, (data) => {
      setTerminalFolder(view.tab, folderOf7(data));
      return true;
    }),
    parser.registerOscHandler(633, (data) => {
      const folder = folderOf633(data);
      if (folder !== null) setTerminalFolder(view.tab, folder);
      return true;
    }),
    parser.registerOscHandler(1337, (data) => {
      const folder = folderOf1337(data);
      if (folder !== null) setTerminalFolder(view.tab, folder);
      return false;
    }),
  );
}

function markCommandEnd(view: TerminalView, code: number | null): void {
  const { term } = view;
  const last = view.commands[view.commands.length - 1];
  if (!last || last.done || !last.input || last.prompt.isDisposed || last.input.isDisposed) return;
  const row = last.input.line;
  const text = term.buffer.active.getLine(row)?.translateToString(true, last.inputX) ?? "";
  if (text.trim() === "" && cursorAbs(term) <= row + 1) {
    view.commands.pop();
    releaseMark(last);
    return;
  }
  last.done = true;
  last.code = code;
  last.end = term.registerMarker(0);
  last.endX = term.buffer.active.cursorX;
  const color = code === 0 ? COLORS.success : code === null ? COLORS.unknown : COLORS.failure;
  last.deco = term.registerDecoration({ marker: last.prompt, overviewRulerOptions: { color, position: "left" } }) ?? null;
}

/** Records the folder the shell reported, in the editor's form for a local tab. */
export function setTerminalFolder(tab: TerminalTab, path: string): void {
  if (!path) return;
  tab.cwdNow = tab.remote ? path : localFormOf(path, { pathStyle: tab.pathStyle, profile: tab.profile, windows: isWindows() });
}

// ---- file links

function fileLinks(view: TerminalView) {
  return {
    provideLinks(y: number, callback: (links: ILink[] | undefined) => void): void {
      const line = view.term.buffer.active.getLine(y - 1);
      if (!line) return callback(undefined);
      // String index -> cell column: wide characters take two cells but one place in the text.
      const cellOf: number[] = [];
      let text = "";
      for (let x = 0; x < line.length; x++) {
        const cell = line.getCell(x);
        if (!cell || cell.getWidth() === 0) continue;
        const chars = cell.getChars() || " ";
        for (let i = 0; i < chars.length; i++) cellOf.push(x);
        text += chars;
      }
      const candidates = fileLinkCandidates(text.replace(/\s+$/, ""));
      if (candidates.length === 0) return callback(undefined);
      const tab = view.tab;
      const place = { pathStyle: tab.pathStyle, profile: tab.profile, windows: isWindows() };
      const folder = tab.cwdNow ?? tab.cwd ?? host.firstProjectFolder();
      const paths = candidates.map((c) => resolveTerminalPath(c.path, place, folder));
      backend
        .fsExists(paths)
        .then((answer) => {
          const found = Array.isArray(answer) ? answer : [];
          const links: ILink[] = [];
          candidates.forEach((c, i) => {
            if (found[i] !== false) return;
            links.push({
              range: { start: { x: cellOf[c.start] + 1, y }, end: { x: cellOf[c.start + c.length - 1] + 1, y } },
              text: text.slice(c.start, c.start + c.length),
              decorations: { underline: true, pointerCursor: true },
              activate: (event) => {
                if (event.ctrlKey || event.metaKey) host.openFile(paths[i], c.line, c.col);
              },
            });
          });
          callback(links.length > 0 ? links : undefined);
        })
        .catch(() => callback(undefined));
    },
  };
}

// ---- operations of the panel

const viewOf = (key: number) => terminalViews.get(key);

export function focusTerminalView(key: number): void {
  const view = viewOf(key);
  if (!view) return;
  if (view.opened) view.term.focus();
  else view.wantFocus = true;
}

export function clearTerminalView(key: number): void {
  viewOf(key)?.term.clear();
}

export function selectAllInView(key: number): void {
  viewOf(key)?.term.selectAll();
}

export function viewHasSelection(key: number): boolean {
  return viewOf(key)?.term.hasSelection() ?? false;
}

/** Copies through the backend clipboard (the browser's as a fallback) and records the copied notice. */
export function copyToClipboard(text: string): void {
  lastCopy.value = { time: Date.now(), count: [...text].length };
  backend.clipboardSetText(text).catch(() => navigator.clipboard?.writeText(text).catch(() => {}));
}

/** Copies the selection and clears it; whether it copied. */
export function copySelection(key: number): boolean {
  const view = viewOf(key);
  if (!view || !view.term.hasSelection()) return false;
  copyToClipboard(view.term.getSelection());
  view.term.clearSelection();
  return true;
}

/** Pastes the text (else the clipboard's), asking first for several lines while the warning is on. */
export async function pasteIntoTerminal(key: number, text?: string | null): Promise<void> {
  const view = viewOf(key);
  if (!view) return;
  let taken = text ?? null;
  if (taken === null) taken = await backend.clipboardText().then((t) => (typeof t === "string" ? t : ""), () => "");
  if (!taken) return;
  const lines = taken.replace(/\r\n?/g, "\n").replace(/\n+$/, "").split("\n");
  if (lines.length > 1 && (currentSettings.value as Record<string, unknown>).terminal_paste_warning !== false) {
    const shown = lines.slice(0, 6).join("\n") + (lines.length > 6 ? "\n…" : "");
    const choice = await showDialog(
      translate("term.paste.title", { n: lines.length }),
      shown,
      [
        { id: "cancel", label: translate("dialog.cancel"), focus: true },
        { id: "always", label: translate("term.paste.always") },
        { id: "paste", label: translate("term.paste.ok"), primary: true },
      ],
      "cancel",
    );
    if (choice === "cancel") {
      view.term.focus();
      return;
    }
    if (choice === "always") setSetting("terminal_paste_warning", false);
  }
  view.term.paste(taken);
  view.term.focus();
}

export interface FindOptions {
  caseSensitive: boolean;
  regex: boolean;
}

function findDecorations() {
  const { match, current } = terminalMatchColors(currentTheme.value);
  return {
    matchBackground: match,
    matchOverviewRuler: "#e6db74",
    activeMatchBackground: current,
    activeMatchColorOverviewRuler: "#ff9800",
  };
}

/** Searches forward or backward; a failing search (a bad expression) counts as no result. */
export function findInView(key: number, query: string, forward: boolean, options: FindOptions): boolean {
  const view = viewOf(key);
  if (!view || !query) return false;
  const o = { caseSensitive: options.caseSensitive, regex: options.regex, decorations: findDecorations() };
  try {
    return forward ? view.search.findNext(query, o) : view.search.findPrevious(query, o);
  } catch {
    return false;
  }
}

/** Listens to the result counts of the view's searches; answers what stops it. */
export function onFindResults(key: number, fn: (index: number, count: number) => void): () => void {
  const view = viewOf(key);
  if (!view) return () => {};
  const d = view.search.onDidChangeResults((e) => fn(e.resultIndex, e.resultCount));
  return () => d.dispose();
}

export function clearFind(key: number): void {
  const view = viewOf(key);
  if (!view) return;
  view.search.clearDecorations();
  view.term.clearSelection();
}

function liveMarks(view: TerminalView): CommandMark[] {
  return view.commands.filter((m) => !m.prompt.isDisposed && m.prompt.line >= 0);
}

/** Scrolls to the previous (-1) or next (+1) command's prompt and highlights it briefly. */
export function jumpToCommand(key: number, direction: number): void {
  const view = viewOf(key);
  if (!view) return;
  const top = view.term.buffer.active.viewportY;
  const marks = liveMarks(view);
  const mark = direction < 0 ? marks.filter((m) => m.prompt.line < top).pop() : marks.find((m) => m.prompt.line > top);
  if (!mark) {
    if (direction > 0) view.term.scrollToBottom();
    return;
  }
  view.term.scrollToLine(mark.prompt.line);
  const deco = view.term.registerDecoration({ marker: mark.prompt, width: view.term.cols, backgroundColor: COLORS.jump, layer: "bottom" });
  if (deco) setTimeout(() => deco.dispose(), 900);
}

/** The number of live command marks. */
export function commandCount(key: number): number {
  const view = viewOf(key);
  return view ? liveMarks(view).length : 0;
}

/** The logical lines (wrapped rows joined) of a buffer's rows [from, to), each right-trimmed. */
function logicalLines(term: Terminal, from: number, to: number, normal = false): string[] {
  const buffer = normal ? term.buffer.normal : term.buffer.active;
  const out: string[] = [];
  const end = Math.min(to, buffer.length);
  for (let y = Math.max(0, from); y < end; y++) {
    const line = buffer.getLine(y);
    if (!line) continue;
    // Untrimmed: a row that the next one wraps from is full, blanks included.
    const text = line.translateToString(false);
    if (line.isWrapped && out.length > 0 && y > from) out[out.length - 1] += text;
    else out.push(text);
  }
  return out.map((l) => l.replace(/\s+$/, ""));
}

function dropTrailingEmpty(lines: string[]): string[] {
  let n = lines.length;
  while (n > 0 && lines[n - 1] === "") n--;
  return lines.slice(0, n);
}

/** The output of the last finished command, or null. */
export function lastCommandOutput(key: number): string | null {
  const view = viewOf(key);
  if (!view) return null;
  const marks = view.commands;
  for (let i = marks.length - 1; i >= 0; i--) {
    const m = marks[i];
    if (!m.done || !m.input || m.input.isDisposed) continue;
    const next = marks[i + 1];
    const end =
      m.end && !m.end.isDisposed ? m.end.line : next && !next.prompt.isDisposed ? next.prompt.line : cursorAbs(view.term);
    const lines = logicalLines(view.term, m.input.line + 1, end);
    if (m.end && !m.end.isDisposed && m.endX && m.end.line > m.input.line) {
      lines.push(view.term.buffer.active.getLine(m.end.line)?.translateToString(true, 0, m.endX) ?? "");
    }
    return lines.join("\n").replace(/\s+$/, "");
  }
  return null;
}

// ---- service operations for the batch runner and the agent tools

export function hasTerminalView(key: number): boolean {
  return terminalViews.has(key);
}

/** Queues the text as typed input; false without a view. */
export function typeInto(key: number, text: string): boolean {
  const view = viewOf(key);
  const run = view?.run;
  if (!view || !run) return false;
  run.input.push(text);
  void flushInput(run);
  return true;
}

export function typeAndFocus(key: number, text: string): boolean {
  const ok = typeInto(key, text);
  if (ok) focusTerminalView(key);
  return ok;
}

/** Pastes the text through the emulator (bracketed when the program asked for it), then a carriage return. */
export function submitLine(key: number, text: string): boolean {
  const view = viewOf(key);
  if (!view || !view.run) return false;
  view.term.paste(text);
  return typeInto(key, "\r");
}

/** Writes a dim note line into the screen only. */
export function writeNote(key: number, text: string): void {
  viewOf(key)?.term.write(`\r\n\x1b[2m${text}\x1b[0m\r\n`);
}

/** The last n logical lines of the active buffer, trailing empty lines dropped; null without a view. */
export function terminalTail(key: number, n: number): string | null {
  const view = viewOf(key);
  if (!view) return null;
  const buffer = view.term.buffer.active;
  const lines = dropTrailingEmpty(logicalLines(view.term, 0, buffer.length));
  return lines.slice(-Math.max(1, n)).join("\n");
}

export interface CursorLine {
  before: string;
  abs: number;
  alternate: boolean;
  above: string;
}

/** The cursor's logical line up to the cursor, its row, whether the alternate screen shows, and the line above. */
export function cursorLine(key: number): CursorLine | null {
  const view = viewOf(key);
  if (!view) return null;
  const buffer = view.term.buffer.active;
  const abs = buffer.baseY + buffer.cursorY;
  let start = abs;
  while (start > 0 && buffer.getLine(start)?.isWrapped) start--;
  let before = "";
  for (let r = start; r < abs; r++) before += buffer.getLine(r)?.translateToString(false) ?? "";
  before += buffer.getLine(abs)?.translateToString(false, 0, buffer.cursorX) ?? "";
  let above = "";
  if (start > 0) {
    let s = start - 1;
    while (s > 0 && buffer.getLine(s)?.isWrapped) s--;
    above = logicalLines(view.term, s, start)[0] ?? "";
  }
  return { before, abs, alternate: buffer.type === "alternate", above };
}

/** The text before the last prompt on its row (output that did not end its line), or "". */
export function textBeforePrompt(key: number, line: number): string {
  const view = viewOf(key);
  const last = view?.commands[view.commands.length - 1];
  if (!view || !last || last.prompt.isDisposed || last.prompt.line !== line || !last.promptX) return "";
  return view.term.buffer.active.getLine(line)?.translateToString(true, 0, last.promptX) ?? "";
}

/** A marker at the cursor row. */
export function markCursor(key: number): IMarker | null {
  return viewOf(key)?.term.registerMarker(0) ?? null;
}

/**
 * The text of the normal buffer between two markers (from the top, up to the cursor row
 * when absent): with a live `from` the first `skip` lines are dropped; without it the last
 * line ending with `echo` is found and the text starts `skip` lines after it, else the
 * whole text comes with `cut`.
 */
export function textBetween(
  key: number,
  from: IMarker | null,
  to: IMarker | null,
  skip: number,
  echo: string,
): { text: string; cut: boolean } | null {
  const view = viewOf(key);
  if (!view) return null;
  const term = view.term;
  // A persistent session's multiplexer draws everything on the alternate screen.
  const onNormal = !view.tab.persist;
  const buffer = onNormal ? term.buffer.normal : term.buffer.active;
  const live = (m: IMarker | null) => m !== null && !m.isDisposed && m.line >= 0;
  const start = live(from) ? from!.line : 0;
  const end = live(to) ? to!.line : buffer.baseY + buffer.cursorY;
  const lines = logicalLines(term, start, end, onNormal);
  let cut = false;
  let body: string[];
  if (live(from)) body = lines.slice(skip);
  else {
    const wanted = echo.trim();
    let at = -1;
    for (let i = lines.length - 1; i >= 0; i--)
      if (wanted !== "" && lines[i].endsWith(wanted)) {
        at = i;
        break;
      }
    if (at < 0) {
      body = lines;
      cut = true;
    } else body = lines.slice(at + skip);
  }
  return { text: dropTrailingEmpty(body).join("\n"), cut };
}

export function shellExit(key: number): ShellExitInfo | null {
  const view = viewOf(key);
  return view ? { ...view.exit } : null;
}

export function clearShellExit(key: number): void {
  const view = viewOf(key);
  if (view) view.exit = { ...view.exit, integrated: false };
}

export function onTerminalOutput(key: number, fn: () => void): () => void {
  const view = viewOf(key);
  if (!view) return () => {};
  view.listeners.add(fn);
  return () => view.listeners.delete(fn);
}

export function onTerminalResize(key: number, fn: (cols: number, rows: number) => void): () => void {
  const view = viewOf(key);
  if (!view) return () => {};
  view.resizeListeners.add(fn);
  return () => view.resizeListeners.delete(fn);
}
