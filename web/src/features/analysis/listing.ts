/** A section's table: cell texts, the filter and the sort, over the in-memory list. */
import type { Column, SectionItem } from "./flows";

export function fieldValue(item: SectionItem, field: string): unknown {
  if (field === "name") return item.name;
  if (field === "path") return item.path;
  return item.fields?.[field];
}

const STATES: Record<string, string> = { set: "an.state.set", empty: "an.state.empty", missing: "an.state.missing" };

/** The text a cell shows. */
export function cellText(item: SectionItem, column: Column, t: (key: string) => string): string {
  const v = fieldValue(item, column.field);
  if (v === undefined || v === null) return "";
  if (column.kind === "count") {
    if (Array.isArray(v)) return String(v.length);
    return v === "" ? "" : "1";
  }
  if (Array.isArray(v)) return v.join(", ");
  const text = String(v);
  if (column.kind === "state") return STATES[text] ? t(STATES[text]) : text;
  if (text === "yes") return t("an.yes");
  if (text === "no") return t("an.no");
  return text;
}

/** Items whose name or any field value holds the text, case-insensitively. */
export function filterItems(items: readonly SectionItem[], filter: string): SectionItem[] {
  const needle = filter.trim().toLowerCase();
  if (needle === "") return [...items];
  return items.filter((item) => {
    if (item.name.toLowerCase().includes(needle)) return true;
    return Object.values(item.fields ?? {}).some((v) => (Array.isArray(v) ? v.join(" ") : String(v)).toLowerCase().includes(needle));
  });
}

function sortValue(item: SectionItem, column: Column): string | number {
  const v = fieldValue(item, column.field);
  if (column.kind === "count") return Array.isArray(v) ? v.length : v === undefined || v === null || v === "" ? 0 : 1;
  if (Array.isArray(v)) return v.join(", ");
  if (typeof v === "number") return v;
  return v === undefined || v === null ? "" : String(v);
}

/** A stable sort by one column: numbers as numbers, text in numeric, case- and accent-blind order. */
export function sortItems(items: readonly SectionItem[], column: Column | null, desc: boolean, language = "en"): SectionItem[] {
  if (!column) return [...items];
  const collator = new Intl.Collator(language, { numeric: true, sensitivity: "base" });
  const keyed = items.map((item, i) => ({ item, i, v: sortValue(item, column) }));
  keyed.sort((a, b) => {
    const c = typeof a.v === "number" && typeof b.v === "number" ? a.v - b.v : collator.compare(String(a.v), String(b.v));
    return (desc ? -c : c) || a.i - b.i;
  });
  return keyed.map((k) => k.item);
}

/** The next sort after a click on a header: ascending, then descending, then none. */
export function nextSort(current: { field: string; desc: boolean } | null | undefined, field: string): { field: string; desc: boolean } | null {
  if (!current || current.field !== field) return { field, desc: false };
  if (!current.desc) return { field, desc: true };
  return null;
}

/** A report's columns: a plain field name stands for a column of that field. */
export function normColumns(list: unknown): Column[] {
  if (!Array.isArray(list)) return [];
  return list.flatMap((c) => (typeof c === "string" ? [{ field: c }] : c && typeof c === "object" && typeof (c as Column).field === "string" ? [c as Column] : []));
}
