/**
 * The views' shared record: the types a view and its run hold, the views by tab key, and the host
 * and output tap the panel and the tests set. Knows no emulator construction, backend or screen text.
 */
import type { IDecoration, IDisposable, IMarker, Terminal } from "@xterm/xterm";
import type { FitAddon } from "@xterm/addon-fit";
import type { SearchAddon } from "@xterm/addon-search";
import type { WebglAddon } from "@xterm/addon-webgl";
import { translate } from "../../../platform/texts";
import type { TerminalTab } from "../model";

export interface ShellExitInfo {
  code: number | null;
  seq: number;
  integrated: boolean;
}

/** A point of the screen: a marker's row and a cell column in it. */
export interface ScreenPoint {
  at: IMarker;
  x: number;
}

/**
 * Where the last command's output began (OSC 133 "C", printed by the shell just before it runs
 * what it read) and, once its exit mark came, where it ended; `seq` counts the starts.
 */
export interface OutputSpan {
  seq: number;
  start: ScreenPoint | null;
  end: ScreenPoint | null;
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

export let host: ViewHost = {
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
  output: OutputSpan;
  /** Where the shell's last continuation prompt (OSC 133 "A;k=s") began, and how many came. */
  more: IMarker | null;
  moreSeq: number;
  commands: CommandMark[];
  tab: TerminalTab;
  fitFrame: number;
}

/** The views by tab key. */
export const terminalViews = new Map<number, TerminalView>();

/** Sees every output message a view writes (end-to-end tests check what arrived); null in use. */
export let outputTap: ((key: number, bytes: Uint8Array) => void) | null = null;
export function setOutputTap(tap: typeof outputTap): void {
  outputTap = tap;
}

export const isWindows = () => typeof navigator !== "undefined" && /win/i.test(navigator.platform);

export const viewOf = (key: number) => terminalViews.get(key);
