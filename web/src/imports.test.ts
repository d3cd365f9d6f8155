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
