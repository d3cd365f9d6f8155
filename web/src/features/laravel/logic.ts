/** The Laravel feature's text rules: the string under the cursor, inline items, component paths. */
import { findValueCalls, formatValue, resolveCall, type ProjectValues, type ValueCall } from "../../base/laravelValues";

export type StringKind = "view" | "route" | "config" | "env";
export interface CursorString {
  kind: StringKind;
  /** Offsets of the string's text in the line (without the quotes). */
  from: number;
  to: number;
  text: string;
}

const KINDS: [StringKind, RegExp][] = [
  ["view", /(?:(?:^|[^A-Za-z0-9_$])view|View::make|View::exists|->view|@include(?:If|When|Unless|First)?|@extends|@component|@each|(?:^|[^A-Za-z0-9_$])view\s*\(\s*\)\s*->\s*make)\s*\(\s*\[?\s*$/],
  ["route", /(?:(?:^|[^A-Za-z0-9_$])route|(?:^|[^A-Za-z0-9_$])to_route|->route|(?:^|[^A-Za-z0-9_$])redirect\s*\(\s*\)\s*->\s*route|Route::has)\s*\(\s*$/],
  ["config", /(?:(?:^|[^A-Za-z0-9_$])config|Config::(?:get|string|integer|boolean|array)|(?:^|[^A-Za-z0-9_$])config\s*\(\s*\)\s*->\s*get)\s*\(\s*$/],
  ["env", /(?:(?:^|[^A-Za-z0-9_$>:])env|Env::get)\s*\(\s*$/],
];

/** The quoted string of a line around `col` and what kind of name it holds; null elsewhere. */
export function stringAtCursor(line: string, col: number): CursorString | null {
  let i = 0;
  while (i < line.length) {
    const q = line[i];
    if (q !== "'" && q !== '"') {
      i++;
      continue;
    }
    let j = i + 1;
    while (j < line.length && line[j] !== q) j += line[j] === "\\" ? 2 : 1;
    const from = i + 1;
    const to = Math.min(j, line.length);
    if (col >= from && col <= to) {
      const before = line.slice(0, i);
      for (const [kind, re] of KINDS) if (re.test(before)) return { kind, from, to, text: line.slice(from, to) };
      return null;
    }
    i = j + 1;
  }
  return null;
}

/** The inline items of calls: per line, "← value" (or "← key = value" with several calls). */
export function inlineItems(
  text: string,
  from: number,
  to: number,
  values: ProjectValues,
  skip: (call: ValueCall) => boolean,
  lineOf: (offset: number) => { number: number; to: number },
  showSecrets: boolean,
  t: (key: string, values?: Record<string, unknown>) => string,
): { at: number; items: string[] }[] {
  const calls = findValueCalls(text.slice(0, Math.min(text.length, to + 2000)), to).filter((c) => c.start >= from && !skip(c));
  const byLine = new Map<number, { at: number; parts: { key: string; text: string }[] }>();
  for (const c of calls) {
    const r = resolveCall(c, values);
    if (!r) continue;
    let shown = formatValue(r.val, r.secret, 48, showSecrets, t);
    if (r.fromDefault) shown += ` (${t("lsp.value.default")})`;
    const line = lineOf(c.start);
    const entry = byLine.get(line.number) ?? { at: line.to, parts: [] };
    entry.parts.push({ key: c.key, text: shown });
    byLine.set(line.number, entry);
  }
  return [...byLine.values()].map((e) => ({ at: e.at, items: e.parts.map((p) => (e.parts.length > 1 ? `← ${p.key} = ${p.text}` : `← ${p.text}`)) }));
}

/** The class file of a Blade component name: app/View/Components/Studly/Parts.php. */
export function componentClassPath(root: string, name: string): string {
  const studly = (part: string) =>
    part
      .split(/[-_]/)
      .map((p) => p.charAt(0).toUpperCase() + p.slice(1))
      .join("");
  const sep = root.includes("\\") && !root.startsWith("/") && !root.startsWith("ssh://") ? "\\" : "/";
  return [root.replace(/[\\/]+$/, ""), "app", "View", "Components", ...name.split(".").map(studly)].join(sep) + ".php";
}

/** A Blade component tag ("<x-name" or "</x-name") around a column; its name. */
export function componentAt(line: string, col: number): string | null {
  for (const m of line.matchAll(/<\/?x-([A-Za-z0-9_.-]+)/g)) {
    if (col >= m.index && col <= m.index + m[0].length) return m[1];
  }
  return null;
}

/** Whether an offset lies inside a "{{--" comment not closed within the 20,000 characters before. */
export function inBladeComment(text: string, offset: number): boolean {
  const before = text.slice(Math.max(0, offset - 20_000), offset);
  const open = before.lastIndexOf("{{--");
  return open >= 0 && before.indexOf("--}}", open) < 0;
}
