import { ChangeSet } from "@codemirror/state";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LspConnection, LspTransport } from "./connection";
import { allDiagnostics, clearDiagnostics } from "./diagnostics";
import {
  clientsWith,
  connectionsWith,
  documentChanged,
  findRoot,
  languageServersFailed,
  resetManager,
  restartServers,
  setManagerHost,
  setServerDefinitions,
  statusTable,
  syncDocuments,
  type ServerDefinition,
  type SyncDocument,
} from "./manager";

/** A fake backend whose servers answer `initialize` with the capabilities the test gives. */
function harness(capabilities: Record<string, unknown> = {}, answers = true) {
  const live = new Map<string, LspConnection>();
  const sent: { id: string; m: Record<string, unknown> }[] = [];
  const toasts: string[] = [];
  const drawn: { doc: SyncDocument; count: number }[] = [];
  const started: string[] = [];
  const transport: LspTransport = {
    start: async (id) => void started.push(id),
    send: async (id, text) => {
      const m = JSON.parse(text);
      sent.push({ id, m });
      if (m.method === "initialize" && answers) queueMicrotask(() => live.get(id)?.receive(JSON.stringify({ id: m.id, result: { capabilities } })));
    },
    stop: async () => {},
    attach: (c) => void live.set(c.key, c),
    detach: (c) => void live.delete(c.key),
  };
  const docs: (SyncDocument & { body: string })[] = [];
  const folders = new Map<string, string[]>([["/w/p", ["package.json", "src"]]]);
  let now = 1_000_000;
  setManagerHost({
    windowKey: "main",
    transport,
    documents: () => docs,
    rootFolders: () => [],
    listFolder: async (path) => folders.get(path) ?? [],
    showDiagnostics: (doc, list) => void drawn.push({ doc, count: list.length }),
    toast: (key, values) => void toasts.push([key, values.name ?? values.text, values.detail].filter((v) => v !== undefined).join(":")),
    ignorePatterns: () => [],
    now: () => now,
  });
  const doc = (path: string, body: string, language = "typescript") => {
    const d = { path, remote: null, language, loaded: true, body, text: () => d.body };
    docs.push(d);
    return d;
  };
  return { live, sent, toasts, drawn, started, docs, doc, folders, advance: (ms: number) => (now += ms) };
}

const ts: ServerDefinition = { key: "ts/ts", pkgId: "ts", name: "TypeScript", languages: ["typescript"], program: "node", args: ["srv"] };

async function settle() {
  for (let i = 0; i < 10; i++) await vi.advanceTimersByTimeAsync(0);
}

beforeEach(() => {
  vi.useFakeTimers();
  resetManager();
  clearDiagnostics();
});
afterEach(() => {
  resetManager();
  vi.useRealTimers();
});

