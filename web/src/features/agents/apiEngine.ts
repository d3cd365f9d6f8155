/**
 * The API engine of the chat: the conversation in the provider's own format, the streamed answers,
 * the model's tool calls run on the editor and sent back until the model ends its turn.
 */
import { imageFileName, type ApiFormat, type ProviderInfo } from "../../base/agentProviders";
import type { ChatItem, Translate } from "../../base/agentChat";
import type { ApiTool } from "./executor";
import type { ChatState } from "./chat";

export const API_SYSTEM_PROMPT =
  "You are the AI agent of Kiv Zova's chat panel (a code editor on the user's device). The user pays for this conversation with their own API key: be efficient with tokens. Act through the tools: they drive the editor the user is looking at (files and tabs, search, terminals of this device and of SSH servers, saved connections, command batches, the Problems panel, the project X-ray, Git). Every shell command goes to Kiv Zova's audit log. Start with get_workspace when you need to know what is open. Read only what you need: prefer find_files, search and find_in_file, and read_file with start_line/end_line over whole files. Edits go through the editor (undoable, shown to the user); save with save_file or save: true. Run commands with run_command in a Kiv Zova terminal, and reach servers with connect_server: the user types passwords in Kiv Zova itself; never ask for them. Take screenshots only when the user asks to see the screen. Answer in the language the user writes in, briefly. When you end by suggesting a next step the user may want (check the backup, run the tests, see the log), offer it with offer_actions as a button instead of telling them what to type: a click sends its prompt as their message. When a real decision is the user's (which of two approaches, what to name it, where to put it), ask with ask_user (the question, its options and room for their own answer) and end your turn: it does not wait, the answer comes as their next message.";
export const NO_TOOLS_PROMPT =
  "You are the AI assistant of Kiv Zova's chat panel (a code editor on the user's device). The user pays for this conversation with their own API key: be efficient with tokens. In this conversation you have no tools: you cannot open files or terminals, run commands or see the screen. Never claim to have done so. Answer, explain, and give the user the exact commands or code to use themselves. Answer in the language the user writes in, briefly.";
export const SUMMARY_PROMPT =
  "Summarize this conversation for yourself, to continue it in a new context: what the user wants, what was done (files, commands, servers, decisions, with exact paths and names), what is pending, and anything the user asked you to keep. Be complete but brief. Reply with the summary only; do not use tools.";
const STOPPED = "Stopped by the user.";

export interface Spent {
  input: number;
  cacheRead: number;
  cacheWrite: number;
  output: number;
}
export interface ApiUsage {
  spent: Spent;
  lastContext: number;
}

type Json = Record<string, any>;
type ToolRun = { text: string; image: string | null; error: boolean };

export interface ApiEngineDeps {
  chat: {
    state: ChatState;
    chatSessionKey: string;
    nextItemId(): string;
    push<T extends ChatItem>(item: T): T;
    notice(level: "error" | "info", text: string): void;
    endTurn(extra?: { api?: { requests: number; tokens: number; cache: number }; done?: boolean }): void;
  };
  usage: ApiUsage;
  provider: {
    current(): string;
    info(id: string): ProviderInfo;
    hasKey(id: string): boolean;
    chosenModel(): string;
    isImageModel(model: string): boolean;
    isCustom(id: string): boolean;
    hasNoTools(id: string): boolean;
    markNoTools(id: string): Promise<void> | void;
  };
  request(id: string, providerId: string, path: string, body: unknown, base: string | null, proxy: string | null, onLine: (line: unknown) => void): Promise<unknown>;
  cancel(id: string): Promise<unknown> | void;
  image(providerId: string, body: unknown, base: string | null, proxy: string | null): Promise<unknown>;
  saveImage(data: string, name: string, dir: string | null): Promise<unknown>;
  tools(): ApiTool[];
  runTool(name: string, input: Json, stopped: () => boolean): Promise<ToolRun>;
  setting(key: "agent_api_context_tokens" | "agent_image_size" | "agent_images_dir" | "proxy"): unknown;
  translate: Translate;
  errorText(e: unknown): string;
  /** The failure's code and its texts, for the no-tools fallback. */
  errorParts(e: unknown): { code: string; message: string; detail: string };
  now?(): number;
  date?(): Date;
}

