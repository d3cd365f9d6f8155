/**
 * Reading a view's screen as text: logical lines, the tail, the cursor's line, the last command's
 * output and the text between markers. Knows nothing of the backend terminal or the panel.
 */
import type { IMarker, Terminal } from "@xterm/xterm";
import { cursorAbs } from "./commandMarks";
import { viewOf, type ScreenPoint } from "./registry";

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

/** The text of the normal buffer from one point to another, each row cut at the points' columns, wrapped rows joined. */
function textFromPoint(term: Terminal, from: ScreenPoint, toLine: number, toX: number | null): string[] {
  const buffer = term.buffer.normal;
  const out: string[] = [];
  for (let y = from.at.line; y <= Math.min(toLine, buffer.length - 1); y++) {
    const line = buffer.getLine(y);
    if (!line) continue;
    const text = line.translateToString(false, y === from.at.line ? from.x : 0, y === toLine && toX !== null ? toX : undefined);
    if (line.isWrapped && out.length > 0 && y > from.at.line) out[out.length - 1] += text;
    else out.push(text);
  }
  return out.map((l) => l.replace(/\s+$/, ""));
}

/**
 * Where the command's output ends before its exit mark: zsh draws its mark of output that did not
 * end its line (an inverse "%" or "#", then blanks) before the mark comes.
 */
function eolMarkStart(term: Terminal, from: ScreenPoint, to: ScreenPoint): { line: number; x: number } {
  const buffer = term.buffer.normal;
  const cell = buffer.getNullCell();
  for (let y = to.at.line; y >= Math.max(from.at.line, to.at.line - 2); y--) {
    const line = buffer.getLine(y);
    if (!line) break;
    for (let x = (y === to.at.line ? to.x : term.cols) - 1; x >= (y === from.at.line ? from.x : 0); x--) {
      const ch = line.getCell(x, cell)?.getChars() ?? "";
      if (ch === "" || ch === " ") continue;
      return (ch === "%" || ch === "#") && cell.isInverse() ? { line: y, x } : { line: to.at.line, x: to.x };
    }
  }
  return { line: to.at.line, x: to.x };
}

/**
 * What a command printed, from the output-start mark that came after `since` (its `seq` when the
 * command was typed) to its exit mark, or to `to` (the cursor row when absent): exact, whatever
 * the shell drew of the typed line. Without such a mark, `textBetween` with the echoed lines
 * skipped, not exact.
 */
export function commandText(
  key: number,
  since: number,
  from: IMarker | null,
  to: IMarker | null,
  skip: number,
  echo: string,
): { text: string; cut: boolean; exact: boolean } | null {
  const view = viewOf(key);
  const span = view?.output;
  const live = (p: ScreenPoint | null): p is ScreenPoint => p !== null && !p.at.isDisposed && p.at.line >= 0;
  if (!view || view.tab.persist || !span || span.seq <= since || !live(span.start)) {
    const got = textBetween(key, from, to, skip, echo);
    return got && { ...got, exact: false };
  }
  const buffer = view.term.buffer.normal;
  const end = live(span.end) ? eolMarkStart(view.term, span.start, span.end) : null;
  const toLine = end ? end.line : to && !to.isDisposed && to.line >= 0 ? to.line : buffer.baseY + buffer.cursorY;
  const lines = textFromPoint(view.term, span.start, toLine, end ? end.x : to ? 0 : buffer.cursorX);
  return { text: dropTrailingEmpty(lines).join("\n"), cut: false, exact: end !== null };
}

/** The count of output-start marks seen so far. */
export function outputSeq(key: number): number {
  return viewOf(key)?.output.seq ?? 0;
}
