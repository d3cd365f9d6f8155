/**
 * What the agents' tools share that needs no window: reading arguments, the path forms,
 * truncation, globs, line ranges, matches in a text and the edits of edit_file.
 */

/** A failure the agent reads as the tool's error text. */
export class ToolError extends Error {}

export type Args = Record<string, unknown>;

export function requiredString(args: Args, key: string): string {
  const v = args[key];
  if (typeof v !== "string" || !v.trim()) throw new ToolError(`Missing "${key}".`);
  return v;
}
export function optionalString(args: Args, key: string): string {
  const v = args[key];
  return typeof v === "string" && v.trim() ? v : "";
}
export function integerArg(args: Args, key: string, fallback: number): number {
  const v = args[key];
  return typeof v === "number" && Number.isFinite(v) ? Math.floor(v) : fallback;
}
export function booleanArg(args: Args, key: string, fallback = false): boolean {
  const v = args[key];
  return typeof v === "boolean" ? v : fallback;
}
export const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));

export type AgentPath = { kind: "local"; path: string } | { kind: "ssh"; connection: string; path: string } | { kind: "untitled"; id: string };
export type DiskPath = Exclude<AgentPath, { kind: "untitled" }>;

const UNTITLED = /^\(?\s*untitled[: ]\s*([^)\s]+)\s*\)?$/i;

/**
 * The three path forms: a local absolute path, ssh://<connection>/<path>, untitled:<tab id>.
 * Anything else (a relative path, "~/…") is refused: it would land in the editor's own folder.
 */
export function parseAgentPath(text: string): AgentPath {
  const t = text.trim();
  const u = UNTITLED.exec(t);
  if (u) return { kind: "untitled", id: u[1] };
  const s = /^ssh:\/\/([^/]+)(\/.*)?$/.exec(t);
  if (s) return { kind: "ssh", connection: s[1], path: s[2] || "/" };
  if (!t.startsWith("/"))
    throw new ToolError(
      `"${t}" is not a path Kiv Zova takes: give an absolute path (starting with /), ssh://<connection>/<absolute path> for a server, or untitled:<id> for a tab not saved yet.`,
    );
  return { kind: "local", path: t };
}

/** A path of a file or folder on a disk: the untitled form names a tab, not a place. */
export function parseDiskPath(text: string): DiskPath {
  const p = parseAgentPath(text);
  if (p.kind === "untitled") throw new ToolError(`${text.trim()} is a tab not saved yet, not a file or folder: save it first (save_file).`);
  return p;
}

/** A parsed path written back in the form the editor's tabs and commands use. */
export function agentPathText(p: AgentPath): string {
  return p.kind === "untitled" ? `untitled:${p.id}` : p.kind === "ssh" ? `ssh://${p.connection}${p.path}` : p.path;
}

/** Keeps the last `limit` characters with a note of what was left out in front. */
export function tailTruncate(text: string, limit = 60_000): { text: string; truncated: boolean } {
  if (text.length <= limit) return { text, truncated: false };
  return { text: `…[${text.length - limit} characters before]\n${text.slice(-limit)}`, truncated: true };
}

export const API_TEXT_LIMIT = 40_000;

/** What an API model receives of a long tool text: its head and how to ask for less. */
export function apiTruncate(text: string, limit = API_TEXT_LIMIT): string {
  if (text.length <= limit) return text;
  return `${text.slice(0, limit)}\n[… ${text.length - limit} more characters cut. Ask for a smaller part (start_line/end_line, a narrower search).]`;
}

// One step of a compiled glob. A state may loop on characters ("*", "**"), step to the next
// state on one character, and pass on to the next state (or the one after) taking nothing.
const NONE = 0;
const NOT_SLASH = 1;
const SLASH = 2;
const ANY = 3;
const LITERAL = 4;
type Chars = typeof NONE | typeof NOT_SLASH | typeof SLASH | typeof ANY | typeof LITERAL;
interface GlobState {
  loop: Chars;
  step: Chars;
  literal: string;
  skip: boolean;
  jump: boolean;
}

const fold = (ch: string) => {
  const lower = ch.toLowerCase();
  return lower.length === ch.length ? lower : ch;
};

