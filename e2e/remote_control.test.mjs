// Remote control of the API chat in the real program: a relay hub of the test's own on
// 127.0.0.1 (HTTPS + WebSocket), a phone played with WebCrypto and a fake OpenAI-compatible
// provider. The view is turned on, the phone pairs with the code it shows and is allowed after
// the comparison code matches; its message is answered by the provider and the phone reads the
// deltas and the whole answer; secrets cut at every position across the 100 ms pieces never
// reach it; its ask for a more permissive mode waits for the computer; a 12 MB screenshot is
// not uploaded, a small one is.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startKeyring } from "./keyring.mjs";
import { cleanUp, click, shot, waitUntil } from "./lib.mjs";
import { Device, startHub } from "./remote_hub.mjs";
import { Session, startDriver } from "./webdriver.mjs";

const ready = "return window.__KIV_AGENTS__?.remote !== undefined && document.readyState === 'complete'";
const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
const chunk = (delta, finish = null) => ({ choices: [{ index: 0, delta, finish_reason: finish }] });

describe("remote control of the API chat", () => {
  let keyring, driver, session, dir, hubDir, hub, provider, base, phone;
  const scripts = [];

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-remote-"));
    writeFileSync(join(dir, "notes.md"), "# Notes\n");
    hubDir = mkdtempSync(join(tmpdir(), "kiv-remote-hub-"));
    hub = await startHub(hubDir);
    provider = createServer((req, res) => {
      req.resume();
      req.on("end", () => {
        if (req.method === "GET" && req.url.startsWith("/v1/models")) {
          res.writeHead(200, { "content-type": "application/json" });
          res.end(JSON.stringify({ object: "list", data: [{ id: "fake-chat", object: "model" }] }));
          return;
        }
        res.writeHead(200, { "content-type": "text/event-stream" });
        const script = scripts.shift() ?? [];
        const write = (line) => res.write(`data: ${typeof line === "string" ? line : JSON.stringify(line)}\n\n`);
        if (typeof script === "function") return void script(write).finally(() => res.end());
        for (const line of script) write(line);
        res.end();
      });
    });
    await new Promise((r) => provider.listen(0, "127.0.0.1", r));
    base = `http://127.0.0.1:${provider.address().port}/v1`;
    keyring = await startKeyring();
    driver = await startDriver({ SSL_CERT_FILE: hub.caFile, LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
    mkdirSync(join(driver.config, "kiv-code"), { recursive: true });
    writeFileSync(join(driver.config, "kiv-code", "settings.json"), JSON.stringify({ agent_remote_hub: `${hub.base}//` }));
    session = await Session.start([dir], { driver });
    await session.waitFor(ready, { timeout: 30000 });
    await session.execute(
      `const { providers, chat } = window.__KIV_AGENTS__;
       const id = await providers.saveCustomProvider({ name: "Fake Local", base: arguments[0] + "/chat/completions" });
       await providers.switchProvider(id);
       await providers.saveProviderKey(id, "sk-e2e-remote");
       await providers.chooseModel("fake-chat");
       await chat.switchEngine("api");
       await chat.engines.get("api").refreshLogin();`,
      base,
    );
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => keyring?.kill(),
    () => hub?.close(),
    () => provider?.close(),
    () => {
      for (const d of [dir, hubDir]) if (d) rmSync(d, { recursive: true, force: true });
    },
  ));

  const text = (selector) => session.execute(`return document.querySelector(${JSON.stringify(selector)})?.textContent.trim() ?? null;`);
  const events = () => hub.events(phone);

  it("turns on, pairs the phone with the shown code after the comparison, and answers its message", async () => {
    // The panel's Remote Control tab, as a user reaches it.
    await click(session, "[data-agent-toggle]");
    await session.waitFor("return document.querySelector('[data-agent-tab=\"rc\"]') !== null", { timeout: 15000 });
    assert.equal(await text("[data-agent-tab=\"chat\"]"), "Chat");
    assert.equal(await session.execute("return document.querySelector('[data-agent-tab=\"rc\"]').title;"), "Go on from the phone through kivcode.io");
    assert.equal(await session.execute("return document.querySelector('[data-agent-list]').offsetParent !== null;"), true);
    await click(session, "[data-agent-tab=\"rc\"]");
    await session.waitFor("return document.querySelector('[data-remote-on]') !== null");
    assert.equal(await session.execute("return document.querySelector('[data-agent-list]').offsetParent === null && document.querySelector('[data-agent-tab=\"rc\"]').getAttribute('aria-selected');"), "true");
    await shot(session, "remote-off");
    await click(session, "[data-remote-on]", { enabled: true });
    await session.waitFor("return document.querySelector('[data-remote-status=\"online\"]') !== null", { timeout: 30000 });
    assert.equal(hub.rest[0].url, "/remote/v1/sessions", "the trailing slashes of the setting are dropped");
    assert.equal(hub.frames[0].type, "auth");
    assert.equal(await session.execute("return localStorage.getItem('kiv-remote-on');"), "1");
    assert.equal(await session.execute("return document.querySelectorAll('[data-remote-pairing] svg.qr path').length;"), 1);
    await shot(session, "remote-pairing");

    // The phone types the code the view shows; the view shows the comparison code the phone shows.
    const code = await text("[data-remote-pair-code]");
    assert.match(code, /^\d{6}$/);
    phone = await Device.create("phone-1", "Ana's phone");
    hub.askToPair(phone, code);
    await session.waitFor("return document.querySelector('[data-remote-request]') !== null");
    const shown = (await text("[data-remote-compare]")).replace(" ", "");
    assert.equal(shown, await phone.comparisonCode(hub.executorRaw));
    assert.match(await text("[data-remote-request]"), /192\.0\.2\.7 · PhoneBrowser\/1\.0/);
    await shot(session, "remote-request");
    await click(session, "[data-remote-allow]");
    await waitUntil(() => hub.frames.some((f) => f.kind === "control" && f.body?.type === "device_approve"), 15000, "the approval");
    const approve = hub.frames.find((f) => f.body?.type === "device_approve").body;
    assert.equal(approve.request_id, "req-phone-1");
    await phone.unwrap(hub.executorRaw, hub.sessionId, approve.wrapped_key);

    hub.send({ kind: "control", body: { type: "device_joined", device_id: phone.id, device_name: phone.name } });
    await session.waitFor("return document.querySelector('[data-remote-device=\"phone-1\"]')?.textContent.includes('connected now') === true");
    await waitUntil(async () => (await events()).some((e) => e.type === "snapshot"), 15000, "the snapshot");
    const joined = await events();
    assert.deepEqual(joined.map((e) => e.type).slice(-2), ["state", "snapshot"]);
    assert.equal(joined.at(-2).executor.name, "Kiv Zova");
    assert.equal(joined.at(-2).model, "fake-chat");
    await shot(session, "remote-paired");

    // The phone's message, answered in pieces by the provider.
    scripts.push([chunk({ role: "assistant", content: "Hello " }), chunk({ content: "from " }), chunk({ content: "the editor. TOKEN=" }), chunk({ content: "\nAPI_TOKEN=abc123" }), chunk({}, "stop"), "[DONE]"]);
    const { frame } = await phone.request({ type: "send_message", text: "Hi from the phone" });
    hub.send(frame);
    await waitUntil(async () => (await events()).some((e) => e.type === "assistant_done"), 30000, "assistant_done");
    await session.waitFor("return window.__KIV_AGENTS__.chat.state.busy === false", { timeout: 30000 });
    await waitUntil(async () => (await events()).some((e) => e.type === "turn_done"), 15000, "turn_done");
    const got = await events();
    const user = got.find((e) => e.type === "user_message");
    assert.deepEqual(user.by, { device_id: "phone-1", name: "Ana's phone" });
    assert.equal(user.text, "Hi from the phone");
    const done = got.find((e) => e.type === "assistant_done");
    const deltas = got.filter((e) => e.type === "assistant_delta" && e.id === done.id);
    assert.ok(deltas.length >= 1);
    assert.equal(done.text, "Hello from the editor. TOKEN=\nAPI_TOKEN=••••••");
    assert.ok(!JSON.stringify(got).includes("abc123"), "the secret never leaves");
    assert.ok(got.indexOf(done) > got.indexOf(deltas.at(-1)));
    const items = await session.execute("return window.__KIV_AGENTS__.chat.state.items.map((i) => ({ kind: i.kind, remote: i.remote ?? false }));");
    assert.deepEqual(items.slice(0, 2), [{ kind: "user", remote: true }, { kind: "assistant", remote: false }]);
  });

  it("never lets a secret cut across the 100 ms pieces reach the phone", async () => {
    // Each secret line is cut at every position between two pieces; a piece goes out only once
    // the phone has read the marker line before its cut, so every cut lands between two deltas.
    const secrets = [
      ["API_TOKEN=abc123-leaked", "API_TOKEN=••••••"],
      ["sk-ant-api03-AbCdEfGhIjKlMnOpQrSt", "••••••"],
      ["send Bearer zyxwvutsrqponmlk", "send ••••••"],
      ["https://ana:hunter2pw@db.example/x", "https://ana:••••••@db.example/x"],
      ["-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBg\n-----END PRIVATE KEY-----", "••••••"],
    ];
    const lines = secrets.flatMap(([raw, masked]) => Array.from({ length: raw.length - 1 }, (_, i) => ({ raw, masked, cut: i + 1 })));
    const pieces = lines.map((l, i) => `${i ? lines[i - 1].raw.slice(lines[i - 1].cut) : ""}\nmark ${i}\n${l.raw.slice(0, l.cut)}`);
    pieces.push(`${lines.at(-1).raw.slice(lines.at(-1).cut)}\nend.`);
    const expected = lines.map((l, i) => `\nmark ${i}\n${l.masked}`).join("") + "\nend.";
    let read = 0;
    const seen = [];
    const deltas = async () => {
      for (; read < hub.frames.length; read++) if (hub.frames[read].kind === "event") seen.push(await phone.openEvent(hub.frames[read]));
      return seen.filter((e) => e.type === "assistant_delta").map((e) => e.text).join("");
    };
    scripts.push(async (write) => {
      write(chunk({ role: "assistant", content: "" }));
      for (let i = 0; i < pieces.length; i++) {
        write(chunk({ content: pieces[i] }));
        if (i < lines.length) await waitUntil(async () => (await deltas()).includes(`\nmark ${i}\n`), 15000, `the delta with mark ${i}`);
      }
      write(chunk({}, "stop"));
      write("[DONE]");
    });
    const before = (await events()).length;
    const { frame } = await phone.request({ type: "send_message", text: "Show me the secrets" });
    hub.send(frame);
    await waitUntil(async () => (await events()).slice(before).some((e) => e.type === "turn_done"), 90000, "turn_done");
    const got = (await events()).slice(before);
    const done = got.find((e) => e.type === "assistant_done");
    assert.equal(done.text, expected);
    assert.equal(got.filter((e) => e.type === "assistant_delta" && e.id === done.id).map((e) => e.text).join(""), expected);
    const all = JSON.stringify(got);
    for (const fragment of ["abc123", "AbCdEfGh", "zyxwvuts", "hunter2", "MIIEvQ"]) assert.ok(!all.includes(fragment), `${fragment} reached the phone`);
  });

  it("lowers the permission mode from the phone at once and raises it only when the computer allows", async () => {
    const mode = () => session.execute("return document.querySelector('[data-agent-perm]').value;");
    const answer = async (body) => {
      const before = (await events()).length;
      const { frame, id } = await phone.request({ type: "set_settings", ...body });
      hub.send(frame);
      await waitUntil(async () => (await events()).slice(before).some((e) => e.type === "state" || e.request_id === id), 15000, "the answer");
      return { id, got: (await events()).slice(before) };
    };
    assert.equal(await mode(), "kiv");
    const raise = await answer({ mode: "all" });
    assert.deepEqual(raise.got.find((e) => e.request_id === raise.id), { type: "error", code: "confirm", request_id: raise.id, message: "Confirm this on the computer: Kiv Zova asks there before it lets the agent do more." });
    await session.waitFor("return document.querySelector('[data-remote-mode-request]') !== null");
    assert.equal(await mode(), "kiv", "nothing changes before the computer answers");
    assert.equal(await text("[data-remote-mode-request] .remote__card-title"), "Ana's phone asks to change the agent's permissions");
    await shot(session, "remote-mode-request");
    const before = (await events()).length;
    await click(session, "[data-remote-mode-allow]");
    await waitUntil(async () => (await events()).slice(before).some((e) => e.type === "state" && e.mode === "all"), 15000, "the state in mode all");
    assert.equal(await mode(), "all");
    assert.equal(await session.execute("return document.querySelector('[data-remote-mode-request]');"), null);

    const lower = await answer({ mode: "ask" });
    assert.ok(lower.got.some((e) => e.type === "state" && e.mode === "ask"));
    await session.waitFor("return document.querySelector('[data-agent-perm]').value === 'ask';");

    const refused = await answer({ mode: "kiv" });
    assert.equal(refused.got.find((e) => e.request_id === refused.id)?.code, "confirm");
    await session.waitFor("return document.querySelector('[data-remote-mode-request]') !== null");
    const count = (await events()).length;
    await click(session, "[data-remote-mode-deny]");
    await waitUntil(async () => (await events()).slice(count).some((e) => e.request_id === refused.id), 15000, "the refusal");
    assert.equal((await events()).slice(count).find((e) => e.request_id === refused.id).code, "denied");
    assert.equal(await mode(), "ask");
    await session.execute("await window.__KIV_AGENTS__.chat.setPermissionMode('kiv');");
  });

  it("does not upload a 12 MB screenshot and uploads a small one the phone opens", async () => {
    const before = hub.rest.filter((r) => r.url === "/remote/v1/blobs").length;
    const start = (await events()).length;
    const later = async () => (await events()).slice(start);
    await session.execute(
      `const { chat } = window.__KIV_AGENTS__;
       const item = chat.push({ id: "big-shot", kind: "tool", name: "screenshot", input: { area: "window" }, result: null, error: false, open: false });
       item.result = "Screenshot of Kiv Zova:";
       item.image = { data: "A".repeat(16777216), mime: "image/jpeg" };`,
    );
    await waitUntil(async () => (await later()).some((e) => e.type === "error"), 15000, "the error event");
    const failed = (await later()).find((e) => e.type === "error");
    assert.equal(failed.message, "The image did not go to the remote control devices (larger than 8 MB). It is still saved on this device.");
    const result = (await events()).find((e) => e.type === "tool_result" && e.id === "big-shot");
    assert.equal(result.images, undefined);
    assert.equal(hub.rest.filter((r) => r.url === "/remote/v1/blobs").length, before, "nothing uploaded");
    const notice = await session.execute("return window.__KIV_AGENTS__.chat.state.items.at(-1);");
    assert.equal(notice.kind, "notice");

    await session.execute(
      `const { chat } = window.__KIV_AGENTS__;
       const item = chat.push({ id: "small-shot", kind: "tool", name: "screenshot", input: {}, result: null, error: false, open: false });
       item.result = "Screenshot of Kiv Zova:";
       item.image = { data: arguments[0], mime: "image/png" };`,
      PNG,
    );
    await waitUntil(async () => (await events()).some((e) => e.type === "tool_result" && e.id === "small-shot"), 15000, "the small screenshot");
    const small = (await events()).find((e) => e.type === "tool_result" && e.id === "small-shot");
    assert.equal(small.text, "Screenshot of Kiv Zova");
    assert.equal(small.images.length, 1);
    const ref = small.images[0];
    assert.equal(ref.mime, "image/png");
    const plain = await phone.openBlob(ref, hub.blobs.get(ref.blob_id));
    assert.equal(Buffer.from(plain).toString("base64"), PNG);
  });

  it("comes back online by itself after the hub drops the connection", async () => {
    hub.socket.terminate();
    await session.waitFor("return document.querySelector('[data-remote-status=\"offline\"]') !== null", { timeout: 15000 });
    await shot(session, "remote-offline");
    await session.waitFor("return document.querySelector('[data-remote-status=\"online\"]') !== null", { timeout: 30000 });
  });

  it("turns off keeping the devices, and ending the session forgets them", async () => {
    await click(session, "[data-remote-off]");
    await session.waitFor("return document.querySelector('[data-remote-on]') !== null");
    assert.equal(await session.execute("return localStorage.getItem('kiv-remote-on');"), null);
    assert.equal(await session.execute("return window.__KIV_AGENTS__.remote.hub.state.devices.length;"), 1);
    hub.holdReady = true;
    await click(session, "[data-remote-on]", { enabled: true });
    await session.waitFor("return document.querySelector('[data-remote-status=\"connecting\"]') !== null", { timeout: 30000 });
    await waitUntil(() => hub.heldReady !== null, 15000, "the auth frame");
    await shot(session, "remote-connecting");
    hub.holdReady = false;
    hub.heldReady();
    hub.heldReady = null;
    await session.waitFor("return document.querySelector('[data-remote-status=\"online\"]') !== null", { timeout: 30000 });
    await session.waitFor("return document.querySelector('[data-remote-pair]') !== null");
    await shot(session, "remote-resumed");
    assert.equal(hub.rest.filter((r) => r.url === "/remote/v1/sessions").length, 1, "resumed from the keyring");
    await click(session, "[data-remote-end]");
    await session.waitFor("return document.querySelector('[data-remote-on]') !== null");
    await waitUntil(() => hub.frames.some((f) => f.kind === "control" && f.body?.type === "close"), 15000, "the close");
    assert.equal(await session.execute("return window.__KIV_AGENTS__.remote.hub.state.devices.length;"), 0);
  });

  it("shows a refused start, and resumes on the mark with the chat back on the API engine", async () => {
    hub.refuseNext = true;
    let release;
    hub.holdNext = new Promise((r) => (release = r));
    await click(session, "[data-remote-on]", { enabled: true });
    await session.waitFor("const b = document.querySelector('[data-remote-on]'); return b.disabled && b.textContent.trim() === 'Turning on…';");
    await shot(session, "remote-starting");
    hub.holdNext = null;
    release();
    await session.waitFor("return document.querySelector('[data-remote-error]') !== null");
    assert.equal(await text("[data-remote-error]"), "The remote control server refused: HTTP 503: maintenance: back soon");
    await shot(session, "remote-error");
    // The panel resumes the session when it mounts: closed, marked on, opened again.
    await session.execute(
      `const { chat } = window.__KIV_AGENTS__;
       await chat.switchEngine("claude");
       localStorage.setItem("kiv-remote-on", "1");`,
    );
    await click(session, "[data-agent-close]");
    await session.waitFor("return document.querySelector('[data-agent-panel]') === null");
    await click(session, "[data-agent-toggle]");
    await session.waitFor("return window.__KIV_AGENTS__.remote.hub.state.on === true && window.__KIV_AGENTS__.chat.state.remoteRunning === true", { timeout: 30000 });
    const resumed = await session.execute(
      `const { chat, remote } = window.__KIV_AGENTS__;
       return { engine: chat.state.provider, on: remote.hub.state.on, running: chat.state.remoteRunning, by: chat.state.remoteProvider };`,
    );
    assert.deepEqual(resumed, { engine: "api", on: true, running: true, by: "api" });
    assert.equal(hub.rest.filter((r) => r.url === "/remote/v1/sessions").length, 3, "a new session after the end");
    // The engine switch went back to the Chat tab; while the session holds the chat it says so there.
    await session.waitFor("return document.querySelector('[data-agent-tab=\"chat\"]')?.getAttribute('aria-selected') === 'true';");
    await click(session, "[data-agent-tab=\"rc\"]");
    await session.waitFor("return document.querySelector('[data-remote-end]') !== null");
    await shot(session, "remote-tab-on");
    await click(session, "[data-remote-end]");
  });
});
