/**
 * The operations of the batch runner and the agent tools: typing, submitting, notes, the shell's
 * exit and output and resize listeners. Knows nothing of how a view is created, started or drawn.
 */
import { focusTerminalView } from "./display";
import { viewOf, terminalViews, type ShellExitInfo } from "./registry";
import { flushInput } from "./run";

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

export function shellExit(key: number): ShellExitInfo | null {
  const view = viewOf(key);
  return view ? { ...view.exit } : null;
}

/** How many marked continuation prompts the shell showed. */
export function continuationMarks(key: number): number {
  return viewOf(key)?.moreSeq ?? 0;
}

/** Whether the cursor's line starts with a continuation prompt that the shell marked as one. */
export function atMarkedContinuation(key: number): boolean {
  const view = viewOf(key);
  if (!view?.more || view.more.isDisposed) return false;
  const b = view.term.buffer.active;
  return view.more.line === b.baseY + b.cursorY;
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
