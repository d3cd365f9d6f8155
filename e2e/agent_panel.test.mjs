// The agent panel in the real program: the title bar button, the state cards of a command-line
// agent (a stub `claude` in the driver's home), the provider setup against a fake
// OpenAI-compatible provider on 127.0.0.1 (a refused and an accepted key, a custom http address,
// its models), a turn with a tool that waits for approval, a streamed Markdown answer, an error,
// the agent settings' token and lines, and their "Run now" that puts the token on no command
// line and in no shell history. Screenshots of each state in both themes go to
// KIV_SHOTS when it is set.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { STUB_START, panelPage, shotsFolder, startAgentWindow } from "./agentStubs.mjs";
import { answerJson, chunk, startProvider } from "./fakeProvider.mjs";
import { invokeScript } from "./webdriver.mjs";
import { cleanUp, freePort, waitUntil } from "./lib.mjs";

const GOOD = "sk-panel-good";
const shots = shotsFolder("kiv-agent-panel-shots-");

// The stub claude: its chat mode records its arguments and environment, lists the MCP server's
// tools and asks "approve" when told "approve", streaming the answer as text deltas.
const CLAUDE_STUB = `#!/usr/bin/env node
${STUB_START}
if (argv[0] === "--version") { console.log("2.1.0 (Claude Code)"); process.exit(0); }
if (argv[0] === "auth" && argv[1] === "status") {
  console.log(fs.existsSync(path.join(d, "signed")) ? JSON.stringify({ loggedIn: true, authMethod: "claude.ai", email: "ana.souza@example.com", subscriptionType: "max" }) : JSON.stringify({ loggedIn: false }));
  process.exit(0);
}
if (argv[0] === "auth" && argv[1] === "login") { fs.writeFileSync(path.join(d, "signed"), ""); process.exit(0); }
if (argv[0] === "mcp") {
  // Held on a FIFO until the test has read every process's command line.
  fs.writeFileSync(path.join(d, "mcp-args"), argv.join("\\n") + "\\n");
  fs.readFileSync(path.join(d, "mcp-go"));
  console.log("kiv-code: connected");
  process.exit(0);
}
fs.writeFileSync(path.join(d, "claude-run.json"), JSON.stringify({ argv, env: process.env }));
const config = JSON.parse(fs.readFileSync(argv[argv.indexOf("--mcp-config") + 1], "utf8")).mcpServers["kiv-code"];
let session = null;
async function rpc(method, params) {
  const headers = { "content-type": "application/json", accept: "application/json, text/event-stream", ...config.headers };
  if (session) headers["mcp-session-id"] = session;
  const res = await fetch(config.url, { method: "POST", headers, body: JSON.stringify({ jsonrpc: "2.0", id: Math.random(), method, params }) });
  session = res.headers.get("mcp-session-id") ?? session;
  return (await res.json()).result;
}
say({ type: "system", subtype: "init", session_id: "stub-session", model: "claude-stub-1", mcp_servers: [{ name: "kiv-code", status: "connected" }] });
const text = (t) => {
  say({ type: "stream_event", event: { type: "content_block_start", content_block: { type: "text", text: "" } } });
  for (const piece of t.match(/[\\s\\S]{1,7}/g)) say({ type: "stream_event", event: { type: "content_block_delta", delta: { type: "text_delta", text: piece } } });
  say({ type: "stream_event", event: { type: "content_block_stop" } });
  say({ type: "assistant", message: { content: [{ type: "text", text: t }] } });
};
let pending = Promise.resolve();
require("node:readline").createInterface({ input: process.stdin }).on("line", (line) => {
  pending = pending.then(async () => {
    const ask = JSON.parse(line).message.content[0].text;
    await rpc("initialize", { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "claude-code", version: "2.1.0" } });
    const tools = (await rpc("tools/list", {})).tools.map((t) => t.name);
    fs.writeFileSync(path.join(d, "claude-tools.json"), JSON.stringify(tools));
    say({ type: "assistant", message: { content: [{ type: "tool_use", id: "toolu_1", name: "Bash", input: { command: "ls -la" } }] } });
    const answer = await rpc("tools/call", { name: "approve", arguments: { tool_name: "Bash", input: { command: "ls -la" } } });
    const decision = JSON.parse(answer.content[0].text);
    say({ type: "user", message: { content: [{ type: "tool_result", tool_use_id: "toolu_1", content: decision.behavior === "allow" ? "a.txt b.txt" : decision.message, is_error: decision.behavior !== "allow" } ] } });
    text("You asked: " + ask + ". The **tool** was " + decision.behavior + "ed.\\n\\n\\u0060\\u0060\\u0060sh\\nls -la\\n\\u0060\\u0060\\u0060");
    say({ type: "result", subtype: "success", is_error: false, result: "done" });
  });
});
`;

