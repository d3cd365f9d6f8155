import { describe, expect, it } from "vitest";
import { en, fill } from "../../platform/texts";
import { BUILT_IN_PROVIDERS, type ProviderInfo } from "../../base/agentProviders";
import { createChat } from "./chat";
import { closeUnansweredCalls, createApiEngine, geminiSchema, NO_TOOLS_PROMPT, SUMMARY_PROMPT, withoutThinking } from "./apiEngine";

type Line = string | Record<string, unknown>;
/** One scripted answer per request: its lines, or a failure. */
type Answer = Line[] | { fail: unknown } | ((id: string) => Promise<Line[]>);

const custom: ProviderInfo = { id: "custom:loc-ab12", name: "Local", format: "openai", keyUrl: null, base: "http://127.0.0.1:9/v1" };

function setup(opts: { provider?: string; answers: Answer[]; model?: string; image?: boolean; settings?: Record<string, unknown>; key?: boolean; tool?: (name: string, input: unknown) => Promise<{ text: string; image: string | null; error: boolean }> }) {
  let clock = 1000;
  const chat = createChat({
    windowLabel: "main",
    translate: (k, v) => fill(en[k] ?? k, v),
    errorText: (e) => (e instanceof Error ? e.message : String((e as { message?: unknown })?.message ?? e)),
    readMode: () => "kiv",
    writeMode: () => {},
    now: () => clock,
  });
  const bodies: Record<string, any>[] = [];
  const paths: string[] = [];
  const cancelled: string[] = [];
  const toolCalls: [string, unknown][] = [];
  const noTools = new Set<string>();
  const usage = { spent: { input: 0, cacheRead: 0, cacheWrite: 0, output: 0 }, lastContext: 0 };
  const settings: Record<string, unknown> = { agent_api_context_tokens: 100000, agent_image_size: "", agent_images_dir: "", proxy: "", ...opts.settings };
  const answers = [...opts.answers];
  const engine = createApiEngine({
    chat,
    usage,
    provider: {
      current: () => opts.provider ?? "anthropic",
      info: (id) => BUILT_IN_PROVIDERS.find((p) => p.id === id) ?? custom,
      hasKey: () => opts.key !== false,
      chosenModel: () => opts.model ?? "m-1",
      isImageModel: () => !!opts.image,
      isCustom: (id) => id.startsWith("custom:"),
      hasNoTools: (id) => noTools.has(id),
      markNoTools: (id) => void noTools.add(id),
    },
    request: async (id, _p, path, body, _b, _x, onLine) => {
      bodies.push(JSON.parse(JSON.stringify(body)));
      paths.push(path);
      const a = answers.shift();
      if (!a) throw new Error("no answer scripted");
      if (!Array.isArray(a) && typeof a === "object") throw a.fail;
      const lines = typeof a === "function" ? await a(id) : a;
      for (const l of lines) onLine(typeof l === "string" ? l : JSON.stringify(l));
      return null;
    },
    cancel: (id) => void cancelled.push(id),
    image: async (_p, body) => {
      bodies.push(body as Record<string, unknown>);
      return [{ data: "AAAA", mime: "image/png" }];
    },
    saveImage: async (_d, name) => {
      if (settings.failSave) throw new Error("disk full");
      return `/pics/${name}.png`;
    },
    tools: () => [{ name: "read_file", description: "Reads.", inputSchema: { type: "object", properties: { path: { type: "string" } }, additionalProperties: false } as never, readOnly: true }],
    runTool: async (name, input) => {
      toolCalls.push([name, input]);
      return opts.tool ? opts.tool(name, input) : { text: `ran ${name}`, image: null, error: false };
    },
    setting: (k) => settings[k],
    translate: (k, v) => fill(en[k] ?? k, v),
    errorText: (e) => (e instanceof Error ? e.message : String((e as { message?: unknown })?.message ?? e)),
    errorParts: (e) => {
      const o = e as { zova?: string; message?: string; detail?: string };
      return { code: o?.zova ?? "", message: o?.message ?? "", detail: o?.detail ?? "" };
    },
    now: () => ++clock,
    date: () => new Date(2026, 2, 1, 9, 5, 7),
  });
  chat.engines.set("api", engine.engine);
  chat.state.provider = "api";
  return { chat, engine, bodies, paths, cancelled, toolCalls, usage, noTools, items: () => chat.state.items };
}

