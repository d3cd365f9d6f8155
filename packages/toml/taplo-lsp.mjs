// Runs Taplo's TOML language server (the @taplo/lsp module) on standard input and output:
// the module brings the server, this file the stdio framing and the file system it reads.
import fs from "node:fs";
import fsp from "node:fs/promises";
import path from "node:path";
import process from "node:process";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const runtime = process.argv[2];
if (!runtime) {
  process.stderr.write("usage: taplo-lsp.mjs RUNTIME-FOLDER\n");
  process.exit(2);
}
const { TaploLsp } = createRequire(path.join(runtime, "package.json"))("@taplo/lsp");

// Messages are framed by a Content-Length header; one past this bound ends the server.
const kMaxMessage = 64 * 1024 * 1024;

const env = {
  now: () => new Date(),
  envVar: (name) => process.env[name],
  envVars: () => Object.entries(process.env),
  stdErrAtty: () => process.stderr.isTTY === true,
  stdin: process.stdin,
  stdout: process.stdout,
  stderr: process.stderr,
  glob: () => [],
  readFile: (p) => fsp.readFile(p),
  writeFile: (p, bytes) => fsp.writeFile(p, bytes),
  // Taplo asks this of every address it meets, schema addresses too; a throw here ends the server.
  urlToFilePath: (url) => {
    try {
      return fileURLToPath(url);
    } catch {
      return url;
    }
  },
  isAbsolute: (p) => path.isAbsolute(p),
  cwd: () => process.cwd(),
  findConfigFile: (from) => {
    for (const name of [".taplo.toml", "taplo.toml"]) {
      const p = path.join(from, name);
      if (fs.existsSync(p)) return p;
    }
    return undefined;
  },
};

// Schemas come from the project's own files: the server reaches no address on the network.
globalThis.fetch = async (url) => {
  throw new Error(`no network for ${typeof url === "string" ? url : url?.url}`);
};

function write(message) {
  const body = Buffer.from(JSON.stringify(message), "utf8");
  process.stdout.write(`Content-Length: ${body.length}\r\n\r\n`);
  process.stdout.write(body);
}

const lsp = await TaploLsp.initialize(env, { onMessage: write });
let buffer = Buffer.alloc(0);
process.stdin.on("data", (chunk) => {
  buffer = Buffer.concat([buffer, chunk]);
  for (;;) {
    const end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
      if (buffer.length > 8192) process.exit(1);
      return;
    }
    const header = /content-length:\s*(\d+)/i.exec(buffer.subarray(0, end).toString("ascii"));
    const length = header ? Number(header[1]) : -1;
    if (length < 0 || length > kMaxMessage) process.exit(1);
    if (buffer.length < end + 4 + length) return;
    const body = buffer.subarray(end + 4, end + 4 + length).toString("utf8");
    buffer = buffer.subarray(end + 4 + length);
    let message;
    try {
      message = JSON.parse(body);
    } catch {
      continue;
    }
    lsp.send(message);
    if (message.method === "exit") process.exit(0);
  }
});
process.stdin.on("end", () => process.exit(0));
