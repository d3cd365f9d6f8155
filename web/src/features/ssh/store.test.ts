import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { connectionsText, newRecord, type ConnectionRecord } from "./records";
import { createConnectionStore, type StoreBackend } from "./store";

interface Toast {
  text: string;
  kind: string;
  options?: { timeout?: number; key?: string; actions?: { label: string; run(): void }[] };
}

/** A store over one shared "connections.json" and a scripted `ssh_connect`. */
function harness(file: { text: string | null } = { text: null }) {
  const toasts: Toast[] = [];
  const closed: string[] = [];
  const calls: { cmd: string; args: unknown[] }[] = [];
  const others: Record<string, string> = {};
  let connectAnswer: (spec: unknown) => Promise<unknown> = async () => ({ home: "/home/u", hostKey: null });
  const backend: StoreBackend = {
    configRead: async () => ({ path: "/cfg/connections.json", text: file.text }),
    configWrite: async (name, text) => {
      calls.push({ cmd: "config_write", args: name === "connections.json" ? [text] : [text, name] });
      if (name === "connections.json") file.text = text;
      else others[name] = text;
      return `/cfg/${name}`;
    },
    sshConnect: (spec) => {
      calls.push({ cmd: "ssh_connect", args: [spec] });
      return connectAnswer(spec);
    },
    sshDisconnect: async (id) => calls.push({ cmd: "ssh_disconnect", args: [id] }),
    sshLive: async () => [],
    sshAnswer: async (id, answer) => calls.push({ cmd: "ssh_answer", args: [id, answer] }),
    sshForgetSecrets: async (id) => calls.push({ cmd: "ssh_forget_secrets", args: [id] }),
    sshForgetHostKey: async (host, port) => calls.push({ cmd: "ssh_forget_host_key", args: [host, port] }),
    sshImportOpenssh: async () => [],
  };
  let now = 1_000_000;
  const s = createConnectionStore({
    backend,
    translate: (key, values) => `${key}${values ? JSON.stringify(values) : ""}`,
    plural: (n, one, many) => (n === 1 ? one : many),
    errorText: (e) => String((e as { message?: string }).message ?? e),
    toast: (text, kind, options) => void toasts.push({ text, kind, options }),
    closeToast: (key) => void closed.push(key),
    ask: async (_title, _message, buttons) => buttons.find((b) => b.id !== "cancel")?.id ?? "cancel",
    now: () => now,
  });
  return {
    s,
    file,
    others,
    toasts,
    closed,
    calls,
    backend,
    connects: () => calls.filter((c) => c.cmd === "ssh_connect").length,
    setConnect(fn: (spec: unknown) => Promise<unknown>) {
      connectAnswer = fn;
    },
    advanceClock(ms: number) {
      now += ms;
    },
  };
}

const rec = (id: string, fields: Partial<ConnectionRecord> = {}) => newRecord({ id, host: `${id}.example`, user: "u", ...fields });
const fail = (zova: string) => Promise.reject({ zova, message: zova, detail: null });

describe("saving", () => {
  it("applies each change to the file as it is now, keeping another window's records", async () => {
    const file = { text: connectionsText([rec("a")]) };
    const one = harness(file);
    const two = harness(file);
    await one.s.load();
    await two.s.load();
    await one.s.upsert(rec("b"));
    await two.s.upsert(rec("c"));
    const ids = JSON.parse(file.text!).connections.map((r: ConnectionRecord) => r.id);
    expect(ids).toEqual(["a", "b", "c"]);
    expect(two.s.store.list.map((r) => r.id)).toEqual(["a", "b", "c"]);
  });

  it("a record both windows edit ends as the last save has it", async () => {
    const file = { text: connectionsText([rec("a", { name: "first" })]) };
    const one = harness(file);
    const two = harness(file);
    await one.s.load();
    await two.s.load();
    await one.s.upsert({ ...one.s.store.list[0], name: "one" });
    await two.s.upsert({ ...two.s.store.list[0], name: "two" });
    expect(JSON.parse(file.text!).connections[0].name).toBe("two");
  });

  it("an upsert that must raise puts the list back when the write fails", async () => {
    const h = harness({ text: connectionsText([rec("a")]) });
    await h.s.load();
    h.backend.configWrite = async () => Promise.reject({ zova: "io", message: "disk full" });
    await expect(h.s.upsert(rec("b"), true)).rejects.toMatchObject({ zova: "io" });
    expect(h.s.store.list.map((r) => r.id)).toEqual(["a"]);
    await h.s.upsert(rec("c"));
    expect(h.s.store.list.map((r) => r.id)).toEqual(["a", "c"]);
    expect(h.toasts.at(-1)).toMatchObject({ kind: "error", text: "disk full" });
  });

  it("removing clears jumps, forgets the secrets and writes once", async () => {
    const h = harness({ text: connectionsText([rec("a"), rec("b", { jump: "a" })]) });
    await h.s.load();
    await h.s.remove("a");
    expect(h.s.store.list).toMatchObject([{ id: "b", jump: null }]);
    expect(h.calls.filter((c) => c.cmd === "config_write")).toHaveLength(1);
    expect(h.calls.some((c) => c.cmd === "ssh_forget_secrets" && c.args[0] === "a")).toBe(true);
  });
});

