// The Remote Control tab of Antigravity CLI and Codex in the agent panel, against stub programs
// on PATH: an agy that asks for nothing until the user agrees to the "kiv-code" entry in its MCP
// list, then prints its remote-session link in pieces; a codex app-server that speaks JSON-RPC
// lines (handshake, remote-control status, pairing with a manual code, folders as projects) and
// writes a session log the way the phone's work shows up in it. Screenshots go to KIV_SHOTS.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { STUB_START, panelPage, shotsFolder, startAgentWindow, stubLines } from "./agentStubs.mjs";
import { agentsReady, cleanUp, signInAntigravity, startMcp, waitUntil } from "./lib.mjs";

const shots = shotsFolder("kiv-remote-cli-shots-");

const COMMON = `${STUB_START}const log = (name, o) => fs.appendFileSync(path.join(d, name + ".jsonl"), JSON.stringify(o) + "\\n");
`;

const UUID = "3f6c2a1e-9b7d-4c2e-8a5f-0d1e2f3a4b5c";
const AGY_STUB = `#!/usr/bin/env node
${COMMON}
if (argv[0] === "--version") { console.log("agy 1.2.0"); process.exit(0); }
if (argv[0] === "acp") {
  log("agy-acp", { argv });
  require("node:readline").createInterface({ input: process.stdin }).on("line", (line) => {
    const m = JSON.parse(line);
    if (m.method === "initialize") say({ jsonrpc: "2.0", id: m.id, result: { protocolVersion: 1, agentCapabilities: { loadSession: false } } });
    if (m.method === "session/new") say({ jsonrpc: "2.0", id: m.id, result: { sessionId: "agy-conv-1" } });
  });
  return;
}
log("agy-remote", { argv, cwd: process.cwd() });
process.stdout.write("Remote Control is on: \\x1b[4mhttps://antigravity.google/remote/3f6c2a1e-9b7d");
// The rest of the link once the test has seen the first piece on the screen.
const rest = setInterval(() => {
  if (!fs.existsSync(path.join(d, "link-rest"))) return;
  clearInterval(rest);
  process.stdout.write("-4c2e-8a5f-0d1e\\x1b[0m\\x1b[4m2f3a4b5c-v2\\x1b[0m\\r\\n");
}, 20);
setInterval(() => {}, 1000);
`;

// The app server: answers by method; files in its folder steer it ("short": a code that expires
// in 4 s, "claimed": the code was used, "die": it fails at the remote-control step).
const CODEX_STUB = `#!/usr/bin/env node
${COMMON}
if (argv[0] === "--version") { console.log("codex-cli 0.177.3"); process.exit(0); }
if (argv[0] === "login" && argv[1] === "status") { console.error("Logged in using ChatGPT"); process.exit(0); }
if (argv[0] !== "app-server") process.exit(2);
const has = (f) => fs.existsSync(path.join(d, f));
log("codex-rc", { argv, token: process.env[JSON.parse(argv.find((a) => a.startsWith("mcp_servers.kiv-code.bearer_token_env_var=")).split("=")[1])] ?? null, cwd: process.cwd() });
const answer = (m, result) => say({ id: m.id, result });
// A log the editor follows must be newer than its follow by the kernel's coarse clock, which
// files take their times from: waits until a file written now is later than since (ms).
function whenFilesAreLater(since, then) {
  const probe = path.join(process.env.CODEX_HOME, "clock");
  const after = BigInt(since + 1) * 1000000n;
  let n = 0;
  const tick = setInterval(() => {
    fs.writeFileSync(probe, String(n++));
    if (fs.statSync(probe, { bigint: true }).mtimeNs <= after) return;
    clearInterval(tick);
    then();
  }, 5);
}
function phoneSession() {
  const day = path.join(process.env.CODEX_HOME, "sessions", "2026", "12", "18");
  fs.mkdirSync(day, { recursive: true });
  const file = path.join(day, "rollout-2026-12-18T01-00-00-th-phone.jsonl");
  const lines = [
    { type: "session_meta", payload: { id: "th-phone", originator: "kiv-code", cwd: process.cwd() } },
    { type: "event_msg", payload: { type: "task_started" } },
    { type: "event_msg", payload: { type: "item_completed", item: { type: "UserMessage", id: "u1", content: [{ type: "text", text: "Open the notes, please" }] } } },
    { type: "event_msg", payload: { type: "item_completed", item: { type: "McpToolCall", id: "t1", server: "kiv-code", tool: "open_file", arguments: { path: "notes.md" }, result: { content: [{ type: "text", text: "Opened notes.md." }] }, status: "completed" } } },
    { type: "event_msg", payload: { type: "item_completed", item: { type: "AgentMessage", id: "a1", content: [{ type: "text", text: "The notes are open in Kiv Zova." }] } } },
    { type: "event_msg", payload: { type: "task_complete" } },
  ];
  fs.writeFileSync(file, lines.map((l) => JSON.stringify(l)).join("\\n") + "\\n");
}
require("node:readline").createInterface({ input: process.stdin }).on("line", (line) => {
  const m = JSON.parse(line);
  log("codex-rpc", m);
  if (m.method === "initialize") return answer(m, { userAgent: "codex_cli_rs/0.177.3" });
  if (m.method === "remoteControl/enable") {
    if (has("die")) {
      console.error("\\x1b[31mERROR\\x1b[0m remote control is not available for this account");
      process.exit(3);
    }
    answer(m, { status: "connecting", serverName: "stub-desk", installationId: "inst-1" });
    say({ method: "remoteControl/status/changed", params: { status: "connected", serverName: "stub-desk", installationId: "inst-1" } });
    return;
  }
  if (m.method === "project/list") {
    answer(m, { data: [{ id: "p0", name: "elsewhere", roots: [{ path: "/srv/elsewhere" }], createdAt: 1, updatedAt: 1, metadata: {} }] });
    // The editor follows the session logs before it lists the projects.
    whenFilesAreLater(Date.now(), phoneSession);
    return;
  }
  if (m.method === "project/create") return answer(m, { project: { id: "p1", name: m.params.name, roots: m.params.roots } });
  if (m.method === "remoteControl/pairing/start") {
    const expiresAt = Math.floor(Date.now() / 1000) + (has("short") ? 4 : 600);
    return answer(m, { pairingCode: "qr-pairing-token", manualPairingCode: "KIVC-0DE1", expiresAt, environmentId: "env-1" });
  }
  if (m.method === "remoteControl/pairing/status") return answer(m, { claimed: has("claimed") });
});
`;

