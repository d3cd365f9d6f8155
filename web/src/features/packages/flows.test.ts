import { describe, expect, it } from "vitest";
import { parseJsonc } from "../../base/jsonc";
import type { ServerDefinition } from "../lsp";
import type { PackageSnippet } from "../snippets";
import { createPackages, type CatalogEntry, type PackageServices } from "./flows";
import type { InstalledPackage } from "./logic";

interface Pkg {
  version: string;
  manifest: Record<string, unknown>;
  files?: Record<string, string>;
}

/** A backend with packages folder, catalog and Node.js of its own, recording what it was asked. */
function world(options: { installed?: Record<string, Pkg>; catalog?: (CatalogEntry & { manifest?: Record<string, unknown> })[] | Error; node?: { path: string; version: string } | null; settings?: Record<string, unknown>; app?: string | null; platform?: string; failInstall?: string; failNpm?: boolean; failRemove?: boolean; hangInstall?: string; running?: string[] } = {}) {
  const installed = new Map(Object.entries(options.installed ?? {}));
  const settings: Record<string, unknown> = { packages_disabled: [], keymap_profile: "", theme: "Dark", ...options.settings };
  const log: string[] = [];
  const sources: string[] = [];
  const toasts: [string, string, number][] = [];
  const warnings: string[] = [];
  let npmLine: (id: unknown, line: unknown) => void = () => {};
  let changed: (id: unknown, installing: unknown) => void = () => {};
  let release: () => void = () => {};
  const published = { themes: [] as Record<string, unknown>[], bindings: [] as unknown[], snippets: [] as PackageSnippet[], servers: [] as ServerDefinition[], reapplied: 0 };
  let themeNames = "";
  const record = (id: string): InstalledPackage => {
    const p = installed.get(id)!;
    return { id, dir: `/pk/${id}`, runtime: `/rt/${id}`, storage: `/st/${id}`, version: p.version, manifest: p.manifest };
  };
  const services: PackageServices = {
    installed: async () => [...installed.keys()].map(record),
    read: async (id, path) => {
      const text = installed.get(id)?.files?.[path];
      if (text === undefined) throw new Error(`no ${path}`);
      return text;
    },
    catalog: async (source, proxy) => {
      log.push(`catalog ${source} ${proxy}`);
      if (options.catalog instanceof Error) throw options.catalog;
      return { format: 1, packages: (options.catalog ?? []).map(({ manifest: _m, ...e }) => e) };
    },
    // As the backend does: the files and npm's install in one step, nothing changed on a failure.
    install: async (source, id, _proxy, node) => {
      sources.push(source);
      log.push(`install ${id} servers=${published.servers.length}`);
      if (options.failInstall === id) throw { zova: "packages.signature", message: "The signature verification failed" };
      const entry = (options.catalog as CatalogEntry[]).find((e) => e.id === id) as CatalogEntry & { manifest?: Record<string, unknown> };
      const manifest = entry.manifest ?? { type: entry.type, depends: entry.depends };
      const deps = manifest.npm;
      if (deps) {
        if (!node) throw { zova: "packages.noNode", message: "Node.js is needed" };
        npmLine(id, "");
        log.push(`npm ${id} ${node} ${JSON.stringify(deps)} busy=${state().busy.get(id)}`);
        npmLine(id, "added 3 packages ".repeat(20));
        npmLine("other", "ignored");
        log.push(`line ${state().busy.get(id)?.length}`);
        if (options.hangInstall === id) {
          await new Promise<void>((resolve) => (release = resolve));
          throw { zova: "packages.cancelled", message: "the install was cancelled" };
        }
        if (options.failNpm) throw { zova: "packages.npm", message: "npm exited with 1" };
      }
      installed.set(id, { version: entry.version ?? "0", manifest });
      return record(id);
    },
    cancel: async (id) => {
      log.push(`cancel ${id} busy=${state().busy.get(id)}`);
      release();
      return true;
    },
    remove: async (id) => {
      log.push(`remove ${id}`);
      if (options.failRemove) throw { zova: "io", message: "busy folder" };
      installed.delete(id);
    },
    nodeInfo: async () => options.node ?? null,
    onNpmLine: (cb) => (npmLine = cb),
    onChanged: (cb) => (changed = cb),
    installing: async () => options.running ?? [],
    appVersion: async () => options.app ?? "0.8.3",
    settings: () => settings,
    saveSettings: async (changes) => {
      Object.assign(settings, changes);
      log.push(`settings ${JSON.stringify(changes)}`);
    },
    reapplySettings: () => published.reapplied++,
    defaultTheme: () => "Default Theme",
    parseJsonc,
    setThemes: (records) => {
      published.themes = records;
      const names = records.map((r) => r.name).join("\n");
      const changed = names !== themeNames;
      themeNames = names;
      return changed;
    },
    setKeybindings: (list) => (published.bindings = list),
    setSnippets: (list) => (published.snippets = list),
    setServers: (list) => (published.servers = list),
    toast: (text, kind, timeout) => void toasts.push([text, kind, timeout]),
    t: (key, values) => (values ? `${key} ${JSON.stringify(values)}` : key),
    errorText: (e) => (e as { message?: string }).message ?? String(e),
    language: () => "en",
    platform: () => options.platform ?? "Linux x86_64",
    warn: (...args) => void warnings.push(String(args[0])),
    wait: async (ms) => void log.push(`wait ${ms}`),
  };
  const store = createPackages(services);
  const state = () => store.state;
  /** What the backend tells every window of the program. */
  const tell = (id: string, installing: boolean) => changed(id, installing);
  return { store, settings, log, sources, toasts, warnings, published, installed, tell };
}

