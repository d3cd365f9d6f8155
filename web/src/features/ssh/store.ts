/**
 * The connections store of a window: the records of "connections.json", the live state of
 * each connection, connecting and disconnecting, the queue of SSH questions, and automatic
 * reconnection after a drop. Every change re-reads the file and applies itself to what is
 * there, so another window's records are never written over. Knows nothing of views.
 */
import { reactive, shallowReactive } from "vue";
import {
  CONNECTIONS_FILE,
  RETRY_WINDOW_MS,
  RETRYABLE,
  connSpec,
  connectionsText,
  displayName,
  failureMessage,
  newRecord,
  readConnections,
  removeFrom,
  renameGroupIn,
  retryDelaySeconds,
  upsertInto,
  type ConnSpec,
  type ConnectionRecord,
  type ConnectionsFile,
} from "./records";

export type ConnectionState = "idle" | "connecting" | "connected" | "reconnecting" | "lost" | "error";

export interface LiveState {
  state: ConnectionState;
  error: string | null;
  home: string | null;
}

export interface ToastOptions {
  timeout?: number;
  actions?: { label: string; run(): void }[];
  key?: string;
}

export interface StoreBackend {
  configRead(name: string): Promise<{ path: string; text: string | null }>;
  configWrite(name: string, text: string): Promise<unknown>;
  sshConnect(spec: unknown): Promise<unknown>;
  sshDisconnect(id: unknown): Promise<unknown>;
  sshLive(): Promise<unknown>;
  sshAnswer(id: unknown, answer?: unknown): Promise<unknown>;
  sshForgetSecrets(id: unknown, onlyPassword?: unknown): Promise<unknown>;
  sshForgetHostKey(host: unknown, port: unknown): Promise<unknown>;
  sshImportOpenssh(): Promise<unknown>;
}

export interface StoreDeps {
  backend: StoreBackend;
  translate(key: string, values?: Record<string, unknown>): string;
  plural(n: number, one: string, many: string, values?: Record<string, unknown>): string;
  errorText(e: unknown): string;
  toast(text: string, kind: "info" | "error" | "question", options?: ToastOptions): void;
  closeToast(key: string): void;
  ask(title: string, message: string, buttons: { id: string; label: string; primary?: boolean; danger?: boolean; focus?: boolean }[], cancel: string): Promise<string>;
  now(): number;
}

export interface PromptPayload {
  id: number;
  kind: string;
  connection?: string;
  name?: string;
  host?: string;
  user?: string;
  [key: string]: unknown;
}

interface Retry {
  stopped: boolean;
  timer: ReturnType<typeof setTimeout> | null;
  /** Ends the current wait at once. */
  fire: (() => void) | null;
}

const IDLE: LiveState = Object.freeze({ state: "idle", error: null, home: null }) as LiveState;