describe("the manager", () => {
  it("finds the root, opens the document, sends an edit after a pause at once and the typing after it as one ranged change", async () => {
    const h = harness({ textDocumentSync: 2 });
    const d = h.doc("/w/p/src/deep/a.ts", "let a = 1;\n");
    setServerDefinitions([ts]);
    await settle();
    expect(h.started).toEqual(["main:ts/ts|/w/p#1"]);
    expect(statusTable.get("ts/ts|/w/p")?.status).toBe("ready");
    const open = h.sent.find((s) => s.m.method === "textDocument/didOpen")!;
    expect(open.m.params).toEqual({ textDocument: { uri: "file:///w/p/src/deep/a.ts", languageId: "typescript", version: 1, text: "let a = 1;\n" } });

    let text = d.body;
    const type = async (chars: string) => {
      for (const ch of chars) {
        const cs = ChangeSet.of([{ from: 4, insert: ch }], text.length);
        text = text.slice(0, 4) + ch + text.slice(4);
        d.body = text;
        documentChanged(d, cs, text);
        h.advance(50);
        await vi.advanceTimersByTimeAsync(50);
      }
    };
    const changes = () => h.sent.filter((s) => s.m.method === "textDocument/didChange").map((s) => s.m.params);
    const insert = (version: number, text: string) => ({
      textDocument: { uri: "file:///w/p/src/deep/a.ts", version },
      contentChanges: [{ range: { start: { line: 0, character: 4 }, end: { line: 0, character: 4 } }, text }],
    });
    await type("xyz");
    expect(changes()).toEqual([insert(2, "x")]);
    h.advance(120);
    await vi.advanceTimersByTimeAsync(120);
    expect(changes()).toEqual([insert(2, "x"), insert(3, "zy")]);
    // After a pause the next edit goes at once again.
    h.advance(200);
    await vi.advanceTimersByTimeAsync(200);
    await type("w");
    expect(changes()).toEqual([insert(2, "x"), insert(3, "zy"), insert(4, "w")]);
    h.advance(1000);
    await vi.advanceTimersByTimeAsync(1000);
    expect(changes()).toHaveLength(3);
  });

  it("leaves typing pending while the per-keystroke checks look at the servers; a request sends it first", async () => {
    const h = harness({ textDocumentSync: 2, completionProvider: {} });
    const d = h.doc("/w/p/a.ts", "ab");
    setServerDefinitions([ts]);
    await settle();
    const didChange = () => h.sent.filter((s) => s.m.method === "textDocument/didChange");
    for (const [i, ch] of [..."cde"].entries()) {
      d.body += ch;
      documentChanged(d, ChangeSet.of([{ from: 2 + i, insert: ch }], 2 + i), d.body);
      expect(connectionsWith(d, "completionProvider")).toHaveLength(1);
      expect(connectionsWith(d, "hoverProvider")).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(50);
    }
    // "c" went at once; "d" and "e" wait for the pause.
    expect(didChange()).toHaveLength(1);
    expect(clientsWith(d, "completionProvider")).toHaveLength(1);
    expect(didChange().map((s) => (s.m.params as { contentChanges: unknown }).contentChanges)).toEqual([
      [{ range: { start: { line: 0, character: 2 }, end: { line: 0, character: 2 } }, text: "c" }],
      [{ range: { start: { line: 0, character: 3 }, end: { line: 0, character: 3 } }, text: "de" }],
    ]);
  });

  it("sends the whole text to a server of full sync, and notices changes made past the listener", async () => {
    const h = harness({ textDocumentSync: { change: 1 } });
    const d = h.doc("/w/p/a.ts", "ab");
    setServerDefinitions([ts]);
    await settle();
    d.body = "abc";
    documentChanged(d, ChangeSet.of([{ from: 2, insert: "c" }], 2), "abc");
    await vi.advanceTimersByTimeAsync(150);
    d.body = "changed elsewhere";
    await vi.advanceTimersByTimeAsync(1200);
    const changes = h.sent.filter((s) => s.m.method === "textDocument/didChange").map((s) => (s.m.params as { contentChanges: unknown }).contentChanges);
    expect(changes).toEqual([[{ text: "abc" }], [{ text: "changed elsewhere" }]]);
  });

  it("stores diagnostics per server and draws them; drops them when the server ends", async () => {
    const h = harness();
    h.doc("/w/p/a.ts", "const x: number = 'a';\n");
    setServerDefinitions([ts]);
    await settle();
    const conn = [...h.live.values()][0];
    conn.receive(JSON.stringify({ method: "textDocument/publishDiagnostics", params: { uri: "file:///w/p/a.ts", diagnostics: [{ range: { start: { line: 0, character: 6 }, end: { line: 0, character: 7 } }, message: "Type 'string' is not assignable to type 'number'.", severity: 1, code: 2322 }] } }));
    conn.receive(JSON.stringify({ method: "textDocument/publishDiagnostics", params: { uri: "untitled:1", diagnostics: [{}] } }));
    expect(allDiagnostics()).toHaveLength(1);
    expect(allDiagnostics()[0]).toMatchObject({ line: 1, col: 7, source: "TypeScript" });
    expect(h.drawn.at(-1)?.count).toBe(1);
    conn.exited(1, "");
    expect(allDiagnostics()).toHaveLength(0);
    expect(h.drawn.at(-1)?.count).toBe(0);
  });

  it("restarts a fallen server, gives up at the third exit in five minutes, and restartServers brings it back", async () => {
    const h = harness();
    h.doc("/w/p/a.ts", "a");
    setServerDefinitions([ts]);
    await settle();
    for (let i = 1; i <= 3; i++) {
      const conn = [...h.live.values()][0];
      conn.exited(1, i === 3 ? "line1\nline2\n  trace  \n" : "");
      expect(statusTable.get("ts/ts|/w/p")?.status).toBe(i === 3 ? "failed" : "dead");
      await vi.advanceTimersByTimeAsync(1500);
      await settle();
    }
    expect(h.started).toEqual(["main:ts/ts|/w/p#1", "main:ts/ts|/w/p#2", "main:ts/ts|/w/p#3"]);
    expect(statusTable.get("ts/ts|/w/p")?.error).toBe("line1\nline2\n  trace");
    expect(h.toasts).toEqual(["lsp.failed:TypeScript"]);
    await vi.advanceTimersByTimeAsync(3000);
    expect(h.started).toHaveLength(3);
    await restartServers();
    await settle();
    expect(h.started.at(-1)).toBe("main:ts/ts|/w/p#4");
    expect(statusTable.get("ts/ts|/w/p")?.status).toBe("ready");
  });

  it("tells a server that dies in its handshake once, as a failed start, and gives up on it for five minutes", async () => {
    const h = harness({}, false);
    const doc = h.doc("/w/p/a.ts", "a");
    setServerDefinitions([ts]);
    await settle();
    expect(languageServersFailed(doc)).toBe(false);
    [...h.live.values()][0].exited(1, "cannot load the server module\n");
    await settle();
    expect(h.toasts).toEqual(["lsp.startFailed:TypeScript:cannot load the server module"]);
    expect(languageServersFailed(doc)).toBe(true);
    expect(statusTable.get("ts/ts|/w/p")).toMatchObject({ status: "failed", error: "cannot load the server module" });
    await vi.advanceTimersByTimeAsync(299_000);
    h.advance(299_000);
    await settle();
    expect(h.started).toEqual(["main:ts/ts|/w/p#1"]);
    h.advance(1_000);
    await vi.advanceTimersByTimeAsync(1_000);
    await settle();
    expect(h.started).toEqual(["main:ts/ts|/w/p#1", "main:ts/ts|/w/p#2"]);
    expect(h.toasts).toHaveLength(1);
  });

  it("tells a 300-line handshake failure by its last lines, and logs the whole", async () => {
    const h = harness({}, false);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    try {
      h.doc("/w/p/a.ts", "a");
      setServerDefinitions([ts]);
      await settle();
      const stderr = [...Array.from({ length: 299 }, (_, i) => `    at frame${i} (/srv/lib/index.js:${i}:9)`), "Error: Cannot find module 'typescript'"].join("\n");
      [...h.live.values()][0].exited(1, stderr);
      await settle();
      const [toast] = h.toasts;
      expect(toast.startsWith("lsp.startFailed:TypeScript:")).toBe(true);
      const detail = toast.slice("lsp.startFailed:TypeScript:".length);
      expect(detail.endsWith("Error: Cannot find module 'typescript'")).toBe(true);
      expect(detail.length).toBeLessThanOrEqual(300);
      expect(warn.mock.calls.some((c) => String(c[0]).includes("frame0 ") && String(c[0]).includes("frame298 "))).toBe(true);
    } finally {
      warn.mockRestore();
    }
  });

  it("shares one server between files of one root and starts one per root; closes documents whose tab closed", async () => {
    const h = harness();
    h.folders.set("/w/q", [".git"]);
    h.doc("/w/p/a.ts", "a");
    h.doc("/w/p/src/b.ts", "b");
    h.doc("/w/q/c.ts", "c");
    h.doc("/w/p/readme.md", "m", "markdown");
    setServerDefinitions([ts]);
    await settle();
    expect(h.started.sort()).toEqual(["main:ts/ts|/w/p#1", "main:ts/ts|/w/q#2"].sort());
    h.docs.splice(1, 1);
    await syncDocuments();
    const close = h.sent.find((s) => s.m.method === "textDocument/didClose");
    expect(close?.m.params).toEqual({ textDocument: { uri: "file:///w/p/src/b.ts" } });
  });
});

describe("root lookup", () => {
  it.each([
    ["a marker three levels up", "/r/app/src/x/y/f.php", { "/r/app/src": ["composer.json"] }, "/r/app/src"],
    ["no marker within ten levels: the file's own folder", "/a/b/c/d/e/f/g/h/i/j/k/l/m/f.ts", { "/a": ["package.json"] }, "/a/b/c/d/e/f/g/h/i/j/k/l/m"],
    ["a marker at the file's folder", "/m/f.ts", { "/m": ["tsconfig.json"] }, "/m"],
  ])("%s", async (_name, path, tree, root) => {
    resetManager();
    const t = tree as Record<string, string[]>;
    expect(await findRoot(path, async (f) => t[f] ?? [])).toBe(root);
  });
});
