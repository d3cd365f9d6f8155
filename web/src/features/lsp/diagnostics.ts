/** The diagnostics of the window's servers: per file, per connection, with a version counter. */
import { ref } from "vue";
import type { Position } from "./uri";

export interface Diagnostic {
  path: string;
  /** 1-based. */
  line: number;
  /** 1-based, in UTF-16 code units. */
  col: number;
  from: Position;
  to: Position;
  /** 1 error, 2 warning, 3 information, 4 hint. */
  severity: number;
  message: string;
  source: string;
}

export const diagnosticsVersion = ref(0);
const store = new Map<string, Map<string, Diagnostic[]>>();

function pos(p: unknown): Position {
  const o = (p ?? {}) as { line?: unknown; character?: unknown };
  return { line: Number(o.line) || 0, character: Number(o.character) || 0 };
}

/** The store's form of one server's `publishDiagnostics` entries. */
export function toDiagnostics(path: string, list: unknown, defaultSource: string): Diagnostic[] {
  if (!Array.isArray(list)) return [];
  return list.map((d: Record<string, unknown>) => {
    const range = (d?.range ?? {}) as { start?: unknown; end?: unknown };
    const from = pos(range.start);
    const to = range.end ? pos(range.end) : from;
    const severity = typeof d?.severity === "number" ? d.severity : 1;
    return {
      path,
      line: from.line + 1,
      col: from.character + 1,
      from,
      to,
      severity,
      message: typeof d?.message === "string" ? d.message : "",
      source: typeof d?.source === "string" ? d.source : defaultSource,
    };
  });
}

/** Replaces one connection's list for a file (an empty list removes it). */
export function setDiagnostics(path: string, connection: string, list: Diagnostic[]): void {
  let file = store.get(path);
  if (list.length) {
    if (!file) store.set(path, (file = new Map()));
    file.set(connection, list);
  } else if (file) {
    file.delete(connection);
    if (!file.size) store.delete(path);
  }
  diagnosticsVersion.value++;
}

/** Drops a connection's lists from every file; answers the files that had one. */
export function dropConnection(connection: string): string[] {
  const touched: string[] = [];
  for (const [path, file] of store) {
    if (!file.delete(connection)) continue;
    touched.push(path);
    if (!file.size) store.delete(path);
  }
  diagnosticsVersion.value++;
  return touched;
}

/** The diagnostics of one file from all its servers. */
export function fileDiagnostics(path: string): Diagnostic[] {
  return [...(store.get(path)?.values() ?? [])].flat();
}

export function hasDiagnostics(path: string): boolean {
  return store.has(path);
}

const collator = new Intl.Collator(undefined);

/** Every diagnostic, by path (locale order), then line, then column. */
export function allDiagnostics(): Diagnostic[] {
  void diagnosticsVersion.value;
  const paths = [...store.keys()].sort((a, b) => collator.compare(a, b));
  return paths.flatMap((p) => fileDiagnostics(p).sort((a, b) => a.line - b.line || a.col - b.col));
}

export function diagnosticCounts(path: string): { errors: number; warnings: number; others: number } {
  void diagnosticsVersion.value;
  const c = { errors: 0, warnings: 0, others: 0 };
  for (const d of fileDiagnostics(path)) {
    if (d.severity === 1) c.errors++;
    else if (d.severity === 2) c.warnings++;
    else c.others++;
  }
  return c;
}

/** Empties the store (tests). */
export function clearDiagnostics(): void {
  store.clear();
  diagnosticsVersion.value++;
}
