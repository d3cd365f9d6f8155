/** The fuzzy matcher that ranks every list of the palette. */

export interface FuzzyMatch {
  score: number;
  /** Positions in the text that matched, in order. */
  marks: number[];
}

const SEPARATORS = new Set([" ", "-", "_", ".", "/", "\\", ":"]);

const isUpper = (c: string) => c !== c.toLowerCase() && c === c.toUpperCase();

function wordStart(text: string, i: number): boolean {
  if (i === 0) return true;
  const before = text[i - 1];
  if (SEPARATORS.has(before) || /\s/.test(before)) return true;
  return isUpper(text[i]) && !isUpper(before);
}

/** Greedy match of the query's characters in order; no match when one is missing. */
export function fuzzyMatch(query: string, text: string): FuzzyMatch | null {
  if (query === "") return { score: 0, marks: [] };
  const q = query.toLowerCase();
  const t = text.toLowerCase();
  const marks: number[] = [];
  let score = 0;
  let qi = 0;
  for (let i = 0; i < t.length && qi < q.length; i++) {
    if (t[i] !== q[qi]) continue;
    score += 1;
    if (wordStart(text, i)) score += 6;
    if (marks.length > 0 && marks[marks.length - 1] === i - 1) score += 4;
    marks.push(i);
    qi++;
  }
  if (qi < q.length) return null;
  score -= 0.02 * text.length + 0.1 * marks[0];
  if (t.includes(q)) score += 10;
  return { score, marks };
}

export interface Ranked<T> {
  item: T;
  score: number;
  marks: number[];
}

/**
 * Ranks items by their label, or their detail when the label does not match (then
 * without marks). An empty query keeps the first `limit` items in their order; equal
 * scores keep the source order.
 */
export function rankItems<T>(
  items: readonly T[],
  query: string,
  fields: (item: T) => { label: string; detail?: string; bonus?: number },
  limit = 300,
): Ranked<T>[] {
  if (query === "") return items.slice(0, limit).map((item) => ({ item, score: 0, marks: [] }));
  const out: Ranked<T>[] = [];
  for (const item of items) {
    const f = fields(item);
    const label = fuzzyMatch(query, f.label);
    const detail = label ? null : f.detail !== undefined ? fuzzyMatch(query, f.detail) : null;
    const hit = label ?? detail;
    if (!hit) continue;
    out.push({ item, score: hit.score + (f.bonus ?? 0), marks: label ? label.marks : [] });
  }
  // Array.prototype.sort is stable, so equal scores keep the source order.
  out.sort((a, b) => b.score - a.score);
  return out.slice(0, limit);
}
