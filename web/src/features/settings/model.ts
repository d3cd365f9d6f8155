/**
 * The settings dialog's logic without the page: search folding, the number field's reading
 * in the interface language, value display, list and argument editing, and the pending set.
 */
import type { Control, SchemaEntry, SectionId } from "./schema";

/** Lower case without diacritical marks, so "comparacao" finds "Comparação". */
export function foldText(text: string): string {
  return text.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();
}

export interface RowTexts {
  label: string;
  desc: string;
  sectionTitle: string;
  /** `searchedText` of the row, when the caller keeps it from search to search. */
  folded?: string;
}

/** What a search looks through in a row, folded: its label, description, key and section title. */
export function searchedText(entry: SchemaEntry, texts: RowTexts): string {
  return texts.folded ?? foldText([texts.label, texts.desc, entry.key, texts.sectionTitle].join(" "));
}

export function rowMatches(entry: SchemaEntry, texts: RowTexts, query: string): boolean {
  const q = foldText(query.trim());
  return q === "" || searchedText(entry, texts).includes(q);
}

// Making a number format costs far more than using one: one per language.
const fieldFormats = new Map<string, Intl.NumberFormat>();
function fieldFormat(language: string): Intl.NumberFormat {
  let format = fieldFormats.get(language);
  if (!format) fieldFormats.set(language, (format = new Intl.NumberFormat(language, { maximumFractionDigits: 2 })));
  return format;
}

/** The grouping and decimal characters of a language ("." and "," in pt-BR). */
export function separatorsOf(language: string): { group: string; decimal: string } {
  const parts = fieldFormat(language).formatToParts(12345.6);
  return {
    group: parts.find((p) => p.type === "group")?.value ?? ",",
    decimal: parts.find((p) => p.type === "decimal")?.value ?? ".",
  };
}

/** A number as the field shows it: the language's grouping, at most 2 fraction digits. */
export function formatFieldNumber(n: number, language: string): string {
  return fieldFormat(language).format(n);
}

const decimalsOf = (step: number) => {
  const s = String(step);
  const dot = s.indexOf(".");
  return dot < 0 ? 0 : s.length - dot - 1;
};

/** Rounded to the step's decimals and clamped to the control's range. */
export function normalizeNumber(n: number, control: { min: number; max: number; step?: number }): number {
  const places = decimalsOf(control.step ?? 1);
  const f = 10 ** places;
  const rounded = Math.round(n * f) / f;
  return Math.max(control.min, Math.min(control.max, rounded));
}

/**
 * What a typed number text gives, or null when it is no number. With a step below 1 and
 * "." as grouping, a text without the language's decimal separator is read as a plain
 * number, so "1.5" stays 1.5 in pt-BR while "47.821" in a whole field is 47821.
 */
export function parseNumberInput(text: string, language: string, control: { min: number; max: number; step?: number }): number | null {
  const t = text.replace(/\s+/g, "");
  if (t === "") return null;
  const { group, decimal } = separatorsOf(language);
  const step = control.step ?? 1;
  let plain: string;
  if (step < 1 && group === "." && !t.includes(decimal)) plain = t;
  else plain = t.split(group).join("").split(decimal).join(".");
  if (!/^[-+]?(\d+\.?\d*|\.\d+)$/.test(plain)) return null;
  const n = Number(plain);
  return Number.isFinite(n) ? normalizeNumber(n, control) : null;
}

/** Adds what the list field got (split at commas) to a list; null when nothing changes. */
export function addListItems(list: readonly unknown[], input: string, numbers: boolean): unknown[] | null {
  let parts: unknown[] = input
    .split(",")
    .map((p) => p.trim())
    .filter((p) => p !== "");
  if (numbers) parts = parts.map((p) => Math.round(Number(p))).filter((n) => Number.isFinite(n) && n >= 1);
  const seen = new Set(list.map((v) => JSON.stringify(v)));
  const added: unknown[] = [];
  for (const p of parts) {
    const k = JSON.stringify(p);
    if (seen.has(k)) continue;
    seen.add(k);
    added.push(p);
  }
  if (added.length === 0) return null;
  const next = [...list, ...added];
  if (numbers) next.sort((a, b) => Number(a) - Number(b));
  return next;
}

/** A profile's arguments as one line: an argument with white space goes in double quotes. */
export function joinArgs(args: unknown): string {
  if (!Array.isArray(args)) return "";
  return args.map((a) => (/\s/.test(String(a)) ? `"${String(a)}"` : String(a))).join(" ");
}

