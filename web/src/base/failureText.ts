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

/** A frame of a stack trace: "    at f (file:1:2)". */
const STACK_FRAME = /^\s+at\s/;
/** "Error: …", "TypeError [ERR_X]: …", npm's "FetchError: request to … failed, reason: …"; "node:internal/…:12" is not one. */
const ERROR_LINE = /^\s*(Uncaught\s+)?[A-Za-z]*(Error|Exception)(\s\[[A-Z0-9_]+\])?:\s/;
/** npm's own summary of a failure: "code ECONNREFUSED", "errno -113", "404 Not Found - GET …". */
const NPM_REASON = /^(code|errno)\s+\S+$|^\d{3}\s+\S/;
/** Where a program's log went, a caret under a quoted line, Node's closing "Node.js v20.1.0": none says why. */
const SAYS_NOTHING = /A complete log of this run can be found in|^\s*\^+\s*$|^Node\.js v\d[\d.]*$|^\s*$/;
/** npm's prefix of its error lines. */
const NPM_PREFIX = /^npm (error|ERR!)( |$)/;

/**
 * The lines of a program's failure output that say why it failed, at most `max` of them, the
 * last ones kept: npm's "npm error " and "npm ERR! " prefixes dropped, stack frames and the
 * error's fields Node prints after them ("{ code: …, requireStack: [] }") left out. Where the
 * output is npm's or carries a stack and names an error ("Error: Cannot find module 'x'", npm's
 * code, status and FetchError lines), those lines alone, since the rest is their trace.
 */
export function reasonLines(text: unknown, max: number): string {
  if (typeof text !== "string") return "";
  const said: string[] = [];
  let traced = false;
  let dump = 0;
  for (const raw of text.split(/\r\n|\r|\n/)) {
    const npm = NPM_PREFIX.test(raw);
    const line = raw.replace(NPM_PREFIX, "").trimEnd();
    traced ||= npm || STACK_FRAME.test(line);
    // Node's dump of an error's fields: from a frame ending in "{" to its closing "}".
    if (dump > 0 || (STACK_FRAME.test(line) && line.endsWith("{"))) {
      dump += (line.match(/[{[]/g)?.length ?? 0) - (line.match(/[}\]]/g)?.length ?? 0);
      if (dump < 0) dump = 0;
      continue;
    }
    // npm's "npm error 404" alone repeats its status line.
    if (STACK_FRAME.test(line) || SAYS_NOTHING.test(line) || (npm && /^\d+$/.test(line.trim()))) continue;
    said.push(line);
  }
  const reasons = traced ? said.filter((line) => ERROR_LINE.test(line) || NPM_REASON.test(line.trim())) : [];
  return (reasons.length ? reasons : said).slice(-max).join("\n");
}
