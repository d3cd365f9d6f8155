/**
 * A window's remote control through the relay hub: the session on and off, pairing and approval,
 * the chat mirrored to the devices as events (text deltas batched per 100 ms), the devices'
 * requests answered, and images uploaded for them. The backend seals everything; this side
 * hands it plain, masked events. A text still streaming is masked whole and sent only up to
 * where no secret can run across the cut, so joined deltas never hold what the mask hides.
 */
import { reactive, watch } from "vue";
import type { ChatItem, Device, Engine, PermissionAnswer, PermissionItem, PermissionMode, Translate } from "../../../base/agentChat";
import type { ApiModel } from "../../../base/agentProviders";
import type { ChatState } from "../chat";
import { maskAndCut, maskGrowing, maskSecrets, maskValue } from "./mask";

export const REMOTE_ON_MARK = "kiv-remote-on";
export const DELTA_MS = 100;
export const RETRY_MS = 2_000;
export const MAX_IMAGE_BYTES = 8_388_608;
export const SNAPSHOT_ITEMS = 200;
export const CACHED_IMAGE_MS = 3_300_000;
export const MAX_MESSAGE = 65_536;

export interface RemoteInfo {
  sessionId: string;
  expiresAt: string;
  pairZova: string | null;
  pairExpiresAt: string | null;
  devices: { deviceId: string; name: string }[];
  pairUrl: string | null;
}
export interface DeviceRequest {
  requestId: string;
  deviceId: string;
  deviceName: string;
  code: string;
  ip: string | null;
  userAgent: string | null;
}
/** A device's ask for a more permissive mode, waiting for the computer's answer. */
export interface ModeRequest {
  requestId: string;
  deviceId: string;
  deviceName: string;
  mode: PermissionMode;
}
export interface RemoteHubState {
  on: boolean;
  starting: boolean;
  status: "off" | "connecting" | "online" | "offline" | "closed";
  info: RemoteInfo | null;
  devices: { deviceId: string; name: string; online: boolean }[];
  requests: DeviceRequest[];
  modeRequest: ModeRequest | null;
  error: string | null;
}
export interface BlobRef {
  blob_id: string;
  key_id: number;
  nonce: string;
  mime: string;
  bytes: number;
}
type Json = Record<string, unknown>;
type By = { device_id: string; name: string } | "executor";

export interface RemoteDeps {
  chat: {
    state: ChatState;
    sendMessage(text: string, by?: Device): Promise<void>;
    stopTurn(): Promise<void>;
    newConversation(): Promise<void>;
    switchEngine(engine: Engine): Promise<void>;
    permissionMode(): PermissionMode;
    setPermissionMode(mode: PermissionMode): Promise<void>;
    promptAsText(item: ChatItem): string | null;
    notice(level: "error" | "info", text: string): void;
  };
  providers: {
    currentProvider(): string;
    providerModels(id: string): ApiModel[];
    chosenModel(): string;
    chooseModel(model: string): Promise<void>;
  };
  backend: {
    remoteStart(hub: string, onEvent: (m: unknown) => void): Promise<unknown>;
    remotePairZova(): Promise<unknown>;
    remotePublish(event: unknown): Promise<unknown>;
    remoteBlob(data: string, mime: string): Promise<unknown>;
    remoteApprove(requestId: string): Promise<unknown>;
    remoteDeny(requestId: string): Promise<unknown>;
    remoteRevoke(deviceId: string | null): Promise<unknown>;
    remoteStop(close: boolean): Promise<unknown>;
  };
  hubAddress(): string;
  marks: { get(key: string): string | null; set(key: string, value: string): void; remove(key: string): void };
  translate: Translate;
  /** The English text of a key: answers to devices are in English. */
  english: Translate;
  errorText(e: unknown): string;
  version(): string;
  platform(): string;
  randomBytes?(n: number): Uint8Array;
  now?(): number;
  setTimer?(fn: () => void, ms: number): unknown;
  clearTimer?(handle: unknown): void;
  log?(e: unknown): void;
}

