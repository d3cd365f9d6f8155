/** File URIs of the protocol, and positions (line, UTF-16 character) against editor offsets. */

const isWindows = typeof navigator !== "undefined" && /Win/i.test(navigator.platform ?? "");

/** A local path as a "file://" URI: each segment percent-encoded, a drive segment kept as it is. */
export function pathToUri(path: string): string {
  const slashed = path.replace(/\\/g, "/");
  const drive = /^[A-Za-z]:/.test(slashed);
  const segments = slashed.split("/").map((s, i) => (drive && i === 0 ? s : encodeURIComponent(s)));
  return "file://" + (drive ? "/" : "") + segments.join("/");
}

/** The path a "file://" URI names, or null for any other URI. */
export function uriToPath(uri: string, windows = isWindows): string | null {
  if (!uri.startsWith("file://")) return null;
  let rest: string;
  try {
    rest = decodeURIComponent(uri.slice(7));
  } catch {
    return null;
  }
  if (rest.startsWith("/")) {
    if (windows && /^\/[A-Za-z]:/.test(rest)) return rest[1].toUpperCase() + rest.slice(2).replace(/\//g, "\\");
    return rest;
  }
  return windows ? "\\\\" + rest.replace(/\//g, "\\") : "//" + rest;
}

/** Whether two paths name the same file (case ignored only on Windows). */
export function samePath(a: string, b: string, windows = isWindows): boolean {
  return a === b || (windows && a.toLowerCase() === b.toLowerCase());
}

export interface Position {
  line: number;
  character: number;
}

/** The offsets where the text's lines start. */
export function lineStarts(text: string): number[] {
  const starts = [0];
  for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) starts.push(i + 1);
  return starts;
}

function lineIndexOf(starts: number[], offset: number): number {
  let lo = 0;
  let hi = starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= offset) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** An editor offset as a protocol position. */
export function offsetToPosition(text: string, offset: number, starts = lineStarts(text)): Position {
  const at = Math.max(0, Math.min(offset, text.length));
  const line = lineIndexOf(starts, at);
  return { line, character: at - starts[line] };
}

/** A protocol position as an editor offset, clamped to its line; a line past the last gives the end. */
export function positionToOffset(text: string, pos: Position, starts = lineStarts(text)): number {
  const line = Number(pos?.line) || 0;
  if (line >= starts.length) return text.length;
  if (line < 0) return 0;
  const start = starts[line];
  const end = line + 1 < starts.length ? starts[line + 1] - 1 : text.length;
  const character = Math.max(0, Number(pos?.character) || 0);
  return Math.min(start + character, end);
}
