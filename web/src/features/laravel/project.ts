/**
 * What the Laravel values read of a project: its root, ".env", ".env.example" and config
 * files, its views and routes. Listings are reused for 30 s and a project's values are
 * checked again at most every 4 s; a file is re-read only when its stamp changed.
 */
import { flattenConfig, parseDotEnv, readConfigFile, type ConfigFile, type EnvMap, type ProjectValues } from "../../base/laravelValues";

export interface Entry {
  name: string;
  path: string;
  isDir: boolean;
  size: number;
  modified: number | null;
}
export interface LaravelFs {
  /** A folder's entries; empty when it cannot be read. `hidden` lists hidden entries too. */
  list(path: string, hidden: boolean): Promise<Entry[]>;
  /** A file's text, or null when it cannot be read as text. */
  read(path: string): Promise<string | null>;
  now(): number;
  /** Folder paths of the window's projects. */
  projectFolders(): string[];
}

const LISTING_MS = 30_000;
const CHECK_MS = 4_000;

interface CacheEntry {
  values: ProjectValues;
  stamps: Map<string, string>;
  checkedAt: number;
  dirty: boolean;
  pending: Promise<boolean> | null;
  loaded: boolean;
}

const sepOf = (path: string) => (path.includes("\\") && !path.startsWith("/") && !path.startsWith("ssh://") ? "\\" : "/");
const join = (dir: string, name: string) => `${dir.replace(/[\\/]+$/, "")}${sepOf(dir)}${name}`;
const stampOf = (e: Entry) => `${e.modified ?? ""}:${e.size}`;

