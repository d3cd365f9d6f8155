import { describe, expect, it } from "vitest";
import { reactive, ref } from "vue";
import { en, fill } from "../../../platform/texts";
import type { ChatItem, PermissionMode } from "../../../base/agentChat";
import type { ApiModel } from "../../../base/agentProviders";
import { createChat } from "../chat";
import { MASK, maskSecrets } from "./mask";
import { createRemoteHub, DELTA_MS, REMOTE_ON_MARK, remoteHubAddress, RETRY_MS, type RemoteInfo } from "./hub";

const INFO: RemoteInfo = { sessionId: "s-1", expiresAt: "", pairZova: "123456", pairExpiresAt: "2030-01-01T10:20:00Z", devices: [{ deviceId: "d0", name: "Old" }], pairUrl: "https://h/remoto#123456" };
const PHONE = { deviceId: "d1", name: "Phone" };

function setup(opts: { blob?: (data: string, mime: string) => Promise<unknown>; startFails?: unknown; approveFails?: unknown } = {}) {
  const mode = ref<PermissionMode>("kiv");
  const t = (k: string, v?: Record<string, unknown>) => fill(en[k] ?? k, v);
  const chat = createChat({ windowLabel: "main", translate: t, errorText: (e) => String((e as Error)?.message ?? e), readMode: () => mode.value, writeMode: (m) => void (mode.value = m) });
  const sent: string[] = [];
  chat.engines.set("api", { send: async (text) => void sent.push(text), stop: () => chat.endTurn({ done: false }), reset: () => {} });
  chat.state.provider = "api";
  const models = reactive<{ list: ApiModel[]; chosen: string }>({ list: [{ id: "m1", name: "Model One", image: false }, { id: "img", name: "img", image: true }], chosen: "m1" });
  const events: Record<string, unknown>[] = [];
  const calls: string[] = [];
  const marks = new Map<string, string>();
  const timers: { at: number; fn: () => void }[] = [];
  let clock = 0;
  let hubEvents: (m: unknown) => void = () => {};
  const hub = createRemoteHub({
    chat,
    providers: {
      currentProvider: () => "openai",
      providerModels: () => models.list,
      chosenModel: () => models.chosen,
      chooseModel: async (m) => void (models.chosen = m),
    },
    backend: {
      remoteStart: async (_hub, onEvent) => {
        calls.push(`start ${_hub}`);
        if (opts.startFails) throw opts.startFails;
        hubEvents = onEvent;
        return INFO;
      },
      remotePairZova: async () => ({ ...INFO, pairZova: "654321" }),
      remotePublish: async (e) => void events.push(e as Record<string, unknown>),
      remoteBlob: opts.blob ?? (async (_d, mime) => ({ blob_id: "b1", key_id: 1, nonce: "n", mime, bytes: 3 })),
      remoteApprove: async (id) => {
        calls.push(`approve ${id}`);
        if (opts.approveFails) throw opts.approveFails;
      },
      remoteDeny: async (id) => void calls.push(`deny ${id}`),
      remoteRevoke: async (id) => void calls.push(`revoke ${id}`),
      remoteStop: async (close) => void calls.push(`stop ${close}`),
    },
    hubAddress: () => "https://h/remote/v1",
    marks: { get: (k) => marks.get(k) ?? null, set: (k, v) => void marks.set(k, v), remove: (k) => void marks.delete(k) },
    translate: t,
    english: t,
    errorText: (e) => String((e as { message?: string })?.message ?? e),
    version: () => "1.2.3",
    platform: () => "Linux x86_64",
    now: () => clock,
    setTimer: (fn, ms) => {
      const timer = { at: clock + ms, fn };
      timers.push(timer);
      return timer;
    },
    clearTimer: (h) => {
      const i = timers.indexOf(h as (typeof timers)[number]);
      if (i >= 0) timers.splice(i, 1);
    },
    log: () => {},
  });
  /** Moves the clock and runs the timers that are due, in order. */
  async function advance(ms: number) {
    clock += ms;
    for (;;) {
      timers.sort((a, b) => a.at - b.at);
      const due = timers[0];
      if (!due || due.at > clock) break;
      timers.shift();
      due.fn();
      await settle();
    }
    await settle();
  }
  const settle = async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  };
  const of = (type: string) => events.filter((e) => e.type === type);
  const request = async (body: Record<string, unknown>) => {
    hubEvents({ kind: "request", deviceId: PHONE.deviceId, deviceName: PHONE.name, body });
    await settle();
  };
  return { chat, hub, events, calls, marks, mode, models, sent, advance, settle, of, request, hubEvent: (e: unknown) => hubEvents(e), timers, clock: () => clock };
}

