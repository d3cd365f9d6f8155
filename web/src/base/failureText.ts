/**
 * A failure's text cut for a toast: a program's last words (a language server's error output)
 * can run to hundreds of lines, and a toast that tall hides its own close button. The lines
 * that help are the last ones that say something; the whole text goes to the log instead.
 */

/** The most a toast's detail holds, in characters. */
export const FAILURE_TOAST_CHARS = 300;
/** The most lines it holds. */
export const FAILURE_TOAST_LINES = 4;

/** The last non-blank lines of `text` that fit in `chars` characters and `lines` lines; a longer last line is cut at its start. */
export function failureSummary(text: string, chars = FAILURE_TOAST_CHARS, lines = FAILURE_TOAST_LINES): string {
  const said = text
    .split(/\r\n|\r|\n/)
    .map((l) => l.trimEnd())
    .filter((l) => l.trim() !== "");
  const kept: string[] = [];
  let used = 0;
  for (let i = said.length - 1; i >= 0 && kept.length < lines; i--) {
    const line = said[i];
    const room = chars - used - (kept.length > 0 ? 1 : 0);
    if (line.length <= room) {
      kept.unshift(line);
      used += line.length + (kept.length > 1 ? 1 : 0);
      continue;
    }
    // Only the last line is ever cut: of the rest, whole lines or none.
    if (kept.length === 0) kept.unshift(`…${line.slice(line.length - (chars - 1))}`);
    break;
  }
  return kept.join("\n");
}

/** Whether `failureSummary` left anything of `text` out. */
export function failureCut(text: string, summary: string): boolean {
  return summary.length < text.trim().length;
}
