import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session } from "./webdriver.mjs";

const folder = mkdtempSync(join(tmpdir(), "kiv-e2e-text-"));

// The page side of the text protocol: text_open answers a u32 length, JSON metadata and
// the text; text_save takes the text as the body and the metadata in "x-meta".
const helpers = `
  const key = window.__KIV_INTERNALS__.invokeKey;
  async function call(command, body, headers = {}) {
    const raw = body instanceof Uint8Array;
    const response = await fetch("ipc://localhost/" + command, {
      method: "POST",
      headers: { "Content-Type": raw ? "application/octet-stream" : "application/json", "Kiv-Invoke-Key": key, ...headers },
      body: raw ? body : JSON.stringify(body),
    });
    const type = response.headers.get("Content-Type") ?? "";
    const value = type.startsWith("application/json") ? await response.json() : new Uint8Array(await response.arrayBuffer());
    return { ok: response.ok, value };
  }
  function openReply(bytes) {
    const n = new DataView(bytes.buffer, bytes.byteOffset).getUint32(0, true);
    const meta = JSON.parse(new TextDecoder().decode(bytes.subarray(4, 4 + n)));
    return { meta, text: new TextDecoder().decode(bytes.subarray(4 + n)) };
  }`;

describe("a windows-1252 file with CRLF line endings", () => {
  let session;
  const path = join(folder, "legacy.txt");
  // "Olá, mundo" and "café" in windows-1252, CRLF endings.
  const original = Buffer.from([
    0x4f, 0x6c, 0xe1, 0x2c, 0x20, 0x6d, 0x75, 0x6e, 0x64, 0x6f, 0x0d, 0x0a, 0x63, 0x61, 0x66, 0xe9, 0x0d, 0x0a,
  ]);

  before(async () => {
    writeFileSync(path, original);
    session = await Session.start();
    await session.waitFor("return window.__KIV_INTERNALS__ !== undefined && document.readyState === 'complete'");
  });
  after(() => session?.end());

  it("opens, is edited and saves back with its encoding and line endings kept", async () => {
    const result = await session.execute(
      `${helpers}
      const opened = await call("text_open", { path: ${JSON.stringify(path)} });
      if (!opened.ok) return { failed: opened.value };
      const { meta, text } = openReply(opened.value);
      // The editor works on LF lines, as CodeMirror does.
      const edited = text.replace(/\\r\\n?/g, "\\n").replace("café", "café com pão");
      const saveMeta = { path: meta.path, encoding: meta.encoding, bom: meta.bom, lineEnding: meta.lineEnding,
                         expected: meta.fingerprint };
      const saved = await call("text_save", new TextEncoder().encode(edited),
                               { "x-meta": encodeURIComponent(JSON.stringify(saveMeta)) });
      return { meta, text, saved };`,
    );
    assert.equal(result.failed, undefined, JSON.stringify(result.failed));
    assert.equal(result.meta.kind, "text");
    assert.equal(result.meta.encoding, "windows-1252");
    assert.equal(result.meta.lineEnding, "crlf");
    assert.equal(result.text, "Olá, mundo\r\ncafé\r\n");
    assert.equal(result.saved.ok, true, JSON.stringify(result.saved.value));
    const expected = Buffer.concat([original.subarray(0, 16), Buffer.from(" com p\xe3o", "latin1"), Buffer.from("\r\n")]);
    assert.deepEqual(readFileSync(path), expected);
  });

  it("refuses a save over a file that changed on disk since it was opened", async () => {
    const result = await session.execute(
      `${helpers}
      const opened = openReply((await call("text_open", { path: ${JSON.stringify(path)} })).value);
      return opened.meta;`,
    );
    writeFileSync(path, "changed elsewhere, and longer than before\n");
    const saved = await session.execute(
      `${helpers}
      const m = arguments[0];
      return call("text_save", new TextEncoder().encode("mine"), { "x-meta": encodeURIComponent(JSON.stringify(
        { path: m.path, encoding: m.encoding, bom: m.bom, lineEnding: m.lineEnding, expected: m.fingerprint })) });`,
      result,
    );
    assert.equal(saved.ok, false);
    assert.equal(saved.value.zova, "save.originalChanged");
    assert.equal(readFileSync(path, "utf8"), "changed elsewhere, and longer than before\n");
  });
});
