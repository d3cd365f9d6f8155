// The MCP endpoint of the real program, spoken to by the MCP SDK's own client and by raw
// HTTP: sessions, the tool catalogue, calls forwarded to a page that answers them through
// agent_reply, one way or as a command (a listener put in the page here), the window tools under a window manager,
// screenshots decoded by GdkPixbuf, the token in a real keyring, and the connection files.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { request as httpRequest } from "node:http";
import { connect, createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { startKeyring } from "./keyring.mjs";
import { Session, cleanUp, freePort, startDriver } from "./webdriver.mjs";
import { startWindowManager, waitUntil } from "./lib.mjs";

const ready = "return window.__KIV_FRAMEWORK__ !== undefined && window.__KIV_AGENTS__ !== undefined && document.readyState === 'complete'";
// The waits for a window are capped at this in the driven debug build.
const waitCap = 1500;

function invoke(command, args = {}) {
  return `return await window.__KIV_FRAMEWORK__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)});`;
}

// The page's side of "agent-request", standing in for the interface's tool executor.
const listener = `
  await window.__KIV_AGENTS__.listening();
  window.__KIV_AGENTS__.stopListener();
  const { listen, invoke, send } = window.__KIV_FRAMEWORK__;
  const me = window.__KIV_INTERNALS__.metadata.currentWindow.label;
  window.__mcpSeen = [];
  await listen("agent-request", async (e) => {
    const { id, tool, args } = e.payload;
    window.__mcpSeen.push(e.payload);
    let result;
    if (tool === "__catalog") result = { ok: [{ name: "echo", title: "Echo", description: "Echoes.", inputSchema: { type: "object" } }] };
    else if (tool === "__painted") result = { ok: { width: innerWidth, height: innerHeight } };
    else if (tool === "__rect") {
      const el = document.querySelector(args.area);
      const r = el?.getBoundingClientRect();
      result = { ok: r && r.width > 0 ? { x: r.x, y: r.y, width: r.width, height: r.height } : null };
    } else if (tool === "echo") result = { ok: { args, window: me } };
    else if (tool === "fail") result = { error: "It broke." };
    else if (tool === "rich") {
      // As a command with its answer, the way older pages answered.
      result = { ok: { content: [{ type: "text", text: "rich answer" }], isError: false } };
      return await invoke("agent_reply", { id, result });
    } else if (tool === "never") {
      // A one-way answer without the program's key is dropped: the call gets none.
      window.webkit.messageHandlers.kivSend.postMessage({ k: "not-the-key", c: "agent_reply", b: JSON.stringify({ id, result: { ok: "forged" } }) });
      return;
    } else return; // "__approve": no answer
    send("agent_reply", { id, result });
  });
  return me;`;

// A picture decoded by GdkPixbuf: its size and raw pixels.
function decode(base64) {
  const dir = mkdtempSync(join(tmpdir(), "kiv-mcp-pic-"));
  try {
    writeFileSync(join(dir, "in"), Buffer.from(base64, "base64"));
    const r = spawnSync("gdk-pixbuf-pixdata", [join(dir, "in"), join(dir, "out")]);
    assert.equal(r.status, 0, String(r.stderr));
    const b = readFileSync(join(dir, "out"));
    const type = b.readUInt32BE(8), rowstride = b.readUInt32BE(12), width = b.readUInt32BE(16), height = b.readUInt32BE(20);
    const channels = (type & 0xff) === 2 ? 4 : 3;
    const pixels = b.subarray(24);
    return { width, height, pixel: (x, y) => [...pixels.subarray(y * rowstride + x * channels, y * rowstride + x * channels + 3)] };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function raw({ port, method = "POST", path = "/mcp", headers = {}, body }) {
  return new Promise((resolve, reject) => {
    const req = httpRequest({ host: "127.0.0.1", port, method, path, headers, agent: false }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString() }));
    });
    req.on("error", reject);
    req.end(body);
  });
}

async function sdkClient(url, headers, name = "e2e") {
  const client = new Client({ name, version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } });
  await client.connect(transport);
  return { client, transport };
}