const a = {
  start: (input = 10, read = 0, write = 0) => ({ type: "message_start", message: { usage: { input_tokens: input, cache_read_input_tokens: read, cache_creation_input_tokens: write } } }),
  text: (index: number, ...pieces: string[]) => [
    { type: "content_block_start", index, content_block: { type: "text", text: "" } },
    ...pieces.map((text) => ({ type: "content_block_delta", index, delta: { type: "text_delta", text } })),
    { type: "content_block_stop", index },
  ],
  use: (index: number, id: string, name: string, ...json: string[]) => [
    { type: "content_block_start", index, content_block: { type: "tool_use", id, name, input: {} } },
    ...json.map((partial_json) => ({ type: "content_block_delta", index, delta: { type: "input_json_delta", partial_json } })),
    { type: "content_block_stop", index },
  ],
  end: (stop_reason: string, output = 5) => ({ type: "message_delta", delta: { stop_reason }, usage: { output_tokens: output } }),
};
const o = {
  text: (content: string) => ({ choices: [{ delta: { content } }] }),
  call: (entry: Record<string, unknown>) => ({ choices: [{ delta: { tool_calls: [entry] } }] }),
  finish: (finish_reason: string) => ({ choices: [{ delta: {}, finish_reason }] }),
  usage: (prompt_tokens: number, completion_tokens: number, cached = 0) => ({ choices: [], usage: { prompt_tokens, completion_tokens, prompt_tokens_details: { cached_tokens: cached } } }),
};

