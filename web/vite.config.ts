import { defineConfig, type Plugin } from "vite";
import vue from "@vitejs/plugin-vue";
import { build } from "esbuild";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";

const TABLES = fileURLToPath(new URL("./src/platform/texts/tables.ts", import.meta.url));
const TABLE_PREFIX = "virtual:kiv-texts/";
const LANGUAGES: Record<string, 0 | 1> = { en: 0, "pt-BR": 1 };

// Every text in both languages, read from the families when the page is built.
async function textPairs(addWatchFile: (id: string) => void): Promise<Record<string, readonly [string, string]>> {
  const out = await build({ entryPoints: [TABLES], bundle: true, format: "esm", platform: "neutral", write: false, metafile: true });
  for (const input of Object.keys(out.metafile.inputs)) addWatchFile(resolve(input));
  const code = out.outputFiles[0].text;
  const { TEXT_PAIRS } = (await import(`data:text/javascript;base64,${Buffer.from(code).toString("base64")}`)) as {
    TEXT_PAIRS: Record<string, readonly [string, string]>;
  };
  return TEXT_PAIRS;
}

// The families hold each text in both languages; the page loads one table, so each language
// becomes a module of its own, built from the families when the page is built. The program
// shows the "native." texts itself where no page can (native-texts.json, both languages).
function textTables(): Plugin {
  return {
    name: "kiv-text-tables",
    resolveId(id) {
      return id.startsWith(TABLE_PREFIX) && id.slice(TABLE_PREFIX.length) in LANGUAGES ? `\0${id}` : null;
    },
    async load(id) {
      if (!id.startsWith(`\0${TABLE_PREFIX}`)) return null;
      const index = LANGUAGES[id.slice(TABLE_PREFIX.length + 1)];
      const pairs = await textPairs((f) => this.addWatchFile(f));
      const table = Object.fromEntries(Object.entries(pairs).map(([key, pair]) => [key, pair[index]]));
      return `export default Object.freeze(JSON.parse(${JSON.stringify(JSON.stringify(table))}));\n`;
    },
    async generateBundle() {
      const pairs = Object.entries(await textPairs(() => {})).filter(([key]) => key.startsWith("native."));
      const tables = Object.fromEntries(
        Object.entries(LANGUAGES).map(([language, index]) => [language, Object.fromEntries(pairs.map(([key, pair]) => [key, pair[index]]))]),
      );
      this.emitFile({ type: "asset", fileName: "native-texts.json", source: JSON.stringify(tables) });
    },
  };
}

// The boot's script is imported once the text table is there; the page fetches it (and its
// styles and the editor font) beside the first script instead of after the table.
function preloadBoot(): Plugin {
  return {
    name: "kiv-preload-boot",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx) {
        const bundle = ctx.bundle;
        if (!bundle) return [];
        const chunks = Object.values(bundle).filter((c) => c.type === "chunk");
        const boot = chunks.find((c) => !c.isEntry && c.moduleIds.some((id) => id.endsWith("/src/boot.ts")));
        if (!boot) throw new Error("no boot chunk");
        const entry = chunks.find((c) => c.isEntry);
        const skip = new Set([entry?.fileName, ...(entry?.imports ?? [])]);
        const files: string[] = [];
        const css = new Set<string>();
        const visit = (name: string) => {
          if (skip.has(name) || files.includes(name)) return;
          const chunk = bundle[name];
          if (chunk?.type !== "chunk") return;
          files.push(name);
          for (const f of chunk.viteMetadata?.importedCss ?? []) css.add(f);
          chunk.imports.forEach(visit);
        };
        visit(boot.fileName);
        // The faces the boot waits for (the editor font's Latin regular and bold), fetched while
        // the scripts load rather than once the boot asks for them.
        const faces = Object.keys(bundle).filter((f) => /\/jetbrains-mono-latin-(400|700)-normal-[^/]*\.woff2$/.test(f));
        if (faces.length !== 2) throw new Error(`editor font faces: ${faces.join(", ")}`);
        return [
          ...faces.map((f) => ({ tag: "link", attrs: { rel: "preload", as: "font", type: "font/woff2", crossorigin: true, href: `/${f}` }, injectTo: "head" as const })),
          ...[...css].map((f) => ({ tag: "link", attrs: { rel: "stylesheet", crossorigin: true, href: `/${f}` }, injectTo: "head" as const })),
          ...files.map((f) => ({ tag: "link", attrs: { rel: "modulepreload", crossorigin: true, href: `/${f}` }, injectTo: "head" as const })),
        ];
      },
    },
  };
}

// The page is served from the program's own origin under a strict script policy:
// no inline scripts, so the module-preload polyfill (an inline script) stays off.
export default defineConfig({
  plugins: [vue(), textTables(), preloadBoot()],
  base: "/",
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    target: "es2022",
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts"],
    setupFiles: ["src/platform/texts/testTables.ts", "src/platform/testTurn.ts"],
    // A test's own waits are on conditions; these limits only catch a hang, and a loaded
    // machine can take seconds to load a fresh module graph.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    teardownTimeout: 30_000,
  },
});