const server = { id: "ls", command: ["node", "${package}/server.js", "${nope}"], languages: ["php"] };

describe("applying the installed packages", () => {
  const installed: Record<string, Pkg> = {
    look: {
      version: "1.0.0",
      manifest: { type: "theme", themes: ["a.json", "broken.json", "missing.json"] },
      files: { "a.json": '{ "name": "Night", /* c */ "type": "dark", }', "broken.json": "{ nope" },
    },
    keys: {
      version: "1.0.0",
      manifest: { type: "keymap", keymap: { windows: "win.json", macos: "mac.json" } },
      files: { "win.json": '[{ "keys": "ctrl+d", "command": "editor.duplicate" }]', "mac.json": '[{ "keys": "meta+d", "command": "x" }]' },
    },
    lang: {
      version: "2.0.0",
      manifest: {
        type: "language",
        name: { en: "PHP", "pt-BR": "PHP br" },
        helpers: ["laravel"],
        servers: [server],
        snippets: { blade: "blade.json", php: "missing.json" },
      },
      files: { "blade.json": '{ "each": { "prefix": ["@foreach", "@fe"], "body": ["@foreach ($1)", "@endforeach"], "description": "Loop" }, "bad": 3 }' },
    },
    off: { version: "1.0.0", manifest: { type: "theme", themes: ["o.json"], helpers: ["other"], servers: [server] }, files: { "o.json": '{ "name": "Off" }' } },
  };

  it("hands every kind of contribution of the enabled packages to its owner", async () => {
    const w = world({ installed, node: { path: "/usr/bin/node", version: "20.11.0" }, settings: { packages_disabled: ["off"], keymap_profile: "keys" } });
    await w.store.loadPackages();
    expect(w.published.themes.map((t) => t.name)).toEqual(["Night"]);
    expect(w.warnings).toEqual(["theme look/broken.json:", "theme look/missing.json:", "snippets lang/missing.json:"]);
    expect(w.published.bindings).toEqual([{ keys: "ctrl+d", command: "editor.duplicate" }]);
    expect(w.published.snippets).toEqual([
      { language: "blade", prefix: "@foreach", name: "each", body: "@foreach ($1)\n@endforeach", description: "Loop" },
      { language: "blade", prefix: "@fe", name: "each", body: "@foreach ($1)\n@endforeach", description: "Loop" },
    ]);
    expect([...w.store.helpers]).toEqual(["laravel"]);
    expect(w.published.servers.map((d) => [d.key, d.name, d.program, d.args])).toEqual([["lang/ls", "PHP", "/usr/bin/node", ["/pk/lang/server.js", "${nope}"]]]);
    expect(w.published.reapplied).toBe(0);
  });

  it.each([
    ["Linux x86_64", "ctrl+d"],
    ["MacIntel", "meta+d"],
    ["Win32", "ctrl+d"],
  ])("key map on %s", async (platform, keys) => {
    const w = world({ installed, platform, settings: { keymap_profile: "keys" } });
    await w.store.loadPackages();
    expect((w.published.bindings[0] as { keys: string }).keys).toBe(keys);
  });

  it("applies the theme again when a package brings the theme in use, and only when the list changed", async () => {
    const w = world({ installed, settings: { theme: "Night" } });
    await w.store.loadPackages();
    await w.store.applyPackages();
    expect(w.published.reapplied).toBe(1);
  });

  it("turning a package off withdraws its themes, helpers, servers and key map; on brings them back", async () => {
    const w = world({ installed, node: { path: "/n", version: "20.0.0" }, settings: { keymap_profile: "keys" } });
    await w.store.loadPackages();
    await w.store.setPackageEnabled("lang", false);
    await w.store.setPackageEnabled("keys", false);
    expect(w.settings.packages_disabled).toEqual(["lang", "keys"]);
    expect([w.published.snippets.length, w.store.helpers.has("laravel"), w.published.servers.map((d) => d.key), w.published.bindings]).toEqual([0, false, ["off/ls"], []]);
    await w.store.setPackageEnabled("lang", true);
    expect(w.settings.packages_disabled).toEqual(["keys"]);
    expect([w.published.snippets.length, w.store.helpers.has("laravel")]).toEqual([2, true]);
  });
});