interface Sent {
  /** The length of an "assistant" item's text when it was last looked at. */
  seen: number;
  /** The masked text the devices have of it, delta by delta. */
  masked: string;
  done: boolean;
  result: boolean;
  resolved: boolean;
}

function base64url(bytes: Uint8Array): string {
  let s = "";
  for (const b of bytes) s += String.fromCharCode(b);
  return btoa(s).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** The signature of the items that changes whenever something is left to send. */
export function itemsSignature(items: readonly ChatItem[]): string {
  return items
    .map((i) => {
      if (i.kind === "assistant") return `${i.id}:${i.text.length}:${i.streaming}`;
      if (i.kind === "tool") return `${i.id}:${i.result !== null}`;
      if (i.kind === "permission") return `${i.id}:${i.state}`;
      return i.id;
    })
    .join("|");
}

/** The hub's base address: the setting, else the built-in one, without trailing slashes. */
export function remoteHubAddress(value: unknown, builtIn: string): string {
  const own = typeof value === "string" ? value.trim() : "";
  return (own || builtIn).replace(/\/+$/, "");
}

const byOf = (d: Device | null | undefined): By => (d ? { device_id: d.deviceId, name: d.name } : "executor");
const text = (v: unknown) => (typeof v === "string" ? v : "");
const orNull = (v: unknown) => (typeof v === "string" && v ? v : null);
/** From the most careful mode to the one that lets every tool run unasked. */
const MODE_RANK: Record<PermissionMode, number> = { ask: 0, kiv: 1, all: 2 };

export function createRemoteHub(deps: RemoteDeps) {
  const { chat, providers, backend } = deps;
  const t = deps.translate;
  const now = deps.now ?? (() => Date.now());
  const setTimer = deps.setTimer ?? ((fn: () => void, ms: number) => setTimeout(fn, ms));
  const clearTimer = deps.clearTimer ?? ((h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>));
  const randomBytes = deps.randomBytes ?? ((n: number) => crypto.getRandomValues(new Uint8Array(n)));
  const log = deps.log ?? ((e: unknown) => console.warn("remote control:", e));
  const sleep = (ms: number) => new Promise<void>((resolve) => setTimer(resolve, ms));

  const state: RemoteHubState = reactive({ on: false, starting: false, status: "off", info: null, devices: [], requests: [], modeRequest: null, error: null });
  const published = new Map<string, Sent>();
  /** "assistant" items whose text grew since the last flush. */
  const pending = new Map<string, ChatItem & { kind: "assistant" }>();
  const imageCache = new Map<string, { images: BlobRef[]; at: number }>();
  let flushTimer: unknown = null;
  let conversationId = base64url(randomBytes(16));

  function publishToDevices(event: Json): void {
    if (!state.on) return;
    backend.remotePublish(event).catch(() => {
      // A publication that fails is not repeated: the next state or snapshot catches the device up.
    });
  }

  function inStep() {
    if (state.on) {
      chat.state.remoteRunning = true;
      chat.state.remoteProvider = "api";
    } else if (chat.state.remoteProvider === "api") {
      chat.state.remoteRunning = false;
      chat.state.remoteProvider = null;
    }
  }

  // ---- events to the devices ----

  function modelsList() {
    const list = providers.providerModels(providers.currentProvider()).map((m) => ({ id: m.id, label: m.name || m.id, kind: m.image ? "image" : "text" }));
    const chosen = providers.chosenModel();
    if (chosen && !list.some((m) => m.id === chosen)) list.unshift({ id: chosen, label: chosen, kind: "text" });
    return list;
  }

  function stateEvent(): Json {
    return {
      type: "state",
      status: chat.state.busy ? "busy" : "idle",
      executor: { kind: "kiv-code", name: "Kiv Zova", version: deps.version(), os: deps.platform() },
      models: modelsList(),
      model: providers.chosenModel() || "",
      modes: (["ask", "kiv", "all"] as const).map((id) => ({ id, label: t(`agent.chat.perm.${id}`) })),
      mode: chat.permissionMode(),
      conversation: { id: conversationId },
    };
  }
  let statesSent = 0;
  function publishState() {
    statesSent++;
    publishToDevices(stateEvent());
  }

  function turnDone(item: ChatItem & { kind: "done" }): Json {
    const out: Json = { seconds: item.seconds };
    if (item.api) {
      out.requests = item.api.requests;
      if (item.api.tokens) {
        out.tokens = item.api.tokens;
        out.cache_pct = item.api.cache;
      }
    }
    return out;
  }

  function toolText(item: ChatItem & { kind: "tool" }) {
    return item.image ? { text: t("agent.remote.screenshot"), truncated: false } : maskAndCut(item.result ?? "");
  }

  function cachedImages(id: string): BlobRef[] | null {
    const c = imageCache.get(id);
    return c && now() - c.at < CACHED_IMAGE_MS ? c.images : null;
  }

  function snapshotEntry(item: ChatItem): Json | null {
    switch (item.kind) {
      case "user":
        return { type: "user_message", id: item.id, text: maskSecrets(item.text), by: byOf(item.by) };
      case "assistant":
        // While it streams, what the deltas have carried: later deltas go on from there.
        return { type: "assistant_done", id: item.id, text: item.streaming ? (published.get(item.id)?.masked ?? maskGrowing(item.text, false)) : maskSecrets(item.text) };
      case "tool": {
        const images = cachedImages(item.id);
        return { type: "tool", id: item.id, name: item.name, input: maskValue(item.input), ok: !item.error, ...toolText(item), ...(images ? { images } : {}) };
      }
      case "permission":
        return {
          type: "permission",
          id: item.id,
          tool: item.tool,
          input: maskValue(item.input),
          ...(item.answered ? { answer: item.answered.answer, by: byOf(item.answered.by) } : {}),
        };
      case "image": {
        const images = cachedImages(item.id);
        const saved = item.images[0]?.path;
        return { type: "image", id: item.id, caption: maskSecrets(item.caption), ...(images ? { images } : {}), ...(saved ? { saved_to: saved } : {}) };
      }
      case "done":
        return { type: "turn_done", ...turnDone(item) };
      case "notice":
        return item.level === "error" ? { type: "error", message: maskSecrets(item.text) } : null;
      case "question":
      case "actions":
        return item.closed ? null : { type: "assistant_done", id: item.id, text: maskSecrets(chat.promptAsText(item) ?? "") };
    }
    return null;
  }

  function snapshotEvent(): Json {
    const entries = chat.state.items.map(snapshotEntry).filter((e): e is Json => e !== null);
    return { type: "snapshot", conversation: { id: conversationId }, items: entries.slice(-SNAPSHOT_ITEMS) };
  }

  // ---- images ----

  async function uploadOnce(data: string, mime: string): Promise<BlobRef> {
    return (await backend.remoteBlob(data, mime)) as BlobRef;
  }

  /** The references of an item's images for the devices; failures end in one notice. */
  async function uploadImages(id: string, images: { data?: string; mime: string }[]): Promise<BlobRef[]> {
    const cached = imageCache.get(id);
    if (cached) return cached.images;
    const refs: BlobRef[] = [];
    const reasons: string[] = [];
    for (const image of images) {
      if (!image.data) continue;
      if ((image.data.length * 3) / 4 > MAX_IMAGE_BYTES) {
        reasons.push(t("agent.remote.imageTooBig"));
        continue;
      }
      try {
        refs.push(await uploadOnce(image.data, image.mime));
      } catch {
        await sleep(RETRY_MS);
        try {
          refs.push(await uploadOnce(image.data, image.mime));
        } catch (e) {
          reasons.push(deps.errorText(e));
        }
      }
    }
    if (reasons.length) chat.notice("error", t("agent.remote.imageFailed", { detail: reasons.join("; ") }));
    else imageCache.set(id, { images: refs, at: now() });
    return refs;
  }

  // ---- mirroring ----

  // Each delta is what the masked text gained: the text is masked as it has accumulated, never
  // a piece alone, and a still-growing text only up to its safe cut.
  function flush() {
    if (flushTimer !== null) clearTimer(flushTimer);
    flushTimer = null;
    for (const [id, item] of pending) {
      const sent = published.get(id);
      if (!sent) continue;
      const masked = maskGrowing(item.text, !item.streaming);
      // A text that was rewritten rather than extended goes out whole with "assistant_done".
      if (masked.length <= sent.masked.length || !masked.startsWith(sent.masked)) continue;
      publishToDevices({ type: "assistant_delta", id, text: masked.slice(sent.masked.length) });
      sent.masked = masked;
    }
    pending.clear();
  }

  function entered(item: ChatItem): Sent {
    if (item.kind !== "assistant") return { seen: 0, masked: "", done: true, result: true, resolved: true };
    return { seen: item.text.length, masked: maskGrowing(item.text, !item.streaming), done: true, result: true, resolved: true };
  }

  function mirror() {
    if (!state.on) return;
    const items = chat.state.items;
    if (!items.length) {
      if (!published.size) return;
      published.clear();
      imageCache.clear();
      pending.clear();
      conversationId = base64url(randomBytes(16));
      publishToDevices({ type: "conversation_started", id: conversationId });
      publishState();
      return;
    }
    for (const item of items) {
      let sent = published.get(item.id);
      const first = !sent;
      if (!sent) {
        sent = { seen: 0, masked: "", done: false, result: false, resolved: false };
        published.set(item.id, sent);
      }
      mirrorItem(item, sent, first);
    }
  }

  function mirrorItem(item: ChatItem, sent: Sent, first: boolean) {
    switch (item.kind) {
      case "user":
        if (first) publishToDevices({ type: "user_message", id: item.id, text: maskSecrets(item.text), by: byOf(item.by) });
        return;
      case "assistant":
        if (item.text.length !== sent.seen) {
          sent.seen = item.text.length;
          pending.set(item.id, item);
          if (flushTimer === null) flushTimer = setTimer(flush, DELTA_MS);
        }
        if (!item.streaming && !sent.done) {
          sent.done = true;
          // What was held back at the last cut goes now, so the deltas join into the whole.
          pending.set(item.id, item);
          flush();
          publishToDevices({ type: "assistant_done", id: item.id, text: maskSecrets(item.text) });
        }
        return;
      case "tool":
        if (first) publishToDevices({ type: "tool_start", id: item.id, name: item.name, input: maskValue(item.input) });
        if (item.result !== null && !sent.result) {
          sent.result = true;
          const result = { type: "tool_result", id: item.id, ok: !item.error, ...toolText(item) };
          if (item.image) {
            void uploadImages(item.id, [item.image]).then((images) => publishToDevices(images.length ? { ...result, images } : result));
          } else publishToDevices(result);
        }
        return;
      case "permission":
        if (first) publishToDevices({ type: "permission_request", id: item.id, tool: item.tool, input: maskValue(item.input) });
        if (item.state !== "waiting" && !sent.resolved) {
          sent.resolved = true;
          publishToDevices({ type: "permission_resolved", id: item.id, answer: item.answered?.answer ?? (item.state === "denied" ? "deny" : "allow"), by: byOf(item.answered?.by) });
        }
        return;
      case "image":
        if (first) {
          const saved = item.images[0]?.path;
          void uploadImages(item.id, item.images).then((images) =>
            publishToDevices({ type: "image", id: item.id, images, caption: maskSecrets(item.caption), ...(saved ? { saved_to: saved } : {}) }),
          );
        }
        return;
      case "done":
        if (first) publishToDevices({ type: "turn_done", ...turnDone(item) });
        return;
      case "notice":
        if (first && item.level === "error") publishToDevices({ type: "error", message: maskSecrets(item.text) });
        return;
      case "question":
      case "actions":
        if (first) publishToDevices({ type: "assistant_done", id: item.id, text: maskSecrets(chat.promptAsText(item) ?? "") });
        return;
    }
  }

  // Not synchronous: an engine sets an item's fields one after another (a tool's result, then
  // its image), and the mirror must see them together.
  watch(() => itemsSignature(chat.state.items), mirror);
  watch(
    () => `${chat.state.busy}|${providers.chosenModel()}|${chat.permissionMode()}|${providers.providerModels(providers.currentProvider()).length}`,
    () => {
      if (state.on) publishState();
    },
  );

  // ---- requests from devices ----

  function refuse(body: Json, code: string, key: string) {
    publishToDevices({ type: "error", code, request_id: text(body.id), message: deps.english(key) });
  }

  async function handleRequest(device: Device, body: Json): Promise<void> {
    const busy = chat.state.busy;
    switch (body.type) {
      case "send_message":
        if (busy) return refuse(body, "busy", "agent.remote.busy");
        if (chat.state.provider !== "api") return refuse(body, "denied", "agent.remote.notApi");
        void chat.sendMessage(text(body.text).slice(0, MAX_MESSAGE), device).catch(log);
        return;
      case "stop":
        if (busy) await chat.stopTurn();
        return;
      case "answer_permission": {
        const item = chat.state.items.find((i): i is PermissionItem => i.kind === "permission" && i.id === body.permission_id);
        const answer = String(body.answer);
        if (!item || item.state !== "waiting" || !["allow", "always", "deny"].includes(answer)) return refuse(body, "expired", "agent.remote.permissionGone");
        item.answer(answer as PermissionAnswer, device);
        return;
      }
      case "set_settings": {
        const before = statesSent;
        let asked = false;
        if (typeof body.mode === "string") {
          if (!["ask", "kiv", "all"].includes(body.mode)) return refuse(body, "unknown_mode", "agent.remote.unknownMode");
          const mode = body.mode as PermissionMode;
          // A device's newer ask replaces its older one. A more careful mode applies at once; a
          // more permissive one waits for the person at the computer.
          if (state.modeRequest?.deviceId === device.deviceId) state.modeRequest = null;
          if (MODE_RANK[mode] <= MODE_RANK[chat.permissionMode()]) await chat.setPermissionMode(mode);
          else {
            state.modeRequest = { requestId: text(body.id), deviceId: device.deviceId, deviceName: device.name, mode };
            refuse(body, "confirm", "agent.remote.modeConfirm");
            asked = true;
          }
        }
        if (typeof body.model === "string" && body.model !== providers.chosenModel()) {
          if (chat.state.busy) return refuse(body, "busy", "agent.remote.busy");
          if (!providers.providerModels(providers.currentProvider()).some((m) => m.id === body.model)) return refuse(body, "unknown_model", "agent.remote.unknownModel");
          await providers.chooseModel(body.model);
        }
        // A change the state watch saw has gone out already.
        if (statesSent === before && !asked) publishState();
        return;
      }
      case "new_conversation":
        if (busy) return refuse(body, "busy", "agent.remote.busy");
        await chat.newConversation();
        return;
    }
  }

  // ---- hub events ----

  function markDevice(deviceId: string, online: boolean, name?: string) {
    const known = state.devices.find((d) => d.deviceId === deviceId);
    if (known) known.online = online;
    else if (name !== undefined) state.devices.push({ deviceId, name, online });
  }

  /** The computer's answer to a device's ask for a more permissive mode. */
  async function answerModeRequest(allow: boolean): Promise<void> {
    const asked = state.modeRequest;
    if (!asked) return;
    state.modeRequest = null;
    if (allow) await chat.setPermissionMode(asked.mode);
    else publishToDevices({ type: "error", code: "denied", request_id: asked.requestId, message: deps.english("agent.remote.modeDenied") });
  }

  function ended() {
    state.on = false;
    state.info = null;
    state.devices = [];
    state.requests = [];
    state.modeRequest = null;
    stopMirroring();
    inStep();
    deps.marks.remove(REMOTE_ON_MARK);
  }

  function onHubEvent(message: unknown) {
    const e = (message && typeof message === "object" ? message : {}) as Json;
    switch (e.kind) {
      case "status": {
        const s = text(e.state);
        if (s === "connecting" || s === "online" || s === "offline" || s === "closed") state.status = s;
        if (s === "online") publishState();
        if (s === "closed") ended();
        return;
      }
      case "deviceRequest": {
        const request: DeviceRequest = {
          requestId: text(e.requestId),
          deviceId: text(e.deviceId),
          deviceName: text(e.deviceName),
          code: text(e.zova ?? e.code),
          ip: orNull(e.ip),
          userAgent: orNull(e.userAgent),
        };
        state.requests = [...state.requests.filter((r) => r.requestId !== request.requestId), request];
        return;
      }
      case "deviceJoined":
        markDevice(text(e.deviceId), true, text(e.deviceName));
        publishState();
        publishToDevices(snapshotEvent());
        return;
      case "deviceLeft":
        markDevice(text(e.deviceId), false);
        return;
      case "request": {
        const body = (e.body && typeof e.body === "object" ? e.body : {}) as Json;
        handleRequest({ deviceId: text(e.deviceId), name: text(e.deviceName) }, body).catch(log);
        return;
      }
      case "hubError":
        state.error = text(e.message) || text(e.zova ?? e.code);
        return;
    }
  }

  // ---- operations ----

  function stopMirroring() {
    if (flushTimer !== null) clearTimer(flushTimer);
    flushTimer = null;
    pending.clear();
  }

  async function startRemoteHub(): Promise<void> {
    if (state.on || state.starting) return;
    state.starting = true;
    state.error = null;
    try {
      const info = (await backend.remoteStart(deps.hubAddress(), onHubEvent)) as RemoteInfo;
      state.info = info;
      state.devices = (info.devices ?? []).map((d) => ({ deviceId: d.deviceId, name: d.name, online: false }));
      published.clear();
      for (const item of chat.state.items) published.set(item.id, entered(item));
      state.on = true;
      inStep();
      deps.marks.set(REMOTE_ON_MARK, "1");
    } catch (e) {
      state.error = deps.errorText(e);
    } finally {
      state.starting = false;
    }
  }

  async function stopRemoteHub(close: boolean): Promise<void> {
    try {
      await backend.remoteStop(close);
    } catch {
      // The session may be gone already; off is off.
    }
    state.on = false;
    state.status = "off";
    state.requests = [];
    state.modeRequest = null;
    if (close) {
      state.info = null;
      state.devices = [];
    }
    stopMirroring();
    inStep();
    deps.marks.remove(REMOTE_ON_MARK);
  }

  async function makePairZova(): Promise<void> {
    try {
      state.info = (await backend.remotePairZova()) as RemoteInfo;
    } catch (e) {
      state.error = deps.errorText(e);
    }
  }

  async function approveDevice(request: DeviceRequest): Promise<void> {
    state.requests = state.requests.filter((r) => r.requestId !== request.requestId);
    try {
      await backend.remoteApprove(request.requestId);
      if (!state.devices.some((d) => d.deviceId === request.deviceId)) state.devices.push({ deviceId: request.deviceId, name: request.deviceName, online: false });
    } catch (e) {
      state.error = deps.errorText(e);
    }
  }

  async function denyDevice(request: DeviceRequest): Promise<void> {
    state.requests = state.requests.filter((r) => r.requestId !== request.requestId);
    await backend.remoteDeny(request.requestId).catch(() => {});
  }

  async function revokeDevice(deviceId: string | null): Promise<void> {
    await backend.remoteRevoke(deviceId).catch(() => {});
    state.devices = deviceId === null ? [] : state.devices.filter((d) => d.deviceId !== deviceId);
    if (deviceId === null || state.modeRequest?.deviceId === deviceId) state.modeRequest = null;
  }

  async function resumeRemoteHub(): Promise<void> {
    if (deps.marks.get(REMOTE_ON_MARK) !== "1" || state.on) return;
    if (chat.state.provider !== "api") await chat.switchEngine("api");
    await startRemoteHub();
  }

  return {
    state,
    startRemoteHub,
    stopRemoteHub,
    makePairZova,
    approveDevice,
    denyDevice,
    revokeDevice,
    resumeRemoteHub,
    answerModeRequest,
    publishToDevices,
    onHubEvent,
    conversationId: () => conversationId,
  };
}

export type RemoteHub = ReturnType<typeof createRemoteHub>;