describe("the hub address", () => {
  it.each([
    ["https://own.example/remote/v1", "https://own.example/remote/v1"],
    ["  https://own.example/remote/v1///  ", "https://own.example/remote/v1"],
    ["", "https://built.in/remote/v1"],
    ["   ", "https://built.in/remote/v1"],
    [null, "https://built.in/remote/v1"],
    [42, "https://built.in/remote/v1"],
  ])("%j", (value, out) => expect(remoteHubAddress(value, "https://built.in/remote/v1/")).toBe(out));
});

describe("turning on and off", () => {
  it("starts once, marks the page and takes the paired devices offline", async () => {
    const s = setup();
    await Promise.all([s.hub.startRemoteHub(), s.hub.startRemoteHub()]);
    expect(s.calls).toEqual(["start https://h/remote/v1"]);
    expect(s.hub.state).toMatchObject({ on: true, starting: false, error: null, devices: [{ deviceId: "d0", name: "Old", online: false }] });
    expect(s.marks.get(REMOTE_ON_MARK)).toBe("1");
    expect(s.chat.state).toMatchObject({ remoteRunning: true, remoteProvider: "api" });
    await s.hub.stopRemoteHub(false);
    expect(s.hub.state).toMatchObject({ on: false, status: "off", devices: [{ deviceId: "d0" }] });
    expect(s.marks.has(REMOTE_ON_MARK)).toBe(false);
    expect(s.chat.state).toMatchObject({ remoteRunning: false, remoteProvider: null });
    await s.hub.startRemoteHub();
    await s.hub.stopRemoteHub(true);
    expect(s.hub.state).toMatchObject({ info: null, devices: [] });
    expect(s.calls).toContain("stop true");
  });

  it("shows a failed start as the error text and stays off", async () => {
    const s = setup({ startFails: { message: "No connection" } });
    await s.hub.startRemoteHub();
    expect(s.hub.state).toMatchObject({ on: false, starting: false, error: "No connection" });
    expect(s.marks.has(REMOTE_ON_MARK)).toBe(false);
  });

  it("resumes only with the mark, switching the chat to the API engine", async () => {
    const s = setup();
    s.chat.state.provider = "claude";
    await s.hub.resumeRemoteHub();
    expect(s.calls).toEqual([]);
    s.marks.set(REMOTE_ON_MARK, "1");
    await s.hub.resumeRemoteHub();
    expect(s.chat.state.provider).toBe("api");
    expect(s.hub.state.on).toBe(true);
  });

  it("a closed status ends the session; hub errors and pairing requests show", async () => {
    const s = setup();
    await s.hub.startRemoteHub();
    s.hubEvent({ kind: "deviceRequest", requestId: "r1", deviceId: "d1", deviceName: "Phone", zova: "123456", ip: "10.0.0.2", userAgent: null });
    s.hubEvent({ kind: "deviceRequest", requestId: "r1", deviceId: "d1", deviceName: "Phone 2", zova: "123456", ip: null, userAgent: "UA" });
    expect(s.hub.state.requests).toEqual([{ requestId: "r1", deviceId: "d1", deviceName: "Phone 2", code: "123456", ip: null, userAgent: "UA" }]);
    s.hubEvent({ kind: "hubError", zova: "limit", message: "" });
    expect(s.hub.state.error).toBe("limit");
    s.hubEvent({ kind: "status", state: "closed", message: null });
    expect(s.hub.state).toMatchObject({ on: false, status: "closed", info: null, devices: [], requests: [] });
    expect(s.marks.has(REMOTE_ON_MARK)).toBe(false);
  });

  it("approves (adding the device once), denies and removes", async () => {
    const s = setup();
    await s.hub.startRemoteHub();
    const req = { requestId: "r1", deviceId: "d1", deviceName: "Phone", code: "123456", ip: null, userAgent: null };
    s.hub.state.requests.push(req, { ...req, requestId: "r2" });
    await s.hub.approveDevice(req);
    await s.hub.denyDevice({ ...req, requestId: "r2" });
    expect(s.hub.state.requests).toEqual([]);
    expect(s.hub.state.devices.map((d) => d.deviceId)).toEqual(["d0", "d1"]);
    await s.hub.revokeDevice("d0");
    expect(s.hub.state.devices.map((d) => d.deviceId)).toEqual(["d1"]);
    await s.hub.revokeDevice(null);
    expect(s.hub.state.devices).toEqual([]);
    expect(s.calls.slice(1)).toEqual(["approve r1", "deny r2", "revoke d0", "revoke null"]);
    await s.hub.makePairZova();
    expect(s.hub.state.info?.pairZova).toBe("654321");
  });

  it("a failed approval shows its text and pairs nothing", async () => {
    const s = setup({ approveFails: { message: "That pairing request is no longer valid." } });
    await s.hub.startRemoteHub();
    const req = { requestId: "r1", deviceId: "d1", deviceName: "Phone", code: "123456", ip: null, userAgent: null };
    s.hub.state.requests.push(req);
    await s.hub.approveDevice(req);
    expect(s.hub.state).toMatchObject({ error: "That pairing request is no longer valid.", requests: [] });
    expect(s.hub.state.devices.map((d) => d.deviceId)).toEqual(["d0"]);
  });
});

