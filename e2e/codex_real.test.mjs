// The real Codex command line (npm @openai/codex, pinned in e2e/codex/, installed without its
// scripts) reads the options our Codex engine passes. The program runs a recording `codex` on
// PATH for a chat turn and for Remote Control; the real one then gets the same options in a home
// of its own: `codex mcp list --json` must show the "kiv-code" server with its address, both
// headers and the token's variable, and `codex app-server` must answer our handshake and hold the
// same server in its configuration. Skipped, with the reason, where the real binary cannot run.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { panelPage, startAgentWindow, stubLines } from "./agentStubs.mjs";
import { agentsReady, startMcp } from "./lib.mjs";

const REAL = join(dirname(fileURLToPath(import.meta.url)), "codex", "node_modules", ".bin", "codex");
const VERSION = JSON.parse(readFileSync(join(dirname(fileURLToPath(import.meta.url)), "codex", "package.json"), "utf8")).devDependencies["@openai/codex"];

// A home for the real codex: never the user's, never the test program's.
function realHome() {
  const home = mkdtempSync(join(tmpdir(), "kiv-codex-real-"));
  mkdirSync(join(home, ".codex"));
  return home;
}
const realEnv = (home, extra = {}) => ({ PATH: process.env.PATH, HOME: home, CODEX_HOME: join(home, ".codex"), LANG: "C.UTF-8", ...extra });

