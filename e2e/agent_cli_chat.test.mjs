// Codex and Gemini CLI answering the chat in the real program: stub programs on PATH that speak
// each agent's JSON output, reach the editor's MCP server the way the agent would (address and
// headers from the arguments or the settings file, the token from where the agent reads it) and
// call a tool that the chat's "ask" mode puts before the user. Screenshots go to KIV_SHOTS when set.
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { STUB_START, panelPage, shotsFolder, startAgentWindow } from "./agentStubs.mjs";
import { cleanUp, freePort, signInAntigravity } from "./lib.mjs";

const shots = shotsFolder("kiv-cli-chat-shots-");

// What both stubs share: reading the whole input, one MCP client over HTTP, a numbered run record.
const COMMON = `${STUB_START}const input = () => new Promise((r) => { let s = ""; process.stdin.on("data", (c) => (s += c)); process.stdin.on("end", () => r(s)); });
function record(name, extra) {
  let n = 1;
  while (fs.existsSync(path.join(d, name + "-" + n + ".json"))) n++;
  fs.writeFileSync(path.join(d, name + "-" + n + ".json"), JSON.stringify({ argv, ...extra }));
}
function client(url, headers) {
  let session = null;
  return async (method, params) => {
    const h = { "content-type": "application/json", accept: "application/json, text/event-stream", ...headers };
    if (session) h["mcp-session-id"] = session;
    const res = await fetch(url, { method: "POST", headers: h, body: JSON.stringify({ jsonrpc: "2.0", id: Math.random(), method, params }) });
    session = res.headers.get("mcp-session-id") ?? session;
    return (await res.json()).result;
  };
}
`;

const CODEX_STUB = `#!/usr/bin/env node
${COMMON}
if (argv[0] === "--version") { console.log("codex-cli 0.60.1"); process.exit(0); }
if (argv[0] === "login" && argv[1] === "status") { console.error("Logged in using ChatGPT"); process.exit(0); }
(async () => {
  const stdin = await input();
  const opt = (key) => argv.find((a) => a.startsWith("mcp_servers.kiv-code." + key + "="))?.slice(("mcp_servers.kiv-code." + key + "=").length);
  const url = JSON.parse(opt("url"));
  const headers = {};
  for (const m of opt("http_headers").matchAll(/"([^"]+)" = ("(?:[^"\\\\]|\\\\.)*")/g)) headers[m[1]] = JSON.parse(m[2]);
  headers.Authorization = "Bearer " + process.env[JSON.parse(opt("bearer_token_env_var"))];
  record("codex-run", { stdin, headers });
  console.error("Reading additional input from stdin...");
  const resumed = argv[1] === "resume";
  say({ type: "thread.started", thread_id: "th-stub" });
  say({ type: "turn.started" });
  const rpc = client(url, headers);
  await rpc("initialize", { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "codex-mcp-client", version: "0.60.1" } });
  const target = path.join(d, resumed ? "codex-folder-2" : "codex-folder");
  const call = { id: "item_0", type: "mcp_tool_call", server: "kiv-code", tool: "create_folder", arguments: { path: target }, status: "in_progress" };
  say({ type: "item.started", item: call });
  const result = await rpc("tools/call", { name: "create_folder", arguments: { path: target } });
  say({ type: "item.completed", item: { ...call, status: "completed", result: { content: result.content } } });
  say({ type: "item.completed", item: { id: "item_1", type: "command_execution", command: "make check", aggregated_output: "make: *** [check] Error 2", exit_code: 2, status: "failed" } });
  const ask = stdin.split("\\n\\n").at(-1).trim();
  say({ type: "item.completed", item: { id: "item_2", type: "agent_message", text: "You asked: **" + ask + "**" + (resumed ? " (resumed)" : "") + ".\\n\\n- folder made\\n- check failed" } });
  say({ type: "turn.completed", usage: { input_tokens: 100, cached_input_tokens: 0, output_tokens: 20 } });
})();
`;

