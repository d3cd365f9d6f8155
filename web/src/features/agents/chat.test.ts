import { describe, expect, it } from "vitest";
import { en, fill } from "../../platform/texts";
import type { PermissionMode } from "../../base/agentChat";
import { createChat, type ChatEngine } from "./chat";

function setup(mode: unknown = "kiv") {
  let stored = mode;
  let clock = 1000;
  const sent: string[] = [];
  const calls: string[] = [];
  const chat = createChat({
    windowLabel: "main",
    translate: (k, v) => fill(en[k] ?? k, v),
    errorText: (e) => (e instanceof Error ? e.message : String(e)),
    readMode: () => stored,
    writeMode: (m: PermissionMode) => {
      stored = m;
    },
    now: () => clock,
  });
  const engine: ChatEngine = {
    send: async (text) => {
      if (text === "fail") throw new Error("the engine broke");
      sent.push(text);
    },
    stop: () => void calls.push("stop"),
    reset: () => void calls.push("reset"),
    endProcess: () => void calls.push("end"),
  };
  chat.engines.set("claude", engine);
  chat.engines.set("api", engine);
  return { chat, sent, calls, tick: (ms: number) => (clock += ms), mode: () => stored };
}

describe("sending", () => {
  it("adds the user item, clears the draft and marks the turn busy", async () => {
    const { chat, sent } = setup();
    chat.state.draft = "  hello ";
    await chat.sendMessage("  hello ");
    expect(chat.state.items).toMatchObject([{ id: "i1", kind: "user", text: "hello" }]);
    expect(chat.state.draft).toBe("");
    expect(chat.state.busy).toBe(true);
    expect(sent).toEqual(["hello"]);
    expect(chat.chatSessionKey).toBe("chat-main");
  });

  it.each([
    ["an empty text", "   ", {}],
    ["a running turn", "again", { busy: true }],
    ["a Claude remote session", "hi", { remoteRunning: true, remoteProvider: "claude" }],
  ])("does nothing for %s", async (_n, text, over) => {
    const { chat, sent } = setup();
    Object.assign(chat.state, over);
    await chat.sendMessage(text);
    expect(chat.state.items).toEqual([]);
    expect(sent).toEqual([]);
  });

  it("goes on during a Codex remote session and marks a device's message", async () => {
    const { chat, sent } = setup();
    Object.assign(chat.state, { remoteRunning: true, remoteProvider: "codex", draft: "kept" });
    await chat.sendMessage("hi", { deviceId: "d1", name: "Phone" });
    expect(sent).toEqual(["hi"]);
    expect(chat.state.items[0]).toMatchObject({ remote: true, by: { name: "Phone" } });
    expect(chat.state.draft).toBe("kept");
  });

  it("a failing engine leaves an error notice and a usable chat", async () => {
    const { chat, sent } = setup();
    await chat.sendMessage("fail");
    expect(chat.state.busy).toBe(false);
    expect(chat.state.items.at(-1)).toMatchObject({ kind: "notice", level: "error", text: "the engine broke" });
    await chat.sendMessage("next");
    expect(sent).toEqual(["next"]);
  });

  it("a turn's end numbers the queued question and buttons, and a numbered reply answers", async () => {
    const { chat, sent, tick } = setup();
    expect(chat.askUser({ question: "Q?", options: [{ label: "x" }], multiple: false, other: false })).toBe(false);
    expect(chat.offerActions([{ label: "A", prompt: "do a" }])).toBe(false);
    await chat.sendMessage("start");
    expect(chat.askUser({ question: "Q?", options: [{ label: "x" }, { label: "y" }, { label: "z" }], multiple: false, other: false })).toBe(true);
    expect(chat.offerActions([{ label: "A", prompt: "do a" }, { label: "B", prompt: "do b" }])).toBe(2);
    tick(1249);
    chat.endTurn();
    expect(chat.state.items.slice(1).map((i) => [i.kind, "first" in i ? i.first : "seconds" in i ? i.seconds : null])).toEqual([
      ["done", 1.2],
      ["question", 1],
      ["actions", 4],
    ]);
    await chat.sendMessage("5");
    expect(sent.at(-1)).toBe("do b");
    expect(chat.state.items.filter((i) => i.kind === "question" || i.kind === "actions").every((i) => "closed" in i && i.closed)).toBe(true);
  });

  it("a stop drops the queues and says so", async () => {
    const { chat, calls } = setup();
    await chat.sendMessage("go");
    chat.offerActions([{ label: "A", prompt: "a" }]);
    await chat.stopTurn();
    chat.endTurn({ done: false });
    expect(calls).toEqual(["stop"]);
    expect(chat.state.items.map((i) => i.kind)).toEqual(["user", "notice"]);
    expect(chat.state.items[1]).toMatchObject({ level: "info", text: "Stopped. The next message goes on with the same conversation." });
  });
});

