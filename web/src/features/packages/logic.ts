/** What the packages store computes without the backend: versions, requirements, placeholders, server definitions. */
import type { ServerDefinition } from "../lsp";
import { localizedText, type Localized } from "../../base/localized";
import { compareVersions } from "./versionOrder.mjs";

export { localizedText, type Localized };

/** Whether version a is at least version b. */
export function versionAtLeast(a: string, b: string): boolean {
  return compareVersions(a, b) >= 0;
}

const bare = (v: unknown) => (typeof v === "string" ? v.replace(/^\s*>=\s*/, "").trim() : "");

export interface Requires {
  app?: string;
  node?: string;
}

/** The text key and values of what keeps a package from working here, or null. */
export function requirementProblem(requires: Requires | undefined, app: string | null, node: { version: string } | null): { key: string; values: Record<string, string> } | null {
  const needApp = bare(requires?.app);
  if (needApp && app && !versionAtLeast(app, needApp)) return { key: "pkg.needsApp", values: { version: needApp, have: app } };
  const needNode = bare(requires?.node);
  if (!needNode) return null;
  if (!node) return { key: "pkg.needsNode", values: { version: needNode } };
  if (!versionAtLeast(node.version, needNode)) return { key: "pkg.oldNode", values: { version: needNode, have: node.version } };
  return null;
}

/** Replaces "${name}" of known placeholders in strings, through lists and objects. */
export function fillPlaceholders<T>(value: T, placeholders: Record<string, string>): T {
  if (typeof value === "string")
    return value.replace(/\$\{(\w+)\}/g, (all, name: string) => (Object.hasOwn(placeholders, name) ? placeholders[name] : all)) as T;
  if (Array.isArray(value)) return value.map((v) => fillPlaceholders(v, placeholders)) as T;
  if (value && typeof value === "object")
    return Object.fromEntries(Object.entries(value as Record<string, unknown>).map(([k, v]) => [k, fillPlaceholders(v, placeholders)])) as T;
  return value;
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

/** Lists concatenate, objects merge member by member, anything else is b (a when b is missing). */
export function mergeOptions(a: unknown, b: unknown): unknown {
  if (Array.isArray(a) && Array.isArray(b)) return [...a, ...b];
  if (isObject(a) && isObject(b)) {
    const out: Record<string, unknown> = { ...a };
    for (const [k, v] of Object.entries(b)) out[k] = k in out ? mergeOptions(out[k], v) : v;
    return out;
  }
  return b === null || b === undefined ? a : b;
}

export interface InstalledPackage {
  id: string;
  dir: string;
  runtime: string;
  storage: string;
  version: string | null;
  manifest?: Record<string, unknown> | null;
  entry?: { type?: string; name?: Localized; description?: Localized } | null;
}

interface ManifestServer {
  id?: string;
  name?: string;
  command?: unknown[];
  languages?: string[];
  languageIds?: Record<string, string>;
  initializationOptions?: unknown;
  settings?: unknown;
  tsserverForward?: string;
}

/** The placeholders of a package. */
export function placeholdersOf(p: InstalledPackage, nodePath: string | null): Record<string, string> {
  return { package: p.dir, runtime: p.runtime, storage: p.storage, node: nodePath ?? "node" };
}

/** The server definitions of the enabled packages, with the contributions of others merged in. */
export function serverDefinitions(packages: readonly InstalledPackage[], language: string, app: string | null, node: { path: string; version: string } | null): ServerDefinition[] {
  const defs: ServerDefinition[] = [];
  for (const p of packages) {
    const m = p.manifest ?? {};
    const servers = m.servers as ManifestServer[] | undefined;
    if (!Array.isArray(servers) || requirementProblem(m.requires as Requires, app, node)) continue;
    const ph = placeholdersOf(p, node?.path ?? null);
    for (const s of servers) {
      const command = (Array.isArray(s.command) ? s.command : []).map((c) => fillPlaceholders(String(c), ph));
      let program = command[0] ?? "";
      if (program === "node") program = node?.path ?? "node";
      defs.push({
        key: `${p.id}/${s.id}`,
        pkgId: p.id,
        name: s.name || localizedText(m.name as Localized, language) || p.id,
        languages: [...(s.languages ?? [])],
        languageIds: { ...(s.languageIds ?? {}) },
        program,
        args: command.slice(1),
        initializationOptions: s.initializationOptions === undefined ? null : fillPlaceholders(s.initializationOptions, ph),
        settings: s.settings === undefined ? null : fillPlaceholders(s.settings, ph),
        tsserverForward: s.tsserverForward,
      });
    }
  }
  for (const p of packages) {
    const list = (p.manifest ?? {}).contributes as { server?: string; languages?: string[]; languageIds?: Record<string, string>; initializationOptions?: unknown }[] | undefined;
    if (!Array.isArray(list)) continue;
    const ph = placeholdersOf(p, node?.path ?? null);
    for (const c of list) {
      const def = defs.find((d) => d.key === c.server);
      if (!def) continue;
      for (const l of c.languages ?? []) if (!def.languages.includes(l)) def.languages.push(l);
      def.languageIds = { ...def.languageIds, ...(c.languageIds ?? {}) };
      if (c.initializationOptions !== undefined) def.initializationOptions = mergeOptions(def.initializationOptions, fillPlaceholders(c.initializationOptions, ph));
    }
  }
  return defs;
}
