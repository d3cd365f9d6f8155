// The chat's API engine in the real program against a fake OpenAI-compatible provider on
// 127.0.0.1: the key saved through the keyring, a tool-using turn whose call id comes in the
// first piece and its arguments in ten, "<think>" hidden, and a stop during a streamed answer.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startKeyring } from "./keyring.mjs";
import { Session, startDriver } from "./webdriver.mjs";

const ready = "return window.__KIV_AGENTS__ !== undefined && document.readyState === 'complete'";

const chunk = (delta, finish = null) => ({ choices: [{ index: 0, delta, finish_reason: finish }] });

describe("the API chat engine", () => {
  let keyring, driver, session, dir, server, base;
  const bodies = [];
  const auths = [];
  // Each chat request takes the next script: lines to stream, or "hold" (an answer that never ends).
  const scripts = [];
  let held = null;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "kiv-agent-api-"));
    writeFileSync(join(dir, "notes.txt"), "hello from the notes\nsecond line\n");
    server = createServer((req, res) => {
      let body = "";
      req.on("data", (d) => (body += d));
      req.on("end", () => {
        auths.push(req.headers.authorization ?? "");
        if (req.method === "GET" && req.url === "/v1/models") {
          res.writeHead(200, { "content-type": "application/json" });
          res.end(JSON.stringify({ object: "list", data: [{ id: "fake-chat", object: "model" }] }));
          return;
        }
        if (req.method !== "POST" || req.url !== "/v1/chat/completions") {
          res.writeHead(404).end();
          return;
        }
        bodies.push(JSON.parse(body));
        res.writeHead(200, { "content-type": "text/event-stream" });
        const script = scripts.shift() ?? [];
        if (script === "hold") {
          res.write(`data: ${JSON.stringify(chunk({ content: "Thinking about " }))}\n\n`);
          held = res;
          return;
        }
        for (const line of script) res.write(`data: ${typeof line === "string" ? line : JSON.stringify(line)}\n\n`);
        res.end();
      });
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    base = `http://127.0.0.1:${server.address().port}/v1`;
    keyring = await startKeyring();
    driver = await startDriver();
    session = await Session.start([dir], { driver });
    await session.waitFor(ready);
  });
  after(async () => {
    held?.end();
    await session?.end();
    driver?.stop();
    keyring?.kill();
    server?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const items = () =>
    session.execute("return JSON.parse(JSON.stringify(window.__KIV_AGENTS__.chat.state.items.map(({ answer, ...rest }) => rest)));");
  const idle = () => session.waitFor("return window.__KIV_AGENTS__.chat.state.busy === false", { timeout: 60000 });

  it("saves a custom provider's key and runs a tool-using turn", async () => {
    const provider = await session.execute(
      `const { providers, chat } = window.__KIV_AGENTS__;
       const id = await providers.saveCustomProvider({ name: "Fake Local", base: arguments[0] + "/chat/completions/" });
       await providers.switchProvider(id);
       await providers.saveProviderKey(id, "sk-e2e-1");
       await providers.chooseModel("fake-chat");
       await chat.switchEngine("api");
       await chat.engines.get("api").refreshLogin();
       return { id, login: chat.state.login, models: providers.state.models[id], keys: providers.state.keys };`,
      base,
    );
    assert.match(provider.id, /^custom:fake-local-[0-9a-z]{4}$/);
    assert.deepEqual(provider.models.map((m) => m.id), ["fake-chat"]);
    assert.equal(provider.keys[provider.id], true);
    assert.deepEqual(provider.login, { loggedIn: true, method: "Fake Local" });
    assert.equal(auths.at(-1), "Bearer sk-e2e-1");

    const args = JSON.stringify({ path: join(dir, "notes.txt"), start_line: 1, end_line: 1 });
    const pieces = Array.from({ length: 10 }, (_, i) => args.slice(Math.floor((i * args.length) / 10), Math.floor(((i + 1) * args.length) / 10)));
    scripts.push(
      [
        chunk({ role: "assistant", tool_calls: [{ index: 0, id: "call_e2e", type: "function", function: { name: "read_file", arguments: "" } }] }),
        ...pieces.map((p) => chunk({ tool_calls: [{ index: 0, function: { arguments: p } }] })),
        chunk({}, "tool_calls"),
        { choices: [], usage: { prompt_tokens: 3000, completion_tokens: 40, prompt_tokens_details: { cached_tokens: 1000 } } },
        "[DONE]",
      ],
      [
        chunk({ content: "<think>the user wants" }),
        chunk({ content: " the first line</think>\n\nThe first line says hello." }),
        chunk({}, "stop"),
        { choices: [], usage: { prompt_tokens: 3100, completion_tokens: 10 } },
        "[DONE]",
      ],
    );
    await session.execute("await window.__KIV_AGENTS__.chat.sendMessage('What does the first line of notes.txt say?');");
    await idle();
    const got = await items();
    assert.deepEqual(
      got.map((i) => i.kind),
      ["user", "tool", "assistant", "done"],
      JSON.stringify(got),
    );
    const tool = got[1];
    assert.equal(tool.name, "read_file");
    assert.equal(tool.error, false);
    assert.match(tool.result, /hello from the notes/);
    assert.equal(got[2].text, "The first line says hello.");
    assert.deepEqual(got[3].api, { requests: 2, tokens: 6150, cache: 16 });

    assert.equal(bodies.length, 2);
    assert.equal(bodies[0].model, "fake-chat");
    assert.ok(bodies[0].tools.some((t) => t.function.name === "read_file"));
    assert.ok(bodies[0].tools.some((t) => t.function.name === "screenshot"));
    const [, , assistant, toolMessage] = bodies[1].messages;
    assert.deepEqual(assistant.tool_calls, [{ id: "call_e2e", type: "function", function: { name: "read_file", arguments: args } }]);
    assert.equal(toolMessage.tool_call_id, "call_e2e");
    assert.match(toolMessage.content, /hello from the notes/);
  });

  it("a stop during a streamed answer cancels it; the next turn goes on", async () => {
    scripts.push("hold");
    await session.execute("void window.__KIV_AGENTS__.chat.sendMessage('Think long');");
    await session.waitFor("return window.__KIV_AGENTS__.chat.state.items.some((i) => i.kind === 'assistant' && i.text === 'Thinking about ')");
    await session.execute("await window.__KIV_AGENTS__.chat.stopTurn();");
    await idle();
    let got = await items();
    const tail = got.slice(got.findLastIndex((i) => i.kind === "user"));
    assert.deepEqual(tail.map((i) => i.kind), ["user", "assistant", "notice"], JSON.stringify(tail));
    assert.equal(tail[1].streaming, false);
    assert.equal(tail[2].level, "info");

    scripts.push([chunk({ content: "Back again." }), chunk({}, "stop")]);
    await session.execute("await window.__KIV_AGENTS__.chat.sendMessage('Hello?');");
    await idle();
    got = await items();
    assert.equal(got.at(-1).kind, "done");
    assert.equal(got.at(-2).text, "Back again.");
    // The stopped answer never joined the conversation.
    assert.deepEqual(bodies.at(-1).messages.slice(-1), [{ role: "user", content: "Hello?" }]);
  });
});