/** Splits a line into arguments: a double-quoted run, a single-quoted run or a run of non-space characters. */
export function splitArgs(text: string): string[] {
  const out: string[] = [];
  const re = /"([^"]*)"|'([^']*)'|(\S+)/g;
  for (const m of text.trim().matchAll(re)) out.push(m[1] ?? m[2] ?? m[3]);
  return out;
}

const sameJson = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/** The pending set after one change: a value equal to the applied one leaves it. */
export function withPending(pending: Readonly<Record<string, unknown>>, applied: Readonly<Record<string, unknown>>, key: string, value: unknown): Record<string, unknown> {
  const next = { ...pending };
  if (sameJson(value, applied[key])) delete next[key];
  else next[key] = value;
  return next;
}

export function differsFromDefault(value: unknown, fallback: unknown): boolean {
  return !sameJson(value, fallback);
}

/** The size a zoomed row puts on screen, and the zoom as written ("+3"). */
export function inUse(value: unknown, zoom: unknown): { size: number; zoom: string } | null {
  const z = typeof zoom === "number" ? zoom : 0;
  if (z === 0) return null;
  const v = typeof value === "number" ? value : 0;
  return { size: Math.max(8, Math.min(72, v + z)), zoom: z > 0 ? `+${z}` : String(z) };
}

export interface DisplayDeps {
  translate(key: string, values?: Record<string, unknown>): string;
  hasText(key: string): boolean;
  language: string;
  /** The label of a terminal profile id, or null when it is not a detected one. */
  profileLabel?(id: string): string | null;
  defaultProfileLabel?: string;
}

/** A choice or unit label: a text key shown in the interface language, else the literal. */
export const labelText = (label: string, deps: Pick<DisplayDeps, "translate" | "hasText">) => (deps.hasText(label) ? deps.translate(label) : label);

/** How the row's "Default:" line writes a value. */
export function displayValue(control: Control, value: unknown, deps: DisplayDeps): string {
  switch (control.type) {
    case "bool":
      return deps.translate(value === true ? "set.on" : "set.off");
    case "select": {
      const option = control.options.find((o) => o.value === value);
      return option ? labelText(option.label, deps) : String(value);
    }
    case "number": {
      const n = typeof value === "number" ? value : Number(value);
      if (n === 0 && control.zeroLabel) return `0 (${deps.translate(control.zeroLabel)})`;
      const shown = formatFieldNumber(n, deps.language);
      return control.unit ? `${shown} ${labelText(control.unit, deps)}` : shown;
    }
    case "list":
      return Array.isArray(value) && value.length > 0 ? value.map(String).join(", ") : deps.translate("set.list.empty");
    case "terminalProfile": {
      if (value === "" || value === undefined) return deps.translate("set.terminal_profile.auto", { name: deps.defaultProfileLabel ?? "…" });
      const label = deps.profileLabel?.(String(value));
      if (label) return label;
      const s = String(value);
      return s.startsWith("custom:") ? s.slice(7) : s;
    }
    case "profiles": {
      const names = Array.isArray(value) ? value.map((p) => String((p as { name?: unknown })?.name ?? "")).filter((n) => n !== "") : [];
      return names.length > 0 ? names.join(", ") : deps.translate("set.profiles.empty");
    }
    case "font":
      if ((value === "" || value === undefined) && control.empty) return deps.translate(control.empty);
      return String(value ?? "");
    default:
      return String(value ?? "");
  }
}

/** The first `limit` rows of the groups, in order; the rest come a frame later. */
export function limitRows<G extends { rows: unknown[] }>(groups: readonly G[], limit: number): G[] {
  let left = limit;
  const out: G[] = [];
  for (const g of groups) {
    if (left <= 0) break;
    out.push(g.rows.length <= left ? g : { ...g, rows: g.rows.slice(0, left) });
    left -= g.rows.length;
  }
  return out;
}

/** The sections and rows a search shows; with an empty search, only the current section. */
export function visibleGroups(
  schema: readonly SchemaEntry[],
  sections: readonly SectionId[],
  current: SectionId,
  query: string,
  textsOf: (entry: SchemaEntry) => RowTexts,
): { section: SectionId; rows: SchemaEntry[] }[] {
  if (query.trim() === "") return [{ section: current, rows: schema.filter((e) => e.section === current) }];
  const q = foldText(query.trim());
  const groups: { section: SectionId; rows: SchemaEntry[] }[] = [];
  for (const section of sections) {
    const rows = schema.filter((e) => e.section === section && searchedText(e, textsOf(e)).includes(q));
    if (rows.length > 0) groups.push({ section, rows });
  }
  return groups;
}