describe("mirroring", () => {
  it("sends nothing of the conversation that existed before turning on; a joining device gets state and snapshot", async () => {
    const s = setup();
    s.chat.push({ id: "u0", kind: "user", text: "old\nTOKEN=abc" });
    s.chat.push({ id: "a0", kind: "assistant", text: "old answer", streaming: false });
    s.chat.push({ id: "q0", kind: "question", question: "Which?", options: [{ label: "A" }, { label: "B" }], multiple: false, other: false, first: 1, picked: [], otherText: "", answer: null, closed: false });
    await s.hub.startRemoteHub();
    s.chat.push({ id: "n1", kind: "notice", level: "info", text: "x" });
    await s.settle();
    expect(s.events).toEqual([]);
    s.hubEvent({ kind: "deviceJoined", deviceId: "d1", deviceName: "Phone" });
    await s.settle();
    expect(s.hub.state.devices.find((d) => d.deviceId === "d1")).toMatchObject({ online: true });
    expect(s.events.map((e) => e.type)).toEqual(["state", "snapshot"]);
    const state = s.events[0];
    expect(state).toMatchObject({
      status: "idle",
      executor: { kind: "kiv-code", name: "Kiv Zova", version: "1.2.3", os: "Linux x86_64" },
      models: [{ id: "m1", label: "Model One", kind: "text" }, { id: "img", label: "img", kind: "image" }],
      model: "m1",
      mode: "kiv",
      conversation: { id: s.hub.conversationId() },
    });
    expect((state.modes as { id: string }[]).map((m) => m.id)).toEqual(["ask", "kiv", "all"]);
    expect(s.hub.conversationId()).toMatch(/^[A-Za-z0-9_-]{22}$/);
    expect(s.events[1].items).toEqual([
      { type: "user_message", id: "u0", text: `old\nTOKEN=${MASK}`, by: "executor" },
      { type: "assistant_done", id: "a0", text: "old answer" },
      { type: "assistant_done", id: "q0", text: "❓ **Which?**\n\n1. **A**\n2. **B**\n\n_" + en["agent.chat.ask.how"] + "_" },
    ]);
    s.hubEvent({ kind: "deviceLeft", deviceId: "d1" });
    expect(s.hub.state.devices.find((d) => d.deviceId === "d1")).toMatchObject({ online: false });
  });

  it("a snapshot keeps the last 200 entries", async () => {
    const s = setup();
    for (let i = 0; i < 250; i++) s.chat.push({ id: `u${i}`, kind: "user", text: `m${i}` });
    await s.hub.startRemoteHub();
    s.hubEvent({ kind: "deviceJoined", deviceId: "d1", deviceName: "Phone" });
    const items = s.of("snapshot")[0].items as { id: string }[];
    expect(items.length).toBe(200);
    expect(items[0].id).toBe("u50");
  });

  it("coalesces 50 chunks within 100 ms into one delta, then sends the whole text once streaming ends", async () => {
    const s = setup();
    await s.hub.startRemoteHub();
    const item = s.chat.push<ChatItem & { kind: "assistant" }>({ id: "a1", kind: "assistant", text: "", streaming: true });
    let whole = "";
    for (let i = 0; i < 50; i++) {
      const chunk = `${String(i % 10).repeat(19)} `;
      whole += chunk;
      item.text += chunk;
      await s.advance(1);
    }
    expect(s.of("assistant_delta")).toEqual([]);
    await s.advance(DELTA_MS);
    expect(s.of("assistant_delta")).toEqual([{ type: "assistant_delta", id: "a1", text: whole }]);
    expect(whole.length).toBe(1000);
    item.text += "end";
    item.streaming = false;
    await s.settle();
    expect(s.of("assistant_delta").map((e) => e.text)).toEqual([whole, "end"]);
    expect(s.of("assistant_done")).toEqual([{ type: "assistant_done", id: "a1", text: whole + "end" }]);
    expect(s.timers).toEqual([]);
    item.text += "x";
    await s.advance(DELTA_MS);
    expect(s.of("assistant_done").length).toBe(1);
  });

  // Each answer streams in two pieces cut at every position, a flush between them: what the
  // phone joins from its deltas is the masked whole, and no piece carries what the mask hides.
  const streamed: [string, string][] = [
    ["an assignment", "Here it is:\nAPI_TOKEN=abc123-leaked\nDone."],
    ["an Anthropic key", "Use sk-ant-api03-AbCdEfGhIjKlMnOpQrStUv then."],
    ["a Bearer header across a line", "Send Bearer\n  abcdefghijklmnop+/= now"],
    ["an address with a password", "Clone https://ana:hunter2pw@example.com/r.git please"],
    ["a quoted pair", '{"user": "ana", "password": "hunter2pw"} ok'],
    ["a private key block", "Key:\n-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqh\n-----END PRIVATE KEY-----\nend"],
  ];
  it.each(streamed)("masks %s cut at every position across two deltas", async (_what, text) => {
    const whole = maskSecrets(text);
    expect(whole).toContain(MASK);
    for (let cut = 0; cut <= text.length; cut++) {
      const s = setup();
      await s.hub.startRemoteHub();
      const item = s.chat.push<ChatItem & { kind: "assistant" }>({ id: "a1", kind: "assistant", text: text.slice(0, cut), streaming: true });
      await s.settle();
      await s.advance(DELTA_MS);
      item.text = text;
      await s.settle();
      await s.advance(DELTA_MS);
      item.streaming = false;
      await s.settle();
      const deltas = s.of("assistant_delta").map((e) => e.text as string);
      expect(deltas.join(""), `cut at ${cut}: ${JSON.stringify(deltas)}`).toBe(whole);
      expect(s.of("assistant_done")).toEqual([{ type: "assistant_done", id: "a1", text: whole }]);
    }
  });

  it("a snapshot while an answer streams holds what the deltas sent, and later deltas go on from it", async () => {
    const s = setup();
    await s.hub.startRemoteHub();
    const item = s.chat.push<ChatItem & { kind: "assistant" }>({ id: "a1", kind: "assistant", text: "Your key is sk-ant-api03-AbCd", streaming: true });
    await s.settle();
    await s.advance(DELTA_MS);
    s.hubEvent({ kind: "deviceJoined", deviceId: "d1", deviceName: "Phone" });
    const entry = (s.of("snapshot")[0].items as { text: string }[])[0];
    expect(entry.text).toBe("Your key is ");
    item.text += "EfGhIjKlMnOpQrStUv, keep it.";
    item.streaming = false;
    await s.settle();
    expect(entry.text + s.of("assistant_delta").slice(1).map((e) => e.text).join("")).toBe(`Your key is ${MASK}, keep it.`);
  });

  it("sends each kind once, masked, and states on busy and mode changes", async () => {
    const s = setup();
    await s.hub.startRemoteHub();
    s.chat.push({ id: "u1", kind: "user", text: "hi", remote: true, by: PHONE });
    const tool = s.chat.push<ChatItem & { kind: "tool" }>({ id: "t1", kind: "tool", name: "run_command", input: { command: "psql", password: "pw", _session: "x" }, result: null, error: false, open: false });
    tool.result = "OUTPUT\nAPI_TOKEN=abcdef\nhttps://ana:pw@h/x";
    const perm = s.chat.requestPermission({ tool_name: "write_file", input: { path: "/a", secret: "s" } });
    const permItem = s.chat.state.items.find((i) => i.kind === "permission") as ChatItem & { kind: "permission" };
    permItem.answer("always", PHONE);
    await perm;
    s.chat.push({ id: "n1", kind: "notice", level: "error", text: "broke: sk-abcdefghijklmnopqrstu" });
    s.chat.push({ id: "d1", kind: "done", seconds: 1.5, api: { requests: 2, tokens: 300, cache: 40 } });
    s.chat.push({ id: "d2", kind: "done", seconds: 0.5, api: { requests: 1, tokens: 0, cache: 0 } });
    s.chat.push({ id: "x1", kind: "actions", actions: [{ label: "Run tests", prompt: "run" }], first: 1, used: null, closed: false });
    s.mode.value = "ask";
    await s.settle();
    const kinds = s.events.map((e) => e.type);
    expect(kinds).toEqual(["user_message", "tool_start", "tool_result", "permission_request", "permission_resolved", "error", "turn_done", "turn_done", "assistant_done", "state"]);
    expect(s.events[0]).toEqual({ type: "user_message", id: "u1", text: "hi", by: { device_id: "d1", name: "Phone" } });
    expect(s.events[1]).toEqual({ type: "tool_start", id: "t1", name: "run_command", input: { command: "psql", password: MASK } });
    expect(s.events[2]).toEqual({ type: "tool_result", id: "t1", ok: true, text: `OUTPUT\nAPI_TOKEN=${MASK}\nhttps://ana:${MASK}@h/x`, truncated: false });
    expect(s.events[3]).toMatchObject({ tool: "write_file", input: { path: "/a", secret: MASK } });
    expect(s.events[4]).toMatchObject({ answer: "always", by: { device_id: "d1", name: "Phone" } });
    expect(s.events[5]).toEqual({ type: "error", message: `broke: ${MASK}` });
    expect(s.events[6]).toEqual({ type: "turn_done", seconds: 1.5, requests: 2, tokens: 300, cache_pct: 40 });
    expect(s.events[7]).toEqual({ type: "turn_done", seconds: 0.5, requests: 1 });
    expect(s.events[8].text).toContain("1. Run tests");
    expect(s.events[9]).toMatchObject({ type: "state", mode: "ask" });
  });

  it("clearing the conversation starts a new one with a new id, then state", async () => {
    const s = setup();
    await s.hub.startRemoteHub();
    s.chat.push({ id: "u1", kind: "user", text: "hi" });
    await s.settle();
    const old = s.hub.conversationId();
    await s.chat.newConversation();
    await s.settle();
    expect(s.events.slice(1).map((e) => e.type)).toEqual(["conversation_started", "state"]);
    expect(s.events[1].id).not.toBe(old);
    expect(s.events[2].conversation).toEqual({ id: s.events[1].id });
  });
});