function compileGlob(glob: string): GlobState[] {
  const g = [...glob];
  const states: GlobState[] = [];
  for (let i = 0; i < g.length; i++) {
    const c = g[i];
    if (c === "*" && g[i + 1] === "*") {
      // "**/": no folder at all, or anything that ends with "/"; another "**": anything.
      if (g[i + 2] === "/") {
        states.push({ loop: NONE, step: NONE, literal: "", skip: true, jump: true });
        states.push({ loop: ANY, step: SLASH, literal: "", skip: false, jump: false });
        i += 2;
      } else {
        states.push({ loop: ANY, step: NONE, literal: "", skip: true, jump: false });
        i += 1;
      }
    } else if (c === "*") states.push({ loop: NOT_SLASH, step: NONE, literal: "", skip: true, jump: false });
    else if (c === "?") states.push({ loop: NONE, step: NOT_SLASH, literal: "", skip: false, jump: false });
    else states.push({ loop: NONE, step: LITERAL, literal: fold(c), skip: false, jump: false });
  }
  return states;
}

function takes(kind: Chars, literal: string, ch: string, folded: string): boolean {
  switch (kind) {
    case ANY:
      return true;
    case NOT_SLASH:
      return ch !== "/";
    case SLASH:
      return ch === "/";
    case LITERAL:
      return literal === folded;
    default:
      return false;
  }
}

/**
 * Whether the whole text matches, in time proportional to its length times the glob's: every
 * state the glob can be in is followed at once, so nothing is ever tried twice.
 */
function runGlob(states: readonly GlobState[], text: string): boolean {
  const n = states.length;
  let now = new Uint8Array(n + 1);
  let next = new Uint8Array(n + 1);
  const close = (set: Uint8Array) => {
    for (let i = 0; i < n; i++) {
      if (!set[i]) continue;
      if (states[i].skip) set[i + 1] = 1;
      if (states[i].jump) set[i + 2] = 1;
    }
  };
  now[0] = 1;
  close(now);
  for (const ch of text) {
    const folded = fold(ch);
    next.fill(0);
    let alive = false;
    for (let i = 0; i < n; i++) {
      if (!now[i]) continue;
      const s = states[i];
      if (s.loop !== NONE && takes(s.loop, "", ch, folded)) next[i] = 1;
      if (s.step !== NONE && takes(s.step, s.literal, ch, folded)) next[i + 1] = 1;
      alive = true;
    }
    if (!alive) return false;
    close(next);
    [now, next] = [next, now];
  }
  return now[n] === 1;
}

/** The longest glob the tools take. */
export const GLOB_LIMIT = 1000;

/**
 * A glob of a relative path, case-insensitive: "**" and "/" match any number of leading folders
 * (none included), another "**" anything, "*" anything but "/", "?" one character but "/".
 * A glob without "/" also matches the last part of the path.
 */
export function globMatcher(glob: string): (relative: string) => boolean {
  const normal = glob.replace(/\\/g, "/");
  if ([...normal].length > GLOB_LIMIT) throw new ToolError(`glob: at most ${GLOB_LIMIT} characters.`);
  const states = compileGlob(normal);
  const lastPartToo = !normal.includes("/");
  return (relative) => runGlob(states, relative) || (lastPartToo && runGlob(states, relative.slice(relative.lastIndexOf("/") + 1)));
}

export function globMatches(glob: string, relative: string): boolean {
  return globMatcher(glob)(relative);
}

/** read_file's range and numbering. */
export function readRange(text: string, startLine: number, endLine: number, numbered: boolean) {
  const lines = text.split("\n");
  const from = Math.max(1, startLine || 1);
  const to = endLine > 0 ? Math.min(lines.length, endLine) : lines.length;
  const part = lines.slice(from - 1, Math.max(from - 1, to));
  const body = numbered ? part.map((l, i) => `${from + i}\t${l}`).join("\n") : part.join("\n");
  const cut = tailTruncate(body, 200_000);
  return { lines: lines.length, from, to, truncated: cut.truncated, text: cut.text };
}

