/**
 * The Laravel values of a document: the project they come from, the hover panel, key completion
 * and the inline values' refresh. Registers nothing; the feature's entry (`./index`) wires it in.
 */
import type { CompletionContext, CompletionResult } from "@codemirror/autocomplete";
import { flattenConfig, formatValue, hasContent, holdsSecret, isSecretKey, MASK, maskAddresses, resolveCall, type ProjectValues, type Resolution, type ValueCall } from "../../base/laravelValues";
import { backend } from "../../platform/backend";
import { currentSettings } from "../../platform/settings";
import { translate } from "../../platform/texts";
import { openPath, remoteConnections, workbenchState } from "../../workbench";
import type { DocumentIdentity } from "../editor";
import { packageHelpers } from "../packages";
import { stringAtCursor } from "./logic";
import { createLaravelProject, type Entry } from "./project";

const MAX_READ = { maxBytes: 4 * 1024 * 1024, maxLine: 1024 * 1024 };
const t = translate;

function splitSsh(path: string): { id: string; path: string } | null {
  const m = /^ssh:\/\/([^/]+)(\/.*)?$/.exec(path);
  return m ? { id: m[1], path: m[2] ?? "/" } : null;
}
const live = (id: string) => remoteConnections()?.isLive(id) ?? false;

export const laravelProject = createLaravelProject(
  {
    list: async (path, hidden) => {
      const remote = splitSsh(path);
      if (remote) {
        if (!live(remote.id)) return [];
        const items = (await backend.sshList(remote.id, remote.path)) as { name: string; path: string; isDir: boolean; size?: number; modified?: number | null }[];
        return items.map((i): Entry => ({ name: i.name, path: `ssh://${remote.id}${i.path}`, isDir: i.isDir, size: i.size ?? 0, modified: i.modified ?? null }));
      }
      const items = await backend.treeList(path, { folderExcludes: [], fileExcludes: [], showHidden: hidden, useGitignore: false });
      return items.map((i) => ({ name: i.name, path: i.path, isDir: i.isDir, size: i.size, modified: i.modified }));
    },
    read: async (path) => {
      try {
        const remote = splitSsh(path);
        if (remote && !live(remote.id)) return null;
        const r = remote ? await backend.sshTextOpen(remote.id, remote.path, MAX_READ) : await backend.textOpen(path, MAX_READ);
        return r.kind === "text" ? r.text : null;
      } catch {
        return null;
      }
    },
    now: () => Date.now(),
    projectFolders: () => workbenchState.folders,
  },
  () => refreshInlineValues(),
);

export const helperOn = () => packageHelpers.has("laravel");
export const showSecrets = () => currentSettings.value.laravel_show_secrets === true;
export const pathOf = (doc: DocumentIdentity) => (doc.remote ? `ssh://${doc.remote.connection}${doc.remote.path.startsWith("/") ? "" : "/"}${doc.remote.path}` : doc.path);
export const covers = (doc: DocumentIdentity) => helperOn() && (doc.language === "php" || doc.language === "blade") && !!pathOf(doc);

export async function valuesFor(doc: DocumentIdentity): Promise<ProjectValues | null> {
  const path = pathOf(doc);
  if (!path) return null;
  const root = await laravelRoot(path);
  return root ? laravelProject.projectValues(root) : null;
}
export const laravelRoot = (path: string) => laravelProject.laravelRoot(path);

/** Forgets the cached listings and values; the inline values are drawn again. */
export function clearLaravelCaches(): void {
  laravelProject.clearCaches();
  refreshInlineValues();
}

// ---------------------------------------------------------------- hover panel

function relative(root: string, path: string): string {
  const r = root.replace(/[\\/]+$/, "").replaceAll("\\", "/");
  const p = path.replaceAll("\\", "/");
  return p.toLowerCase().startsWith(`${r.toLowerCase()}/`) ? p.slice(r.length + 1) : p;
}
export function el(tag: string, cls: string, text?: string): HTMLElement {
  const e = document.createElement(tag);
  e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}
function link(root: string, path: string, line: number | null): HTMLElement {
  const a = el("a", "kiv-lv__link", `${relative(root, path)}${line ? `:${line}` : ""}`);
  a.title = path;
  a.addEventListener("mousedown", (e) => {
    e.preventDefault();
    void openPath(path, line ? { line } : {});
  });
  return a;
}