describe("a file edited by hand", () => {
  // Written by the user: a key of their own, a note in the list, a record without an id, one
  // without a host, and a field this version does not know.
  const HAND = JSON.stringify({
    mine: { keep: true },
    connections: [
      "production below",
      { name: "prod", host: "prod.example", user: "deploy", note: "ask Ana first" },
      { id: "later", name: "to fill in" },
      { id: "a", host: "a.example", user: "u", tunnel: [8080, 80] },
    ],
    version: 2,
  }, null, 2);

  it("keeps what it does not understand through a star and a new connection, in every window", async () => {
    const file = { text: HAND };
    const one = harness(file);
    const two = harness(file);
    await one.s.load();
    await two.s.load();
    expect(one.s.store.list.map((r) => r.name || r.host)).toEqual(["prod", "to fill in", "a.example"]);
    const prod = one.s.store.list[0].id;
    // Both windows give the record typed without an id the same id, so each reaches it.
    expect(prod).toMatch(/^c[0-9a-z]+$/);
    expect(two.s.store.list[0].id).toBe(prod);
    await two.s.toggleFavorite(prod);
    await one.s.upsert(rec("b"));
    const saved = JSON.parse(file.text!);
    expect(Object.keys(saved)).toEqual(["mine", "connections", "version"]);
    expect(saved).toMatchObject({ mine: { keep: true }, version: 2 });
    expect(saved.connections[0]).toBe("production below");
    expect(saved.connections.slice(1)).toMatchObject([
      { id: prod, name: "prod", host: "prod.example", user: "deploy", note: "ask Ana first", favorite: true, port: 22 },
      { id: "later", name: "to fill in", host: "" },
      { id: "a", tunnel: [8080, 80] },
      { id: "b" },
    ]);
    expect(one.s.store.list.find((r) => r.id === prod)?.favorite).toBe(true);
  });
});

describe("a file that cannot be parsed", () => {
  it("is never written over: the error is shown once, a .bad copy kept, the changes stay in memory", async () => {
    const text = connectionsText([rec("a"), rec("b")]).replace(/}\n  \]/, "},\n  ]");
    const h = harness({ text });
    await h.s.load();
    expect(h.s.store.list).toEqual([]);
    await h.s.upsert(rec("a", { favorite: true }));
    await h.s.upsert(rec("c"));
    expect(h.file.text).toBe(text);
    expect(h.others["connections.json.bad"]).toBe(text);
    expect(h.s.store.list.map((r) => r.id)).toEqual(["a", "c"]);
    const errors = h.toasts.filter((t) => t.kind === "error");
    expect(errors).toHaveLength(1);
    expect(errors[0].text).toBe("ssh.connectionsBroken");
  });

  it("a file that cannot be read is not written either", async () => {
    const h = harness({ text: connectionsText([rec("a")]) });
    h.backend.configRead = () => Promise.reject({ zova: "io", message: "stream did not contain valid UTF-8", detail: null });
    await h.s.load();
    await h.s.upsert(rec("b"));
    expect(h.calls.filter((c) => c.cmd === "config_write")).toEqual([]);
    expect(h.toasts[0].text).toContain("stream did not contain valid UTF-8");
  });

  it("changes made at once run one after another and none is lost", async () => {
    const h = harness();
    await h.s.load();
    await Promise.all([h.s.upsert(rec("a")), h.s.upsert(rec("b")), h.s.upsert(rec("c"))]);
    expect(JSON.parse(h.file.text!).connections.map((r: ConnectionRecord) => r.id)).toEqual(["a", "b", "c"]);
  });
});

