#!/usr/bin/env node
// A loopback npm registry for the tests, on 127.0.0.1 only. It serves one tiny package for
// every `name@version=path` argument: a package.json and, at `path`, a fake language server
// that answers `initialize` and `shutdown` and stays up until its input ends. How it answers is
// its mode, which a test changes while it runs with `POST /-/mode/<mode>`:
//
//   ok      the packuments and tarballs
//   404     every package request answers 404 Not Found
//   close   every package request has its connection closed before any answer
//   silent  every package request gets no answer at all
//
//   node scripts/test_npm_registry.mjs [--mode <mode>] name@version=path...
//
// It prints "port <n>" once it listens, and ends when its standard input closes, so that a test
// that crashed leaves it behind for no longer than the test's own process.
import { createHash } from "node:crypto";
import { createServer } from "node:http";
import { gzipSync } from "node:zlib";

const MODES = new Set(["ok", "404", "close", "silent"]);

/** The fake server: LSP framing over stdio, enough for a client to start and stop it. */
const SERVER = `#!/usr/bin/env node
let buffer = Buffer.alloc(0);
const send = (message) => {
  const body = Buffer.from(JSON.stringify({ jsonrpc: "2.0", ...message }));
  process.stdout.write("Content-Length: " + body.length + "\\r\\n\\r\\n");
  process.stdout.write(body);
};
process.stdin.on("data", (chunk) => {
  buffer = Buffer.concat([buffer, chunk]);
  for (;;) {
    const end = buffer.indexOf("\\r\\n\\r\\n");
    if (end < 0) return;
    const length = Number(/content-length: *(\\d+)/i.exec(buffer.subarray(0, end).toString())?.[1] ?? 0);
    if (buffer.length < end + 4 + length) return;
    const message = JSON.parse(buffer.subarray(end + 4, end + 4 + length).toString());
    buffer = buffer.subarray(end + 4 + length);
    if (message.method === "initialize") send({ id: message.id, result: { capabilities: { textDocumentSync: 1 } } });
    else if (message.method === "shutdown") send({ id: message.id, result: null });
    else if (message.method === "exit") process.exit(0);
  }
});
process.stdin.on("end", () => process.exit(0));
`;

/** One ustar entry: header and content padded to 512 bytes. */
function tarEntry(name, content) {
  const header = Buffer.alloc(512);
  header.write(name, 0, 100);
  header.write("0000644\0", 100);
  header.write("0000000\0", 108);
  header.write("0000000\0", 116);
  header.write(`${content.length.toString(8).padStart(11, "0")}\0`, 124);
  header.write("00000000000\0", 136);
  header.write("        ", 148);
  header.write("0", 156);
  header.write("ustar\0", 257);
  header.write("00", 263);
  let sum = 0;
  for (const byte of header) sum += byte;
  header.write(`${sum.toString(8).padStart(6, "0")}\0 `, 148);
  const padding = Buffer.alloc((512 - (content.length % 512)) % 512);
  return Buffer.concat([header, content, padding]);
}

function tarball(name, version, path) {
  const manifest = Buffer.from(JSON.stringify({ name, version, main: path }));
  const tar = Buffer.concat([tarEntry("package/package.json", manifest), tarEntry(`package/${path}`, Buffer.from(SERVER)), Buffer.alloc(1024)]);
  return gzipSync(tar);
}

function main(argv) {
  let mode = "ok";
  const packages = new Map();
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === "--mode") mode = argv[++i];
    else {
      const m = /^(@?[^@=]+)@([^=]+)=(.+)$/.exec(argv[i]);
      if (!m) throw new Error(`not name@version=path: ${argv[i]}`);
      const [, name, version, path] = m;
      packages.set(name, { version, tgz: tarball(name, version, path) });
    }
  }
  if (!MODES.has(mode)) throw new Error(`no mode ${mode}`);
  const held = new Set();
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const control = /^\/-\/mode\/(\w+)$/.exec(url.pathname);
    if (control && req.method === "POST" && MODES.has(control[1])) {
      mode = control[1];
      res.end("ok");
      return;
    }
    if (mode === "silent") {
      held.add(res);
      return;
    }
    if (mode === "close") {
      req.socket.destroy();
      return;
    }
    if (mode === "404") {
      res.writeHead(404, { "content-type": "application/json" }).end('{"error":"Not found"}');
      return;
    }
    const path = decodeURIComponent(url.pathname.slice(1));
    const tgz = /^(.+)\/-\/[^/]+-(\d[^/]*)\.tgz$/.exec(path);
    const pkg = packages.get(tgz ? tgz[1] : path);
    if (!pkg || (tgz && tgz[2] !== pkg.version)) {
      res.writeHead(404, { "content-type": "application/json" }).end('{"error":"Not found"}');
      return;
    }
    if (tgz) {
      res.writeHead(200, { "content-type": "application/octet-stream" }).end(pkg.tgz);
      return;
    }
    const name = path;
    const base = name.split("/").pop();
    const dist = {
      tarball: `http://127.0.0.1:${server.address().port}/${name}/-/${base}-${pkg.version}.tgz`,
      shasum: createHash("sha1").update(pkg.tgz).digest("hex"),
      integrity: `sha512-${createHash("sha512").update(pkg.tgz).digest("base64")}`,
    };
    const body = { name, "dist-tags": { latest: pkg.version }, versions: { [pkg.version]: { name, version: pkg.version, dist } } };
    res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(body));
  });
  server.listen(0, "127.0.0.1", () => console.log(`port ${server.address().port}`));
  process.stdin.resume();
  process.stdin.on("end", () => process.exit(0));
}

main(process.argv.slice(2));