describe("images", () => {
  const big = "A".repeat(Math.ceil((12 * 1024 * 1024 * 4) / 3));

  it("does not upload a 12 MB screenshot: the chat gets the notice and the devices an error", async () => {
    const uploads: number[] = [];
    const s = setup({ blob: async (d) => (uploads.push(d.length), {}) });
    await s.hub.startRemoteHub();
    const tool = s.chat.push<ChatItem & { kind: "tool" }>({ id: "t1", kind: "tool", name: "screenshot", input: {}, result: null, error: false, open: false });
    tool.result = "Screenshot of Kiv Zova:";
    tool.image = { data: big, mime: "image/jpeg" };
    await s.settle();
    expect(uploads).toEqual([]);
    const notice = s.chat.state.items.at(-1);
    expect(notice).toMatchObject({ kind: "notice", level: "error", text: fill(en["agent.remote.imageFailed"], { detail: en["agent.remote.imageTooBig"] }) });
    expect(s.of("error")).toEqual([{ type: "error", message: (notice as { text: string }).text }]);
    expect(s.of("tool_result")).toEqual([{ type: "tool_result", id: "t1", ok: true, text: en["agent.remote.screenshot"], truncated: false }]);
  });

  it("retries a failed upload once after 2 s and caches what went up", async () => {
    let tries = 0;
    const s = setup({
      blob: async (_d, mime) => {
        if (++tries === 1) throw new Error("hub down");
        return { blob_id: "b1", key_id: 1, nonce: "n", mime, bytes: 3 };
      },
    });
    await s.hub.startRemoteHub();
    s.chat.push({ id: "im", kind: "image", images: [{ data: "AAAA", mime: "image/png", path: "/p/a.png" }], caption: "a cat", model: "img" });
    await s.settle();
    expect(tries).toBe(1);
    expect(s.of("image")).toEqual([]);
    await s.advance(RETRY_MS);
    expect(tries).toBe(2);
    expect(s.of("image")).toEqual([{ type: "image", id: "im", images: [{ blob_id: "b1", key_id: 1, nonce: "n", mime: "image/png", bytes: 3 }], caption: "a cat", saved_to: "/p/a.png" }]);
    s.hubEvent({ kind: "deviceJoined", deviceId: "d1", deviceName: "Phone" });
    expect((s.of("snapshot")[0].items as unknown[])[0]).toMatchObject({ type: "image", images: [{ blob_id: "b1" }] });
    await s.advance(3_300_000);
    s.hubEvent({ kind: "deviceJoined", deviceId: "d1", deviceName: "Phone" });
    expect((s.of("snapshot")[1].items as Record<string, unknown>[])[0].images).toBeUndefined();
  });

  it("a second failure gives its error text as the reason", async () => {
    const s = setup({ blob: async () => Promise.reject(new Error("refused")) });
    await s.hub.startRemoteHub();
    s.chat.push({ id: "im", kind: "image", images: [{ data: "AAAA", mime: "image/png", path: "" }], caption: "c", model: "img" });
    await s.settle();
    await s.advance(RETRY_MS);
    expect(s.chat.state.items.at(-1)).toMatchObject({ kind: "notice", text: fill(en["agent.remote.imageFailed"], { detail: "refused" }) });
    expect(s.of("image")).toEqual([{ type: "image", id: "im", images: [], caption: "c" }]);
  });
});