/** The text an item shows: every "<think>" block hidden, an open one to the end. */
export function withoutThinking(text: string): string {
  return text.replace(/<think>[\s\S]*?(<\/think>\s*|$)/g, "");
}

/** Drops "additionalProperties" and "$schema" at every depth (Gemini refuses them). */
export function geminiSchema(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(geminiSchema);
  if (!value || typeof value !== "object") return value;
  const out: Json = {};
  for (const [k, v] of Object.entries(value)) if (k !== "additionalProperties" && k !== "$schema") out[k] = geminiSchema(v);
  return out;
}

function parseArgs(text: unknown): Json {
  if (typeof text !== "string" || !text) return {};
  try {
    const v = JSON.parse(text);
    return v && typeof v === "object" && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const blocksOf = (content: unknown): Json[] => (typeof content === "string" ? [{ type: "text", text: content }] : Array.isArray(content) ? content : []);

/** Consecutive user messages become one (Anthropic wants roles to alternate). */
export function mergeUserMessages(messages: Json[]): Json[] {
  const out: Json[] = [];
  for (const m of messages) {
    const last = out[out.length - 1];
    if (last && last.role === "user" && m.role === "user") out[out.length - 1] = { role: "user", content: [...blocksOf(last.content), ...blocksOf(m.content)] };
    else out.push(m);
  }
  return out;
}

/** Tool calls left without an answer (a stop) answered "Stopped by the user." so the provider takes the conversation. */
export function closeUnansweredCalls(messages: Json[], format: ApiFormat): void {
  if (format === "anthropic") {
    const last = messages[messages.length - 1];
    if (!last || last.role !== "assistant" || !Array.isArray(last.content)) return;
    const uses = last.content.filter((b: Json) => b?.type === "tool_use");
    if (uses.length) messages.push({ role: "user", content: uses.map((b: Json) => ({ type: "tool_result", tool_use_id: b.id, is_error: true, content: STOPPED })) });
    return;
  }
  let i = messages.length - 1;
  while (i >= 0 && messages[i].role === "tool") i--;
  const assistant = messages[i];
  if (!assistant || assistant.role !== "assistant" || !Array.isArray(assistant.tool_calls)) return;
  const answered = new Set(messages.slice(i + 1).map((m) => m.tool_call_id));
  for (const call of assistant.tool_calls) if (!answered.has(call.id)) messages.push({ role: "tool", tool_call_id: call.id, content: `Error: ${STOPPED}` });
}

export function createApiEngine(deps: ApiEngineDeps) {
  const { chat, usage, provider } = deps;
  const t = deps.translate;
  const now = deps.now ?? (() => Date.now());
  let conversation: Json[] = [];
  let running: string | null = null;
  let stopFlag = false;
  let generation = 0;
  let turnGeneration = 0;
  let requests = 0;

  const stopped = () => stopFlag || generation !== turnGeneration;
  const formatOf = (id: string): ApiFormat => provider.info(id).format;
  const proxy = () => {
    const p = deps.setting("proxy");
    return typeof p === "string" && p.trim() ? p.trim() : null;
  };

  function refreshUsage() {
    const s = usage.spent;
    const sum = s.input + s.cacheRead + s.cacheWrite + s.output;
    chat.state.usage = sum ? { utilization: 0, window: "", status: "", tokens: sum } : null;
  }

  function openItem(): ChatItem & { kind: "assistant" } {
    return chat.push({ id: chat.nextItemId(), kind: "assistant", text: "", streaming: true });
  }

  /** One request: every JSON line that is not an error goes to the reader. */
  async function send(providerId: string, body: Json, onEvent: (event: Json) => void): Promise<void> {
    const id = `${chat.chatSessionKey}-${now()}`;
    running = id;
    requests++;
    let failure: string | null = null;
    const info = provider.info(providerId);
    try {
      await deps.request(id, providerId, info.format === "anthropic" ? "messages" : "chat/completions", body, info.base, proxy(), (line) => {
        if (typeof line !== "string" || line === "[DONE]" || running !== id) return;
        let event: unknown;
        try {
          event = JSON.parse(line);
        } catch {
          return;
        }
        if (!event || typeof event !== "object") return;
        const e = event as Json;
        if (e.type === "error" || (e.error !== undefined && e.choices === undefined)) {
          failure = typeof e.error?.message === "string" ? e.error.message : line;
          return;
        }
        onEvent(e);
        refreshUsage();
      });
    } finally {
      if (running === id) running = null;
    }
    if (failure !== null) throw new Error(failure);
  }

  // ---- Anthropic ----

  async function anthropicRead(providerId: string, extra: Json, display: boolean, messages: Json[]) {
    const tools = deps.tools().map((x) => ({ name: x.name, description: x.description, input_schema: x.inputSchema }));
    const body = {
      model: provider.chosenModel(),
      max_tokens: 32000,
      stream: true,
      system: [{ type: "text", text: API_SYSTEM_PROMPT, cache_control: { type: "ephemeral" } }],
      tools,
      cache_control: { type: "ephemeral" },
      messages,
      ...extra,
    };
    const blocks: Json[] = [];
    const buffers = new Map<number, string>();
    const items = new Map<number, ChatItem & { kind: "assistant" }>();
    let stopReason: string | null = null;
    await send(providerId, body, (e) => {
      const index = num(e.index);
      switch (e.type) {
        case "message_start": {
          const u = e.message?.usage ?? {};
          usage.spent.input += num(u.input_tokens);
          usage.spent.cacheRead += num(u.cache_read_input_tokens);
          usage.spent.cacheWrite += num(u.cache_creation_input_tokens);
          usage.lastContext = num(u.input_tokens) + num(u.cache_read_input_tokens) + num(u.cache_creation_input_tokens);
          break;
        }
        case "content_block_start": {
          const block = { ...(e.content_block ?? {}) };
          blocks[index] = block;
          if (block.type === "tool_use") buffers.set(index, "");
          if (block.type === "text" && display) items.set(index, openItem());
          break;
        }
        case "content_block_delta": {
          const block = blocks[index];
          const d = e.delta ?? {};
          if (!block) break;
          if (d.type === "text_delta") {
            block.text = (block.text ?? "") + (d.text ?? "");
            const item = items.get(index);
            if (item) item.text = block.text;
          } else if (d.type === "thinking_delta") block.thinking = (block.thinking ?? "") + (d.thinking ?? "");
          else if (d.type === "signature_delta") block.signature = d.signature;
          else if (d.type === "input_json_delta") buffers.set(index, (buffers.get(index) ?? "") + (d.partial_json ?? ""));
          break;
        }
        case "content_block_stop": {
          const block = blocks[index];
          if (block?.type === "tool_use") block.input = parseArgs(buffers.get(index));
          const item = items.get(index);
          if (item) item.streaming = false;
          break;
        }
        case "message_delta":
          if (e.delta?.stop_reason !== undefined) stopReason = e.delta.stop_reason;
          usage.spent.output += num(e.usage?.output_tokens);
          break;
      }
    });
    for (const item of items.values()) item.streaming = false;
    return { blocks: blocks.filter(Boolean), stopReason };
  }

  async function anthropicLoop(providerId: string) {
    for (;;) {
      const { blocks, stopReason } = await anthropicRead(providerId, {}, true, conversation);
      if (stopped()) return;
      const kept = blocks.filter((b) => !(b.type === "text" && !b.text));
      if (kept.length) conversation.push({ role: "assistant", content: kept });
      if (stopReason === "refusal") chat.notice("info", t("agent.api.refusal"));
      if (stopReason === "max_tokens") chat.notice("info", t("agent.api.maxTokens"));
      const uses = kept.filter((b) => b.type === "tool_use");
      if (stopReason !== "tool_use" || !uses.length) return;
      const results: Json[] = [];
      for (const use of uses) {
        const r = await runOne(String(use.id ?? ""), String(use.name ?? ""), use.input ?? {});
        const content = r.image
          ? [{ type: "text", text: r.text }, { type: "image", source: { type: "base64", media_type: "image/jpeg", data: r.image } }]
          : r.text;
        results.push({ type: "tool_result", tool_use_id: use.id, is_error: r.error, content });
      }
      if (stopped()) return;
      conversation = mergeUserMessages([...conversation, { role: "user", content: results }]);
    }
  }

  async function runOne(callId: string, name: string, input: Json): Promise<ToolRun> {
    const item = chat.push<ChatItem & { kind: "tool" }>({ id: `api-${callId}-${chat.nextItemId()}`, kind: "tool", name, input, result: null, error: false, open: false });
    const r = stopped() ? { text: STOPPED, image: null, error: true } : await deps.runTool(name, input, stopped);
    item.result = r.text;
    item.error = r.error;
    if (r.image) item.image = { data: r.image, mime: "image/jpeg" };
    return r;
  }

  // ---- OpenAI ----

  function openaiBody(providerId: string, messages: Json[], extra: Json, withTools: boolean): Json {
    const gemini = providerId === "gemini";
    const body: Json = {
      model: provider.chosenModel(),
      stream: true,
      stream_options: { include_usage: true },
      messages: [{ role: "system", content: withTools ? API_SYSTEM_PROMPT : NO_TOOLS_PROMPT }, ...messages],
    };
    if (withTools)
      body.tools = deps.tools().map((x) => ({
        type: "function",
        function: { name: x.name, description: x.description, parameters: gemini ? geminiSchema(x.inputSchema) : x.inputSchema },
      }));
    for (const [k, v] of Object.entries(extra)) if (withTools || k !== "tool_choice") body[k] = v;
    return body;
  }

  async function openaiRead(providerId: string, messages: Json[], extra: Json, display: boolean, withTools: boolean) {
    let text = "";
    const shown: { item: (ChatItem & { kind: "assistant" }) | null } = { item: null };
    const calls: Json[] = [];
    let stopReason: string | null = null;
    await send(providerId, openaiBody(providerId, messages, extra, withTools), (e) => {
      if (e.usage && typeof e.usage === "object") {
        const prompt = num(e.usage.prompt_tokens);
        const cached = num(e.usage.prompt_tokens_details?.cached_tokens);
        usage.spent.input += prompt - cached;
        usage.spent.cacheRead += cached;
        usage.spent.output += num(e.usage.completion_tokens);
        usage.lastContext = prompt;
      }
      const choice = Array.isArray(e.choices) ? e.choices[0] : undefined;
      if (!choice) return;
      const delta = choice.delta ?? {};
      if (typeof delta.content === "string" && delta.content) {
        text += delta.content;
        if (display) {
          const item = (shown.item ??= openItem());
          item.text = withoutThinking(text);
        }
      }
      if (Array.isArray(delta.tool_calls)) {
        for (const entry of delta.tool_calls) {
          const at = typeof entry?.index === "number" ? entry.index : calls.length;
          const { index: _index, function: fn, ...rest } = entry ?? {};
          if (!calls[at]) calls[at] = { ...rest, id: "", type: "function", function: { name: "", arguments: "" } };
          const slot = calls[at];
          const id = slot.id;
          Object.assign(slot, rest);
          slot.id = typeof rest.id === "string" && rest.id ? rest.id : id;
          if (typeof fn?.name === "string") slot.function.name += fn.name;
          if (typeof fn?.arguments === "string") slot.function.arguments += fn.arguments;
        }
      }
      if (choice.finish_reason) stopReason = choice.finish_reason;
    });
    if (shown.item) shown.item.streaming = false;
    const list = calls.filter(Boolean);
    list.forEach((c, i) => {
      if (!c.id) c.id = `call_${now()}_${i}`;
      c.type = "function";
    });
    return { text, calls: list, stopReason };
  }

  /** The first request of a turn: a custom provider that refuses tools is marked and asked again without them. */
  async function openaiFirst(providerId: string) {
    const withTools = !provider.hasNoTools(providerId);
    try {
      return await openaiRead(providerId, conversation, {}, true, withTools);
    } catch (e) {
      if (!withTools || !provider.isCustom(providerId) || stopped()) throw e;
      const { code, message, detail } = deps.errorParts(e);
      if (code !== "agent.api.refused" || !/tool|function|ferrament/i.test(`${message}\n${detail}`)) throw e;
      await provider.markNoTools(providerId);
      chat.notice("info", t("agent.api.noTools", { name: provider.info(providerId).name }));
      return openaiRead(providerId, conversation, {}, true, false);
    }
  }

  async function openaiLoop(providerId: string) {
    let first = true;
    for (;;) {
      const { text, calls, stopReason } = first ? await openaiFirst(providerId) : await openaiRead(providerId, conversation, {}, true, !provider.hasNoTools(providerId));
      first = false;
      if (stopped()) return;
      if (text || calls.length) conversation.push(calls.length ? { role: "assistant", content: text || null, tool_calls: calls } : { role: "assistant", content: text || null });
      if (stopReason === "length") chat.notice("info", t("agent.api.maxTokens"));
      if (stopReason === "content_filter") chat.notice("info", t("agent.api.refusal"));
      if (!calls.length) return;
      const images: string[] = [];
      for (const call of calls) {
        const r = await runOne(call.id, call.function.name, parseArgs(call.function.arguments));
        if (stopped()) return;
        conversation.push({ role: "tool", tool_call_id: call.id, content: r.error ? `Error: ${r.text}` : r.text });
        if (r.image) images.push(r.image);
      }
      if (stopped()) return;
      if (images.length)
        conversation.push({
          role: "user",
          content: [{ type: "text", text: "The screenshot(s) the tool took:" }, ...images.map((data) => ({ type: "image_url", image_url: { url: `data:image/jpeg;base64,${data}` } }))],
        });
    }
  }

  // ---- summary and images ----

  async function summarize(providerId: string) {
    const raw = deps.setting("agent_api_context_tokens");
    const limit = typeof raw === "number" && Number.isFinite(raw) ? raw : 0;
    if (!limit || usage.lastContext < limit || conversation.length < 2) return;
    chat.notice("info", t("agent.api.summarizing", { n: Math.round(usage.lastContext / 1000) }));
    const ask = [...conversation, { role: "user", content: SUMMARY_PROMPT }];
    let summary: string;
    if (formatOf(providerId) === "anthropic") {
      const { blocks } = await anthropicRead(providerId, { tool_choice: { type: "none" } }, false, mergeUserMessages(ask));
      summary = blocks
        .filter((b) => b.type === "text")
        .map((b) => b.text ?? "")
        .join("\n");
    } else {
      summary = (await openaiRead(providerId, ask, { tool_choice: "none" }, false, !provider.hasNoTools(providerId))).text;
    }
    if (!summary.trim() || stopped()) return;
    conversation = [
      { role: "user", content: `Summary of the conversation so far (the earlier messages were replaced by it to save tokens):\n\n${summary.trim()}` },
      { role: "assistant", content: "Understood. I will continue from this summary." },
    ];
    chat.notice("info", t("agent.api.summarized"));
  }

  async function generateImage(providerId: string, text: string, model: string) {
    const size = String(deps.setting("agent_image_size") ?? "").trim();
    const body: Json = { model, prompt: text, n: 1 };
    if (size) body.size = size;
    if (/^dall-e/i.test(model)) body.response_format = "b64_json";
    requests++;
    const answer = await deps.image(providerId, body, provider.info(providerId).base, proxy());
    if (stopped()) return;
    const dir = String(deps.setting("agent_images_dir") ?? "").trim() || null;
    const images: { data?: string; url?: string; mime: string; path: string }[] = [];
    for (const image of Array.isArray(answer) ? (answer as Json[]) : []) {
      let path = "";
      try {
        path = String(await deps.saveImage(image.data, imageFileName(text, deps.date?.() ?? new Date()), dir));
      } catch (e) {
        chat.notice("error", t("agent.image.saveFailed", { detail: deps.errorText(e) }));
      }
      images.push({ data: image.data, mime: String(image.mime ?? "image/png"), path });
    }
    chat.push({ id: chat.nextItemId(), kind: "image", images, caption: text, model });
    const where = images.map((i) => i.path).filter(Boolean).join(", ") || "—";
    conversation.push({ role: "user", content: text }, { role: "assistant", content: `[${t("agent.image.historyLine", { model, where })}]` });
  }

  // ---- the turn ----

  async function runApiTurn(text: string): Promise<void> {
    const providerId = provider.current();
    const info = provider.info(providerId);
    if (!provider.hasKey(providerId)) throw new Error(t("agent.api.needKey", { name: info.name }));
    const model = provider.chosenModel();
    if (!model) throw new Error(t("agent.api.needModel"));
    stopFlag = false;
    turnGeneration = generation;
    requests = 0;
    const before = { ...usage.spent };
    chat.state.model = model;
    const format = info.format;
    try {
      closeUnansweredCalls(conversation, format);
      await summarize(providerId);
      if (provider.isImageModel(model)) await generateImage(providerId, text, model);
      else {
        conversation.push({ role: "user", content: text });
        if (format === "anthropic") {
          conversation = mergeUserMessages(conversation);
          await anthropicLoop(providerId);
        } else await openaiLoop(providerId);
      }
    } catch (e) {
      if (!stopped()) chat.notice("error", deps.errorText(e));
    } finally {
      if (generation === turnGeneration) closeUnansweredCalls(conversation, format);
      const s = usage.spent;
      const grewIn = s.input - before.input + (s.cacheRead - before.cacheRead) + (s.cacheWrite - before.cacheWrite);
      const tokens = grewIn + (s.output - before.output);
      const cache = grewIn ? Math.round(((s.cacheRead - before.cacheRead) * 100) / grewIn) : 0;
      chat.endTurn(stopped() ? { done: false } : { api: { requests, tokens, cache } });
    }
  }

  function stopApiTurn(): void {
    stopFlag = true;
    if (running) void Promise.resolve(deps.cancel(running)).catch(() => {});
    running = null;
    for (const item of chat.state.items) if (item.kind === "assistant") item.streaming = false;
    const keep = chat.state.items.filter((item) => !(item.kind === "assistant" && !item.text.trim()));
    chat.state.items.splice(0, chat.state.items.length, ...keep);
  }

  function resetApiConversation(): void {
    generation++;
    if (running) void Promise.resolve(deps.cancel(running)).catch(() => {});
    running = null;
    conversation = [];
    usage.spent.input = usage.spent.cacheRead = usage.spent.cacheWrite = usage.spent.output = 0;
    usage.lastContext = 0;
    refreshUsage();
  }

  return {
    runApiTurn,
    stopApiTurn,
    resetApiConversation,
    conversation: () => conversation,
    /** The chat's engine for "api". */
    engine: { send: runApiTurn, stop: stopApiTurn, reset: resetApiConversation },
  };
}
