import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { Channel } from "../framework";
import { receive } from "../framework/ipc";
import { createBackend, parseTextReply } from "./backend";
import type { Transport } from "./backend";
import { commandOf } from "./backendTable";

interface Sent {
  cmd: string;
  args: unknown;
  headers?: Record<string, string>;
}

/** A transport that records what is sent and answers `reply`; with `oneWay`, it also sends one way. */
function recorder(reply: (cmd: string) => unknown = () => null, oneWay = false) {
  const sent: Sent[] = [];
  const oneWaySent: Sent[] = [];
  const channels: ((m: unknown) => void)[] = [];
  const listeners = new Map<string, (p: unknown) => void>();
  const t: Transport = {
    invoke: async <T>(cmd: string, args?: unknown, options?: { headers?: Record<string, string> }) => {
      const body = ArrayBuffer.isView(args) ? Array.from(args as Uint8Array) : JSON.parse(JSON.stringify(args ?? {}));
      sent.push({ cmd, args: body, headers: options?.headers });
      return reply(cmd) as T;
    },
    channel: (onMessage) => {
      channels.push(onMessage);
      return `__CHANNEL__:${channels.length}`;
    },
    listen: async (event, handler) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },
    pickFile: async () => null,
    pickFiles: async () => [],
    pickFolder: async () => null,
    pickSavePath: async () => null,
    windowLabel: () => "w-k1",
  };
  if (oneWay) t.send = (cmd, args) => oneWaySent.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
  return { backend: createBackend(t), sent, oneWaySent, channels, listeners };
}

function knownCommands(): string[] {
  const path = resolve(process.cwd(), "../app/tests/known_commands.h");
  return [...readFileSync(path, "utf8").matchAll(/\{"([a-z_]+)", (?:true|false)\}/g)].map((m) => m[1]);
}

function reply(meta: object, text: string): Uint8Array {
  const json = new TextEncoder().encode(JSON.stringify(meta));
  const body = new TextEncoder().encode(text);
  const out = new Uint8Array(4 + json.length + body.length);
  new DataView(out.buffer).setUint32(0, json.length, true);
  out.set(json, 4);
  out.set(body, 4 + json.length);
  return out;
}

type B = ReturnType<typeof recorder>["backend"];
type Row = [string, (b: B) => Promise<unknown>, string, unknown];