describe("Anthropic format", () => {
  it("streams text, runs a tool call whose input came in pieces, and sends the result back", async () => {
    const s = setup({
      answers: [
        [a.start(100, 20, 30), ...a.text(0, "Let me ", "look."), ...a.use(1, "tu_1", "read_file", '{"pa', 'th":"a.txt"}'), a.end("tool_use", 7), "[DONE]", "not json"],
        [a.start(200, 150), ...a.text(0, "Done reading."), a.end("end_turn", 3)],
      ],
    });
    await s.chat.sendMessage("read a.txt");
    expect(s.paths).toEqual(["messages", "messages"]);
    const first = s.bodies[0];
    expect(Object.keys(first)).toEqual(["model", "max_tokens", "stream", "system", "tools", "cache_control", "messages"]);
    expect(first.tools[0]).toEqual({ name: "read_file", description: "Reads.", input_schema: expect.objectContaining({ additionalProperties: false }) });
    expect(s.toolCalls).toEqual([["read_file", { path: "a.txt" }]]);
    expect(s.bodies[1].messages).toEqual([
      { role: "user", content: "read a.txt" },
      { role: "assistant", content: [{ type: "text", text: "Let me look." }, { type: "tool_use", id: "tu_1", name: "read_file", input: { path: "a.txt" } }] },
      { role: "user", content: [{ type: "tool_result", tool_use_id: "tu_1", is_error: false, content: "ran read_file" }] },
    ]);
    const kinds = s.items().map((i) => i.kind);
    expect(kinds).toEqual(["user", "assistant", "tool", "assistant", "done"]);
    expect(s.items()[2]).toMatchObject({ id: expect.stringMatching(/^api-tu_1-i\d+$/), result: "ran read_file", error: false });
    expect(s.items().filter((i) => i.kind === "assistant").every((i) => i.kind === "assistant" && !i.streaming)).toBe(true);
    // tokens: input 100+20+30 + 200+150, output 7+3; cache 170 of 500
    expect(s.items()[4]).toMatchObject({ kind: "done", api: { requests: 2, tokens: 510, cache: 34 } });
    expect(s.usage.lastContext).toBe(350);
    expect(s.chat.state.usage).toMatchObject({ tokens: 510 });
    expect(s.chat.state.busy).toBe(false);
  });

  it.each([
    ["refusal", "The model declined to go on with this answer."],
    ["max_tokens", "The answer passed the maximum length and was cut."],
  ])("stop reason %s adds its notice", async (reason, text) => {
    const s = setup({ answers: [[a.start(), ...a.text(0, "x"), a.end(reason)]] });
    await s.chat.sendMessage("hi");
    expect(s.items()).toContainEqual(expect.objectContaining({ kind: "notice", level: "info", text }));
  });

  it("a streamed error ends the turn with its message; the raw line when it has none", async () => {
    for (const [line, text] of [
      [{ type: "error", error: { type: "overloaded_error", message: "Overloaded" } }, "Overloaded"],
      [{ error: "quota" }, '{"error":"quota"}'],
    ] as const) {
      const s = setup({ answers: [[a.start(), line]] });
      await s.chat.sendMessage("hi");
      expect(s.items()).toContainEqual(expect.objectContaining({ kind: "notice", level: "error", text }));
      expect(s.chat.state.busy).toBe(false);
    }
  });

  it("a tool image goes back as a base64 block", async () => {
    const s = setup({
      answers: [[a.start(), ...a.use(0, "tu_9", "read_file"), a.end("tool_use")], [a.start(), ...a.text(0, "ok"), a.end("end_turn")]],
      tool: async () => ({ text: "shot", image: "QUJD", error: false }),
    });
    await s.chat.sendMessage("look");
    expect(s.toolCalls).toEqual([["read_file", {}]]);
    expect(s.bodies[1].messages[2].content[0].content).toEqual([
      { type: "text", text: "shot" },
      { type: "image", source: { type: "base64", media_type: "image/jpeg", data: "QUJD" } },
    ]);
    expect(s.items().find((i) => i.kind === "tool")).toMatchObject({ image: { data: "QUJD", mime: "image/jpeg" } });
  });
});

