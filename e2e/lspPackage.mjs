// The TypeScript and PHP language packages as the backend lists them, their servers installed
// offline from the npm cache that scripts/deps.sh fills; shared by the language-server tests.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { dataFolder, english, workFolder, writeFiles } from "./home.mjs";
import { startDriver } from "./webdriver.mjs";

export const CACHE = join(dirname(fileURLToPath(import.meta.url)), "..", ".stamps", "npm-lsp-cache");

/** A test's skip reason while the npm cache lacks the stamp `stamp` (nothing once it has it). */
export const needsCache = (stamp = ".filled") => !existsSync(join(CACHE, stamp)) && "scripts/deps.sh fills the npm cache";

/** The compiler options of the TypeScript test folders: strict, nothing written. */
export const TSCONFIG = { compilerOptions: { strict: true, noEmit: true } };

/**
 * Language package `id` as the backend lists it (its `.kiv-package.json` and `package.json`
 * of `name` and `servers`), with `modules` installed offline from the test cache into its
 * runtime folder; `storage` makes its storage folder too.
 */
function installLanguagePackage(data, { id, version, name, servers, modules, storage = false }) {
  const packages = join(data, "kiv-code", "Packages");
  writeFiles(join(packages, id), { ".kiv-package.json": { id, version, type: "language", name }, "package.json": { type: "language", name, servers } });
  const runtime = writeFiles(join(packages, "runtime", id), { "package.json": { private: true } });
  if (storage) mkdirSync(join(packages, "storage", id), { recursive: true });
  execFileSync("npm", ["install", "--offline", "--cache", CACHE, "--no-audit", "--no-fund", "--loglevel=error", ...modules], { cwd: runtime, stdio: "ignore" });
}

/** An installed package as the backend lists it, with its server installed offline from the test cache. */
export function installTypescriptPackage(data) {
  installLanguagePackage(data, {
    id: "typescript",
    version: "5.3.0",
    name: "TypeScript",
    servers: [{ id: "tsls", name: "TypeScript", command: ["node", "${runtime}/node_modules/typescript-language-server/lib/cli.mjs", "--stdio"], languages: ["typescript"] }],
    modules: ["typescript-language-server@5.3.0", "typescript@5.9.3"],
  });
}

/**
 * An English driver whose home has the TypeScript package, and a work folder `prefix…` of
 * `files` with the strict TSCONFIG.
 */
export async function typescriptHome(prefix, files) {
  const driver = await startDriver(english);
  try {
    installTypescriptPackage(dataFolder(driver));
  } catch (error) {
    driver.stop();
    throw error;
  }
  return { driver, work: workFolder(prefix, { "tsconfig.json": TSCONFIG, ...files }) };
}

/** The pid of the server this test's program runs (its command line names the test's own home). */
export function serverPid(home) {
  for (const pid of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    let cmd = "";
    try {
      cmd = readFileSync(`/proc/${pid}/cmdline`, "utf8");
    } catch {
      continue;
    }
    if (cmd.includes(home) && cmd.includes("typescript-language-server/lib/cli.mjs")) return Number(pid);
  }
  return null;
}

/**
 * A PHP package whose intelephense runs without network (`unshare -rn`) and with telemetry
 * off, installed offline like the TypeScript one.
 */
export function installPhpPackage(data) {
  installLanguagePackage(data, {
    id: "php",
    version: "1.18.5",
    name: "PHP",
    servers: [
      {
        id: "intelephense",
        name: "Intelephense",
        command: ["unshare", "-rn", "${node}", "${runtime}/node_modules/intelephense/lib/intelephense.js", "--stdio"],
        languages: ["php"],
        initializationOptions: { storagePath: "${storage}", globalStoragePath: "${storage}" },
        settings: { intelephense: { telemetry: { enabled: false }, files: { exclude: ["**/vendor/**/Tests/**"] } } },
      },
    ],
    modules: ["intelephense@1.18.5"],
    storage: true,
  });
}