describe("the methods", () => {
  it("cover every backend command but window_key, and no other", () => {
    const { backend } = recorder();
    const events = new Set(["onSyncStatus", "onSyncApplied", "onAgentRequest", "onAgentCancel", "onTrayMcpToggle", "onTrayExit", "onTreeChanged", "onSshPrompt", "onSshStatus", "onOpenArgs", "onLspMessage", "onLspExit", "onPackagesNpm", "onPackagesChanged"]);
    const pickers = new Set(["pickFile", "pickFiles", "pickFolder", "pickSavePath"]);
    const methods = Object.keys(backend).filter((m) => !events.has(m) && !pickers.has(m));
    const known = knownCommands().filter((c) => c !== "window_key");
    expect(known).toHaveLength(245);
    expect(methods.map(commandOf).sort()).toEqual([...known].sort());
    expect(Object.keys(backend)).toHaveLength(245 + 14 + 4);
  });

  it.each([
    ["sends keys left out as null", (b) => b.gitRun("/r", ["status"]), "git_run", { top: "/r", args: ["status"], input: null, inputHex: null }],
    ["sends a missing window key as null", (b) => b.sessionRead(), "session_read", { window: null }],
    ["keeps parameter order", (b) => b.historyAdd("/a", "t", "save", 30), "history_add", { path: "/a", text: "t", kind: "save", days: 30 }],
    ["moves one row without a goal by default", (b) => b.largeMove("d1", 10, "down", { tabWidth: 4, wrap: null }), "large_move", { id: "d1", offset: 10, motion: "down", rows: 1, goal: null, tabWidth: 4, wrap: null }],
    ["moves many with no goals by default", (b) => b.largeMoveMany("d1", [1], "up", { tabWidth: 4, wrap: 80 }), "large_move_many", { id: "d1", offsets: [1], motion: "up", rows: 1, goals: [], tabWidth: 4, wrap: 80 }],
    ["closes without discarding by default", (b) => b.largeClose("d1"), "large_close", { id: "d1", discard: false }],
    ["adds the window to remote calls", (b) => b.remoteApprove("r1"), "remote_approve", { window: "w-k1", requestId: "r1" }],
    ["sends the tray configuration as it is", (b) => b.trayConfigure({ minimizeToTray: true }), "tray_configure", { minimizeToTray: true }],
    ["wraps the Bitvise install in options", (b) => b.sshBitviseInstall({ id: "c" }, "/p", "/k", "pw", true, null), "ssh_bitvise_install", { options: { spec: { id: "c" }, profilePath: "/p", keyPath: "/k", passphrase: "pw", keepPassphrase: true, sexecPath: null } }],
    ["fills the open options with null", (b) => b.textOpen("/f", { maxBytes: 10 }), "text_open", { path: "/f", maxBytes: 10, maxLine: null, encoding: null, forceText: null }],
    ["sends a remote open without forceText", (b) => b.sshTextOpen("c1", "/f"), "ssh_text_open", { id: "c1", path: "/f", maxBytes: null, maxLine: null, encoding: null }],
  ] as Row[])("%s", async (_, call, cmd, args) => {
    const r = recorder((c) => (c.endsWith("text_open") ? reply({ kind: "text", name: "f" }, "") : null));
    await call(r.backend);
    expect(r.sent).toEqual([{ cmd, args, headers: undefined }]);
  });

  it.each([
    ["one way when the transport can", true],
    ["as commands when it cannot", false],
  ])("hands tool answers and language-server messages over %s, in order", async (_, oneWay) => {
    const r = recorder(() => null, oneWay);
    await expect(r.backend.agentReply(3, { ok: { text: "é" } })).resolves.toBeNull();
    await expect(r.backend.lspSend("ts", '{"id":1}')).resolves.toBeNull();
    await r.backend.lspSend("ts", '{"id":2}');
    const expected = [
      { cmd: "agent_reply", args: { id: 3, result: { ok: { text: "é" } } } },
      { cmd: "lsp_send", args: { id: "ts", message: '{"id":1}' } },
      { cmd: "lsp_send", args: { id: "ts", message: '{"id":2}' } },
    ];
    expect(oneWay ? r.oneWaySent : r.sent.map(({ cmd, args }) => ({ cmd, args }))).toEqual(expected);
    expect(oneWay ? r.sent : r.oneWaySent).toEqual([]);
  });
});

describe("raw bodies and binary replies", () => {
  it("sends the text as UTF-8 bytes and the metadata URI-encoded in x-meta", async () => {
    const r = recorder();
    const meta = { path: "/tmp/ä b.txt", encoding: "utf-8", bom: false, lineEnding: "lf" };
    await r.backend.textSave("olá\n", meta);
    expect(r.sent[0].cmd).toBe("text_save");
    expect(r.sent[0].args).toEqual(Array.from(new TextEncoder().encode("olá\n")));
    expect(decodeURIComponent(r.sent[0].headers!["x-meta"])).toBe(JSON.stringify(meta));
    await r.backend.bufferSnapshot("b123", "x");
    expect(r.sent[1].headers).toEqual({ "x-buffer": "b123" });
  });

  it.each([
    ["an empty file", "", ""],
    ["multi-byte text", "ção → 漢字\n", "ção → 漢字\n"],
  ])("parses the reply of %s", (_, text, expected) => {
    const opened = parseTextReply(reply({ kind: "text", name: "a.txt", encoding: "utf-8", bom: false }, text));
    expect(opened).toEqual({ kind: "text", name: "a.txt", encoding: "utf-8", bom: false, text: expected });
  });

  it.each([
    ["an empty reply", new Uint8Array(0), /holds 0 bytes/],
    ["a reply under 4 bytes", new Uint8Array([1, 0]), /holds 2 bytes/],
    ["a length past the end", new Uint8Array([9, 0, 0, 0, 123]), /cut short \(1 of 9 bytes\)/],
    ["metadata that is no JSON", new Uint8Array([1, 0, 0, 0, 123]), /no JSON/],
  ])("fails as a read failure on %s", (_, bytes, message) => {
    let failure: unknown = null;
    try {
      parseTextReply(bytes);
    } catch (error) {
      failure = error;
    }
    expect(failure).toMatchObject({ zova: "io", message: expect.stringMatching(message) });
  });
});