describe("the MCP server", () => {
  let wm, keyring, driver, session, main, other, labels, status, auth;
  before(async () => {
    wm = await startWindowManager();
    keyring = await startKeyring();
    driver = await startDriver({ KIV_ZOVA_MCP_WAIT_MS: String(waitCap) });
    session = await Session.start([], { driver });
    await session.waitFor(ready);
    // This page answers the forwarded calls itself: the window's own executor steps aside.
    await session.execute("await window.__KIV_AGENTS__.listening(); window.__KIV_AGENTS__.stopListener();");
    [main] = await session.handles();
    status = await session.execute(invoke("mcp_start", { port: await freePort() }));
    auth = { Authorization: `Bearer ${status.token}` };
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => keyring?.kill(),
    () => wm?.kill(),
  ));

  it("starts with a token of its own, kept in the keyring", async () => {
    assert.equal(status.running, true);
    assert.match(status.token, /^[0-9a-f]{64}$/);
    assert.equal(status.url, `http://127.0.0.1:${status.port}/mcp`);
    const stored = spawnSync("secret-tool", ["lookup", "service", "Kiv Zova", "account", "agent/mcp-token"], { encoding: "utf8" });
    assert.equal(stored.stdout, status.token);
    assert.deepEqual(await session.execute(invoke("mcp_status")), status);
    assert.deepEqual(await session.execute(invoke("mcp_start", { port: status.port })), status);
  });

  it("answers initialize, pings and notifications, and lists its tools before the page's", async () => {
    const { client, transport } = await sdkClient(status.url, auth);
    assert.equal(client.getServerVersion().name, "kiv-code");
    assert.equal(client.getServerVersion().title, "Kiv Zova");
    assert.match(client.getInstructions(), /^Kiv Zova is a code editor/);
    assert.match(transport.sessionId, /^[0-9a-f]{32}$/);
    assert.deepEqual(await client.ping(), {});
    const note = await raw({ port: status.port, headers: { ...auth, "Content-Type": "application/json" }, body: '{"jsonrpc":"2.0","method":"notifications/initialized"}' });
    assert.equal(note.status, 202);
    const unknown = await raw({ port: status.port, headers: auth, body: JSON.stringify({ jsonrpc: "2.0", id: 9, method: "initialize", params: { protocolVersion: "1999-01-01" } }) });
    assert.equal(JSON.parse(unknown.body).result.protocolVersion, "2025-06-18");
    const latest = await raw({ port: status.port, headers: auth, body: JSON.stringify({ jsonrpc: "2.0", id: 9, method: "initialize", params: { protocolVersion: "2025-11-25" } }) });
    assert.equal(JSON.parse(latest.body).result.protocolVersion, "2025-11-25");

    // Nobody listens yet: the catalogue's call fails at once and nothing is kept.
    await assert.rejects(client.listTools(), /The window `main` is not answering\./);
    labels = { [main]: await session.execute(listener) };
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), ["approve", "list_windows", "use_window", "window_state", "screenshot", "echo"]);
    await client.listTools();
    const seen = await session.execute("return window.__mcpSeen.filter((r) => r.tool === '__catalog').length");
    assert.equal(seen, 1);
    await transport.terminateSession();
    await client.close();
  });

  it("forwards other tools to the page and shapes its answers", async () => {
    const { client, transport } = await sdkClient(status.url, { ...auth, "x-kivcode-ask": "1" }, "forwarder");
    const echoed = await client.callTool({ name: "echo", arguments: { path: "/x" } });
    assert.equal(echoed.isError, false);
    const answer = JSON.parse(echoed.content[0].text);
    assert.deepEqual(answer.args, { path: "/x", _session: transport.sessionId, _client: "forwarder", _ask: true });
    assert.deepEqual(await client.callTool({ name: "fail", arguments: {} }), { content: [{ type: "text", text: "It broke." }], isError: true });
    assert.deepEqual(await client.callTool({ name: "rich", arguments: {} }), { content: [{ type: "text", text: "rich answer" }], isError: false });
    const never = await client.callTool({ name: "never", arguments: {} });
    assert.deepEqual(never, { content: [{ type: "text", text: "No answer from Kiv Zova in 120 s (the call may still be running)." }], isError: true });
    const denied = await client.callTool({ name: "approve", arguments: { tool_name: "Bash" } });
    assert.deepEqual(JSON.parse(denied.content[0].text), { behavior: "deny", message: "The user did not answer in Kiv Zova." });
    await client.close();
  });

  it("lists and chooses windows", async () => {
    other = await session.newWindow();
    await session.switchTo(other);
    await session.waitFor(ready);
    labels[other] = await session.execute(listener);
    const { client } = await sdkClient(status.url, auth);
    const listed = JSON.parse((await client.callTool({ name: "list_windows", arguments: {} })).content[0].text);
    assert.deepEqual(listed.map((w) => w.window).sort(), [labels[main], labels[other]].sort());
    const chosen = await client.callTool({ name: "use_window", arguments: { window: labels[other] } });
    assert.equal(chosen.content[0].text, `Now driving window \`${labels[other]}\`.`);
    const echoed = JSON.parse((await client.callTool({ name: "echo", arguments: {} })).content[0].text);
    assert.equal(echoed.window, labels[other]);
    const marked = JSON.parse((await client.callTool({ name: "list_windows", arguments: {} })).content[0].text);
    assert.equal(marked.find((w) => w.inUse).window, labels[other]);
    const missing = await client.callTool({ name: "use_window", arguments: { window: "w-none" } });
    assert.deepEqual(missing, { content: [{ type: "text", text: "No window `w-none`. Use list_windows." }], isError: true });
    await client.close();
  });

  it("maximizes and restores the window in use", async () => {
    await session.switchTo(main);
    const { client } = await sdkClient(status.url, { ...auth, "x-kivcode-window": "main" });
    const before = JSON.parse((await client.callTool({ name: "window_state", arguments: {} })).content[0].text);
    assert.equal(before.window, "main");
    const max = await client.callTool({ name: "window_state", arguments: { action: "maximize" } });
    assert.equal(max.isError, false, max.content[0].text);
    const maxState = JSON.parse(max.content[0].text);
    assert.equal(maxState.maximized, true);
    assert.ok(maxState.width >= before.width);
    const restored = JSON.parse((await client.callTool({ name: "window_state", arguments: { action: "restore" } })).content[0].text);
    assert.equal(restored.maximized, false);
    // The window manager gives the old size back after it clears the maximized state.
    const state = async () => JSON.parse((await client.callTool({ name: "window_state", arguments: {} })).content[0].text);
    let now = restored;
    // A timeout leaves the last size for the assertion to name.
    await waitUntil(async () => (now = await state()).width === before.width && now.height === before.height, 30000).catch(() => {});
    assert.deepEqual([now.width, now.height], [before.width, before.height]);
    await client.close();
  });

  it("takes screenshots of the window and of an area", async () => {
    await session.switchTo(main);
    await session.execute(`
      const probe = document.createElement("div");
      probe.id = "mcp-probe";
      probe.style.cssText = "position:fixed;left:40px;top:60px;width:300px;height:120px;background:rgb(200,30,90);z-index:99999";
      document.body.appendChild(probe);`);
    const { client } = await sdkClient(status.url, { ...auth, "x-kivcode-window": "main" });
    const area = await client.callTool({ name: "screenshot", arguments: { area: "#mcp-probe", format: "png" } });
    assert.equal(area.content[0].type, "image");
    assert.equal(area.content[0].mimeType, "image/png");
    const pic = decode(area.content[0].data);
    assert.deepEqual([pic.width, pic.height], [300, 120]);
    assert.deepEqual(pic.pixel(150, 60), [200, 30, 90]);

    const whole = await client.callTool({ name: "screenshot", arguments: {} });
    assert.equal(whole.content[0].mimeType, "image/jpeg");
    const jpeg = decode(whole.content[0].data);
    const size = await session.execute("return [innerWidth, innerHeight]");
    assert.ok(Math.max(jpeg.width, jpeg.height) <= 1568);
    assert.deepEqual([jpeg.width, jpeg.height], size);
    const [r, g, b] = jpeg.pixel(190, 120);
    assert.ok(Math.abs(r - 200) < 12 && Math.abs(g - 30) < 12 && Math.abs(b - 90) < 12, `${r},${g},${b}`);

    await assert.rejects(client.callTool({ name: "screenshot", arguments: { area: "#nowhere" } }), /Area `#nowhere` is not on screen\./);
    const own = await session.execute(invoke("agent_screenshot", { window: "main", rect: [40, 60, 300, 120] }));
    assert.deepEqual([decode(own).width, decode(own).height], [300, 120]);
    await session.execute("document.getElementById('mcp-probe').remove()");
    await client.close();
  });

  it("refuses what the request rules refuse, over raw HTTP", async () => {
    const port = status.port;
    const ping = JSON.stringify({ jsonrpc: "2.0", id: 1, method: "ping" });
    assert.equal((await raw({ port, headers: { ...auth, Origin: "http://localhost" }, body: ping })).status, 403);
    assert.equal((await raw({ port, headers: { Authorization: `bearer ${status.token}` }, body: ping })).status, 401);
    assert.equal((await raw({ port, headers: { Authorization: `Bearer   ${status.token}  ` }, body: ping })).status, 200);
    const get = await raw({ port, method: "GET", headers: auth });
    assert.equal(get.status, 405);
    assert.equal(get.headers.allow, "POST, DELETE");
    const batch = await raw({ port, headers: auth, body: `[${ping}]` });
    assert.equal(batch.status, 202);
    const unknown = await raw({ port, headers: { ...auth, "Mcp-Session-Id": "abc" }, body: JSON.stringify({ jsonrpc: "2.0", id: 2, method: "nope" }) });
    assert.deepEqual(JSON.parse(unknown.body), { error: { code: -32601, message: "method not found" }, id: 2, jsonrpc: "2.0" });
    assert.equal(unknown.headers["mcp-session-id"], "abc");
    const exact = await raw({ port, headers: auth, body: " ".repeat(16777215) + "1" });
    assert.equal(exact.status, 202);
    const over = await raw({ port, headers: auth, body: " ".repeat(16777217) });
    assert.equal(over.status, 413);
    for (const r of [get, batch, unknown, exact]) {
      assert.ok(r.headers.date);
      assert.equal(r.headers["transfer-encoding"], undefined);
    }
    const deleted = await raw({ port, method: "DELETE", headers: auth });
    assert.deepEqual([deleted.status, deleted.body], [200, ""]);

    // An HTTP/2 preface and a head over the limit get no answer.
    for (const bytes of ["PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", `POST /mcp HTTP/1.1\r\nX-Big: ${"a".repeat(420000)}\r\n\r\n`]) {
      const answer = await new Promise((resolve) => {
        const s = connect(port, "127.0.0.1", () => s.write(bytes));
        let got = "";
        s.on("data", (d) => (got += d));
        s.on("error", () => {});
        s.on("close", () => resolve(got));
      });
      assert.ok(!answer.startsWith("HTTP/1.1 2"), answer.slice(0, 40));
    }
  });

  it("writes connection files whose client drives its window and asks first", async () => {
    await session.switchTo(other);
    const path = await session.execute(invoke("mcp_client_config", { window: labels[other], format: null, ask: true }));
    assert.equal(statSync(path).mode & 0o777, 0o600);
    const entry = JSON.parse(readFileSync(path, "utf8")).mcpServers["kiv-code"];
    assert.equal(entry.type, "http");
    const { client } = await sdkClient(entry.url, entry.headers);
    const listed = JSON.parse((await client.callTool({ name: "list_windows", arguments: {} })).content[0].text);
    assert.equal(listed.find((w) => w.inUse).window, labels[other]);
    const echoed = JSON.parse((await client.callTool({ name: "echo", arguments: {} })).content[0].text);
    assert.equal(echoed.window, labels[other]);
    assert.equal(echoed.args._ask, true);
    await client.close();
    assert.equal(await session.execute(invoke("mcp_antigravity_config", { window: labels[other], write: false })), false);
    assert.equal(await session.execute(invoke("mcp_antigravity_config", { window: labels[other], write: true })), true);
    assert.equal(await session.execute(invoke("mcp_antigravity_config", { window: labels[other], write: false })), true);
  });

  it("refuses the old token at once after a new one, and stop closes kept-alive connections", async () => {
    await session.switchTo(main);
    const renewed = await session.execute(invoke("mcp_new_token"));
    assert.notEqual(renewed.token, status.token);
    const ping = JSON.stringify({ jsonrpc: "2.0", id: 1, method: "ping" });
    assert.equal((await raw({ port: status.port, headers: auth, body: ping })).status, 401);
    auth = { Authorization: `Bearer ${renewed.token}` };

    const s = connect(status.port, "127.0.0.1");
    await new Promise((r) => s.on("connect", r));
    const closed = new Promise((r) => s.on("close", r));
    let got = "";
    s.on("data", (d) => (got += d));
    s.write(`POST /mcp HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ${renewed.token}\r\nContent-Length: ${ping.length}\r\n\r\n${ping}`);
    await new Promise((r) => { const t = setInterval(() => { if (got.includes("\r\n\r\n{")) { clearInterval(t); r(); } }, 20); });
    assert.equal(await session.execute(invoke("mcp_stop")), null);
    await closed;
    assert.deepEqual(await session.execute(invoke("mcp_status")), { running: false, port: 0, url: "", token: renewed.token });
    await assert.rejects(raw({ port: status.port, headers: auth, body: ping }), /ECONNREFUSED/);
  });

  it("replaces a keyring token that is too short and keeps a long one", async () => {
    // The same attributes as the program's own entry, so that its next store replaces this one.
    const store = (text) => {
      spawnSync("secret-tool", ["clear", "service", "Kiv Zova", "account", "agent/mcp-token"]);
      const r = spawnSync("secret-tool", ["store", "--label=mcp", "xdg:schema", "org.kivzova.Secret", "service", "Kiv Zova", "account", "agent/mcp-token"], { input: text });
      assert.equal(r.status, 0, String(r.stderr));
    };
    const lookup = () => spawnSync("secret-tool", ["lookup", "service", "Kiv Zova", "account", "agent/mcp-token"], { encoding: "utf8" }).stdout;
    store("a".repeat(31));
    const fresh = await session.execute(invoke("mcp_start", { port: await freePort() }));
    assert.match(fresh.token, /^[0-9a-f]{64}$/);
    assert.equal(lookup(), fresh.token);
    const kept = "0123456789-abcdefghij-ABCDEFGHIJ-!@#$%^&";
    store(kept);
    const again = await session.execute(invoke("mcp_start", { port: await freePort() }));
    assert.equal(again.token, kept);
    const ping = JSON.stringify({ jsonrpc: "2.0", id: 1, method: "ping" });
    assert.equal((await raw({ port: again.port, headers: { Authorization: `Bearer ${kept}` }, body: ping })).status, 200);
    // A start on the port in use reads no keyring: the stored token changes nothing.
    store("b".repeat(40));
    assert.equal((await session.execute(invoke("mcp_start", { port: again.port }))).token, kept);
    assert.equal(await session.execute(invoke("mcp_stop")), null);
  });

  it("says which port is taken, and stays off", async () => {
    const taken = createServer().listen(0, "127.0.0.1");
    await new Promise((r) => taken.on("listening", r));
    const { port } = taken.address();
    const refused = await session.execute(`
      try { await window.__KIV_FRAMEWORK__.invoke("mcp_start", { port: ${port} }); return null; } catch (e) { return e; }`);
    taken.close();
    const text = `A porta ${port} não está livre (Address already in use (os error 98)). Escolha outra nas configurações.`;
    assert.deepEqual(refused, { zova: "agent", message: text, detail: text });
    assert.equal((await session.execute(invoke("mcp_status"))).running, false);
  });
});