/** Why the real codex cannot run here, or null when it can. */
function cannotRun() {
  if (!existsSync(REAL)) return `the real codex is not installed (scripts/deps.sh installs @openai/codex ${VERSION} into e2e/codex)`;
  const home = realHome();
  try {
    const out = execFileSync(REAL, ["--version"], { env: realEnv(home), encoding: "utf8", timeout: 30000, stdio: ["ignore", "pipe", "pipe"] });
    if (!out.includes(VERSION)) return `the installed codex says ${JSON.stringify(out.trim())}, not ${VERSION}`;
    return null;
  } catch (e) {
    return `the real codex does not run on this machine: ${String(e.stderr || e.message).trim().split("\n").at(-1)}`;
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}
const skip = cannotRun();

// Records what the editor runs; answers a turn and the remote-control handshake the least way.
const RECORDER = `#!/usr/bin/env node
const fs = require("node:fs");
const path = require("node:path");
const argv = process.argv.slice(2);
const say = (o) => process.stdout.write(JSON.stringify(o) + "\\n");
if (argv[0] === "--version") { console.log("codex-cli ${VERSION}"); process.exit(0); }
if (argv[0] === "login" && argv[1] === "status") { console.error("Logged in using ChatGPT"); process.exit(0); }
fs.appendFileSync(path.join(__dirname, "runs.jsonl"), JSON.stringify({ argv, env: { KIV_CODE_MCP_TOKEN: process.env.KIV_CODE_MCP_TOKEN ?? null } }) + "\\n");
if (argv[0] === "exec") {
  process.stdin.resume();
  process.stdin.on("end", () => {
    say({ type: "thread.started", thread_id: "th-real" });
    say({ type: "item.completed", item: { id: "m", type: "agent_message", text: "Recorded." } });
    say({ type: "turn.completed", usage: {} });
  });
} else if (argv[0] === "app-server") {
  require("node:readline").createInterface({ input: process.stdin }).on("line", (line) => {
    const m = JSON.parse(line);
    if (m.method === "initialize") say({ id: m.id, result: {} });
    if (m.method === "remoteControl/enable") say({ id: m.id, result: { status: "connected", serverName: "recorder", installationId: "i" } });
    if (m.method === "project/list") say({ id: m.id, result: { data: [] } });
    if (m.method === "project/create") say({ id: m.id, result: {} });
  });
}
`;

/** The "-c" pairs of a command line: the options, without the subcommand and its own arguments. */
const configPairs = (argv) => argv.flatMap((a, i) => (argv[i - 1] === "-c" ? ["-c", a] : []));

describe("the real codex reads our options", { skip: skip ?? false }, () => {
  let world, session, bin, mcp, label;

  before(async () => {
    world = await startAgentWindow({ prefix: "kiv-codex-options-", files: { "notes.md": "# Notes\n" }, stubs: { codex: RECORDER }, ready: agentsReady });
    ({ session, bin } = world);
    await startMcp(session);
    await session.waitFor("return window.__KIV_AGENTS__.mcpServerState()?.running === true", { timeout: 30000 });
    mcp = await session.execute("return window.__KIV_AGENTS__.mcpServerState();");
    label = await session.execute("return window.__KIV_AGENTS__.chat.chatSessionKey.slice('chat-'.length);");
  });
  after(() => world?.stop());

  const { q, click, choose } = panelPage(() => session);
  const runs = () => stubLines(bin, "runs.jsonl");

  it("codex mcp list --json with a chat turn's options shows kiv-code, its address, both headers and the token's variable", async () => {
    await click("[data-agent-toggle]");
    await session.waitFor(`return ${q("[data-agent-panel]")} !== null;`);
    await choose("[data-agent-engine]", "codex");
    await session.waitFor(`return window.__KIV_AGENTS__.chat.state.login?.loggedIn === true && !${q("[data-agent-input]")}.disabled;`, { timeout: 30000 });
    await choose("[data-agent-perm]", "ask");
    await session.execute(`const el = ${q("[data-agent-input]")}; el.value = 'hello'; el.dispatchEvent(new Event('input'));`);
    await click("[data-agent-send]");
    await session.waitFor("return window.__KIV_AGENTS__.chat.state.busy === false && window.__KIV_AGENTS__.chat.state.codexThread === 'th-real';", { timeout: 30000 });
    const turn = runs().find((r) => r.argv[0] === "exec");
    assert.equal(turn.env.KIV_CODE_MCP_TOKEN, mcp.token);
    assert.ok(!turn.argv.some((a) => a.includes(mcp.token)), "no token on the command line");

    const home = realHome();
    try {
      const out = execFileSync(REAL, [...configPairs(turn.argv), "mcp", "list", "--json"], { env: realEnv(home), encoding: "utf8", timeout: 60000, stdio: ["ignore", "pipe", "pipe"] });
      const servers = JSON.parse(out);
      const ours = servers.find((s) => s.name === "kiv-code");
      assert.ok(ours, `kiv-code is among ${out}`);
      assert.equal(ours.enabled, true);
      assert.equal(ours.transport.type, "streamable_http");
      assert.equal(ours.transport.url, mcp.url);
      assert.equal(ours.transport.bearer_token_env_var, "KIV_CODE_MCP_TOKEN");
      const headers = Object.fromEntries(Object.entries(ours.transport.http_headers).map(([k, v]) => [k.toLowerCase(), v]));
      assert.deepEqual(headers, { "x-kivcode-window": label, "x-kivcode-ask": "1" });
      assert.ok(!out.includes(mcp.token), "the token is nowhere in codex's view of the options");
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });

  it("codex app-server with Remote Control's options answers our handshake and holds the same server, without the ask header", async () => {
    await session.waitFor(`return ${q('[data-agent-tab="rc"]')} !== null;`);
    await click('[data-agent-tab="rc"]');
    await session.waitFor(`return ${q("[data-codex-on]")} !== null || ${q("[data-codex-error]")} !== null;`, { timeout: 30000 });
    await click("[data-codex-off]");
    const server = runs().find((r) => r.argv[0] === "app-server");
    assert.ok(server, "Remote Control ran codex app-server");
    assert.equal(server.env.KIV_CODE_MCP_TOKEN, mcp.token);

    const home = realHome();
    // A group of its own: its helpers go with it.
    const child = spawn(REAL, server.argv, { env: realEnv(home, { KIV_CODE_MCP_TOKEN: mcp.token }), stdio: ["pipe", "pipe", "pipe"], detached: true });
    const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
    try {
      const answers = new Map();
      const waiting = new Map();
      createInterface({ input: child.stdout }).on("line", (line) => {
        let m;
        try {
          m = JSON.parse(line);
        } catch {
          return;
        }
        if (m.id === undefined || m.method !== undefined) return;
        if (waiting.has(m.id)) waiting.get(m.id)(m);
        else answers.set(m.id, m);
      });
      child.stderr.resume();
      const ask = (id, method, params) => {
        child.stdin.write(JSON.stringify({ jsonrpc: "2.0", id, method, params }) + "\n");
        const answer = new Promise((resolve) => (answers.has(id) ? resolve(answers.get(id)) : waiting.set(id, resolve)));
        return Promise.race([answer, exited.then((code) => assert.fail(`codex app-server ended (code ${code}) before answering ${method}`))]);
      };
      // The same handshake as the editor's.
      const hello = await ask(1, "initialize", { clientInfo: { name: "kiv-code", title: "Kiv Zova", version: "1" }, capabilities: { experimentalApi: true, requestAttestation: false } });
      assert.equal(hello.error, undefined, JSON.stringify(hello.error));
      assert.match(hello.result.userAgent, /^kiv-code\//, "its logs name us as their originator");
      child.stdin.write(JSON.stringify({ jsonrpc: "2.0", method: "initialized" }) + "\n");
      const config = await ask(2, "config/read", {});
      assert.equal(config.error, undefined, JSON.stringify(config.error));
      const ours = config.result.config.mcp_servers["kiv-code"];
      assert.equal(ours.url, mcp.url);
      assert.equal(ours.bearer_token_env_var, "KIV_CODE_MCP_TOKEN");
      assert.deepEqual(ours.http_headers, { "X-KivCode-Window": label });
    } finally {
      // Its helpers may still be writing in its home until the whole group is gone.
      const groupAlive = () => {
        try {
          process.kill(-child.pid, 0);
          return true;
        } catch {
          return false;
        }
      };
      if (groupAlive()) process.kill(-child.pid, "SIGKILL");
      await exited;
      for (let i = 0; i < 500 && groupAlive(); i++) await new Promise((r) => setTimeout(r, 20));
      rmSync(home, { recursive: true, force: true, maxRetries: 5 });
    }
  });
});
