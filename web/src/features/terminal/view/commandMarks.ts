/**
 * The shell-integration marks of a view: prompts, inputs and ends of commands, the reported folder,
 * jumping between commands. Knows nothing of the backend terminal or the panel.
 */
import type { Terminal } from "@xterm/xterm";
import type { TerminalTab } from "../model";
import { folderOf1337, folderOf633, folderOf7, localFormOf, parse133 } from "./marks";
import { isWindows, viewOf, type CommandMark, type ScreenPoint, type TerminalView } from "./registry";

export const COLORS = { success: "#3fb950", failure: "#f85149", unknown: "#8b949e", jump: "#264f78" } as const;
export const MAX_MARKS = 2000;

export function releaseMark(mark: CommandMark): void {
  mark.deco?.dispose();
  mark.prompt.dispose();
  mark.input?.dispose();
  mark.end?.dispose();
}

function pointAtCursor(term: Terminal): ScreenPoint | null {
  const at = term.registerMarker(0);
  return at ? { at, x: term.buffer.active.cursorX } : null;
}

export function releaseSpan(view: TerminalView): void {
  view.output.start?.at.dispose();
  view.output.end?.at.dispose();
}

export function cursorAbs(term: Terminal): number {
  const b = term.buffer.active;
  return b.baseY + b.cursorY;
}

export function registerMarks(view: TerminalView): void {
  const { term } = view;
  const parser = term.parser;
  view.disposables.push(
    parser.registerOscHandler(133, (data) => {
      const mark = parse133(data);
      if (mark.kind === "A") {
        view.commands.push({ prompt: term.registerMarker(0), promptX: term.buffer.active.cursorX, input: null, inputX: 0, code: null, done: false, deco: null });
        while (view.commands.length > MAX_MARKS) releaseMark(view.commands.shift()!);
      } else if (mark.kind === "more") {
        view.more?.dispose();
        view.more = term.registerMarker(0) ?? null;
        view.moreSeq++;
      } else if (mark.kind === "B") {
        const last = view.commands[view.commands.length - 1];
        if (last && last.input === null) {
          last.input = term.registerMarker(0);
          last.inputX = term.buffer.active.cursorX;
        }
      } else if (mark.kind === "C") {
        releaseSpan(view);
        view.output = { seq: view.output.seq + 1, start: pointAtCursor(term), end: null };
      } else if (mark.kind === "D") {
        if (view.output.start && !view.output.end) view.output.end = pointAtCursor(term);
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