describe("connecting", () => {
  it("marks the record connected, keeps the home and the last time", async () => {
    const h = harness({ text: connectionsText([rec("a")]) });
    await h.s.load();
    expect(await h.s.connect("a")).toBe("/home/u");
    expect(h.s.stateOf("a")).toEqual({ state: "connected", error: null, home: "/home/u" });
    expect(h.s.live.has("a")).toBe(true);
    expect(JSON.parse(h.file.text!).connections[0].last).toBe(1_000_000);
    expect(await h.s.connect("a")).toBe("/home/u");
    expect(h.connects()).toBe(1);
  });

  it.each([
    ["ssh.cancelled", "idle", false],
    ["ssh.hostKeyRejected", "idle", false],
    ["ssh.auth", "error", true],
  ])("a failure %s ends %s", async (zova, state, toast) => {
    const h = harness({ text: connectionsText([rec("a")]) });
    await h.s.load();
    h.setConnect(() => fail(zova));
    expect(await h.s.connect("a")).toBeNull();
    expect(h.s.stateOf("a").state).toBe(state);
    expect(h.toasts.length > 0).toBe(toast);
  });

  it("a changed host key stays until closed, with the action that forgets it and connects again", async () => {
    const h = harness({ text: connectionsText([rec("a", { port: 2200 })]) });
    await h.s.load();
    h.setConnect(() => fail("ssh.hostKeyChanged"));
    await h.s.connect("a");
    const toast = h.toasts.at(-1)!;
    expect(toast.options?.timeout).toBe(0);
    expect(toast.options?.actions?.[0].label).toBe("ssh.forgetKey.action");
    h.setConnect(async () => ({ home: "/h" }));
    toast.options!.actions![0].run();
    await vi.waitFor(() => expect(h.s.live.has("a")).toBe(true));
    expect(h.calls.find((c) => c.cmd === "ssh_forget_host_key")?.args).toEqual(["a.example", 2200]);
  });

  it("ensure says so for an unknown connection", async () => {
    const h = harness();
    await h.s.load();
    expect(await h.s.ensure("ghost")).toBe(false);
    expect(h.toasts[0]).toMatchObject({ kind: "info", options: { timeout: 6000 } });
  });

  it("answers queued questions first to last", async () => {
    const h = harness();
    h.s.prompt({ id: 7, kind: "host" });
    h.s.prompt({ id: 8, kind: "secret" });
    await h.s.answer("once");
    await h.s.answer(null);
    expect(h.calls.filter((c) => c.cmd === "ssh_answer").map((c) => c.args)).toEqual([
      [7, "once"],
      [8, null],
    ]);
    expect(h.s.prompts).toHaveLength(0);
  });
});