const catalog = (entries: (Partial<CatalogEntry> & { id: string; manifest?: Record<string, unknown> })[]) =>
  entries.map((e) => ({ type: "language", version: "1.0.0", ...e }));

describe("installing", () => {
  it("installs missing and outdated dependencies first, withdrawing the servers, each with npm run by the found Node.js in the same step", async () => {
    const w = world({
      installed: { base: { version: "1.0.0", manifest: { type: "language", servers: [server] } }, fresh: { version: "3.0.0", manifest: {} } },
      node: { path: "/usr/bin/node", version: "20.11.0" },
      settings: { packages_disabled: ["app"], proxy: " http://p:3128 " },
      catalog: catalog([
        { id: "app", depends: ["base", "lib", "fresh"], manifest: { name: { en: "The App" }, npm: { "typescript-language-server": "5.3.0" }, requires: { node: ">= 18" } } },
        { id: "base", version: "1.2.0" },
        { id: "lib" },
        { id: "fresh", version: "3.0.0" },
      ]),
    });
    await w.store.loadPackages();
    expect(await w.store.installPackage("app")).toBe(true);
    expect(w.log.filter((l) => !l.startsWith("line"))).toEqual([
      "catalog  http://p:3128",
      "install base servers=0",
      "install lib servers=0",
      "install app servers=0",
      'npm app /usr/bin/node {"typescript-language-server":"5.3.0"} busy=pkg.npm',
      'settings {"packages_disabled":[]}',
    ]);
    expect(w.log).toContain("line 200");
    expect(w.toasts.map((t) => t[0])).toEqual(['pkg.installed {"name":"base"}', 'pkg.installed {"name":"lib"}', 'pkg.installed {"name":"The App"}']);
    expect([w.store.state.busy.size, w.store.state.installed.map((p) => p.id).sort(), w.store.hasUpdate("base")]).toEqual([0, ["app", "base", "fresh", "lib"], false]);
  });

  it.each([
    ["an unset setting", undefined, ""],
    ["an empty setting", "", ""],
    ["a blank setting", "   ", ""],
    ["a folder", " /srv/kiv-catalog/ ", "/srv/kiv-catalog/"],
    ["an address", "https://example.org/kiv", "https://example.org/kiv"],
  ])("reads the catalog and installs from %s as the source %j (empty: the catalog installed with the editor)", async (_name, setting, sent) => {
    const w = world({ settings: { packages_source: setting }, catalog: catalog([{ id: "a" }]) });
    expect(await w.store.installPackage("a")).toBe(true);
    expect([w.log[0], w.sources]).toEqual([`catalog ${sent} null`, [sent]]);
  });

  it("two packages that depend on each other install once each", async () => {
    const w = world({ catalog: catalog([{ id: "a", depends: ["b"] }, { id: "b", depends: ["a"] }]) });
    expect(await w.store.installPackage("a")).toBe(true);
    expect(w.log.filter((l) => l.startsWith("install"))).toEqual(["install b servers=0", "install a servers=0"]);
  });

  it.each([
    ["a missing package", "nope", {}, false, [["pkg.notInCatalog {\"id\":\"nope\"}", "error", 8000]], []],
    ["a dependency missing from the catalog", "a", {}, false, [["pkg.notInCatalog {\"id\":\"gone\"}", "error", 8000]], []],
    ["a refused signature", "solo", { failInstall: "solo" }, false, [["pkg.installFailed {\"id\":\"solo\",\"detail\":\"The signature verification failed\"}", "error", 12000]], ["install solo servers=0"]],
    ["npm without a known Node.js", "npm", {}, false, [["pkg.installFailed {\"id\":\"npm\",\"detail\":\"pkg.noNode\"}", "error", 12000]], ["install npm servers=0"]],
    ["a failing npm", "npm", { node: { path: "/n", version: "20.1.0" }, failNpm: true }, false, [["pkg.installFailed {\"id\":\"npm\",\"detail\":\"npm exited with 1\"}", "error", 12000]], ["install npm servers=0", "npm"]],
    ["an old Node.js installs nothing", "old", { node: { path: "/n", version: "16.20.0" } }, false, [["pkg.installFailed {\"id\":\"old\",\"detail\":\"pkg.oldNode {\\\"version\\\":\\\"18\\\",\\\"have\\\":\\\"16.20.0\\\"}\"}", "error", 12000]], []],
  ])("%s", async (_name, id, opts, ok, toasts, calls) => {
    const w = world({
      ...opts,
      catalog: catalog([
        { id: "a", depends: ["gone"] },
        { id: "solo" },
        { id: "npm", manifest: { npm: { x: "1" } } },
        { id: "old", requires: { node: "18" }, manifest: { npm: { x: "1" } } },
      ]),
    });
    expect(await w.store.installPackage(id)).toBe(ok);
    expect(w.toasts).toEqual(toasts);
    expect(w.installed.has(id)).toBe(ok);
    expect(w.log.filter((l) => /^(install|npm)/.test(l)).map((l) => (l.startsWith("npm") ? "npm" : l))).toEqual(calls);
    expect(w.store.state.busy.size).toBe(0);
    // The card keeps the failure the toast showed, after the toast is gone.
    const failure = toasts.find(([text]) => String(text).startsWith("pkg.installFailed"))?.[0] ?? null;
    expect(w.store.state.failures.get(id) ?? null).toBe(failure);
  });

  it("the card's failure stays until the next try, which clears it", async () => {
    const w = world({ node: { path: "/n", version: "20.1.0" }, failInstall: "solo", catalog: catalog([{ id: "solo" }]) });
    expect(await w.store.installPackage("solo")).toBe(false);
    expect(w.store.state.failures.get("solo")).toBe('pkg.installFailed {"id":"solo","detail":"The signature verification failed"}');
    await w.store.loadPackages();
    expect(w.store.state.failures.has("solo")).toBe(true);
    const again = w.store.installPackage("solo");
    expect(w.store.state.failures.has("solo")).toBe(false);
    await again;
  });

  it("a Cancel while npm runs stops the install, which leaves nothing and says so", async () => {
    const w = world({ node: { path: "/n", version: "20.1.0" }, hangInstall: "lang", catalog: catalog([{ id: "lang", manifest: { npm: { x: "1" } } }]) });
    const done = w.store.installPackage("lang");
    await new Promise((r) => setTimeout(r, 0));
    expect([...w.store.state.installing]).toEqual(["lang"]);
    await w.store.cancelInstall("lang");
    expect(await done).toBe(false);
    expect(w.log).toContain("cancel lang busy=pkg.cancelling");
    expect(w.toasts).toEqual([['pkg.cancelled {"id":"lang"}', "info", 5000]]);
    expect([w.installed.has("lang"), w.store.state.installing.size, w.store.state.busy.size]).toEqual([false, 0, 0]);
    await w.store.cancelInstall("lang");
    expect(w.log.filter((l) => l.startsWith("cancel"))).toHaveLength(1);
  });

  it("a window opened during another window's install shows it", async () => {
    const w = world({ running: ["lang"], catalog: catalog([{ id: "lang" }]) });
    await w.store.loadPackages();
    expect([[...w.store.state.installing], w.store.state.busy.get("lang")]).toEqual([["lang"], "pkg.downloading"]);
  });

  it("another window's install shows with its Cancel, and its end brings the list up to date", async () => {
    const w = world({ catalog: catalog([{ id: "lang" }]) });
    await w.store.loadPackages();
    w.tell("lang", true);
    expect([[...w.store.state.installing], w.store.state.busy.get("lang")]).toEqual([["lang"], "pkg.downloading"]);
    await w.store.cancelInstall("lang");
    expect(w.log).toContain("cancel lang busy=pkg.cancelling");
    w.installed.set("lang", { version: "1.0.0", manifest: {} });
    w.tell("lang", false);
    await w.store.whenLoaded();
    await new Promise((r) => setTimeout(r, 0));
    expect([w.store.state.installing.size, w.store.state.busy.size, w.store.state.installed.map((p) => p.id)]).toEqual([0, 0, ["lang"]]);
    // Its own install's events change nothing of what this window tracks itself.
    const own = world({ node: { path: "/n", version: "20.1.0" }, hangInstall: "lang", catalog: catalog([{ id: "lang", manifest: { npm: { x: "1" } } }]) });
    await own.store.loadPackages();
    const done = own.store.installPackage("lang");
    await new Promise((r) => setTimeout(r, 0));
    own.tell("lang", false);
    expect([...own.store.state.installing]).toEqual(["lang"]);
    await own.store.cancelInstall("lang");
    await done;
  });

  it("keeps the catalog failure's text and the previous catalog", async () => {
    const w = world({ catalog: new Error("packages.network: refused") });
    await w.store.loadCatalog();
    expect([w.store.state.catalogError, w.store.state.catalog, w.store.state.loadingCatalog]).toEqual(["packages.network: refused", null, false]);
  });
});