describe("the agent panel", () => {
  let world, session, driver, dir, provider, base, bin;
  const scripts = [];

  before(async () => {
    provider = await startProvider(scripts, (req, body, res) => {
      if ((req.headers.authorization ?? "") !== `Bearer ${GOOD}`) {
        answerJson(res, { error: { message: "Incorrect API key provided" } }, 401);
        return true;
      }
      if (req.method === "GET" && req.url.startsWith("/v1/models")) {
        answerJson(res, { object: "list", data: [{ id: "panel-chat-2" }, { id: "panel-chat-1" }] });
        return true;
      }
      return false;
    });
    base = provider.base;
    // A claude that answers its version, its sign-in (signed in once "auth login" ran), records
    // the arguments of "mcp …" and waits on a FIFO, and in chat mode speaks stream-json (see
    // CLAUDE_STUB).
    world = await startAgentWindow({
      prefix: "kiv-agent-panel-",
      files: { "notes.txt": "hello from the notes\nsecond line\n" },
      stubs: { claude: CLAUDE_STUB },
      open: (dir) => [join(dir, "notes.txt")],
      ready: "return window.__KIV_AGENTS__ !== undefined && performance.getEntriesByName('kiv:ready').length === 1",
      prepare: ({ bin, driver }) => {
        execFileSync("mkfifo", [join(bin, "mcp-go")]);
        // A user who keeps every command in the history file as soon as it ran.
        writeFileSync(join(driver.home, ".bashrc"), "HISTFILE=\"$HOME/.bash_history\"\nPROMPT_COMMAND='history -a'\n");
      },
    });
    ({ session, driver, dir, bin } = world);
  });
  after(() => cleanUp(() => provider?.held?.end(), () => world?.stop(), () => provider?.server.close(), () => shots.remove()));

  const { q, click, text, waitFor, type, choose, setting, idle, shoot } = panelPage(() => session, shots.dir);

  it("opens from the title bar and shows the sign-in card of a claude that is not signed in", async () => {
    assert.equal(await session.execute(`return ${q("[data-agent-panel]")} === null;`), true);
    await click("[data-agent-toggle]");
    await waitFor(`return ${q("[data-agent-card]")}?.dataset.agentCard === 'login';`);
    assert.equal(await text(".agent__card-title"), "Claude Code is installed, but not signed in.");
    assert.equal(await session.execute(`return ${q("[data-agent-input]")}.disabled && ${q("[data-agent-send]")}.disabled;`), true);
    assert.equal(await session.execute("return JSON.parse(localStorage.getItem('kiv-agent-panel'));").then((v) => v.open), true);
    await shoot("signin");
  });

  it("signs in through a terminal, then asks for the MCP server and shows the account", async () => {
    await click("[data-agent-login]");
    await waitFor(`return ${q("[data-agent-card]")}?.dataset.agentCard === 'mcp';`, 60000);
    assert.ok(existsSync(join(bin, "signed")));
    // The sign-in's terminal closes once the agent reads as signed in.
    await waitFor("return window.__KIV_AGENTS__.chat.state.login?.loggedIn === true");
    assert.deepEqual(await session.execute("return window.__KIV_AGENTS__.chat.state.login;"), {
      loggedIn: true,
      method: "claude.ai",
      account: "ana.souza@example.com (Max)",
    });
    assert.equal(await text(".agent__card-title"), "The chat needs Kiv Zova's MCP server on.");
    await click("[data-agent-details]");
    await waitFor(`return ${q("[data-agent-switch]")} !== null;`);
    assert.equal(await text(".agent__facts--account .agent__account-label"), "ana.souza@example.com (Max)");
    assert.match(await text("[data-agent-account]"), /Version\s*2\.1\.0 \(Claude Code\)/);
    await shoot("account");
    await click("[data-agent-details]");
  });

  it("adds a custom provider, refuses a bad key, keeps a good one and lists its models", async () => {
    await choose("[data-agent-engine]", "api:__add");
    await waitFor(`return ${q("[data-api-form]")} !== null;`);
    // The select still shows the engine that answers until the form is saved.
    assert.equal(await session.execute(`return ${q("[data-agent-engine]")}.value;`), "api:anthropic");
    await type("[data-api-form-name]", "Panel Local");
    await type("[data-api-form-base]", "ftp://127.0.0.1/v1");
    await click("[data-api-form-save]");
    assert.equal(await text("[data-api-form-error]"), "Give the API address, starting with https://.");
    await type("[data-api-form-base]", base);
    await click("[data-api-form-save]");
    await waitFor(`return ${q("[data-api-key-card]")} !== null;`);
    const provider = await session.execute("return window.__KIV_AGENTS__.providers.currentProvider();");
    assert.match(provider, /^custom:panel-local-/);
    assert.equal(await session.execute(`return ${q("[data-agent-engine]")}.value;`), `api:${provider}`);

    await type("[data-api-key]", "sk-wrong");
    await click("[data-api-save-key]");
    await waitFor(`return ${q("[data-api-key-error]")} !== null;`);
    assert.match(await text("[data-api-key-error]"), /Incorrect API key|401/);
    assert.equal(await session.execute(`return ${q("[data-api-key]")}.value;`), "sk-wrong");
    await shoot("key-refused");

    await type("[data-api-key]", GOOD);
    await click("[data-api-save-key]");
    await waitFor(`return ${q("[data-api-model]")} !== null && ${q("[data-api-model]")}.options.length === 2;`);
    const models = await session.execute(`return [...${q("[data-api-model]")}.options].map((o) => o.value);`);
    assert.deepEqual(models, ["panel-chat-2", "panel-chat-1"]);
    await waitFor(`return ${q("[data-agent-empty]")} !== null;`);
    assert.match(await text("[data-agent-empty]"), /Use is billed by Panel Local, on your account/);
    assert.equal(await session.execute(`return ${q("[data-agent-engine]")}.selectedOptions[0].textContent;`), "Panel Local ✓");
    await shoot("empty");
  });

  it("shows a tool card waiting for approval, then the streamed answer as Markdown", async () => {
    await choose("[data-agent-perm]", "ask");
    await waitFor("return window.__KIV_AGENTS__.chat.permissionMode() === 'ask';");
    const args = JSON.stringify({ path: join(dir, "made") });
    scripts.push(
      [chunk({ role: "assistant", tool_calls: [{ index: 0, id: "call_p1", type: "function", function: { name: "create_folder", arguments: args } }] }), chunk({}, "tool_calls"), "[DONE]"],
      {
        hold: [
          chunk({ content: "The first line says **hello**.\n\n```js\nconst line = 'hello';\n```\n\n| word | count |\n|---|---|\n| hello | 1 |\n\n- one\n- two\n\nStill writ" }),
        ],
      },
    );
    await type("[data-agent-input]", "What does the first line of notes.txt say?");
    // A real Enter in the box sends.
    const el = await session.cmd("POST", "/element", { using: "css selector", value: "[data-agent-input]" });
    await session.cmd("POST", `/element/${Object.values(el)[0]}/value`, { text: "\uE007" });
    await waitFor(`return ${q("[data-chat-item='permission'] [data-perm='allow']")} !== null;`);
    assert.equal(await text(".ci__perm-ask"), "The agent wants to use create_folder:");
    assert.equal(await session.execute(`return ${q("[data-agent-input]")}.value;`), "");
    await shoot("approval");

    await click("[data-chat-item='permission'] [data-perm='allow']");
    await waitFor(`return ${q("[data-chat-item='assistant'] .md-cursor")} !== null && ${q(".md-table")} !== null;`);
    assert.equal(await text(".ci__perm-done"), "Allowed.");
    assert.equal(await session.execute(`return ${q("[data-chat-item='tool'] .ci__tool-name")}.textContent;`), "create_folder");
    assert.equal(await session.execute(`return ${q(".md-code")}.textContent;`), "const line = 'hello';");
    // The model's text stays text: no element comes from its characters.
    assert.equal(await session.execute(`return ${q("[data-chat-item='assistant'] strong, [data-chat-item='assistant'] b")}?.textContent ?? null;`), "hello");
    // The cursor follows the last words, in their paragraph.
    assert.equal(await session.execute(`return ${q(".md-cursor")}.parentElement.textContent;`), "Still writ▍");
    // The list follows the answer to its end.
    await waitFor(`const l = ${q("[data-agent-list]")}; return l.scrollHeight > l.clientHeight && l.scrollTop + l.clientHeight >= l.scrollHeight - 1;`);
    await shoot("streaming");

    provider.held.write(`data: ${JSON.stringify(chunk({ content: "ing <img src=x onerror=alert(1)>." }))}\n\n`);
    provider.held.write(`data: ${JSON.stringify(chunk({}, "stop"))}\n\ndata: [DONE]\n\n`);
    provider.held.end();
    provider.held = null;
    await idle();
    await waitFor(`return ${q("[data-chat-item='done']")} !== null;`);
    assert.match(await text("[data-chat-item='done']"), /^Done in [\d.]+ s · 2 requests to the API/);
    assert.equal(await session.execute(`return ${q("[data-chat-item='assistant'] img")};`), null);
    assert.match(await text("[data-chat-item='assistant']"), /Still writing <img src=x onerror=alert\(1\)>\./);
    assert.equal(await session.execute(`return ${q(".md-cursor")};`), null);
    await session.execute(`${q("[data-chat-item='tool'] .ci__tool-head")}.click();`);
    await waitFor(`return ${q(".ci__tool-body")} !== null;`);
    assert.ok(existsSync(join(dir, "made")));
    assert.match(await text(".ci__tool-body"), /made/);
  });

  it("shows a provider's failure as an error notice", async () => {
    scripts.push({ status: 500, body: { error: { message: "upstream exploded" } } });
    await type("[data-agent-input]", "Again, please.");
    await click("[data-agent-send]");
    await idle();
    await waitFor(`return ${q("[data-chat-item='notice'].ci--error")} !== null;`);
    assert.match(await text("[data-chat-item='notice'].ci--error"), /upstream exploded|500/);
    await shoot("error");
  });

  it("starts a new conversation and clamps a stored width on the next start", async () => {
    await click("[data-agent-new]");
    await waitFor(`return ${q("[data-agent-empty]")} !== null;`);
    await session.execute("localStorage.setItem('kiv-agent-panel', JSON.stringify({ open: true, width: 2000 }));");
    // The old page answers until it is gone: only a page without its mark is the reloaded one.
    await session.execute("window.__beforeReload = true; location.reload();");
    await waitFor("return window.__beforeReload === undefined && window.__KIV_AGENTS__ !== undefined && performance.getEntriesByName('kiv:ready').length === 1 && document.querySelector('[data-agent-panel]') !== null");
    await session.execute("await window.__KIV_AGENTS__.listening();");
    assert.equal(await session.execute(`return ${q("[data-agent-panel]")}.style.width;`), "1400px");
  });

  it("shows the MCP token only when asked, and a new token replaces the shown one", async () => {
    await session.execute("await window.__KIV_AGENTS__.listening();");
    await setting("agent_mcp_port", await freePort());
    await setting("agent_mcp_enabled", true);
    await waitFor("return window.__KIV_AGENTS__.mcpServerState()?.running === true");
    await session.execute("window.__KIV_PLATFORM__.runCommand('app.settings', { section: 'agent' });");
    await waitFor(`return ${q("[data-mcp-token]")} !== null;`, 30000);
    const token0 = await session.execute("return window.__KIV_AGENTS__.mcpServerState().token;");
    assert.ok(token0.length >= 16);
    assert.equal(await text("[data-mcp-token]"), "•".repeat(24));
    const lines = await session.execute("return [...document.querySelectorAll('[data-mcp-line]')].map((e) => e.textContent);");
    assert.equal(lines.length, 3);
    assert.match(lines[0], /^claude mcp add --scope user --transport http kiv-code http:\/\/127\.0\.0\.1:\d+\/mcp --header "Authorization: Bearer ••••••••"$/);
    assert.ok(lines.every((l) => !l.includes(token0)));
    await session.execute(`${q("[data-agent-settings]")}.scrollIntoView();`);
    await shoot("settings");
    await click("[data-mcp-reveal]");
    assert.equal(await text("[data-mcp-token]"), token0);
    assert.ok((await text("[data-mcp-client='Codex'] [data-mcp-line]")).includes(`"Bearer ${token0}"`));
    await click("[data-mcp-renew]");
    await waitFor("return window.__KIV_PLATFORM__.shownDialog.value !== null;");
    await session.execute("window.__KIV_PLATFORM__.closeDialog('yes');");
    await waitFor(`return ${q("[data-mcp-token]")}.textContent !== ${JSON.stringify(token0)};`);
    const token1 = await text("[data-mcp-token]");
    assert.notEqual(token1, token0);
    assert.equal(token1, await session.execute("return window.__KIV_AGENTS__.mcpServerState().token;"));

    // Copy takes the real token, hidden or not.
    await click("[data-mcp-reveal]");
    await click("[data-mcp-client='Gemini CLI'] [data-mcp-copy]");
    await waitFor("return window.__KIV_PLATFORM__.toasts.some((t) => t.text === 'Copied.');");
    const copied = JSON.parse((await session.execute(invokeScript("clipboard_text"))).body);
    assert.equal(copied, `gemini mcp add --scope user --transport http --header "Authorization: Bearer ${token1}" kiv-code ${await session.execute("return window.__KIV_AGENTS__.mcpServerState().url;")}`);

    // Run here: the settings say first what each way exposes; then they close, Claude Code's
    // own settings file takes the token and a new terminal shows the server connected. The
    // token is on no process's command line and in no shell history.
    assert.match(await text("[data-mcp-client='Claude Code'] [data-mcp-run-note]"), /into ~\/\.claude\.json, which only you can read, then runs “claude mcp list”/);
    assert.match(await text("[data-mcp-client='Claude Code'] [data-mcp-copy-note]"), /puts the token on its command line/);
    await click("[data-mcp-client='Claude Code'] [data-mcp-run]");
    await waitFor("return document.querySelector('[data-settings-dialog]') === null;");
    await waitFor("return window.__KIV_PLATFORM__.toasts.some((t) => t.text.includes('ran in a new Kiv Zova terminal'));", 40000);
    const argsFile = join(bin, "mcp-args");
    await waitUntil(() => existsSync(argsFile), 20000, "claude mcp list");
    assert.deepEqual(readFileSync(argsFile, "utf8").trim().split("\n"), ["mcp", "list"]);
    const cmdlines = [];
    for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
      try {
        cmdlines.push(readFileSync(`/proc/${pid}/cmdline`, "utf8"));
      } catch {
        // gone meanwhile, or not ours to read
      }
    }
    assert.ok(cmdlines.some((l) => l.includes("mcp\0list")), "the held claude is among them");
    assert.ok(!cmdlines.some((l) => l.includes(token1)), "no command line holds the token");
    writeFileSync(join(bin, "mcp-go"), "go\n");
    const history = join(driver.home, ".bash_history");
    await waitUntil(() => existsSync(history) && readFileSync(history, "utf8").includes("claude mcp list"), 20000, "the history");
    assert.ok(!readFileSync(history, "utf8").includes(token1), "the history holds no token");
    const config = join(driver.home, ".claude.json");
    assert.deepEqual(JSON.parse(readFileSync(config, "utf8")).mcpServers["kiv-code"], {
      type: "http",
      url: await session.execute("return window.__KIV_AGENTS__.mcpServerState().url;"),
      headers: { Authorization: `Bearer ${token1}` },
    });
    assert.equal(statSync(config).mode & 0o777, 0o600);
  });
  it("runs a Claude Code turn whose permission prompt comes back through approve", async () => {
    await session.execute("await window.__KIV_AGENTS__.chat.newConversation();");
    await choose("[data-agent-engine]", "claude");
    await waitFor("return window.__KIV_AGENTS__.chat.state.provider === 'claude' && window.__KIV_AGENTS__.chat.state.login?.loggedIn === true");
    await waitFor(`return ${q("[data-agent-empty]")} !== null && !${q("[data-agent-input]")}.disabled;`);
    await choose("[data-agent-perm]", "ask");
    await type("[data-agent-input]", "clean the folder");
    await click("[data-agent-send]");
    await waitFor(`return ${q("[data-chat-item='permission'] [data-perm='allow']")} !== null;`, 60000);
    assert.equal(await text(".ci__perm-ask"), "The agent wants to use Bash:");
    await click("[data-chat-item='permission'] [data-perm='allow']");
    await idle();
    await waitFor(`return ${q("[data-chat-item='done']")} !== null;`);
    assert.match(await text("[data-chat-item='assistant']"), /You asked: clean the folder\. The tool was allowed\./);
    assert.equal(await text("[data-chat-item='tool'] .ci__tool-name"), "Bash");
    assert.equal(await session.execute("return window.__KIV_AGENTS__.chat.state.model;"), "claude-stub-1");

    const run = JSON.parse(readFileSync(join(bin, "claude-run.json"), "utf8"));
    const token = await session.execute("return window.__KIV_AGENTS__.mcpServerState().token;");
    assert.ok(!run.argv.some((a) => a.includes(token)), "no token in claude's arguments");
    assert.deepEqual(run.argv.slice(0, 7), ["-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose", "--include-partial-messages"]);
    assert.equal(run.argv[run.argv.indexOf("--permission-prompt-tool") + 1], "mcp__kiv-code__approve");
    assert.ok(!run.argv.includes("--allowedTools"));
    assert.ok(JSON.parse(readFileSync(join(bin, "claude-tools.json"), "utf8")).includes("approve"));
    await shoot("claude");
  });
});