describe("conversation and engine", () => {
  it("a new conversation forgets items, ids and the always-allowed set", async () => {
    const { chat, calls } = setup("ask");
    Object.assign(chat.state, { sessionId: "s", codexThread: "c", geminiSession: "g", agySession: "a" });
    const p = chat.requestPermission({ tool_name: "write_file", input: {} });
    const item = chat.state.items[0];
    if (item.kind === "permission") item.answer("always");
    await p;
    expect(chat.alwaysAllowed().has("write_file")).toBe(true);
    await chat.newConversation();
    expect(chat.state.items).toEqual([]);
    expect([chat.state.sessionId, chat.state.codexThread, chat.state.geminiSession, chat.state.agySession]).toEqual([null, null, null, null]);
    expect(chat.alwaysAllowed().size).toBe(0);
    expect(calls).toContain("reset");
  });

  it("switching the engine starts afresh only when it differs", async () => {
    const { chat } = setup();
    await chat.sendMessage("x");
    await chat.switchEngine("claude");
    expect(chat.state.items.length).toBe(1);
    Object.assign(chat.state, { model: "m", usage: { utilization: 1, window: "w", status: "s" }, view: "rc" });
    await chat.switchEngine("api");
    expect(chat.state).toMatchObject({ provider: "api", model: null, usage: null, view: "chat", items: [] });
  });

  it("a new mode ends an idle running process, not a busy one", async () => {
    const { chat, calls, mode } = setup();
    chat.state.running = true;
    await chat.setPermissionMode("all");
    expect(mode()).toBe("all");
    expect(chat.permissionMode()).toBe("all");
    chat.state.busy = true;
    await chat.setPermissionMode("ask");
    expect(calls).toEqual(["end"]);
  });
});

describe("permission requests", () => {
  it.each([
    ["all", "write_file", 0],
    ["ask", "mcp__kiv-code__ask_user", 0],
    ["ask", "write_file", 1],
    ["kiv", "Bash", 1],
    ["strange", "Bash", 1],
  ])("mode %s, tool %s: %i items", async (mode, tool, count) => {
    const { chat } = setup(mode);
    const p = chat.requestPermission({ tool_name: tool, input: { a: 1 } });
    expect(chat.state.items.length).toBe(count);
    if (!count) expect(await p).toEqual({ behavior: "allow", updatedInput: { a: 1 } });
  });

  it.each([
    ["allow", "allowed", { behavior: "allow", updatedInput: { p: "x" } }, false],
    ["always", "allowed", { behavior: "allow", updatedInput: { p: "x" } }, true],
    ["deny", "denied", { behavior: "deny", message: "The user denied it in Kiv Zova." }, false],
  ] as const)("answer %s", async (answer, state, result, remembered) => {
    const { chat } = setup("ask");
    const p = chat.requestPermission({ tool_name: "write_file", input: { p: "x" } });
    const item = chat.state.items[0];
    if (item.kind !== "permission") throw new Error("no item");
    const phone = { deviceId: "d", name: "Phone" };
    item.answer(answer, phone);
    item.answer(answer === "deny" ? "allow" : "deny");
    expect(await p).toEqual(result);
    expect(chat.state.items[0]).toMatchObject({ state, answered: { answer, by: phone } });
    const again = chat.requestPermission({ tool_name: "write_file", input: {} });
    expect(chat.state.items.length).toBe(remembered ? 1 : 2);
    void again;
  });

  it("several requests wait at once, each on its own item", async () => {
    const { chat } = setup("ask");
    const a = chat.requestPermission({ tool_name: "one", input: 1 });
    const b = chat.requestPermission({ tool_name: "two", input: 2 });
    const [x, y] = chat.state.items;
    if (x.kind !== "permission" || y.kind !== "permission") throw new Error("no items");
    y.answer("deny");
    x.answer("allow");
    expect(await a).toMatchObject({ behavior: "allow", updatedInput: 1 });
    expect(await b).toMatchObject({ behavior: "deny" });
  });
});

describe("answering a question", () => {
  it("joins picks and own text, and ignores an empty or closed answer", async () => {
    const { chat, sent } = setup();
    await chat.sendMessage("go");
    chat.askUser({ question: "Which?", options: [{ label: "x" }, { label: "y" }], multiple: true, other: true });
    chat.endTurn();
    const q = chat.state.items.find((i) => i.kind === "question");
    if (!q || q.kind !== "question") throw new Error("no question");
    await chat.answerQuestion(q, [], "   ");
    expect(sent).toEqual(["go"]);
    await chat.answerQuestion(q, ["x", "y"], " mine ");
    expect(sent.at(-1)).toBe("“Which?” → x; y; mine");
    expect(q).toMatchObject({ picked: ["x", "y"], answer: "x; y; mine", closed: true });
  });
});
