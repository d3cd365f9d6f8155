/**
 * Reading a view's screen as text: logical lines, the tail, the cursor's line, the last command's
 * output and the text between markers. Knows nothing of the backend terminal or the panel.
 */
import type { IMarker, Terminal } from "@xterm/xterm";
import { cursorAbs } from "./commandMarks";
import { viewOf } from "./registry";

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