export function createConnectionStore(deps: StoreDeps) {
  const { backend, translate } = deps;
  const store = reactive({
    list: [] as ConnectionRecord[],
    loaded: false,
    /** The record the connection dialog edits (a copy), or null. */
    editTarget: null as ConnectionRecord | null,
  });
  const states = shallowReactive(new Map<string, LiveState>());
  const live = shallowReactive(new Set<string>());
  const prompts = shallowReactive<PromptPayload[]>([]);
  const retrying = shallowReactive(new Set<string>());
  const retries = new Map<string, Retry>();
  const inUseTests: ((id: string) => boolean)[] = [];
  const liveListeners = new Set<() => void>();

  const byId = (id: string) => store.list.find((r) => r.id === id) ?? null;
  const stateOf = (id: string): LiveState => states.get(id) ?? IDLE;
  const setState = (id: string, state: ConnectionState, error: string | null = null, home: string | null = null) => {
    states.set(id, { state, error, home });
  };
  const notifyLive = () => {
    for (const listener of [...liveListeners]) {
      try {
        listener();
      } catch {
        // One listener's fault stops nobody else.
      }
    }
  };
  const addLive = (id: string) => {
    if (live.has(id)) return;
    live.add(id);
    notifyLive();
  };
  const dropLive = (id: string) => {
    if (!live.delete(id)) return;
    notifyLive();
  };

  /**
   * The records on disk; none when the file is there but cannot be read or parsed, which
   * is then never written over: the error is shown once and a ".bad" copy kept.
   */
  async function readFile(): Promise<ConnectionsFile | null> {
    let text: string | null;
    try {
      text = (await backend.configRead(CONNECTIONS_FILE)).text;
    } catch (e) {
      broken(deps.errorText(e), null);
      return null;
    }
    if (text === null) return { data: {}, slots: [], list: [] };
    const file = readConnections(text);
    if (file === null) broken(null, text);
    return file;
  }

  let brokenShown = false;
  /** `detail`: why it could not be read, shown as it is; none when it was read but not understood. */
  function broken(detail: string | null, text: string | null): void {
    if (brokenShown) return;
    brokenShown = true;
    if (text !== null) void backend.configWrite(`${CONNECTIONS_FILE}.bad`, text).catch(() => {});
    deps.toast(detail ?? translate("ssh.connectionsBroken"), "error", { key: "ssh-connections-broken" });
  }

  /** Reads the file; a missing one gives an empty list, so does one that cannot be read. */
  async function load(): Promise<void> {
    store.list = (await readFile())?.list ?? [];
    store.loaded = true;
  }

  // Changes run one after another: each reads what the one before it wrote.
  let queue: Promise<unknown> = Promise.resolve();

  /**
   * Applies a change to the records on disk, writes them and takes them in. A file that
   * cannot be read or parsed is never written over: the change stays in memory only. A
   * failed write keeps the changed list in memory unless `raise` is set: then the list goes
   * back to what it was and the error goes on.
   */
  function change(apply: (list: readonly ConnectionRecord[]) => ConnectionRecord[], raise = false): Promise<void> {
    const run = queue.then(async () => {
      const before = store.list;
      const disk = await readFile();
      const next = apply(disk?.list ?? before);
      store.list = next;
      if (disk === null) return;
      try {
        // What the file holds beside the records is written back as it was read.
        await backend.configWrite(CONNECTIONS_FILE, connectionsText(next, disk));
      } catch (e) {
        if (raise) {
          store.list = before;
          throw e;
        }
        deps.toast(deps.errorText(e), "error");
      }
    });
    queue = run.catch(() => {});
    return run;
  }

  /** Writes the whole list as this window has it. */
  async function save(raise = false): Promise<void> {
    const list = store.list;
    await change(() => list, raise);
  }

  const upsert = (record: ConnectionRecord, raise = false) => change((list) => upsertInto(list, record), raise);

  async function renameGroup(from: string, to: string): Promise<void> {
    if (renameGroupIn(store.list, from, to) === null) return;
    await change((list) => renameGroupIn(list, from, to) ?? [...list]);
  }

  async function remove(id: string): Promise<void> {
    if (live.has(id)) await disconnect(id);
    await change((list) => removeFrom(list, id));
    await backend.sshForgetSecrets(id).catch(() => {});
  }

  async function toggleFavorite(id: string): Promise<void> {
    const r = byId(id);
    if (!r) return;
    const favorite = !r.favorite;
    await change((list) => list.map((x) => (x.id === id ? { ...x, favorite } : x)));
  }

  const spec = (record: ConnectionRecord, depth = 0): ConnSpec => connSpec(record, store.list, depth);

  function showFailure(record: ConnectionRecord, error: unknown, message: string): void {
    const code = (error as { zova?: unknown } | null)?.zova;
    if (code === "ssh.hostKeyChanged") {
      deps.toast(message, "error", {
        timeout: 0,
        actions: [{ label: translate("ssh.forgetKey.action"), run: () => void forgetHostKey(record.id) }],
      });
    } else deps.toast(message, "error", { timeout: 12000 });
  }

  /** Connects a stored record; resolves with the home folder, or null (the failure is shown). */
  async function connect(id: string): Promise<string | null> {
    const record = byId(id);
    if (!record) return null;
    const now = stateOf(id);
    if (now.state === "connected" && live.has(id) && now.home !== null) return now.home;
    stopReconnect(id);
    setState(id, "connecting");
    try {
      const reply = (await backend.sshConnect(spec(record))) as { home?: unknown } | null;
      const home = typeof reply?.home === "string" ? reply.home : "/";
      setState(id, "connected", null, home);
      addLive(id);
      const last = deps.now();
      await change((list) => list.map((x) => (x.id === id ? { ...x, last } : x)));
      return home;
    } catch (e) {
      const message = failureMessage(e, record, translate, deps.errorText);
      setState(id, message === null ? "idle" : "error", message);
      dropLive(id);
      if (message !== null) showFailure(record, e, message);
      return null;
    }
  }

  async function disconnect(id: string): Promise<void> {
    stopReconnect(id);
    await backend.sshDisconnect(id).catch(() => {});
    dropLive(id);
    setState(id, "idle");
  }

  /** Makes sure a connection is up: true when live or connected now. */
  async function ensure(connection: string): Promise<boolean> {
    if (live.has(connection)) return true;
    if (byId(connection)) return (await connect(connection)) !== null;
    deps.toast(translate("remote.unavailable", { name: connection }), "info", { timeout: 6000 });
    return false;
  }

  /** Answers the first queued question. */
  async function answer(value: unknown): Promise<void> {
    const first = prompts.shift();
    if (!first) return;
    await backend.sshAnswer(first.id, value ?? null).catch(() => {});
  }

  const inUse = (id: string) => inUseTests.some((test) => test(id));

  function lostToast(record: ConnectionRecord, text: string): void {
    deps.toast(text, "error", {
      timeout: 0,
      key: `ssh-retry-${record.id}`,
      actions: [{ label: translate("remote.reconnect"), run: () => void connect(record.id) }],
    });
  }

  function stopReconnect(id: string): void {
    const entry = retries.get(id);
    if (!entry) return;
    entry.stopped = true;
    if (entry.timer !== null) clearTimeout(entry.timer);
    entry.fire?.();
    retries.delete(id);
    retrying.delete(id);
    deps.closeToast(`ssh-retry-${id}`);
  }

  function wait(entry: Retry, seconds: number): Promise<void> {
    return new Promise((resolve) => {
      const done = () => {
        if (entry.timer !== null) clearTimeout(entry.timer);
        entry.timer = null;
        entry.fire = null;
        resolve();
      };
      entry.fire = done;
      entry.timer = setTimeout(done, seconds * 1000);
    });
  }

  /** Reconnects after a drop on the schedule 2, 5, 10, 20, 30, 60 s, then every 60 s, for 15 minutes. */
  async function reconnect(id: string): Promise<void> {
    const first = byId(id);
    if (!first || retries.has(id)) return;
    const entry: Retry = { stopped: false, timer: null, fire: null };
    retries.set(id, entry);
    retrying.add(id);
    setState(id, "reconnecting");
    deps.toast(translate("ssh.retrying", { name: displayName(first) }), "info", {
      timeout: 0,
      key: `ssh-retry-${id}`,
      actions: [
        {
          label: translate("ssh.retryStop"),
          run: () => {
            stopReconnect(id);
            if (!live.has(id)) setState(id, "lost");
          },
        },
      ],
    });
    const started = deps.now();
    const finish = () => {
      if (retries.get(id) === entry) {
        retries.delete(id);
        retrying.delete(id);
      }
    };
    for (let n = 0; ; n++) {
      await wait(entry, retryDelaySeconds(n));
      const record = byId(id);
      if (entry.stopped || live.has(id) || !record) break;
      try {
        const reply = (await backend.sshConnect({ ...spec(record), unattended: true })) as { home?: unknown } | null;
        if (entry.stopped) return;
        finish();
        setState(id, "connected", null, typeof reply?.home === "string" ? reply.home : "/");
        addLive(id);
        deps.toast(translate("ssh.back", { name: displayName(record) }), "info", { timeout: 5000, key: `ssh-retry-${id}` });
        return;
      } catch (e) {
        if (entry.stopped) return;
        const code = String((e as { zova?: unknown } | null)?.zova ?? "");
        const late = deps.now() - started >= RETRY_WINDOW_MS;
        if (RETRYABLE.has(code) && !late) continue;
        finish();
        setState(id, "lost");
        let text: string;
        if (RETRYABLE.has(code)) text = translate("ssh.retryGaveUp", { name: displayName(record) });
        else if (code === "ssh.cancelled" || code === "ssh.auth") text = translate("ssh.retryNeedsYou", { name: displayName(record) });
        else text = failureMessage(e, record, translate, deps.errorText) ?? translate("ssh.lost", { name: displayName(record) });
        lostToast(record, text);
        return;
      }
    }
    finish();
    if (!live.has(id) && !entry.stopped) setState(id, "lost");
  }

  /** Ends the wait of every reconnection at once (the browser is online again). */
  function online(): void {
    for (const entry of retries.values()) entry.fire?.();
  }

  /** An "ssh-status" event. */
  function status(payload: unknown): void {
    const { id, status: kind } = (payload ?? {}) as { id?: unknown; status?: unknown };
    if (typeof id !== "string") return;
    if (kind === "lost") {
      if (!live.has(id)) return;
      dropLive(id);
      setState(id, "lost");
      const record = byId(id);
      if (!record) return;
      if (inUse(id)) void reconnect(id);
      else lostToast(record, translate("ssh.lost", { name: displayName(record) }));
    } else if (kind === "connected") {
      if (live.has(id)) return;
      setState(id, "connected", null, stateOf(id).home);
      addLive(id);
    } else if (kind === "disconnected") {
      dropLive(id);
      setState(id, "idle");
    }
  }

  /** An "ssh-prompt" event. */
  function prompt(payload: unknown): void {
    if (typeof payload === "object" && payload !== null) prompts.push(payload as PromptPayload);
  }

  /** Takes in the connections the backend still holds (a reloaded window). */
  async function syncLive(): Promise<void> {
    const ids = await backend.sshLive().catch(() => []);
    if (!Array.isArray(ids)) return;
    for (const id of ids) {
      if (typeof id !== "string") continue;
      setState(id, "connected", null, stateOf(id).home);
      addLive(id);
    }
  }

  /** Forgets the server's key after asking, then connects again. */
  async function forgetHostKey(id: string): Promise<void> {
    const record = byId(id);
    if (!record) return;
    const name = displayName(record);
    const choice = await deps.ask(
      translate("ssh.forgetKey.title", { name }),
      translate("ssh.forgetKey.message", { name }),
      [
        { id: "cancel", label: translate("dialog.cancel"), focus: true },
        { id: "forget", label: translate("ssh.forgetKey.confirm"), danger: true },
      ],
      "cancel",
    );
    if (choice !== "forget") return;
    try {
      await backend.sshForgetHostKey(record.host, record.port || 22);
    } catch (e) {
      deps.toast(deps.errorText(e), "error");
      return;
    }
    await connect(id);
  }

  /** Imports the servers of ~/.ssh/config that are not in the list yet, after asking. */
  async function importOpenssh(): Promise<void> {
    const raw = await backend.sshImportOpenssh().catch(() => []);
    const entries = (Array.isArray(raw) ? raw : []).filter(
      (e): e is { name: string; host: string; port?: number; user?: string; identityFile?: string; jump?: string } =>
        typeof e === "object" && e !== null && typeof e.host === "string",
    );
    const portOf = (p: unknown) => (typeof p === "number" && p > 0 ? p : 22);
    const fresh = entries.filter(
      (e) => !store.list.some((r) => r.host === e.host && (r.user ?? "") === (e.user ?? "") && (r.port || 22) === portOf(e.port)),
    );
    if (fresh.length === 0) {
      deps.toast(translate(entries.length === 0 ? "ssh.import.empty" : "ssh.import.none"), "info", { timeout: 8000 });
      return;
    }
    const lines = fresh.map((e) => {
      const user = e.user ? `${e.user}@` : "";
      const port = portOf(e.port) !== 22 ? `:${portOf(e.port)}` : "";
      return `${e.name || e.host}: ${user}${e.host}${port}`;
    });
    const choice = await deps.ask(
      deps.plural(fresh.length, "ssh.import.titleOne", "ssh.import.titleMany"),
      lines.join("\n"),
      [
        { id: "cancel", label: translate("dialog.cancel") },
        { id: "import", label: translate("ssh.import.do"), primary: true, focus: true },
      ],
      "cancel",
    );
    if (choice !== "import") return;
    const made = fresh.map((e) => ({
      entry: e,
      record: newRecord({
        name: e.name || e.host,
        host: e.host,
        port: portOf(e.port),
        user: e.user ?? "",
        ...(e.identityFile ? { auth: "key", keyPath: e.identityFile } : { auth: "password" }),
      }),
    }));
    for (const m of made) {
      if (!m.entry.jump) continue;
      const via = made.find((o) => o.record.name === m.entry.jump);
      if (via) m.record.jump = via.record.id;
    }
    await change((list) => [...list, ...made.map((m) => m.record)]);
    deps.toast(deps.plural(made.length, "ssh.import.doneOne", "ssh.import.doneMany"), "info");
  }

  return {
    store,
    states,
    live,
    prompts,
    retrying,
    byId,
    stateOf,
    load,
    save,
    change,
    upsert,
    renameGroup,
    remove,
    toggleFavorite,
    spec,
    connect,
    disconnect,
    ensure,
    answer,
    status,
    prompt,
    syncLive,
    reconnect,
    stopReconnect,
    online,
    forgetHostKey,
    importOpenssh,
    inUse,
    registerInUse(test: (id: string) => boolean): void {
      inUseTests.push(test);
    },
    onLiveChange(listener: () => void): () => void {
      liveListeners.add(listener);
      return () => liveListeners.delete(listener);
    },
  };
}

export type ConnectionStore = ReturnType<typeof createConnectionStore>;
