import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

// The page's modules import each other without a circle: a module that imports one which imports it
// back (directly, lazily or through others) sees a half-loaded module depending on who loads first.

const ROOT = dirname(fileURLToPath(import.meta.url));

// Static, type and lazy imports and re-exports: a type circle loads nothing twice, but the two
// modules still cannot be read, moved or tested one without the other.
const IMPORT = /(?:^\s*(?:import|export)\s+(?:[^'"]*?\sfrom\s+)?|\bimport\s*\(\s*)["']([^"']+)["']/gm;

/** The script of a source: a component's `<script>` blocks, a module whole. */
function scriptOf(path: string, text: string): string {
  if (!path.endsWith(".vue")) return text;
  return [...text.matchAll(/<script[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]).join("\n");
}

/** The circles among `sources` (path to text), each as its modules sorted. */
function circles(sources: Map<string, string>): string[][] {
  const target = (from: string, spec: string) =>
    [spec, `${spec}.ts`, `${spec}.vue`, `${spec}/index.ts`].map((c) => resolve(dirname(from), c)).find((c) => sources.has(c));
  const edges = new Map<string, string[]>();
  for (const [path, text] of sources) {
    const to = [...scriptOf(path, text).matchAll(IMPORT)].filter((m) => m[1].startsWith(".")).map((m) => target(path, m[1]));
    edges.set(path, to.filter((t): t is string => t !== undefined));
  }
  // Tarjan's strongly connected components: each with more than one module is a circle.
  let next = 0;
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const found: string[][] = [];
  const visit = (v: string) => {
    index.set(v, next);
    low.set(v, next++);
    stack.push(v);
    for (const w of edges.get(v)!) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (stack.includes(w)) low.set(v, Math.min(low.get(v)!, index.get(w)!));
    }
    if (low.get(v) !== index.get(v)) return;
    const part: string[] = [];
    let w: string;
    do {
      w = stack.pop()!;
      part.push(w);
    } while (w !== v);
    if (part.length > 1 || edges.get(v)!.includes(v)) found.push(part.sort());
  };
  for (const v of edges.keys()) if (!index.has(v)) visit(v);
  return found;
}

function pageSources(dir: string, into = new Map<string, string>()): Map<string, string> {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) pageSources(path, into);
    else if (/\.(ts|vue)$/.test(name) && !/\.(test|testing)\.ts$/.test(name)) into.set(path, readFileSync(path, "utf8"));
  }
  return into;
}

describe("import circles", () => {
  const fixture = (files: Record<string, string>) => new Map(Object.entries(files).map(([p, t]) => [join("/page", p), t]));

  it.each([
    ["a static pair", { "a/index.ts": 'import { b } from "./b";', "a/b.ts": 'import { a } from "./index";' }, [["a/b.ts", "a/index.ts"]]],
    ["a lazy import back", { "t/entry.ts": 'const load = () => import("./index");', "t/index.ts": 'import { x } from "./entry";' }, [["t/entry.ts", "t/index.ts"]]],
    ["through a component", { "p/index.ts": 'import V from "./V.vue";', "p/V.vue": '<script setup lang="ts">\nimport { c } from ".";\n</script>' }, [["p/V.vue", "p/index.ts"]]],
    ["a type import back", { "a/index.ts": 'import { b } from "./b";', "a/b.ts": 'import type { A } from "./index";' }, [["a/b.ts", "a/index.ts"]]],
    ["a shared part", { "a/index.ts": 'import { c } from "./chat";', "a/V.vue": '<script setup lang="ts">\nimport { c } from "./chat";\n</script>', "a/chat.ts": "export const c = 1;" }, []],
  ])("finds %s", (_name, files, expected) => {
    const found = circles(fixture(files)).map((c) => c.map((p) => relative("/page", p)));
    expect(found).toEqual(expected);
  });

  it("finds none on the page", () => {
    expect(existsSync(join(ROOT, "main.ts"))).toBe(true);
    const found = circles(pageSources(ROOT)).map((c) => c.map((p) => relative(ROOT, p)).join(" ↔ "));
    expect(found).toEqual([]);
  });

  it("finds no test helper (`*.testing.ts`) imported by the page", () => {
    const users = [...pageSources(ROOT)].filter(([path, text]) => [...scriptOf(path, text).matchAll(IMPORT)].some((m) => m[1].endsWith(".testing")));
    expect(users.map(([path]) => relative(ROOT, path))).toEqual([]);
  });
});

// Each layer imports only those below it: base and framework nothing else of the page, platform
// those two, the workbench no feature; a feature takes the workbench and another feature only
// through its entry. Besides `index.ts`, two halves are entries, kept out of the first frame for
// the lazy parts of other features: the editor's CodeMirror side and the large-file view.
const MAY_USE: Record<string, string[]> = {
  base: [],
  framework: [],
  platform: ["base", "framework"],
  workbench: ["base", "framework", "platform"],
  features: ["base", "framework", "platform", "workbench"],
};
const ENTRIES = new Set(["workbench/index.ts", "features/editor/codemirror.ts", "features/large/view.ts"]);

/** The imports among `sources` (path to text, below `root`) that break the layers, as "from → to". */
function layerBreaks(root: string, sources: Map<string, string>): string[] {
  const target = (from: string, spec: string) =>
    [spec, `${spec}.ts`, `${spec}.vue`, `${spec}/index.ts`].map((c) => resolve(dirname(from), c)).find((c) => sources.has(c));
  // The layer of a module, with its feature: "features/git".
  const place = (rel: string) => {
    const [top, name] = rel.split("/");
    return { layer: top, unit: top === "features" ? `features/${name}` : top };
  };
  const found: string[] = [];
  for (const [path, text] of sources) {
    const from = place(relative(root, path));
    if (!(from.layer in MAY_USE)) continue;
    for (const m of scriptOf(path, text).matchAll(IMPORT)) {
      const to = m[1].startsWith(".") ? target(path, m[1]) : undefined;
      if (to === undefined) continue;
      const rel = relative(root, to);
      const at = place(rel);
      if (at.unit === from.unit) continue;
      const entry = ENTRIES.has(rel) || (at.layer === "features" && rel === `${at.unit}/index.ts`);
      const allowed = at.layer === from.layer ? entry : MAY_USE[from.layer].includes(at.layer) && (at.layer !== "workbench" || entry);
      if (!allowed) found.push(`${relative(root, path)} → ${rel}`);
    }
  }
  return found.sort();
}

describe("layers", () => {
  const fixture = (files: Record<string, string>) => new Map(Object.entries(files).map(([p, t]) => [join("/page", p), t]));

  it.each([
    ["a feature through another's entry", { "features/a/x.ts": 'import { b } from "../b";', "features/b/index.ts": "" }, []],
    ["a feature into another's inside", { "features/a/x.ts": 'import { s } from "../b/store";', "features/b/store.ts": "" }, ["features/a/x.ts → features/b/store.ts"]],
    ["a lazy import into another's inside", { "features/a/x.ts": 'const v = () => import("../b/View.vue");', "features/b/View.vue": "" }, ["features/a/x.ts → features/b/View.vue"]],
    ["a feature into the workbench's inside", { "features/a/x.ts": 'import { s } from "../../workbench/state";', "workbench/state.ts": "" }, ["features/a/x.ts → workbench/state.ts"]],
    ["the workbench into a feature", { "workbench/x.ts": 'import { a } from "../features/a";', "features/a/index.ts": "" }, ["workbench/x.ts → features/a/index.ts"]],
    ["base into the platform", { "base/x.ts": 'import { t } from "../platform/texts";', "platform/texts.ts": "" }, ["base/x.ts → platform/texts.ts"]],
    ["a feature's own files and the layers below", { "features/a/x.ts": 'import { y } from "./y";\nimport { t } from "../../platform/texts";', "features/a/y.ts": "", "platform/texts.ts": "" }, []],
  ])("finds %s", (_name, files, expected) => {
    expect(layerBreaks("/page", fixture(files))).toEqual(expected);
  });

  it("finds none on the page", () => {
    expect(layerBreaks(ROOT, pageSources(ROOT))).toEqual([]);
  });
});