export function valuePanel(call: ValueCall, r: Resolution, values: ProjectValues): HTMLElement {
  const shown = showSecrets();
  const root = el("div", "kiv-lv");
  const head = el("div", "kiv-lv__value");
  head.appendChild(el("code", "kiv-lv__code", formatValue(r.val, r.secret, 200, shown, t)));
  if (r.fromDefault) head.appendChild(el("span", "kiv-lv__badge", t("lsp.value.default")));
  root.appendChild(head);
  if (r.val.t === "expr") root.appendChild(el("div", "kiv-lv__note", t("lsp.value.expr")));
  if (r.secret && !shown) root.appendChild(el("div", "kiv-lv__note", t("lsp.value.secret")));
  if (r.val.t === "arr" && r.val.items.length) {
    const table = el("div", "kiv-lv__items");
    for (const item of r.val.items.slice(0, 12)) {
      const key = /^\d+$/.test(item.key) ? item.key : `'${item.key}'`;
      const masked = hasContent(item.val) && (isSecretKey(item.key) || holdsSecret(item.val));
      table.appendChild(el("code", "kiv-lv__key", key));
      table.appendChild(el("code", "kiv-lv__code", masked && !shown ? MASK : formatValue(item.val, false, 60, shown, t)));
    }
    if (r.val.items.length > 12) table.appendChild(el("span", "kiv-lv__note", "…"));
    root.appendChild(table);
  }
  const chain = el("div", "kiv-lv__chain");
  for (const step of r.steps.slice(0, 8)) {
    const row = el("div", "kiv-lv__step");
    if (step.kind === "config") {
      row.appendChild(link(values.root, step.path, step.line));
      row.appendChild(el("code", "kiv-lv__code", r.secret && !shown && step.literal ? MASK : shown ? step.expr : maskAddresses(step.expr)));
    } else if (step.kind === "env") {
      if (step.found) {
        row.appendChild(link(values.root, step.path, step.line));
        row.appendChild(el("code", "kiv-lv__code", `${step.key}=${step.secret && !shown ? MASK : formatValue(step.val, false, 80, true, t)}`));
      } else {
        row.appendChild(el("span", "kiv-lv__path", relative(values.root, step.path)));
        row.appendChild(el("span", "kiv-lv__note", t(step.usedDefault ? "lsp.value.notInEnvDefault" : "lsp.value.notInEnv", { key: step.key })));
      }
    } else if (step.kind === "default") {
      row.appendChild(el("span", "kiv-lv__badge", t("lsp.value.default")));
      row.appendChild(el("code", "kiv-lv__code", r.secret && !shown && step.literal ? MASK : shown ? step.expr : maskAddresses(step.expr)));
    } else {
      row.appendChild(link(values.root, step.path, null));
      row.appendChild(el("span", "kiv-lv__note", t("lsp.value.missing", { key: step.key })));
    }
    chain.appendChild(row);
  }
  root.appendChild(chain);
  void call;
  return root;
}

// ---------------------------------------------------------------- provider

const VALID = /^[A-Za-z0-9_.:/-]*$/;

/** The completion answer inside a recognised string; null elsewhere. */
export function laravelCompletions(doc: DocumentIdentity, context: CompletionContext): Promise<CompletionResult | null> | null {
  const line = context.state.doc.lineAt(context.pos);
  const s = stringAtCursor(line.text, context.pos - line.from);
  if (!s) return null;
  const from = line.from + s.from;
  const to = line.from + s.to;
  return (async () => {
    const path = pathOf(doc);
    const root = path ? await laravelRoot(path) : null;
    if (!root) return { from, to, options: [], validFor: VALID };
    const shown = showSecrets();
    const collator = new Intl.Collator();
    if (s.kind === "view" || s.kind === "route") {
      const names = [...(s.kind === "view" ? (await laravelProject.listViews(root)).keys() : (await laravelProject.listRoutes(root)).keys())].sort();
      return { from, to, options: names.map((label) => ({ label, type: s.kind === "view" ? "file" : "function" })), validFor: VALID };
    }
    const values = await laravelProject.projectValues(root);
    if (s.kind === "config") {
      const options = flattenConfig(values.configs).map((k) => {
        const call: ValueCall = { fn: "config", start: 0, end: 0, key: k.key, keyFrom: 0, keyTo: 0, fallback: null };
        const r = resolveCall(call, values);
        const detail = k.node?.kind === "arr" ? (k.node.items.length === 0 ? "[]" : k.node.items.length === 1 ? t("lsp.value.items.one") : t("lsp.value.items.other", { count: k.node.items.length })) : r ? formatValue(r.val, r.secret, 40, shown, t) : "";
        return { label: k.key, type: "property", detail, info: r ? () => valuePanel(call, r, values) : undefined };
      });
      options.sort((a, b) => collator.compare(a.label, b.label));
      return { from, to, options, validFor: VALID };
    }
    const options = [...values.env.keys()].sort(collator.compare).map((key) => {
      const call: ValueCall = { fn: "env", start: 0, end: 0, key, keyFrom: 0, keyTo: 0, fallback: null };
      const r = resolveCall(call, values)!;
      return { label: key, type: "constant", detail: formatValue(r.val, r.secret, 40, shown, t), info: () => valuePanel(call, r, values) };
    });
    const only = [...values.example.keys()].filter((k) => !values.env.has(k)).sort(collator.compare);
    return { from, to, options: [...options, ...only.map((label) => ({ label, type: "constant", detail: t("lsp.value.onlyExample") }))], validFor: VALID };
  })();
}


/** The inline-value plugins of the open editors. */
export const inlinePlugins = new Set<{ schedule(ms: number): void }>();
let refreshTimer: ReturnType<typeof setTimeout> | null = null;

/** Draws the inline values of every editor again, 50 ms after the last request. */
export function refreshInlineValues(): void {
  if (refreshTimer) clearTimeout(refreshTimer);
  refreshTimer = setTimeout(() => {
    refreshTimer = null;
    for (const p of inlinePlugins) p.schedule(0);
  }, 50);
}

// ---------------------------------------------------------------- wiring