describe("Remote Control of Antigravity CLI and Codex in the panel", () => {
  let world, session, driver, dir, bin;

  before(async () => {
    world = await startAgentWindow({
      prefix: "kiv-remote-cli-",
      files: { "notes.md": "# Notes\n" },
      stubs: { agy: AGY_STUB, codex: CODEX_STUB },
      env: (dir) => ({ CODEX_HOME: join(dir, "codex-home") }),
      ready: agentsReady,
      prepare: ({ dir, driver }) => {
        mkdirSync(join(dir, "codex-home"));
        signInAntigravity(driver, "ana.souza@example.com");
      },
    });
    ({ session, driver, dir, bin } = world);
    await startMcp(session);
    await session.waitFor("return window.__KIV_AGENTS__.mcpServerState()?.running === true", { timeout: 30000 });
  });
  after(() => cleanUp(() => world?.stop(), () => shots.remove()));

  const { q, click, text, waitFor, state, shoot } = panelPage(() => session, shots.dir);
  const lines = (name) => stubLines(bin, `${name}.jsonl`);
  const rpc = (method) => lines("codex-rpc").filter((m) => m.method === method);

  async function use(engine) {
    await session.execute("const el = document.querySelector('[data-agent-engine]'); el.value = arguments[0]; el.dispatchEvent(new Event('change'));", engine);
    await waitFor(`const s = window.__KIV_AGENTS__.chat.state; return s.provider === ${JSON.stringify(engine)} && s.login?.loggedIn === true && ${q('[data-agent-tab="rc"]')} !== null;`);
  }

  it("asks Antigravity CLI's consent first, then runs agy on its conversation and shows the link", async () => {
    await click("[data-agent-toggle]");
    await waitFor(`return ${q("[data-agent-panel]")} !== null;`);
    await use("antigravity");
    assert.equal(await session.execute(`return ${q('[data-agent-tab="rc"]')}.title;`), "Go on from Antigravity");
    await click('[data-agent-tab="rc"]');
    await waitFor(`return ${q("[data-rc-consent]")} !== null;`);
    assert.equal(await text("[data-rc-consent] .remote__card-title"), "Connect Kiv Zova to Antigravity");
    const mcpList = join(driver.home, ".gemini", "config", "mcp_config.json");
    assert.equal(existsSync(mcpList), false);
    assert.deepEqual(lines("agy-remote"), [], "nothing runs before the user agrees");
    await shoot("rc-agy-consent");

    await click("[data-rc-consent-yes]");
    // The link's first piece, on the screen, is no link yet: its UUID is not whole.
    await waitFor(`return ${q("[data-remote-terminal] .xterm-rows")}?.textContent.replace(/\\s/g, "").includes("remote/3f6c2a1e-9b7d") === true;`);
    assert.equal(await text("[data-rc-url]"), null);
    writeFileSync(join(bin, "link-rest"), "");
    const link = `https://antigravity.google/remote/${UUID}?p=c%2Fagy-conv-1`;
    await waitFor(`return ${q("[data-rc-url]")}?.textContent.trim() === ${JSON.stringify(link)} || ${q("[data-rc-error]")} !== null;`);
    assert.equal(await text("[data-rc-error]"), null);
    const entry = JSON.parse(readFileSync(mcpList, "utf8")).mcpServers["kiv-code"];
    assert.equal(entry.url, await session.execute("return window.__KIV_AGENTS__.mcpServerState().url;"));
    const [run] = lines("agy-remote");
    assert.deepEqual(run.argv, ["--remote-control", "--settings", JSON.stringify({ permissions: { allow: ["mcp(kiv-code/*)"] } }), "--conversation", "agy-conv-1"]);
    assert.equal(run.cwd, dir);
    assert.equal(lines("agy-acp").length, 1, "the conversation was made by agy itself");
    const s = await state();
    assert.deepEqual([s.remoteRunning, s.remoteProvider, s.agySession], [true, "antigravity", "agy-conv-1"]);
    assert.match(await text("[data-rc-link] .remote__note"), /signed in to the same Google account/);
    await shoot("rc-agy-link");
    await click("[data-rc-fold]");
    await waitFor(`return ${q("[data-rc-bar]")} !== null;`);
    await shoot("rc-agy-folded");
    await click("[data-rc-unfold]");
    await waitFor(`return ${q("[data-rc-link]")} !== null;`);

    await click("[data-rc-off]");
    await waitFor(`return ${q("[data-remote-terminal]")} === null;`);
    const off = await state();
    assert.deepEqual([off.remoteRunning, off.remoteProvider, off.view], [false, null, "chat"]);
    assert.equal(off.items.filter((i) => i.kind === "notice").length, 0);
  });

  it("turns Codex's Remote Control on: its app server, the handshake, this window's folder as a project", async () => {
    await use("codex");
    assert.equal(await session.execute(`return ${q('[data-agent-tab="rc"]')}.title;`), "Go on from the Codex app");
    await click('[data-agent-tab="rc"]');
    await waitFor(`return ${q("[data-codex-on]")} !== null || ${q("[data-codex-error]")} !== null;`);
    assert.equal(await text("[data-codex-error]"), null);
    // The folders go to the phone's project list after the server is on.
    await waitUntil(() => rpc("project/create").length === 1, 30000, "the window's folder as a project");
    const [run] = lines("codex-rc");
    const token = await session.execute("return window.__KIV_AGENTS__.mcpServerState().token;");
    assert.equal(run.argv[0], "app-server");
    assert.ok(!run.argv.some((a) => a.includes(token)), "no token in codex's arguments");
    assert.equal(run.token, token, "the token comes in the environment");
    assert.ok(run.argv.includes('mcp_servers.kiv-code.http_headers={ "X-KivCode-Window" = ' + JSON.stringify(await session.execute("return window.__KIV_AGENTS__.chat.chatSessionKey.slice(5);")) + " }"));
    assert.deepEqual(
      lines("codex-rpc").map((m) => m.method).slice(0, 5),
      ["initialize", "initialized", "remoteControl/enable", "project/list", "project/create"],
    );
    assert.deepEqual(rpc("initialize")[0].params, { clientInfo: { name: "kiv-code", title: "Kiv Zova", version: "1" }, capabilities: { experimentalApi: true, requestAttestation: false } });
    const created = rpc("project/create")[0].params;
    assert.deepEqual(created.roots, [{ path: dir }]);
    assert.equal(created.idempotencyKey, `kiv-code:${dir.toLowerCase()}`);
    const s = await state();
    assert.deepEqual([s.codexRc, s.remoteRunning, s.remoteProvider], [{ status: "connected", server: "stub-desk" }, true, "codex"]);
    assert.match(await text("[data-codex-remote]"), /through the computer “stub-desk”/);
    // Codex's remote control leaves the chat free.
    await click('[data-agent-tab="chat"]');
    assert.equal(await session.execute(`return ${q("[data-agent-input]")}.disabled;`), false);
    await click('[data-agent-tab="rc"]');
    await waitFor(`return ${q("[data-codex-on]")} !== null;`);
    assert.equal(lines("codex-rc").length, 1, "the server outlives the view");
  });

  it("pairs a phone with the manual code and sees the claim; an unclaimed code goes at its expiry", async () => {
    await click("[data-codex-pair]");
    await waitFor(`return ${q("[data-codex-code]")} !== null;`);
    assert.equal(await text("[data-codex-code]"), "KIVC-0DE1");
    assert.match(await text("[data-codex-pairing]"), /Pair manually instead[\s\S]*Valid until \d{1,2}:\d\d/);
    assert.equal(await text("[data-codex-pair]"), "Another code");
    assert.deepEqual(rpc("remoteControl/pairing/start")[0].params, { manualCode: true });
    await shoot("rc-codex-pairing");
    writeFileSync(join(bin, "claimed"), "");
    await waitFor(`return ${q("[data-codex-paired]")} !== null;`, 15000);
    assert.equal(await text("[data-codex-paired]"), "Phone paired. In Codex on the phone, pick the computer “stub-desk”.");
    assert.equal(await session.execute(`return ${q("[data-codex-pairing]")};`), null);
    assert.deepEqual(rpc("remoteControl/pairing/status").at(-1).params, { manualPairingCode: "KIVC-0DE1" });
    await shoot("rc-codex-paired");

    rmSync(join(bin, "claimed"));
    writeFileSync(join(bin, "short"), "");
    await click("[data-codex-pair]");
    await waitFor(`return ${q("[data-codex-code]")} !== null;`);
    assert.equal(await session.execute(`return ${q("[data-codex-paired]")};`), null);
    await waitFor(`return ${q("[data-codex-pairing]")} === null;`, 15000);
    rmSync(join(bin, "short"));
  });

  it("mirrors the phone's session into the chat, marked from the phone", async () => {
    await waitFor("return window.__KIV_AGENTS__.chat.state.items.some((i) => i.kind === 'done');");
    const items = (await state()).items;
    assert.deepEqual(items.map((i) => i.kind), ["user", "tool", "assistant", "done"]);
    assert.deepEqual([items[0].text, items[0].remote], ["Open the notes, please", true]);
    assert.deepEqual([items[1].name, items[1].result], ["mcp__kiv-code__open_file", "Opened notes.md."]);
    await click('[data-agent-tab="chat"]');
    await waitFor(`return ${q("[data-chat-item='assistant']")} !== null;`);
    assert.equal(await text("[data-chat-item='user'] .ci__badge"), "from the phone");
    await shoot("rc-codex-mirror");
    await click('[data-agent-tab="rc"]');
    await waitFor(`return ${q("[data-codex-on]")} !== null;`);
  });

  it("turns off without an error; a server that fails to turn on shows why, with Turn on Remote Control", async () => {
    await click("[data-codex-off]");
    await waitFor("const s = window.__KIV_AGENTS__.chat.state; return s.codexRc === null && s.view === 'chat';");
    const off = await state();
    assert.deepEqual([off.remoteRunning, off.remoteProvider], [false, null]);
    assert.equal(off.items.filter((i) => i.kind === "notice").length, 0);

    writeFileSync(join(bin, "die"), "");
    await click('[data-agent-tab="rc"]');
    await waitFor(`return ${q("[data-codex-error]")} !== null;`);
    assert.equal(await text("[data-codex-error]"), "Codex's server ended.");
    assert.ok(await session.execute(`return ${q("[data-codex-turn-on]")} !== null;`));
    assert.equal(lines("codex-rc").length, 2);
    await shoot("rc-codex-failed");
    const notices = (await state()).items.filter((i) => i.kind === "notice");
    assert.deepEqual(notices.map((n) => n.text), ["Codex Remote Control stopped: ERROR remote control is not available for this account"]);

    rmSync(join(bin, "die"));
    await click("[data-codex-turn-on]");
    await waitFor(`return ${q("[data-codex-on]")} !== null;`);
    assert.equal(await text("[data-codex-error]"), null);
    await click("[data-codex-off]");
    await waitFor("return window.__KIV_AGENTS__.chat.state.codexRc === null;");
  });
});