const GEMINI_STUB = `#!/usr/bin/env node
${COMMON}
if (argv[0] === "--version") { console.log("0.21.0"); process.exit(0); }
(async () => {
  const stdin = await input();
  const config = JSON.parse(fs.readFileSync(process.env.GEMINI_CLI_SYSTEM_SETTINGS_PATH, "utf8")).mcpServers["kiv-code"];
  record("gemini-run", { stdin, headers: config.headers });
  const resumed = argv.includes("--resume");
  say({ type: "init", session_id: resumed ? argv[argv.indexOf("--resume") + 1] : argv[argv.indexOf("--session-id") + 1], model: "gemini-stub-pro" });
  say({ type: "message", role: "user", content: stdin });
  const rpc = client(config.httpUrl, config.headers);
  await rpc("initialize", { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "gemini-cli", version: "0.21.0" } });
  const target = path.join(d, "gemini-folder");
  say({ type: "tool_use", tool_name: "create_folder", tool_id: "t1", parameters: { path: target } });
  const result = await rpc("tools/call", { name: "create_folder", arguments: { path: target } });
  say({ type: "tool_result", tool_id: "t1", status: result.isError ? "error" : "success", output: result.content.map((c) => c.text).join("\\n") });
  const ask = stdin.split("\\n\\n").at(-1).trim();
  for (const piece of ("Gemini heard: *" + ask + "*" + (resumed ? " again" : "") + ".").match(/.{1,5}/g)) say({ type: "message", role: "assistant", content: piece, delta: true });
  say({ type: "result", status: "success", stats: { total_tokens: 321 } });
})();
`;

// The stub agy: the Agent Client Protocol over its standard streams, one process for the
// conversation; each prompt asks permission of the client, then calls the MCP tool.
const AGY_STUB = `#!/usr/bin/env node
${COMMON}
if (argv[0] === "--version") { console.log("agy 1.2.0"); process.exit(0); }
record("agy-run", {});
let server = null;
let next = 1000;
const waiting = new Map();
const ask = (method, params) => new Promise((r) => { const id = next++; waiting.set(id, r); say({ jsonrpc: "2.0", id, method, params }); });
const update = (u) => say({ jsonrpc: "2.0", method: "session/update", params: { sessionId: "agy-stub", update: u } });
let prompts = 0;
require("node:readline").createInterface({ input: process.stdin }).on("line", async (line) => {
  const m = JSON.parse(line);
  if (m.id !== undefined && !m.method) return waiting.get(m.id)?.(m.result);
  if (m.method === "initialize") return say({ jsonrpc: "2.0", id: m.id, result: { protocolVersion: 1, agentCapabilities: { loadSession: false } } });
  if (m.method === "session/new") {
    server = m.params.mcpServers[0];
    fs.writeFileSync(path.join(d, "agy-session.json"), JSON.stringify(m.params));
    return say({ jsonrpc: "2.0", id: m.id, result: { sessionId: "agy-stub", models: { currentModelId: "g3", availableModels: [{ modelId: "g3", name: "Gemini Stub 3" }] } } });
  }
  if (m.method === "session/prompt") {
    prompts++;
    const text = m.params.prompt[0].text.split("\\n\\n").at(-1);
    const target = path.join(d, "agy-folder-" + prompts);
    update({ sessionUpdate: "tool_call", toolCallId: "c" + prompts, name: "mcp_kiv-code_create_folder", rawInput: { path: target }, status: "pending" });
    const answer = await ask("session/request_permission", { sessionId: "agy-stub", toolCall: { toolCallId: "c" + prompts, name: "create_folder", rawInput: { path: target } }, options: [{ optionId: "yes", kind: "allow_once", name: "Allow" }, { optionId: "always", kind: "allow_always", name: "Always" }, { optionId: "no", kind: "reject_once", name: "Deny" }] });
    fs.writeFileSync(path.join(d, "agy-answer-" + prompts + ".json"), JSON.stringify(answer));
    const headers = Object.fromEntries(server.headers.map((h) => [h.name, h.value]));
    const rpc = client(server.url, headers);
    await rpc("initialize", { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "agy", version: "1.2.0" } });
    const result = await rpc("tools/call", { name: "create_folder", arguments: { path: target } });
    update({ sessionUpdate: "tool_call_update", toolCallId: "c" + prompts, status: "completed", content: [{ type: "content", content: { type: "text", text: result.content.map((c) => c.text).join("\\n") } }] });
    for (const piece of ("Antigravity, turn " + prompts + ": " + text + ".").match(/.{1,6}/g)) update({ sessionUpdate: "agent_message_chunk", content: { type: "text", text: piece } });
    return say({ jsonrpc: "2.0", id: m.id, result: { stopReason: "end_turn", usage: { totalTokens: 40 } } });
  }
});
`;

