/**
 * Pure helpers of the desktop integration: version order for the mandatory-update test,
 * extension text as the associations dialog reads it, and the set it would register.
 */

/** -1, 0 or 1: parts split at "." and "-", each read from its leading digits (none: 0). */
export function compareVersions(a: string, b: string): number {
  const parts = (v: string) => v.split(/[.-]/).map((p) => {
    const m = /^\d+/.exec(p);
    return m ? parseInt(m[0], 10) : 0;
  });
  const pa = parts(a);
  const pb = parts(b);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = pa[i] ?? 0;
    const y = pb[i] ?? 0;
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

/** The running version is below the update's minimum. */
export function isMandatory(update: { currentVersion: string; minVersion: string | null }): boolean {
  return typeof update.minVersion === "string" && compareVersions(update.currentVersion, update.minVersion) === -1;
}

/** ".tpl" for "TPL" or "..tpl"; null for what is not an extension. */
export function normalizeExtension(text: string): string | null {
  const t = text.trim().replace(/^\.+/, "").toLowerCase();
  if (!t || t.endsWith(".") || !/^[\p{L}\p{N}_.-]+$/u.test(t)) return null;
  return "." + t;
}

/** The extra field's extensions, in order, each once. */
export function extraList(text: string): string[] {
  const out: string[] = [];
  for (const piece of text.split(/[\s,;]+/)) {
    const ext = normalizeExtension(piece);
    if (ext && !out.includes(ext)) out.push(ext);
  }
  return out;
}

export interface AssociationGroup {
  id: string;
  extensions: string[];
}

/** What Apply would register: the chosen groups' extensions not left out, then the extras. */
export function effectiveSet(groups: AssociationGroup[], chosen: Set<string>, excluded: Set<string>, extra: string[]): string[] {
  const out = new Set<string>();
  for (const g of groups) if (chosen.has(g.id)) for (const e of g.extensions) if (!excluded.has(e)) out.add(e);
  for (const e of extra) out.add(e);
  return [...out];
}

/** Hours between scheduled checks: 0 or absent is 6, below 1 is 1. */
export function checkIntervalMs(hours: unknown): number {
  const h = typeof hours === "number" && hours !== 0 && Number.isFinite(hours) ? hours : 6;
  return Math.max(1, h) * 3_600_000;
}

/**
 * What a failed update check names as its cause, as a text key and its values: the server's
 * name not found, the connection refused, the HTTP status it answered, or no answer in time;
 * else the backend's text itself.
 */
export function checkFailure(text: string, seconds: number): { key: string; values: Record<string, string | number> } {
  const name = /Could not resolve (?:host|proxy): ([^\s)]+)/.exec(text);
  if (name) return { key: "update.failed.name", values: { host: name[1] } };
  if (/Connection refused|Couldn't connect to server/.test(text)) return { key: "update.failed.refused", values: {} };
  const status = /: status (\d{3})\b/.exec(text);
  if (status) return { key: "update.failed.status", values: { status: status[1] } };
  if (/timed out/i.test(text)) return { key: "update.unreachable", values: { seconds } };
  return { key: "update.checkFailed", values: { detail: text } };
}