describe("removing", () => {
  const installed: Record<string, Pkg> = {
    base: { version: "1.0.0", manifest: { name: "Base" } },
    user1: { version: "1.0.0", manifest: { name: { en: "User One" }, depends: ["base"] } },
    user2: { version: "1.0.0", manifest: { depends: ["base"] } },
    keys: { version: "1.0.0", manifest: { type: "keymap" } },
  };
  it("is refused while other packages depend on it", async () => {
    const w = world({ installed });
    await w.store.loadPackages();
    await w.store.removePackage("base");
    expect(w.toasts).toEqual([["pkg.neededBy {\"names\":\"User One, user2\"}", "error", 8000]]);
    expect(w.installed.has("base")).toBe(true);
  });
  it("withdraws the servers, waits, removes and empties the key-map profile it supplied", async () => {
    const w = world({ installed, settings: { keymap_profile: "keys" } });
    await w.store.loadPackages();
    await w.store.removePackage("keys");
    expect(w.log).toEqual(["wait 900", "remove keys", 'settings {"keymap_profile":""}']);
    expect(w.store.state.installed.map((p) => p.id)).not.toContain("keys");
  });
  it("removing the package of the theme in use goes back to the default theme in the settings", async () => {
    const look = { version: "1", manifest: { type: "theme", themes: ["n.json", "d.json"] }, files: { "n.json": '{ "name": "Night" }', "d.json": '{ "name": "Day" }' } };
    for (const [inUse, after] of [["Day", "Default Theme"], ["Other", "Other"]]) {
      const w = world({ installed: { look }, settings: { theme: inUse } });
      await w.store.loadPackages();
      await w.store.removePackage("look");
      expect(w.settings.theme).toBe(after);
      expect(w.log.filter((l) => l.startsWith("settings"))).toEqual(inUse === after ? [] : ['settings {"theme":"Default Theme"}']);
    }
  });

  it("shows a failure's text", async () => {
    const w = world({ installed, failRemove: true });
    await w.store.loadPackages();
    await w.store.removePackage("user2");
    expect([w.toasts, w.store.state.busy.size]).toEqual([[["busy folder", "error", 8000]], 0]);
  });
});