/** The matches of a pattern in a text: "{line}:{character}: " and the trimmed line. */
export function findMatches(text: string, pattern: string, regex: boolean, caseSensitive: boolean, max: number) {
  let re: RegExp;
  try {
    re = new RegExp(regex ? pattern : pattern.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"), caseSensitive ? "g" : "gi");
  } catch (e) {
    throw new ToolError(`Invalid regular expression: ${e instanceof Error ? e.message : String(e)}`);
  }
  const matches: string[] = [];
  let total = 0;
  let first: { line: number; from: number; to: number } | null = null;
  const lines = text.split("\n");
  lines.forEach((line, i) => {
    re.lastIndex = 0;
    for (let m = re.exec(line); m; m = re.exec(line)) {
      total++;
      if (!first) first = { line: i + 1, from: m.index, to: m.index + m[0].length };
      if (matches.length < max) matches.push(`${i + 1}:${m.index + 1}: ${line.trim().slice(0, 300)}`);
      if (m[0] === "") re.lastIndex++;
    }
  });
  return { total, matches, first: first as { line: number; from: number; to: number } | null };
}

export interface FileEdit {
  new_text?: unknown;
  old_text?: unknown;
  replace_all?: unknown;
  start_line?: unknown;
  end_line?: unknown;
}
export interface TextChange {
  from: number;
  to: number;
  insert: string;
}

/**
 * The changes of one edit on the text as the earlier ones left it (replacements from the last
 * to the first, so the offsets hold), and its report line.
 */
export function planEdit(text: string, edit: FileEdit, i: number, path: string): { changes: TextChange[]; report: string } {
  if (typeof edit?.new_text !== "string") throw new ToolError(`Edit ${i}: missing new_text.`);
  const insert = edit.new_text;
  if (typeof edit.old_text === "string") {
    const old = edit.old_text;
    if (!old) throw new ToolError(`Edit ${i}: old_text is empty.`);
    const at: number[] = [];
    for (let p = text.indexOf(old); p >= 0; p = text.indexOf(old, p + old.length)) at.push(p);
    if (!at.length) throw new ToolError(`Edit ${i}: old_text not found in ${path} (read the file again; the earlier edits of this call were applied).`);
    if (at.length > 1 && edit.replace_all !== true)
      throw new ToolError(`Edit ${i}: old_text appears ${at.length} times; add context to make it unique or set replace_all.`);
    return { changes: at.reverse().map((p) => ({ from: p, to: p + old.length, insert })), report: `edit ${i}: ${at.length} replacement(s)` };
  }
  if (typeof edit.start_line !== "number" || !Number.isFinite(edit.start_line)) throw new ToolError(`Edit ${i}: give old_text or start_line.`);
  const start = Math.floor(edit.start_line);
  const end = typeof edit.end_line === "number" && Number.isFinite(edit.end_line) ? Math.floor(edit.end_line) : start;
  const lines = text.split("\n");
  const count = lines.length;
  if (start < 1 || start > count + 1 || end < start - 1 || end > count) throw new ToolError(`Edit ${i}: lines ${start}-${end} are outside the file (1-${count}).`);
  const lineStart = (n: number) => {
    let off = 0;
    for (let k = 0; k < n - 1; k++) off += lines[k].length + 1;
    return off;
  };
  const report = `edit ${i}: lines ${start}-${end}`;
  if (end === start - 1) {
    if (start === count + 1) return { changes: [{ from: text.length, to: text.length, insert: text.length ? `\n${insert}` : insert }], report };
    const at = lineStart(start);
    return { changes: [{ from: at, to: at, insert: `${insert}\n` }], report };
  }
  const from = lineStart(start);
  const to = lineStart(end) + lines[end - 1].length;
  return { changes: [{ from, to, insert }], report };
}

/** Applies changes given from the last to the first. */
export function applyChanges(text: string, changes: TextChange[]): string {
  let out = text;
  for (const c of changes) out = out.slice(0, c.from) + c.insert + out.slice(c.to);
  return out;
}

/** list_directory's lines for one level of entries. */
export function directoryLine(name: string, isDir: boolean, size: number | undefined, level: number): string {
  return `${"  ".repeat(level)}${isDir ? `${name}/` : `${name}  ${size ?? 0} B`}`;
}