describe("device requests", () => {
  async function on() {
    const s = setup();
    await s.hub.startRemoteHub();
    return s;
  }
  const refusal = (id: string, code: string, key: string) => ({ type: "error", code, request_id: id, message: en[key] });

  it("sends a message by the device, cut to 65,536 characters", async () => {
    const s = await on();
    await s.request({ id: "r1", type: "send_message", text: "x".repeat(70_000) });
    expect(s.sent).toEqual(["x".repeat(65_536)]);
    expect(s.chat.state.items[0]).toMatchObject({ kind: "user", remote: true, by: PHONE });
    expect(s.of("user_message")[0].by).toEqual({ device_id: "d1", name: "Phone" });
  });

  it.each([
    ["busy", { type: "send_message", text: "hi" }, true, "busy", "agent.remote.busy"],
    ["a model change while busy", { type: "set_settings", model: "img" }, true, "busy", "agent.remote.busy"],
    ["a new conversation while busy", { type: "new_conversation" }, true, "busy", "agent.remote.busy"],
    ["an unknown mode", { type: "set_settings", mode: "yolo" }, false, "unknown_mode", "agent.remote.unknownMode"],
    ["a model not listed", { type: "set_settings", model: "x" }, false, "unknown_model", "agent.remote.unknownModel"],
    ["an answer to no permission", { type: "answer_permission", permission_id: "nope", answer: "allow" }, false, "expired", "agent.remote.permissionGone"],
  ])("refuses %s", async (_what, body, busy, code, key) => {
    const s = await on();
    s.chat.state.busy = busy;
    await s.settle();
    s.events.length = 0;
    await s.request({ id: "req-1", ...body });
    expect(s.events).toEqual([refusal("req-1", code, key)]);
  });

  it("refuses a message when the chat is on another engine", async () => {
    const s = await on();
    s.chat.state.provider = "claude";
    await s.request({ id: "r", type: "send_message", text: "hi" });
    expect(s.events).toEqual([refusal("r", "denied", "agent.remote.notApi")]);
  });

  it("an answer other than allow, always or deny expires and leaves the request waiting", async () => {
    const s = await on();
    void s.chat.requestPermission({ tool_name: "write_file", input: {} });
    const item = s.chat.state.items[0] as ChatItem & { kind: "permission" };
    await s.settle();
    s.events.length = 0;
    await s.request({ id: "r", type: "answer_permission", permission_id: item.id, answer: "maybe" });
    expect(s.events).toEqual([refusal("r", "expired", "agent.remote.permissionGone")]);
    expect(item.state).toBe("waiting");
    await s.request({ id: "r2", type: "answer_permission", permission_id: item.id, answer: "deny" });
    expect(item.answered).toEqual({ answer: "deny", by: PHONE });
    await s.request({ id: "r3", type: "answer_permission", permission_id: item.id, answer: "allow" });
    expect(s.events.at(-1)).toEqual(refusal("r3", "expired", "agent.remote.permissionGone"));
  });

  it("set_settings: a mode alone answers one new state; a listed model is chosen", async () => {
    const s = await on();
    await s.request({ id: "r", type: "set_settings", mode: "ask" });
    expect(s.events).toEqual([expect.objectContaining({ type: "state", mode: "ask" })]);
    expect(s.mode.value).toBe("ask");
    s.events.length = 0;
    await s.request({ id: "r2", type: "set_settings", model: "m1" });
    expect(s.events).toEqual([expect.objectContaining({ type: "state", model: "m1" })]);
    s.events.length = 0;
    await s.request({ id: "r3", type: "set_settings", model: "img" });
    expect(s.models.chosen).toBe("img");
    expect(s.events).toEqual([expect.objectContaining({ type: "state", model: "img" })]);
  });

  // A device may make the agent more careful at once; more freedom waits for the computer.
  it.each([
    ["kiv", "ask", "ask"],
    ["all", "kiv", "kiv"],
    ["all", "ask", "ask"],
    ["kiv", "kiv", "kiv"],
    ["ask", "kiv", null],
    ["ask", "all", null],
    ["kiv", "all", null],
  ] as [PermissionMode, PermissionMode, PermissionMode | null][])("from %s, a device asking for %s", async (from, asked, applied) => {
    const s = await on();
    s.mode.value = from;
    await s.settle();
    s.events.length = 0;
    await s.request({ id: "r1", type: "set_settings", mode: asked });
    if (applied) {
      expect(s.mode.value).toBe(applied);
      expect(s.hub.state.modeRequest).toBe(null);
      expect(s.events).toEqual([expect.objectContaining({ type: "state", mode: applied })]);
      return;
    }
    expect(s.mode.value).toBe(from);
    expect(s.hub.state.modeRequest).toEqual({ requestId: "r1", deviceId: "d1", deviceName: "Phone", mode: asked });
    expect(s.events).toEqual([refusal("r1", "confirm", "agent.remote.modeConfirm")]);
    s.events.length = 0;
    await s.hub.answerModeRequest(true);
    await s.settle();
    expect(s.mode.value).toBe(asked);
    expect(s.hub.state.modeRequest).toBe(null);
    expect(s.events).toEqual([expect.objectContaining({ type: "state", mode: asked })]);
  });

  it("the computer's refusal keeps the mode and tells the device", async () => {
    const s = await on();
    await s.request({ id: "r1", type: "set_settings", mode: "all", model: "img" });
    expect(s.models.chosen).toBe("img");
    s.events.length = 0;
    await s.hub.answerModeRequest(false);
    await s.settle();
    expect(s.mode.value).toBe("kiv");
    expect(s.events).toEqual([refusal("r1", "denied", "agent.remote.modeDenied")]);
    await s.hub.answerModeRequest(true);
    expect(s.mode.value).toBe("kiv");
  });

  it("a device's later ask replaces its waiting one; removing it or turning off drops it", async () => {
    const s = await on();
    await s.request({ id: "r1", type: "set_settings", mode: "all" });
    await s.request({ id: "r2", type: "set_settings", mode: "ask" });
    expect(s.hub.state.modeRequest).toBe(null);
    expect(s.mode.value).toBe("ask");
    await s.request({ id: "r3", type: "set_settings", mode: "kiv" });
    expect(s.hub.state.modeRequest).toMatchObject({ requestId: "r3", mode: "kiv" });
    await s.hub.revokeDevice("d1");
    expect(s.hub.state.modeRequest).toBe(null);
    await s.request({ id: "r4", type: "set_settings", mode: "all" });
    await s.hub.stopRemoteHub(false);
    expect(s.hub.state.modeRequest).toBe(null);
    expect(s.mode.value).toBe("ask");
  });

  it("stops a running turn, starts a new conversation, ignores other types", async () => {
    const s = await on();
    await s.request({ id: "r", type: "send_message", text: "hi" });
    expect(s.chat.state.busy).toBe(true);
    await s.request({ id: "r2", type: "stop" });
    expect(s.chat.state.busy).toBe(false);
    await s.request({ id: "r3", type: "new_conversation" });
    expect(s.chat.state.items).toEqual([]);
    await s.settle();
    const before = s.events.length;
    await s.request({ id: "r4", type: "format_disk" });
    expect(s.events.length).toBe(before);
  });
});
