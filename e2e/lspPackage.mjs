// The TypeScript language package as the backend lists it, its server installed offline
// from the npm cache that scripts/deps.sh fills; shared by the language-server tests.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const CACHE = join(dirname(fileURLToPath(import.meta.url)), "..", ".stamps", "npm-lsp-cache");

/** An installed package as the backend lists it, with its server installed offline from the test cache. */
export function installTypescriptPackage(data) {
  const packages = join(data, "kiv-code", "Packages");
  const dir = join(packages, "typescript");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, ".kiv-package.json"), JSON.stringify({ id: "typescript", version: "5.3.0", type: "language", name: "TypeScript" }));
  writeFileSync(
    join(dir, "package.json"),
    JSON.stringify({
      type: "language",
      name: "TypeScript",
      servers: [{ id: "tsls", name: "TypeScript", command: ["node", "${runtime}/node_modules/typescript-language-server/lib/cli.mjs", "--stdio"], languages: ["typescript"] }],
    }),
  );
  const runtime = join(packages, "runtime", "typescript");
  mkdirSync(runtime, { recursive: true });
  writeFileSync(join(runtime, "package.json"), JSON.stringify({ private: true }));
  execFileSync("npm", ["install", "--offline", "--cache", CACHE, "--no-audit", "--no-fund", "--loglevel=error", "typescript-language-server@5.3.0", "typescript@5.9.3"], { cwd: runtime, stdio: "ignore" });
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
  const packages = join(data, "kiv-code", "Packages");
  const dir = join(packages, "php");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, ".kiv-package.json"), JSON.stringify({ id: "php", version: "1.18.5", type: "language", name: "PHP" }));
  writeFileSync(
    join(dir, "package.json"),
    JSON.stringify({
      type: "language",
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
    }),
  );
  const runtime = join(packages, "runtime", "php");
  mkdirSync(runtime, { recursive: true });
  mkdirSync(join(packages, "storage", "php"), { recursive: true });
  writeFileSync(join(runtime, "package.json"), JSON.stringify({ private: true }));
  execFileSync("npm", ["install", "--offline", "--cache", CACHE, "--no-audit", "--no-fund", "--loglevel=error", "intelephense@1.18.5"], { cwd: runtime, stdio: "ignore" });
}
