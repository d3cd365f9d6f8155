// A package catalog for the tests: every package's files under id/version/, the index and its
// signature by the test build's key, and a loopback server of the folder.
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

export const TEST_KEY = join(dirname(fileURLToPath(import.meta.url)), "fixtures", "catalog-key", "kiv-test.key");

/** Writes the catalog folder `dir` of `packages` (entries with their `files`, texts or JSON values). */
export function writeCatalog(dir, packages, { comment = "kiv test catalog" } = {}) {
  const index = { format: 1, packages: [] };
  for (const { files, ...entry } of packages) {
    const list = [];
    for (const [path, content] of Object.entries(files)) {
      const bytes = Buffer.isBuffer(content) ? content : Buffer.from(typeof content === "string" ? content : JSON.stringify(content, null, 2));
      mkdirSync(dirname(join(dir, entry.id, entry.version, path)), { recursive: true });
      writeFileSync(join(dir, entry.id, entry.version, path), bytes);
      list.push({ path, size: bytes.length, sha256: createHash("sha256").update(bytes).digest("hex") });
    }
    index.packages.push({ ...entry, files: list });
  }
  writeFileSync(join(dir, "index.json"), JSON.stringify(index, null, 2));
  execFileSync("minisign", ["-S", "-s", TEST_KEY, "-m", join(dir, "index.json"), "-x", join(dir, "index.minisig"), "-t", comment], { stdio: "ignore" });
  writeFileSync(join(dir, "index.json.sig"), readFileSync(join(dir, "index.minisig")).toString("base64"));
}

/** A loopback server of the files of the catalog folder `dir`, listening. */
export async function serveCatalog(dir) {
  const server = createServer((req, res) => {
    const path = normalize(join(dir, decodeURIComponent(new URL(req.url, "http://x").pathname)));
    if (!path.startsWith(dir + "/") || !existsSync(path)) return void res.writeHead(404).end();
    const body = readFileSync(path);
    res.writeHead(200, { "content-length": body.length }).end(body);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return server;
}
