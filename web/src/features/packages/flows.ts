/**
 * The packages store on the services it is given: loading and applying the installed
 * packages, the catalog, installs with their dependencies and npm step, removal, turning
 * packages on and off and the key-map profile.
 */
import { reactive } from "vue";
import type { ServerDefinition } from "../lsp";
import type { PackageSnippet } from "../snippets";
import { localizedText, requirementProblem, serverDefinitions, versionAtLeast, type InstalledPackage, type Localized, type Requires } from "./logic";

export interface NodeInfo {
  path: string;
  version: string;
}

export interface CatalogEntry {
  id: string;
  type?: string;
  name?: Localized;
  description?: Localized;
  version?: string;
  requires?: Requires;
  depends?: string[];
}

export interface CatalogIndex {
  packages: CatalogEntry[];
}

export type ToastKind = "info" | "error";

export interface PackageServices {
  installed(): Promise<unknown>;
  read(id: string, path: string): Promise<string>;
  catalog(source: string, proxy: string | null): Promise<unknown>;
  /** One step: the package's files and, with `node`, its server's npm install; all of it or nothing. */
  install(source: string, id: string, proxy: string | null, node: string | null): Promise<unknown>;
  /** Stops the install of `id` that runs now. */
  cancel(id: string): Promise<unknown>;
  remove(id: string): Promise<unknown>;
  nodeInfo(configured: string | null): Promise<unknown>;
  onNpmLine(cb: (id: unknown, line: unknown) => void): void;
  /** The packages the program installs now, for whichever window. */
  installing(): Promise<unknown>;
  /** "packages-changed": an install of the package began in some window, or the package changed. */
  onChanged(cb: (id: unknown, installing: unknown) => void): void;
  appVersion(): Promise<string | null>;
  settings(): Record<string, unknown>;
  saveSettings(changes: Record<string, unknown>): Promise<void>;
  /** Replaces the settings value by a copy of itself, which applies the theme again. */
  reapplySettings(): void;
  parseJsonc(text: string): unknown;
  setThemes(records: Record<string, unknown>[]): boolean;
  /** The theme of the built-in settings. */
  defaultTheme(): string;
  setKeybindings(list: unknown[]): void;
  setSnippets(list: PackageSnippet[]): void;
  setServers(list: ServerDefinition[]): void;
  toast(text: string, kind: ToastKind, timeout: number): void;
  t(key: string, values?: Record<string, unknown>): string;
  errorText(error: unknown): string;
  language(): string;
  /** The browser's platform name. */
  platform(): string;
  warn(...args: unknown[]): void;
  wait(ms: number): Promise<void>;
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
const manifestOf = (p: InstalledPackage): Record<string, unknown> => (isObject(p.manifest) ? p.manifest : {});

/** "windows", "macos" or "linux" from the browser's platform name. */
export function platformKey(name: string): "windows" | "macos" | "linux" {
  return name.startsWith("Win") ? "windows" : name.startsWith("Mac") ? "macos" : "linux";
}

export interface PackageCard {
  id: string;
  type: string;
  name: string;
  description: string;
  installedVersion: string | null;
  availableVersion: string | null;
  requires: Requires | undefined;
  off: boolean;
}

export function createPackages(s: PackageServices) {
  const state = reactive({
    installed: [] as InstalledPackage[],
    catalog: null as CatalogIndex | null,
    catalogError: null as string | null,
    loadingCatalog: false,
    node: null as NodeInfo | null,
    nodeChecked: false,
    app: null as string | null,
    busy: new Map<string, string>(),
    /** Package id to the text of its last failed install, shown on its card until the next try. */
    failures: new Map<string, string>(),
    /** The packages being installed now, which a Cancel stops. */
    installing: new Set<string>(),
    /** The source the catalog shown came from (empty: the one installed with the editor). */
    catalogSource: null as string | null,
  });
  const helpers = reactive(new Set<string>());
  let subscribed = false;
  let applying = 0;

  const disabled = () => strings(s.settings().packages_disabled);
  const isInstalled = (id: string) => state.installed.some((p) => p.id === id);
  const catalogEntry = (id: string) => state.catalog?.packages.find((e) => e.id === id) ?? null;
  const nameOf = (p: InstalledPackage) => localizedText(manifestOf(p).name as Localized, s.language()) || p.id;
  /** The `packages_source` setting trimmed; empty stands for the catalog installed with the editor, which the backend knows. */
  const source = () => {
    const v = s.settings().packages_source;
    return typeof v === "string" ? v.trim() : "";
  };
  const proxy = () => {
    const v = s.settings().proxy;
    return typeof v === "string" && v.trim() ? v.trim() : null;
  };

  async function checkNode(): Promise<void> {
    const configured = s.settings().node_path;
    const answer = await s.nodeInfo(typeof configured === "string" && configured ? configured : null).catch(() => null);
    state.node = isObject(answer) && typeof answer.path === "string" ? { path: answer.path, version: String(answer.version ?? "") } : null;
    state.nodeChecked = true;
  }

  async function readJson(p: InstalledPackage, path: string): Promise<unknown> {
    return s.parseJsonc(await s.read(p.id, path));
  }

  /** The names of the themes a package brings. */
  async function themeNames(p: InstalledPackage): Promise<string[]> {
    const names: string[] = [];
    for (const file of strings(manifestOf(p).themes)) {
      const theme = await readJson(p, file).catch(() => null);
      if (isObject(theme) && typeof theme.name === "string") names.push(theme.name);
    }
    return names;
  }

  async function applyPackages(): Promise<void> {
    const run = ++applying;
    const off = new Set(disabled());
    const enabled = state.installed.filter((p) => !off.has(p.id));
    const platform = platformKey(s.platform());
    const profile = s.settings().keymap_profile;
    const themes: Record<string, unknown>[] = [];
    let bindings: unknown[] = [];
    const snippets: PackageSnippet[] = [];
    const names = new Set<string>();
    for (const p of enabled) {
      const m = manifestOf(p);
      for (const file of strings(m.themes)) {
        try {
          const theme = await readJson(p, file);
          if (isObject(theme)) themes.push(theme);
        } catch (error) {
          s.warn(`theme ${p.id}/${file}:`, error);
        }
      }
      if (p.id === profile && isObject(m.keymap)) {
        const file = (typeof m.keymap[platform] === "string" ? m.keymap[platform] : m.keymap.windows) as unknown;
        if (typeof file === "string")
          try {
            const list = await readJson(p, file);
            bindings = Array.isArray(list) ? list : [];
          } catch (error) {
            s.warn(`keymap ${p.id}/${file}:`, error);
          }
      }
      if (isObject(m.snippets))
        for (const [language, file] of Object.entries(m.snippets)) {
          if (typeof file !== "string") continue;
          try {
            const all = await readJson(p, file);
            if (!isObject(all)) throw new Error("not an object");
            for (const [name, v] of Object.entries(all)) {
              if (!isObject(v)) continue;
              const body = Array.isArray(v.body) ? v.body.map(String).join("\n") : typeof v.body === "string" ? v.body : "";
              const prefixes = typeof v.prefix === "string" ? [v.prefix] : strings(v.prefix);
              const description = typeof v.description === "string" ? v.description : undefined;
              for (const prefix of prefixes) snippets.push({ language, prefix, name, body, description });
            }
          } catch (error) {
            s.warn(`snippets ${p.id}/${file}:`, error);
          }
        }
      for (const h of strings(m.helpers)) names.add(h);
    }
    // A later apply has started on newer settings or packages: it publishes, this one does not.
    if (run !== applying) return;
    const changed = s.setThemes(themes);
    if (changed && themes.some((t) => t.name === s.settings().theme)) s.reapplySettings();
    s.setKeybindings(bindings);
    s.setSnippets(snippets);
    helpers.clear();
    for (const h of names) helpers.add(h);
    s.setServers(serverDefinitions(enabled, s.language(), state.app, state.node));
  }

  /** The packages this window installs now (the others' installs come as events). */
  const own = new Set<string>();
  let firstLoad: Promise<void> | null = null;
  let markLoaded: () => void = () => {};
  /** Resolves once the installed list has been read for the first time. */
  function whenLoaded(): Promise<void> {
    return (firstLoad ??= new Promise((r) => (markLoaded = r)));
  }

  async function loadPackages(): Promise<void> {
    void whenLoaded();
    if (!subscribed) {
      subscribed = true;
      s.onNpmLine((id, line) => {
        // An empty line says that npm starts.
        if (typeof id === "string" && typeof line === "string" && state.busy.has(id)) state.busy.set(id, line ? line.slice(0, 200) : s.t("pkg.npm"));
      });
      // The program runs one install of a package for all windows: another window's shows here
      // with its Cancel, and its end (or a removal) brings the list up to date.
      s.onChanged((id, installing) => {
        if (typeof id !== "string" || own.has(id)) return;
        if (installing === true) {
          state.installing.add(id);
          if (!state.busy.has(id)) state.busy.set(id, s.t("pkg.downloading"));
        } else if (state.installing.has(id)) {
          state.installing.delete(id);
          state.busy.delete(id);
          void loadPackages();
        } else if (!state.busy.has(id)) void loadPackages();
      });
    }
    // Installs another window began before this one listened.
    const running = await s.installing().catch(() => []);
    const others = Array.isArray(running) ? running.filter((id): id is string => typeof id === "string" && !own.has(id)) : [];
    for (const id of [...state.installing]) if (!own.has(id) && !others.includes(id)) (state.installing.delete(id), state.busy.delete(id));
    for (const id of others) {
      state.installing.add(id);
      if (!state.busy.has(id)) state.busy.set(id, s.t("pkg.downloading"));
    }
    state.app = await s.appVersion().catch(() => null);
    const list = await s.installed().catch(() => []);
    state.installed = Array.isArray(list) ? (list as InstalledPackage[]).filter((p) => isObject(p) && typeof p.id === "string") : [];
    markLoaded();
    if (state.installed.some((p) => Array.isArray(manifestOf(p).servers))) await checkNode();
    await applyPackages();
  }

  async function reloadPackages(): Promise<void> {
    await checkNode();
    await applyPackages();
  }

  async function loadCatalog(): Promise<void> {
    state.loadingCatalog = true;
    state.catalogError = null;
    try {
      const from = source();
      const index = await s.catalog(from, proxy());
      const packages = isObject(index) && Array.isArray(index.packages) ? index.packages.filter((e): e is CatalogEntry => isObject(e) && typeof e.id === "string") : [];
      state.catalog = { ...(index as object), packages };
      state.catalogSource = from;
    } catch (error) {
      state.catalogError = s.errorText(error);
    } finally {
      state.loadingCatalog = false;
    }
  }

  function hasUpdate(id: string): boolean {
    const p = state.installed.find((x) => x.id === id);
    const entry = catalogEntry(id);
    if (!p || !entry) return false;
    return !versionAtLeast(p.version ?? "0", entry.version ?? "0");
  }

  async function installOne(id: string, visited: Set<string>): Promise<boolean> {
    if (visited.has(id)) return true;
    visited.add(id);
    state.failures.delete(id);
    const failed = (text: string) => {
      state.failures.set(id, text);
      s.toast(text, "error", 12000);
      return false;
    };
    if (!state.catalog) await loadCatalog();
    const entry = catalogEntry(id);
    if (!entry) {
      s.toast(s.t("pkg.notInCatalog", { id }), "error", 8000);
      return false;
    }
    for (const dep of strings(entry.depends))
      if ((!isInstalled(dep) || hasUpdate(dep)) && !(await installOne(dep, visited))) return false;
    // What the package needs is checked before anything changes: an install that could not end
    // complete does not start.
    await checkNode();
    const problem = requirementProblem(entry.requires, state.app, state.node);
    if (problem) return failed(s.t("pkg.installFailed", { id, detail: s.t(problem.key, problem.values) }));
    state.busy.set(id, s.t("pkg.downloading"));
    state.installing.add(id);
    own.add(id);
    try {
      s.setServers([]);
      const record = (await s.install(source(), id, proxy(), state.node?.path ?? null)) as InstalledPackage;
      const m = isObject(record) ? manifestOf(record) : {};
      const off = disabled();
      if (off.includes(id)) await s.saveSettings({ packages_disabled: off.filter((x) => x !== id) });
      s.toast(s.t("pkg.installed", { name: localizedText(m.name as Localized, s.language()) || id }), "info", 5000);
      return true;
    } catch (error) {
      const code = isObject(error) ? error.zova : null;
      if (code === "packages.cancelled") s.toast(s.t("pkg.cancelled", { id }), "info", 5000);
      else failed(s.t("pkg.installFailed", { id, detail: code === "packages.noNode" ? s.t("pkg.noNode") : s.errorText(error) }));
      return false;
    } finally {
      state.busy.delete(id);
      state.installing.delete(id);
      own.delete(id);
      await loadPackages();
    }
  }

  /** Installs or updates a package with its dependencies; true on success. */
  function installPackage(id: string): Promise<boolean> {
    return installOne(id, new Set());
  }

  /** Stops the install of the package; it ends leaving what was there before. */
  async function cancelInstall(id: string): Promise<void> {
    if (!state.installing.has(id)) return;
    state.busy.set(id, s.t("pkg.cancelling"));
    await s.cancel(id).catch((error) => s.warn("cancel", id, error));
  }

  async function removePackage(id: string): Promise<void> {
    const users = state.installed.filter((p) => p.id !== id && strings(manifestOf(p).depends).includes(id));
    if (users.length) {
      s.toast(s.t("pkg.neededBy", { names: users.map(nameOf).join(", ") }), "error", 8000);
      return;
    }
    state.busy.set(id, s.t("pkg.removing"));
    try {
      const removed = state.installed.find((p) => p.id === id);
      const themes = removed ? await themeNames(removed) : [];
      s.setServers([]);
      // The stopped servers let go of the package's files before they are deleted.
      await s.wait(900);
      await s.remove(id);
      if (s.settings().keymap_profile === id) await s.saveSettings({ keymap_profile: "" });
      // The theme in use goes with its package: back to the default, in the settings file too.
      const inUse = s.settings().theme;
      if (typeof inUse === "string" && themes.includes(inUse)) await s.saveSettings({ theme: s.defaultTheme() });
    } catch (error) {
      s.toast(s.errorText(error), "error", 8000);
    } finally {
      state.busy.delete(id);
      await loadPackages();
    }
  }

  async function setPackageEnabled(id: string, on: boolean): Promise<void> {
    const rest = disabled().filter((x) => x !== id);
    await s.saveSettings({ packages_disabled: on ? rest : [...rest, id] });
    await applyPackages();
  }

  async function setKeymapProfile(id: string): Promise<void> {
    await s.saveSettings({ keymap_profile: id });
    await applyPackages();
  }

  /** The analyzer packages the analysis may use: turned on and not needing a newer editor. */
  function analyzerPackages(): string[] {
    const off = new Set(disabled());
    return state.installed
      .filter((p) => manifestOf(p).type === "analyzer" && !off.has(p.id) && !needsNewerApp(manifestOf(p).requires as Requires))
      .map((p) => p.id);
  }

  function problemOf(requires: Requires | undefined) {
    return requirementProblem(requires, state.app, state.node);
  }
  function needsNewerApp(requires: Requires | undefined): boolean {
    return problemOf({ app: requires?.app })?.key === "pkg.needsApp";
  }
  function requirementText(requires: Requires | undefined): string | null {
    const p = problemOf(requires);
    return p ? s.t(p.key, p.values) : null;
  }
  function requirementNote(requires: Requires | undefined): string | null {
    const need = typeof requires?.node === "string" ? requires.node.replace(/^\s*>=\s*/, "").trim() : "";
    if (!need || !state.node || problemOf(requires)) return null;
    return s.t("pkg.requiresOk", { version: need, have: state.node.version });
  }

  /** Installed and catalog packages merged by id, sorted by type and name. */
  function cards(): PackageCard[] {
    const off = new Set(disabled());
    const lang = s.language();
    const byId = new Map<string, PackageCard>();
    for (const p of state.installed) {
      const m = manifestOf(p);
      const e = catalogEntry(p.id);
      byId.set(p.id, {
        id: p.id,
        type: String(m.type ?? e?.type ?? p.entry?.type ?? ""),
        name: localizedText((m.name ?? e?.name ?? p.entry?.name) as Localized, lang) || p.id,
        description: localizedText((m.description ?? e?.description ?? p.entry?.description) as Localized, lang),
        installedVersion: p.version ?? "",
        availableVersion: e?.version ?? null,
        requires: (m.requires ?? e?.requires) as Requires | undefined,
        off: off.has(p.id),
      });
    }
    for (const e of state.catalog?.packages ?? [])
      if (!byId.has(e.id))
        byId.set(e.id, {
          id: e.id,
          type: String(e.type ?? ""),
          name: localizedText(e.name, lang) || e.id,
          description: localizedText(e.description, lang),
          installedVersion: null,
          availableVersion: e.version ?? null,
          requires: e.requires,
          off: false,
        });
    return [...byId.values()].sort((a, b) => a.type.localeCompare(b.type) || a.name.localeCompare(b.name));
  }

  return {
    state,
    helpers,
    checkNode,
    applyPackages,
    loadPackages,
    whenLoaded,
    reloadPackages,
    loadCatalog,
    installPackage,
    cancelInstall,
    removePackage,
    setPackageEnabled,
    setKeymapProfile,
    hasUpdate,
    analyzerPackages,
    needsNewerApp,
    requirementText,
    requirementNote,
    cards,
    source,
  };
}

export type Packages = ReturnType<typeof createPackages>;
