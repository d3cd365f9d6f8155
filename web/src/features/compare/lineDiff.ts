/**
 * The line-normalised diff of every text compare: lines coded as one character each after
 * the ignore options, diffed, and each changed stretch refined by a character diff.
 */
import { Change, diff } from "@codemirror/merge";
import { NO_IGNORE, lineStarts } from "./diff";
import type { IgnoreOptions } from "./diff";

/** More distinct lines than this cannot be coded as one UTF-16 unit each (the surrogates are skipped). */
export const MAX_DISTINCT_LINES = 63_487;
const SURROGATE_START = 55_296;
const SURROGATE_SPAN = 2_048;

function normalise(line: string, o: IgnoreOptions): string {
  let out = o.ignoreAllSpace ? line.replace(/\s+/g, "") : o.ignoreTrim ? line.trim() : line;
  if (o.ignoreCase) out = out.toLowerCase();
  return out;
}

/** Codes each line as one character; null when the texts hold too many distinct lines. */
function codeLines(texts: string[], starts: number[][], o: IgnoreOptions): string[] | null {
  const codes = new Map<string, number>();
  const out: string[] = [];
  for (let t = 0; t < texts.length; t++) {
    const text = texts[t];
    const s = starts[t];
    const parts: string[] = [];
    for (let i = 0; i < s.length; i++) {
      const last = i === s.length - 1;
      const end = last ? text.length : s[i + 1] - 1;
      const key = normalise(text.slice(s[i], end), o) + (last ? "" : "\n");
      let code = codes.get(key);
      if (code === undefined) {
        if (codes.size >= MAX_DISTINCT_LINES) return null;
        code = codes.size + 1;
        if (code >= SURROGATE_START) code += SURROGATE_SPAN;
        codes.set(key, code);
      }
      parts.push(String.fromCharCode(code));
    }
    out.push(parts.join(""));
  }
  return out;
}

/**
 * The changes between two texts, line by line after the ignore options, each changed
 * stretch refined by a character diff. Too many distinct lines: a plain character diff.
 */
export function lineNormalisedDiff(a: string, b: string, o: IgnoreOptions = NO_IGNORE): readonly Change[] {
  const sa = lineStarts(a);
  const sb = lineStarts(b);
  const coded = codeLines([a, b], [sa, sb], o);
  if (!coded) return diff(a, b, { scanLimit: 2000, timeout: 1000 });
  const offset = (starts: number[], text: string, line: number) => (line < starts.length ? starts[line] : text.length);
  const out: Change[] = [];
  for (const c of diff(coded[0], coded[1], { timeout: 3000 })) {
    const fromA = offset(sa, a, c.fromA);
    const toA = offset(sa, a, c.toA);
    const fromB = offset(sb, b, c.fromB);
    const toB = offset(sb, b, c.toB);
    if (fromA === toA && fromB === toB) continue;
    if (fromA === toA || fromB === toB) {
      out.push(new Change(fromA, toA, fromB, toB));
      continue;
    }
    for (const f of diff(a.slice(fromA, toA), b.slice(fromB, toB), { scanLimit: 2000, timeout: 1000 }))
      out.push(new Change(f.fromA + fromA, f.toA + fromA, f.fromB + fromB, f.toB + fromB));
  }
  return out;
}