describe("channels and events", () => {
  it("keeps delivering messages after a callback threw on one", async () => {
    const got: unknown[] = [];
    const t: Transport = {
      ...({} as Transport),
      invoke: async <T>() => null as T,
      channel: (onMessage) => new Channel(onMessage),
      windowLabel: () => "main",
    };
    let id = 0;
    const b = createBackend({
      ...t,
      channel: (onMessage) => {
        const c = new Channel(onMessage);
        id = c.id;
        return c;
      },
    });
    await b.findInFiles({ pattern: "x" }, (m) => {
      got.push(m);
      if (got.length === 1) throw new Error("boom");
    });
    const original = console.error;
    console.error = () => {};
    try {
      receive(JSON.stringify([[1, id, 0, { n: 1 }], [1, id, 1, { n: 2 }], [3, id, 2]]), "");
    } finally {
      console.error = original;
    }
    expect(got).toEqual([{ n: 1 }, { n: 2 }]);
  });

  it("ends a provider request only after its stream ended, so late lines are read", async () => {
    let id = 0;
    const b = createBackend({
      ...({} as Transport),
      invoke: async <T>() => null as T,
      channel: (onMessage) => {
        const c = new Channel(onMessage);
        id = c.id;
        return c;
      },
      windowLabel: () => "main",
    });
    const lines: unknown[] = [];
    let settled = false;
    const request = b.agentApiRequest("r1", "openai", "chat/completions", {}, null, null, (l) => lines.push(l)).then(() => (settled = true));
    await Promise.resolve();
    await Promise.resolve();
    expect(settled).toBe(false);
    receive(JSON.stringify([[1, id, 0, { kind: "data", line: "a" }], [1, id, 1, { kind: "data", line: "usage" }], [3, id, 2]]), "");
    await request;
    expect(lines).toEqual(["a", "usage"]);
  });

  it("hands terminal output on as bytes and the exit code to onExit", async () => {
    const r = recorder();
    const output: Uint8Array[] = [];
    const exits: unknown[] = [];
    await r.backend.terminalSpawn({ cwd: "/", cols: 80, rows: 24 }, (b) => output.push(b), (c) => exits.push(c));
    expect(r.sent[0].args).toMatchObject({ profile: null, custom: null, remote: null, persist: null, integrate: null, cwd: "/", cols: 80, rows: 24 });
    const [out, events] = r.channels;
    out(new Uint8Array([104, 105]));
    events({ type: "started" });
    events({ type: "exit", zova: 130 });
    expect(output).toEqual([new Uint8Array([104, 105])]);
    expect(exits).toEqual([130]);
  });

  it("hands event payload fields on as separate arguments", async () => {
    const r = recorder();
    const got: unknown[][] = [];
    const stop = await r.backend.onLspExit((...a) => got.push(a));
    r.listeners.get("lsp-exit")!({ id: "php", zova: 1, stderr: "boom" });
    expect(got).toEqual([["php", 1, "boom"]]);
    stop();
    expect(r.listeners.has("lsp-exit")).toBe(false);
  });
});
