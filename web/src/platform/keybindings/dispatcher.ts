/**
 * The window's key dispatcher: single strokes, two-stroke chords, "shift shift" and
 * "ctrl ctrl+key" double taps, the terminal filter, and suspension while a modal is open.
 * Listens in the capture phase so a handled key never reaches the editor or terminal.
 */
import { shallowRef } from "vue";
import { eventStrokes, formatKeys, keyValue } from "../../base/keys";
import { compileWhen, namesKeyPositively } from "../../base/when";
import { commandArriving, isCommandEnabled, runCommand } from "../commands/registry";
import { contextKey } from "./context";
import { activeBindings } from "./layers";
import type { ActiveBinding } from "./types";

export const DOUBLE_TAP_MS = 400;
export const CHORD_MS = 2000;

/** The display text of the first stroke of a chord in progress, else null. */
export const pendingChord = shallowRef<string | null>(null);

export interface DispatcherHooks {
  /** True while a modal surface is open: every key is left alone. */
  suspended: () => boolean;
  /** Whether the focus is in a terminal (the terminal filter applies). */
  inTerminal: () => boolean;
  /** The commands that reach the workbench from a focused terminal. */
  passthrough: () => unknown;
  now: () => number;
}

const hooks: DispatcherHooks = {
  suspended: () => false,
  inTerminal: () => false,
  passthrough: () => [],
  now: () => performance.now(),
};

/** Replaces some of the dispatcher's hooks (the root component gives the modal test). */
export function setDispatcherHooks(next: Partial<DispatcherHooks>): void {
  Object.assign(hooks, next);
}

/** The terminal filter: outside a terminal everything passes. */
export function terminalPassthrough(binding: ActiveBinding): boolean {
  if (!hooks.inTerminal()) return true;
  if (namesKeyPositively(binding.when, "terminalFocus")) return true;
  const list = hooks.passthrough();
  return Array.isArray(list) && list.includes(binding.command);
}

/** Runs the first binding of the sequences that passes the filter, holds and is enabled. */
export function runCandidates(sequences: readonly string[]): boolean {
  const list = activeBindings();
  const candidates: ActiveBinding[] = [];
  for (let i = list.length - 1; i >= 0; i--) if (sequences.includes(list[i].keys)) candidates.push(list[i]);
  for (const b of candidates) {
    if (!b.global && !terminalPassthrough(b)) continue;
    if (!b.global && b.when && !compileWhen(b.when)(contextKey)) continue;
    if (!isCommandEnabled(b.command) && !commandArriving(b.command)) continue;
    return runCommand(b.command, b.args);
  }
  return false;
}

const MODIFIER_KEYS = new Set(["Shift", "Control", "Meta", "Alt"]);

interface State {
  ctrlArmed: boolean;
  lastRelease: { key: string; time: number } | null;
  otherPressed: boolean;
  chord: string | null;
  chordTimer: ReturnType<typeof setTimeout> | null;
}

const state: State = { ctrlArmed: false, lastRelease: null, otherPressed: false, chord: null, chordTimer: null };

function endChord(): void {
  if (state.chordTimer) clearTimeout(state.chordTimer);
  state.chordTimer = null;
  state.chord = null;
  pendingChord.value = null;
}

function stop(e: KeyboardEvent): void {
  e.preventDefault();
  e.stopPropagation();
}

function startsChord(stroke: string): boolean {
  const prefix = `${stroke} `;
  return activeBindings().some(
    (b) => b.keys.startsWith(prefix) && !b.keys.startsWith("shift shift") && !b.keys.startsWith("ctrl ctrl") && (b.global || terminalPassthrough(b)),
  );
}

/** The keydown handler. */
export function onKeyDown(e: KeyboardEvent): void {
  if (hooks.suspended()) return;
  const key = keyValue(e);
  if (e.isComposing || e.keyCode === 229 || key === "Dead" || key === "Unidentified") return;
  if (e.getModifierState?.("AltGraph")) return;
  if (MODIFIER_KEYS.has(e.key)) {
    if (e.repeat) return;
    const release = state.lastRelease;
    if (release && release.key === e.key && hooks.now() - release.time < DOUBLE_TAP_MS && !state.otherPressed) {
      state.lastRelease = null;
      if (e.key === "Control") state.ctrlArmed = true;
      else if (e.key === "Shift" && !e.ctrlKey && !e.altKey && !e.metaKey) {
        if (runCandidates(["shift shift"])) e.preventDefault();
      }
    }
    state.otherPressed = false;
    return;
  }
  state.otherPressed = true;
  const strokes = eventStrokes(e);
  if (strokes.length === 0) return;
  if (state.ctrlArmed && e.ctrlKey) {
    if (runCandidates(strokes.map((s) => `ctrl ${s}`))) {
      stop(e);
      return;
    }
  }
  if (state.chord !== null) {
    const first = state.chord;
    endChord();
    runCandidates(strokes.map((s) => `${first} ${s}`));
    stop(e);
    return;
  }
  if (runCandidates(strokes)) {
    stop(e);
    return;
  }
  const chord = strokes.find(startsChord);
  if (chord !== undefined) {
    state.chord = chord;
    pendingChord.value = formatKeys(chord);
    state.chordTimer = setTimeout(endChord, CHORD_MS);
    stop(e);
  }
}

/** The keyup handler. */
export function onKeyUp(e: KeyboardEvent): void {
  if (e.key === "Control") state.ctrlArmed = false;
  if ((e.key === "Shift" || e.key === "Control") && !state.otherPressed) state.lastRelease = { key: e.key, time: hooks.now() };
}

/** Blur of the window: the double tap and a pending chord are dropped. */
export function onBlur(): void {
  state.ctrlArmed = false;
  state.lastRelease = null;
  endChord();
}

/** Adds the listeners to the window once; returns what removes them. */
export function installKeyHandlers(win: Window = window): () => void {
  win.addEventListener("keydown", onKeyDown, true);
  win.addEventListener("keyup", onKeyUp, true);
  win.addEventListener("blur", onBlur);
  return () => {
    win.removeEventListener("keydown", onKeyDown, true);
    win.removeEventListener("keyup", onKeyUp, true);
    win.removeEventListener("blur", onBlur);
  };
}

/** Back to the idle state (tests). */
export function resetDispatcherForTests(): void {
  onBlur();
  state.otherPressed = false;
}