describe("command-line agents in the chat", () => {
  let world, session, driver, bin;

  before(async () => {
    world = await startAgentWindow({
      prefix: "kiv-cli-chat-",
      files: { "notes.txt": "hello\n" },
      stubs: { codex: CODEX_STUB, gemini: GEMINI_STUB, agy: AGY_STUB },
      env: { GEMINI_API_KEY: "gm-test" },
      open: (dir) => [join(dir, "notes.txt")],
      ready: "return window.__KIV_AGENTS__ !== undefined && performance.getEntriesByName('kiv:ready').length === 1",
      prepare: ({ driver }) => signInAntigravity(driver, "ana.souza@example.com"),
    });
    ({ session, driver, bin } = world);
    await session.execute("await window.__KIV_AGENTS__.listening();");
  });
  after(() => cleanUp(() => world?.stop(), () => shots.remove()));

  const { q, click, text, texts, waitFor, type, choose, setting, state, shoot } = panelPage(() => session, shots.dir);

  async function use(engine) {
    await choose("[data-agent-engine]", engine);
    await waitFor(`return window.__KIV_AGENTS__.chat.state.provider === ${JSON.stringify(engine)} && window.__KIV_AGENTS__.chat.state.login?.loggedIn === true`);
    await waitFor(`return ${q("[data-agent-input]")} !== null && !${q("[data-agent-input]")}.disabled;`);
  }
  async function send(message) {
    await type("[data-agent-input]", message);
    await click("[data-agent-send]");
  }
  // Answered prompts lose their buttons: the one waiting is the only one with an Allow button.
  async function allow() {
    await waitFor(`return ${q("[data-chat-item='permission'] [data-perm='allow']")} !== null;`, 60000);
    await click("[data-chat-item='permission'] [data-perm='allow']");
  }
  const turnDone = (n) => waitFor(`return window.__KIV_AGENTS__.chat.state.busy === false && document.querySelectorAll("[data-chat-item='done']").length === ${n};`, 60000);

  it("runs Codex turns: the tool asks first, a failed command shows as failed, the thread resumes", async () => {
    await click("[data-agent-toggle]");
    await waitFor(`return ${q("[data-agent-panel]")} !== null;`);
    await shoot("open");
    await session.execute("await window.__KIV_DESKTOP__.setSetting('agent_mcp_port', arguments[0]);", await freePort());
    await session.execute("await window.__KIV_DESKTOP__.setSetting('agent_mcp_enabled', true);");
    await session.waitFor("return window.__KIV_AGENTS__.mcpServerState()?.running === true", { timeout: 30000 });
    await use("codex");
    await choose("[data-agent-perm]", "ask");
    await send("make a folder");
    await allow();
    await turnDone(1);
    assert.ok(existsSync(join(bin, "codex-folder")));
    const first = JSON.parse(readFileSync(join(bin, "codex-run-1.json"), "utf8"));
    const token = await session.execute("return window.__KIV_AGENTS__.mcpServerState().token;");
    assert.ok(!first.argv.some((a) => a.includes(token)), "no token in codex's arguments");
    assert.deepEqual(first.argv.slice(0, 3), ["exec", "--json", "--skip-git-repo-check"]);
    assert.equal(first.headers["X-KivCode-Ask"], "1");
    assert.match(first.stdin, /^You are running inside Kiv Zova's chat panel[\s\S]*\n\nmake a folder\n$/);
    assert.deepEqual(await texts("[data-chat-item='tool'] .ci__tool-name"), ["create_folder", "shell"]);
    const s = await state();
    assert.equal(s.codexThread, "th-stub");
    const tools = s.items.filter((i) => i.kind === "tool");
    assert.deepEqual(tools.map((i) => i.error), [false, true]);
    assert.equal(tools[1].result, "make: *** [check] Error 2");
    assert.match(await text("[data-chat-item='assistant']"), /You asked: make a folder\./);
    await shoot("codex");

    await send("once more");
    await allow();
    await turnDone(2);
    const second = JSON.parse(readFileSync(join(bin, "codex-run-2.json"), "utf8"));
    assert.deepEqual(second.argv.slice(0, 2), ["exec", "resume"]);
    assert.deepEqual(second.argv.slice(-2), ["th-stub", "-"]);
    assert.equal(second.stdin, "once more\n");
    assert.match((await texts("[data-chat-item='assistant']")).at(-1), /once more \(resumed\)/);
  });

  it("runs Gemini CLI turns through its settings file and resumes the session", async () => {
    await use("gemini");
    await send("what is here");
    await allow();
    await turnDone(1);
    assert.ok(existsSync(join(bin, "gemini-folder")));
    const first = JSON.parse(readFileSync(join(bin, "gemini-run-1.json"), "utf8"));
    assert.deepEqual(first.argv.slice(0, 4), ["--output-format", "stream-json", "--skip-trust", "--session-id"]);
    assert.match(first.stdin, /\n\nwhat is here\n$/);
    const s = await state();
    assert.equal(s.model, "gemini-stub-pro");
    assert.equal(s.geminiSession, first.argv[4]);
    assert.equal(s.usage.tokens, 321);
    assert.match(await text("[data-chat-item='assistant']"), /Gemini heard: what is here\./);
    await shoot("gemini");

    await send("and now");
    await allow();
    await turnDone(2);
    const second = JSON.parse(readFileSync(join(bin, "gemini-run-2.json"), "utf8"));
    assert.deepEqual(second.argv.slice(-2), ["--resume", first.argv[4]]);
    assert.equal(second.stdin, "and now\n");
    assert.match((await texts("[data-chat-item='assistant']")).at(-1), /and now again/);
  });
  it("runs Antigravity CLI turns in one process, its permission requests answered in the chat", async () => {
    await use("antigravity");
    await choose("[data-agent-perm]", "kiv");
    await send("first");
    await allow();
    await turnDone(1);
    assert.ok(existsSync(join(bin, "agy-folder-1")));
    assert.deepEqual(JSON.parse(readFileSync(join(bin, "agy-answer-1.json"), "utf8")), { outcome: { outcome: "selected", optionId: "yes" } });
    const params = JSON.parse(readFileSync(join(bin, "agy-session.json"), "utf8"));
    assert.equal(params.mcpServers[0].name, "kiv-code");
    assert.deepEqual(params.mcpServers[0].headers.map((h) => h.name), ["Authorization", "X-KivCode-Window"]);
    const s = await state();
    assert.equal(s.agySession, "agy-stub");
    assert.equal(s.model, "Gemini Stub 3");
    const tool = s.items.find((i) => i.kind === "tool");
    assert.equal(tool.name, "mcp__kiv-code__create_folder");
    assert.equal(tool.error, false);
    assert.match(await text("[data-chat-item='assistant']"), /Antigravity, turn 1: first\./);
    await shoot("antigravity");

    await send("second");
    await allow();
    await turnDone(2);
    assert.ok(existsSync(join(bin, "agy-folder-2")));
    assert.ok(!existsSync(join(bin, "agy-run-2.json")), "the same process answers the next message");
    assert.match((await texts("[data-chat-item='assistant']")).at(-1), /turn 2: second\./);

    // Another account signs in (in a terminal, say): the next sign-in check ends the process.
    assert.equal((await state()).running, true);
    writeFileSync(join(driver.home, ".gemini", "antigravity-cli", "log", "cli.log"), "I applyAuthResult: email=bia.lima@example.com\n");
    await session.execute("await window.__KIV_AGENTS__.refreshSignIn(true);");
    await waitFor("return window.__KIV_AGENTS__.chat.state.login?.account === 'bia.lima@example.com' && window.__KIV_AGENTS__.chat.state.running === false");
    assert.equal((await state()).usage, null);
    await send("third");
    await allow();
    await turnDone(3);
    assert.ok(existsSync(join(bin, "agy-run-2.json")), "a new process for the new account");
  });
});
