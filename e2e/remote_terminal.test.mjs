// Claude Code's own Remote Control in the agent panel, against a stub `claude` on PATH that
// prints its session link in pieces with colour escapes and waits: the link and its QR code,
// folding, the tab kept alive on the Chat tab, turning off without an "ended" error, and a
// crash with exit code 1 shown with "Open again".
import assert from "node:assert/strict";
import { existsSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { STUB_START, panelPage, startAgentWindow, stubLines } from "./agentStubs.mjs";
import { agentsReady, freePort } from "./lib.mjs";

const LINK = "https://claude.ai/code/session_01RcStubAbc123";
const CLAUDE_STUB = `#!/usr/bin/env node
${STUB_START}if (argv[0] === "--version") { console.log("2.1.0 (Claude Code)"); process.exit(0); }
if (argv[0] === "auth" && argv[1] === "status") {
  console.log(JSON.stringify({ loggedIn: true, authMethod: "claude.ai", email: "ana.souza@example.com", subscriptionType: "max" }));
  process.exit(0);
}
if (argv[0] !== "--remote-control") { fs.appendFileSync(path.join(d, "other.jsonl"), JSON.stringify(argv) + "\\n"); process.exit(0); }
fs.appendFileSync(path.join(d, "runs.jsonl"), JSON.stringify({ argv, cwd: process.cwd() }) + "\\n");
process.stdout.write("\\x1b]0;claude\\x07Remote Control is on. Go on at \\x1b[1;36mhttps://claude.ai/co");
setTimeout(() => process.stdout.write("de/sess\\x1b[0m\\x1b[1;36mion_01RcStub"), 50);
setTimeout(() => process.stdout.write("Abc123\\x1b[0m\\r\\n> "), 100);
if (fs.existsSync(path.join(d, "crash"))) setTimeout(() => process.exit(1), 300);
else setInterval(() => {}, 1000);
`;

describe("Remote Control of Claude Code in the panel", () => {
  let world, session, dir, bin;

  before(async () => {
    world = await startAgentWindow({ prefix: "kiv-rc-term-", files: { "notes.md": "# Notes\n" }, stubs: { claude: CLAUDE_STUB }, ready: agentsReady });
    ({ session, dir, bin } = world);
  });
  after(() => world?.stop());

  const { q, click, text, shoot: shots } = panelPage(() => session, process.env.KIV_SCREENSHOTS);
  const runs = () => stubLines(bin, "runs.jsonl");
  const state = () => session.execute("const s = window.__KIV_AGENTS__.chat.state; return { running: s.remoteRunning, by: s.remoteProvider, view: s.view };");

  it("runs claude with its remote-control flag and shows the link found across chunks", async () => {
    // The MCP server this turns on listens on a port of its own, not the default another run may hold.
    await session.execute("await window.__KIV_DESKTOP__.setSetting('agent_mcp_port', arguments[0]);", await freePort());
    await session.execute("await window.__KIV_AGENTS__.chat.switchEngine('claude');");
    await click("[data-agent-toggle]");
    await session.waitFor(`return ${q("[data-agent-card]")}?.dataset.agentCard === "mcp";`, { timeout: 30000 });
    await click("[data-agent-card] .agent__button--primary");
    await session.waitFor(`return ${q("[data-agent-card]")} === null && ${q('[data-agent-tab="rc"]')} !== null;`, { timeout: 30000 });
    assert.equal(await session.execute(`return ${q('[data-agent-tab="rc"]')}.title;`), "Go on from the phone");
    await click('[data-agent-tab="rc"]');
    await session.waitFor(`return ${q("[data-rc-url]")}?.textContent.trim() === ${JSON.stringify(LINK)} || ${q("[data-rc-error]")} !== null;`, { timeout: 30000 });
    assert.equal(await text("[data-rc-error]"), null);
    assert.deepEqual(await state(), { running: true, by: "claude", view: "rc" });
    assert.equal(await session.execute(`return ${q("[data-rc-link] svg.qr path")} !== null;`), true);
    const [run] = runs();
    assert.equal(run.argv[0], "--remote-control");
    assert.match(run.argv[1], /^Kiv Zova · /);
    assert.ok(existsSync(run.argv[run.argv.indexOf("--mcp-config") + 1]), "the MCP configuration is a file");
    assert.equal(run.argv.indexOf("--append-system-prompt"), 4);
    assert.equal(run.cwd, dir);
    assert.equal(await session.execute(`return ${q("[data-rc-screen] .xterm")} !== null;`), true);
    await shots("rc-terminal-link");

    await click("[data-rc-fold]");
    await session.waitFor(`return ${q("[data-rc-bar]")} !== null && ${q("[data-rc-link]")} === null;`);
    assert.equal(await session.execute("return localStorage.getItem('kiv-agent-rc-folded');"), "1");
    await shots("rc-terminal-folded");
    await click("[data-rc-unfold]");
    await session.waitFor(`return ${q("[data-rc-link]")} !== null;`);
    assert.equal(await session.execute("return localStorage.getItem('kiv-agent-rc-folded');"), "0");
  });

  it("stays alive on the Chat tab, which says the session holds the chat", async () => {
    await click('[data-agent-tab="chat"]');
    await session.waitFor(`return ${q("[data-remote-terminal]")}?.offsetParent === null;`);
    assert.match(await text(".agent__held"), /Remote Control is using this conversation/);
    assert.equal(await session.execute(`return ${q("[data-agent-input]")}.disabled;`), true);
    assert.equal(await session.execute(`return ${q("[data-agent-engine]")}.disabled;`), true);
    await click('[data-agent-tab="rc"]');
    await session.waitFor(`return ${q("[data-rc-url]")}?.offsetParent !== null;`);
    assert.equal(runs().length, 1, "the same program goes on");
  });

  it("turns off without an ended error, and shows a crash's exit code with Open again", async () => {
    await click("[data-rc-off]");
    await session.waitFor(`return ${q("[data-remote-terminal]")} === null;`);
    assert.deepEqual(await state(), { running: false, by: null, view: "chat" });
    assert.equal(await session.execute(`return ${q("[data-agent-input]")}.disabled;`), false);

    writeFileSync(join(bin, "crash"), "");
    await click('[data-agent-tab="rc"]');
    await session.waitFor(`return ${q("[data-rc-error]")} !== null;`, { timeout: 30000 });
    assert.equal(await text("[data-rc-error] .remote__error"), "Claude Code ended (code 1).");
    assert.equal(runs().length, 2);
    assert.deepEqual(await state(), { running: false, by: null, view: "rc" });
    await shots("rc-terminal-ended");
    rmSync(join(bin, "crash"));
    await click("[data-rc-restart]");
    await session.waitFor(`return ${q("[data-rc-url]")} !== null && ${q("[data-rc-error]")} === null;`, { timeout: 30000 });
    assert.equal(runs().length, 3);
    await click("[data-rc-off]");
  });
});