export function createLaravelProject(fs: LaravelFs, onChange: () => void) {
  const listings = new Map<string, { at: number; entries: Entry[] }>();
  const caches = new Map<string, CacheEntry>();

  async function listing(path: string, hidden = false): Promise<Entry[]> {
    const key = `${hidden ? "h" : "-"}${path}`;
    const hit = listings.get(key);
    if (hit && fs.now() - hit.at < LISTING_MS) return hit.entries;
    const entries = await fs.list(path, hidden).catch(() => [] as Entry[]);
    // An empty server listing may be a dropped connection: asked again next time.
    if (!(entries.length === 0 && path.startsWith("ssh://"))) listings.set(key, { at: fs.now(), entries });
    return entries;
  }

  const hasArtisan = async (dir: string) => (await listing(dir)).some((e) => !e.isDir && e.name === "artisan");

  function parentOf(path: string): string | null {
    const trimmed = path.replace(/[\\/]+$/, "");
    const m = /^(ssh:\/\/[^/]+)(\/.*)?$/.exec(trimmed);
    if (m) {
      const rest = m[2] ?? "";
      if (rest === "" || rest === "/") return null;
      const i = rest.lastIndexOf("/");
      return `${m[1]}${i <= 0 ? "/" : rest.slice(0, i)}`;
    }
    const i = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
    if (i < 0) return null;
    if (i === 0) return trimmed === "/" ? null : "/";
    const parent = trimmed.slice(0, i);
    return /^[A-Za-z]:$/.test(parent) ? `${parent}\\` : parent;
  }

  /** The Laravel root of a file: a project folder holding "artisan", else the nearest ancestor with it. */
  async function laravelRoot(path: string): Promise<string | null> {
    const lower = path.toLowerCase();
    const folders = fs
      .projectFolders()
      .filter((f) => lower.startsWith(f.replace(/[\\/]+$/, "").toLowerCase()))
      .sort((a, b) => b.length - a.length);
    for (const f of folders) if (await hasArtisan(f)) return f.replace(/[\\/]+$/, "") || f;
    let dir = parentOf(path);
    for (let n = 0; dir && n < 8; n++) {
      if (await hasArtisan(dir)) return dir;
      if (dir === "/" || /^[A-Za-z]:\\$/.test(dir) || /^ssh:\/\/[^/]+\/$/.test(dir)) break;
      dir = parentOf(dir);
    }
    return null;
  }

  function cacheOf(root: string): CacheEntry {
    let c = caches.get(root);
    if (!c) {
      c = {
        values: { root, env: new Map(), envPath: join(root, ".env"), example: new Map(), examplePath: join(root, ".env.example"), configs: new Map() },
        stamps: new Map(),
        checkedAt: 0,
        dirty: true,
        pending: null,
        loaded: false,
      };
      caches.set(root, c);
    }
    return c;
  }

  async function readEnv(c: CacheEntry, entries: Entry[], name: ".env" | ".env.example"): Promise<boolean> {
    const path = join(c.values.root, name);
    const entry = entries.find((e) => !e.isDir && e.name === name);
    const field = name === ".env" ? "env" : "example";
    if (!entry) {
      const had = c.values[field].size > 0 || c.stamps.has(path);
      c.values[field] = new Map();
      c.stamps.delete(path);
      return had;
    }
    const stamp = stampOf(entry);
    if (c.stamps.get(path) === stamp) return false;
    const text = await fs.read(path);
    c.values[field] = text === null ? new Map() : parseDotEnv(text);
    c.stamps.set(path, stamp);
    return true;
  }

  async function configFiles(root: string): Promise<{ key: string; entry: Entry }[]> {
    const out: { key: string; entry: Entry }[] = [];
    const walk = async (dir: string, prefix: string, depth: number) => {
      for (const e of await listing(dir)) {
        if (e.isDir) {
          if (depth < 2) await walk(e.path, `${prefix}${e.name}.`, depth + 1);
        } else if (e.name.endsWith(".php")) out.push({ key: `${prefix}${e.name.slice(0, -4)}`, entry: e });
      }
    };
    await walk(join(root, "config"), "", 0);
    return out;
  }

  async function reload(c: CacheEntry): Promise<boolean> {
    const root = c.values.root;
    listings.delete(`h${root}`);
    listings.delete(`-${join(root, "config")}`);
    const entries = await listing(root, true);
    let changed = (await readEnv(c, entries, ".env")) || false;
    changed = (await readEnv(c, entries, ".env.example")) || changed;
    const files = await configFiles(root);
    const next = new Map<string, ConfigFile>();
    for (const { key, entry } of files) {
      const stamp = stampOf(entry);
      const old = c.values.configs.get(key);
      if (old && old.path === entry.path && c.stamps.get(entry.path) === stamp) {
        next.set(key, old);
        continue;
      }
      const text = await fs.read(entry.path);
      next.set(key, { path: entry.path, node: text === null ? null : readConfigFile(text) });
      c.stamps.set(entry.path, stamp);
      changed = true;
    }
    if (next.size !== c.values.configs.size) changed = true;
    c.values.configs = next;
    c.checkedAt = fs.now();
    c.dirty = false;
    const first = !c.loaded;
    c.loaded = true;
    return changed && !first;
  }

  /** The values of a root, revalidated when dirty or older than 4 s. */
  async function projectValues(root: string): Promise<ProjectValues> {
    const c = cacheOf(root);
    if (c.pending) await c.pending;
    else if (c.dirty || fs.now() - c.checkedAt > CHECK_MS) {
      c.pending = reload(c).finally(() => (c.pending = null));
      if (await c.pending) onChange();
    }
    return c.values;
  }

  /** Forgets every listing and marks every project dirty. */
  function clearCaches(): void {
    listings.clear();
    for (const c of caches.values()) c.dirty = true;
  }

  /** A saved file: ".env", ".env.example" or a config file of a known root is read again. */
  function fileSaved(path: string): boolean {
    const norm = (p: string) => p.replaceAll("\\", "/").replace(/\/+$/, "").toLowerCase();
    for (const c of caches.values()) {
      const root = norm(c.values.root);
      const p = norm(path);
      if (!p.startsWith(`${root}/`)) continue;
      const rel = p.slice(root.length + 1);
      if (rel === ".env" || rel === ".env.example" || rel.startsWith("config/")) {
        c.dirty = true;
        for (const k of [...c.stamps.keys()]) if (norm(k) === p) c.stamps.delete(k);
        listings.clear();
        return true;
      }
    }
    return false;
  }

  async function listViews(root: string): Promise<Map<string, string>> {
    const views = new Map<string, string>();
    const walk = async (dir: string, prefix: string, depth: number) => {
      for (const e of await listing(dir)) {
        if (views.size > 5000) return;
        if (e.isDir) {
          if (depth < 8) await walk(e.path, `${prefix}${e.name}.`, depth + 1);
        } else if (e.name.endsWith(".blade.php")) views.set(`${prefix}${e.name.slice(0, -10)}`, e.path);
        else if (e.name.endsWith(".php")) views.set(`${prefix}${e.name.slice(0, -4)}`, e.path);
      }
    };
    await walk(join(join(root, "resources"), "views"), "", 1);
    return views;
  }

  async function listRoutes(root: string): Promise<Map<string, { path: string; line: number }>> {
    const routes = new Map<string, { path: string; line: number }>();
    for (const e of await listing(join(root, "routes"))) {
      if (e.isDir || !e.name.endsWith(".php")) continue;
      const text = await fs.read(e.path);
      if (text === null) continue;
      for (const m of text.matchAll(/->name\(\s*(["'])([^"']+)\1\s*\)/g)) {
        const line = text.slice(0, m.index).split("\n").length;
        routes.set(m[2], { path: e.path, line });
      }
    }
    return routes;
  }

  return { laravelRoot, projectValues, clearCaches, fileSaved, listViews, listRoutes, flattenConfig: (v: ProjectValues) => flattenConfig(v.configs), listing };
}

export type LaravelProject = ReturnType<typeof createLaravelProject>;
export type { EnvMap };