describe("drops and automatic reconnection", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  async function connected(inUse: boolean) {
    const h = harness({ text: connectionsText([rec("a", { name: "Alpha" })]) });
    await h.s.load();
    await h.s.connect("a");
    h.s.registerInUse(() => inUse);
    return h;
  }

  /** Runs the timers of `seconds` seconds, a second at a time, letting promises settle. */
  async function pass(h: ReturnType<typeof harness>, seconds: number) {
    for (let i = 0; i < seconds; i++) {
      h.advanceClock(1000);
      await vi.advanceTimersByTimeAsync(1000);
    }
  }

  it("a drop of an unused connection offers Reconnect and does not retry", async () => {
    const h = await connected(false);
    h.s.status({ id: "a", status: "lost" });
    expect(h.s.stateOf("a").state).toBe("lost");
    expect(h.toasts.at(-1)).toMatchObject({ kind: "error", options: { key: "ssh-retry-a", timeout: 0 } });
    await pass(h, 10);
    expect(h.connects()).toBe(1);
  });

  it("ssh.connect failures go on with waits 2, 5, 10, 20, 30, 60, 60 s, unattended", async () => {
    const h = await connected(true);
    const times: number[] = [];
    const start = Date.now();
    h.setConnect((spec) => {
      expect(spec).toMatchObject({ id: "a", unattended: true });
      times.push(Math.round((Date.now() - start) / 1000));
      return fail("ssh.connect");
    });
    h.s.status({ id: "a", status: "lost" });
    expect(h.s.stateOf("a").state).toBe("reconnecting");
    await pass(h, 2 + 5 + 10 + 20 + 30 + 60 + 60);
    expect(times).toEqual([2, 7, 17, 37, 67, 127, 187]);
  });

  it("gives up after 15 minutes", async () => {
    const h = await connected(true);
    h.setConnect(() => fail("ssh.connect"));
    h.s.status({ id: "a", status: "lost" });
    await pass(h, 16 * 60);
    expect(h.s.stateOf("a").state).toBe("lost");
    expect(h.toasts.at(-1)?.text).toContain("ssh.retryGaveUp");
    const count = h.connects();
    await pass(h, 120);
    expect(h.connects()).toBe(count);
  });

  it("ssh.auth stops at once and says the server asks for the password", async () => {
    const h = await connected(true);
    h.setConnect(() => fail("ssh.auth"));
    h.s.status({ id: "a", status: "lost" });
    await pass(h, 2);
    expect(h.toasts.at(-1)?.text).toContain("ssh.retryNeedsYou");
    await pass(h, 60);
    expect(h.connects()).toBe(2);
  });

  it("comes back with a toast and no question", async () => {
    const h = await connected(true);
    h.setConnect(async () => ({ home: "/home/u" }));
    h.s.status({ id: "a", status: "lost" });
    await pass(h, 2);
    expect(h.s.live.has("a")).toBe(true);
    expect(h.toasts.at(-1)).toMatchObject({ text: 'ssh.back{"name":"Alpha"}', options: { timeout: 5000, key: "ssh-retry-a" } });
  });

  it("the online event ends the wait at once", async () => {
    const h = await connected(true);
    h.setConnect(async () => ({ home: "/home/u" }));
    h.s.status({ id: "a", status: "lost" });
    h.s.online();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.s.live.has("a")).toBe(true);
  });

  it("Stop trying ends the loop and closes its toast", async () => {
    const h = await connected(true);
    h.setConnect(() => fail("ssh.connect"));
    h.s.status({ id: "a", status: "lost" });
    h.toasts.at(-1)!.options!.actions![0].run();
    await pass(h, 30);
    expect(h.connects()).toBe(1);
    expect(h.closed).toContain("ssh-retry-a");
    expect(h.s.stateOf("a").state).toBe("lost");
  });

  it("connected and disconnected events follow the backend", async () => {
    const h = harness();
    await h.s.load();
    h.s.status({ id: "z", status: "connected" });
    expect(h.s.stateOf("z").state).toBe("connected");
    h.s.status({ id: "z", status: "disconnected" });
    expect(h.s.stateOf("z").state).toBe("idle");
    expect(h.s.live.has("z")).toBe(false);
  });
});

describe("the OpenSSH import", () => {
  it("skips servers already listed, links jumps by name and writes once", async () => {
    const h = harness({ text: connectionsText([rec("old", { host: "old.example", user: "u", port: 22 })]) });
    await h.s.load();
    h.backend.sshImportOpenssh = async () => [
      { name: "old", host: "old.example", port: 22, user: "u" },
      { name: "bastion", host: "b.example", port: 2222, user: "ops", identityFile: "/k/id" },
      { name: "inner", host: "10.0.0.5", port: 22, user: "", jump: "bastion" },
    ];
    await h.s.importOpenssh();
    const [, bastion, inner] = h.s.store.list;
    expect(bastion).toMatchObject({ name: "bastion", host: "b.example", port: 2222, user: "ops", auth: "key", keyPath: "/k/id" });
    expect(inner).toMatchObject({ name: "inner", auth: "password", jump: bastion.id });
    expect(h.calls.filter((c) => c.cmd === "config_write")).toHaveLength(1);
    expect(h.toasts.at(-1)?.text).toBe("ssh.import.doneMany");
  });

  it.each([
    ["an empty import", [], "ssh.import.empty"],
    ["servers all listed", [{ name: "a", host: "a.example", port: 22, user: "u" }], "ssh.import.none"],
  ])("says so for %s", async (_, entries, key) => {
    const h = harness({ text: connectionsText([rec("a")]) });
    await h.s.load();
    h.backend.sshImportOpenssh = async () => entries;
    await h.s.importOpenssh();
    expect(h.toasts).toMatchObject([{ text: key, options: { timeout: 8000 } }]);
  });
});