describe("what the dialog and the analysis read", () => {
  it("the first load resolves whenLoaded, asked before or after it", async () => {
    const w = world({ installed: { a: { version: "1", manifest: {} } } });
    const early = w.store.whenLoaded().then(() => w.store.state.installed.length);
    await w.store.loadPackages();
    expect([await early, await w.store.whenLoaded().then(() => "again")]).toEqual([1, "again"]);
  });

  it("merges cards, finds updates, the analyzers and the requirement texts", async () => {
    const w = world({
      app: "0.8.3",
      node: { path: "/n", version: "20.11.0" },
      settings: { packages_disabled: ["an-off"] },
      installed: {
        php: { version: "1.0.0", manifest: { type: "language", name: "PHP", requires: { node: ">=18.0" } } },
        "an-ok": { version: "1.0.0", manifest: { type: "analyzer", name: "Laravel" } },
        "an-off": { version: "1.0.0", manifest: { type: "analyzer" } },
        "an-new": { version: "1.0.0", manifest: { type: "analyzer", requires: { app: "0.9" } } },
      },
      catalog: catalog([{ id: "php", version: "1.10.0" }, { id: "dark", type: "theme", name: "Dark Pro", version: "2.0.0" }, { id: "an-ok", type: "analyzer", version: "1.0" }]),
    });
    await w.store.loadPackages();
    await w.store.loadCatalog();
    await w.store.checkNode();
    expect(w.store.cards().map((c) => [c.id, c.type, c.name, c.installedVersion, c.availableVersion, c.off])).toEqual([
      ["an-new", "analyzer", "an-new", "1.0.0", null, false],
      ["an-off", "analyzer", "an-off", "1.0.0", null, true],
      ["an-ok", "analyzer", "Laravel", "1.0.0", "1.0", false],
      ["php", "language", "PHP", "1.0.0", "1.10.0", false],
      ["dark", "theme", "Dark Pro", null, "2.0.0", false],
    ]);
    expect([w.store.hasUpdate("php"), w.store.hasUpdate("an-ok"), w.store.hasUpdate("dark")]).toEqual([true, false, false]);
    expect(w.store.analyzerPackages()).toEqual(["an-ok"]);
    expect(w.store.requirementNote({ node: ">=18.0" })).toBe('pkg.requiresOk {"version":"18.0","have":"20.11.0"}');
    expect([w.store.requirementText({ app: "0.9", node: "30" }), w.store.needsNewerApp({ app: "0.9" }), w.store.needsNewerApp({ node: "30" })]).toEqual([
      'pkg.needsApp {"version":"0.9","have":"0.8.3"}',
      true,
      false,
    ]);
    expect(w.store.requirementNote({ node: "30" })).toBeNull();
  });
});
