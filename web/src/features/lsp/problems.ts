/** The Problems panel's grouping of the diagnostics, kept apart from the view for tests. */
import type { Diagnostic } from "./diagnostics";

export interface ProblemGroup {
  path: string;
  name: string;
  /** The path relative to the first project folder that holds it, else the full path. */
  relative: string;
  items: Diagnostic[];
}

function relativeTo(path: string, folders: readonly string[]): string {
  const lower = path.toLowerCase();
  for (const f of folders) {
    const base = f.replace(/[\\/]+$/, "");
    const l = base.toLowerCase();
    if (lower.startsWith(l + "/") || lower.startsWith(l + "\\")) return path.slice(base.length + 1);
  }
  return path;
}

/** `allDiagnostics` grouped by file in their order; with `onlyErrors`, severity 1 alone. */
export function problemGroups(list: readonly Diagnostic[], folders: readonly string[], onlyErrors: boolean): ProblemGroup[] {
  const groups = new Map<string, ProblemGroup>();
  for (const d of list) {
    if (onlyErrors && d.severity !== 1) continue;
    let g = groups.get(d.path);
    if (!g) {
      const name = d.path.split(/[\\/]/).pop() ?? d.path;
      groups.set(d.path, (g = { path: d.path, name, relative: relativeTo(d.path, folders), items: [] }));
    }
    g.items.push(d);
  }
  return [...groups.values()];
}