describe("OpenAI format", () => {
  it("joins a tool call whose id comes in the first piece and its arguments in ten", async () => {
    const args = '{"path":"src/main.c","start_line":1}';
    const pieces = Array.from({ length: 10 }, (_, i) => args.slice(Math.floor((i * args.length) / 10), Math.floor(((i + 1) * args.length) / 10)));
    const s = setup({
      provider: "openai",
      answers: [
        [
          o.call({ index: 0, id: "call_A", type: "function", function: { name: "read_file", arguments: "" } }),
          ...pieces.map((p) => o.call({ index: 0, function: { arguments: p } })),
          o.finish("tool_calls"),
          o.usage(1000, 20, 600),
        ],
        [o.text("It has "), o.text("a main."), o.finish("stop"), o.usage(1100, 5, 1000)],
      ],
    });
    await s.chat.sendMessage("read main");
    expect(s.paths).toEqual(["chat/completions", "chat/completions"]);
    expect(Object.keys(s.bodies[0])).toEqual(["model", "stream", "stream_options", "messages", "tools"]);
    expect(s.bodies[0].messages[0].content).toMatch(/^You are the AI agent of Kiv Zova's chat panel/);
    expect(s.toolCalls).toEqual([["read_file", { path: "src/main.c", start_line: 1 }]]);
    expect(s.bodies[1].messages.slice(1)).toEqual([
      { role: "user", content: "read main" },
      { role: "assistant", content: null, tool_calls: [{ id: "call_A", type: "function", function: { name: "read_file", arguments: args } }] },
      { role: "tool", tool_call_id: "call_A", content: "ran read_file" },
    ]);
    expect(s.usage.spent).toEqual({ input: 500, cacheRead: 1600, cacheWrite: 0, output: 25 });
    expect(s.items().at(-1)).toMatchObject({ kind: "done", api: { requests: 2, tokens: 2125, cache: 76 } });
  });

  it("hides <think> in the item while the conversation keeps it; an open block hides the rest", async () => {
    const s = setup({ provider: "xai", answers: [[o.text("<think>plan"), o.text(" it</think>  \nHello"), o.finish("stop")], [o.text("A<think>still going")]] });
    await s.chat.sendMessage("hi");
    expect(s.items().find((i) => i.kind === "assistant")).toMatchObject({ text: "Hello", streaming: false });
    await s.chat.sendMessage("again");
    expect(s.bodies[1].messages[2]).toEqual({ role: "assistant", content: "<think>plan it</think>  \nHello" });
    expect(s.items().filter((i) => i.kind === "assistant").at(-1)).toMatchObject({ text: "A" });
    expect(withoutThinking("a<think>x</think>\n\nb<think>y")).toBe("ab");
  });

  it("gives calls without an id one of their own, a failed tool an Error: prefix, images a user message", async () => {
    const s = setup({
      provider: "openai",
      answers: [[o.call({ function: { name: "read_file", arguments: "not json" } }), o.call({ function: { name: "read_file", arguments: "{}" } }), o.finish("tool_calls")], [o.text("ok")]],
      tool: async (_n, input) => (Object.keys(input as object).length ? { text: "", image: null, error: false } : { text: "File not found.", image: "SU1H", error: true }),
    });
    await s.chat.sendMessage("go");
    const msgs = s.bodies[1].messages;
    const ids = msgs[2].tool_calls.map((c: { id: string }) => c.id);
    expect(ids[0]).toMatch(/^call_\d+_0$/);
    expect(ids[1]).toMatch(/^call_\d+_1$/);
    expect(msgs.slice(3)).toEqual([
      { role: "tool", tool_call_id: ids[0], content: "Error: File not found." },
      { role: "tool", tool_call_id: ids[1], content: "Error: File not found." },
      { role: "user", content: [{ type: "text", text: "The screenshot(s) the tool took:" }, ...[0, 1].map(() => ({ type: "image_url", image_url: { url: "data:image/jpeg;base64,SU1H" } }))] },
    ]);
  });

  it("sends Gemini schemas without additionalProperties and $schema at any depth", () => {
    expect(geminiSchema({ $schema: "x", type: "object", additionalProperties: false, properties: { a: { type: "object", additionalProperties: true, items: [{ $schema: 1, type: "string" }] } } })).toEqual({
      type: "object",
      properties: { a: { type: "object", items: [{ type: "string" }] } },
    });
  });

  it.each([
    ["length", "The answer passed the maximum length and was cut."],
    ["content_filter", "The model declined to go on with this answer."],
  ])("finish reason %s adds its notice", async (reason, text) => {
    const s = setup({ provider: "gemini", answers: [[o.text("x"), o.finish(reason)]] });
    await s.chat.sendMessage("hi");
    expect(s.items()).toContainEqual(expect.objectContaining({ kind: "notice", level: "info", text }));
  });
});

describe("no-tools fallback", () => {
  const refusal = { zova: "agent.api.refused", message: "HTTP 400", detail: "This model does not support Function calling" };
  it("marks a custom provider that refuses tools and asks again without them, once", async () => {
    const s = setup({ provider: custom.id, answers: [{ fail: refusal }, [o.text("plain answer")], [o.text("second")]] });
    await s.chat.sendMessage("hi");
    expect(s.noTools.has(custom.id)).toBe(true);
    expect(s.bodies[0].tools).toBeDefined();
    expect(s.bodies[1].tools).toBeUndefined();
    expect(s.bodies[1].messages[0]).toEqual({ role: "system", content: NO_TOOLS_PROMPT });
    expect(s.items()).toContainEqual(expect.objectContaining({ kind: "notice", level: "info", text: expect.stringMatching(/^Local does not take tools: the request was sent again without them\./) }));
    await s.chat.sendMessage("again");
    expect(s.bodies).toHaveLength(3);
    expect(s.bodies[2].tools).toBeUndefined();
  });

  it.each([
    ["a built-in provider", "openai", refusal],
    ["another code", custom.id, { ...refusal, zova: "agent.api.network" }],
    ["a refusal about something else", custom.id, { ...refusal, detail: "bad model" }],
  ])("is not used for %s", async (_label, provider, fail) => {
    const s = setup({ provider, answers: [{ fail }] });
    await s.chat.sendMessage("hi");
    expect(s.bodies).toHaveLength(1);
    expect(s.noTools.size).toBe(0);
    expect(s.items()).toContainEqual(expect.objectContaining({ kind: "notice", level: "error" }));
  });
});

describe("stop and reset", () => {
  it("a stop during a tool keeps the tool's result, adds no done item, and the next turn answers the call first", async () => {
    let s: ReturnType<typeof setup>;
    s = setup({
      answers: [[a.start(), ...a.use(0, "tu_1", "read_file", "{}"), ...a.use(1, "tu_2", "read_file", "{}"), a.end("tool_use")], [a.start(), ...a.text(0, "fine"), a.end("end_turn")]],
      tool: async () => {
        await s.chat.stopTurn();
        return { text: "partial", image: null, error: false };
      },
    });
    await s.chat.sendMessage("go");
    const tools = s.items().filter((i) => i.kind === "tool");
    expect(tools).toMatchObject([
      { result: "partial", error: false },
      { result: "Stopped by the user.", error: true },
    ]);
    expect(s.items().some((i) => i.kind === "done")).toBe(false);
    expect(s.chat.state.busy).toBe(false);
    await s.chat.sendMessage("next");
    expect(s.bodies[1].messages.slice(2)).toEqual([
      {
        role: "user",
        content: [
          { type: "tool_result", tool_use_id: "tu_1", is_error: true, content: "Stopped by the user." },
          { type: "tool_result", tool_use_id: "tu_2", is_error: true, content: "Stopped by the user." },
          { type: "text", text: "next" },
        ],
      },
    ]);
  });

  it("a stop while streaming cancels the request, drops its later lines and empty items", async () => {
    let s: ReturnType<typeof setup>;
    s = setup({
      provider: "openai",
      answers: [
        async (id) => {
          await s.chat.stopTurn();
          expect(s.cancelled).toEqual([id]);
          return [o.text("late")];
        },
      ],
    });
    await s.chat.sendMessage("go");
    expect(s.items().some((i) => i.kind === "assistant" || i.kind === "done")).toBe(false);
    expect(s.items().at(-1)).toMatchObject({ kind: "notice", text: en["agent.chat.stopped"] });
  });

  it("a reset forgets the conversation and the counts", async () => {
    const s = setup({ answers: [[a.start(500), ...a.text(0, "a"), a.end("end_turn")], [a.start(), ...a.text(0, "b"), a.end("end_turn")]] });
    await s.chat.sendMessage("one");
    expect(s.chat.state.usage).not.toBeNull();
    await s.chat.newConversation();
    expect(s.usage).toEqual({ spent: { input: 0, cacheRead: 0, cacheWrite: 0, output: 0 }, lastContext: 0 });
    expect(s.chat.state.usage).toBeNull();
    await s.chat.sendMessage("two");
    expect(s.bodies[1].messages).toEqual([{ role: "user", content: "two" }]);
  });

  it("closes unanswered OpenAI calls that have no tool message yet", () => {
    const m = [
      { role: "assistant", content: null, tool_calls: [{ id: "c1" }, { id: "c2" }] },
      { role: "tool", tool_call_id: "c1", content: "x" },
    ];
    closeUnansweredCalls(m, "openai");
    expect(m.slice(2)).toEqual([{ role: "tool", tool_call_id: "c2", content: "Error: Stopped by the user." }]);
  });
});

describe("turn checks, summary and images", () => {
  it.each([
    [{ key: false }, "The Anthropic (Claude) API key is missing: paste it above."],
    [{ model: "" }, "Choose a model above."],
  ])("refuses to start without key or model (%o)", async (opt, text) => {
    const s = setup({ ...opt, answers: [] });
    await s.chat.sendMessage("hi");
    expect(s.bodies).toHaveLength(0);
    expect(s.items().at(-1)).toMatchObject({ kind: "notice", level: "error", text });
  });

  it.each([
    ["anthropic", 100000, 120000, true],
    ["openai", 100000, 120000, true],
    ["anthropic", 0, 120000, false],
    ["anthropic", 100000, 99999, false],
  ])("%s with limit %d after a request of %d summarises: %s", async (provider, limit, context, expected) => {
    const first = provider === "anthropic" ? [a.start(context), ...a.text(0, "a"), a.end("end_turn")] : [o.text("a"), o.usage(context, 1)];
    const summary = provider === "anthropic" ? [a.start(), ...a.text(0, " The summary. "), a.end("end_turn")] : [o.text(" The summary. ")];
    const next = provider === "anthropic" ? [a.start(), ...a.text(0, "b"), a.end("end_turn")] : [o.text("b")];
    const s = setup({ provider, settings: { agent_api_context_tokens: limit }, answers: expected ? [first, summary, next] : [first, next] });
    await s.chat.sendMessage("one");
    await s.chat.sendMessage("two");
    if (!expected) {
      expect(s.bodies).toHaveLength(2);
      return;
    }
    expect(s.items()).toContainEqual(expect.objectContaining({ text: expect.stringMatching(/^The conversation reached 120 thousand tokens per request/) }));
    const ask = s.bodies[1];
    expect(ask.tool_choice).toEqual(provider === "anthropic" ? { type: "none" } : "none");
    expect(JSON.stringify(ask.messages)).toContain(SUMMARY_PROMPT);
    expect(s.items().filter((i) => i.kind === "assistant").map((i) => i.kind === "assistant" && i.text)).toEqual(["a", "b"]);
    const tail = provider === "anthropic" ? s.bodies[2].messages : s.bodies[2].messages.slice(1);
    expect(tail[0].content).toBe("Summary of the conversation so far (the earlier messages were replaced by it to save tokens):\n\nThe summary.");
    expect(tail[1]).toEqual({ role: "assistant", content: "Understood. I will continue from this summary." });
    expect(s.items()).toContainEqual(expect.objectContaining({ text: "Conversation summarized. The next messages start from the summary." }));
  });

  it.each([
    ["dall-e-3", "b64_json"],
    ["gpt-image-1", undefined],
  ])("asks %s for an image (response_format %s), saves it and records it", async (model, format) => {
    const s = setup({ provider: "openai", model, image: true, settings: { agent_image_size: " 1024x1024 " }, answers: [] });
    await s.chat.sendMessage("A red fox");
    expect(s.bodies[0]).toEqual({ model, prompt: "A red fox", n: 1, size: "1024x1024", ...(format ? { response_format: format } : {}) });
    expect(s.items()).toContainEqual(
      expect.objectContaining({ kind: "image", caption: "A red fox", model, images: [{ data: "AAAA", mime: "image/png", path: "/pics/2026-03-01_09-05-07_a-red-fox.png" }] }),
    );
    expect(s.engine.conversation().at(-1)).toEqual({ role: "assistant", content: `[image made with ${model}; saved at /pics/2026-03-01_09-05-07_a-red-fox.png]` });
    expect(s.items().at(-1)).toMatchObject({ kind: "done", api: { requests: 1 } });
  });
});
