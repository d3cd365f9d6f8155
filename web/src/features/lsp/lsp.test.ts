import { ChangeSet, EditorState, Text } from "@codemirror/state";
import { describe, expect, it, vi } from "vitest";
import { addChanges, applyContentChanges, ChangeTracker, takeChanges, type ChangeState } from "./changes";
import { LspConnection, LspError, settingAt, type LspTransport } from "./connection";
import { allDiagnostics, clearDiagnostics, diagnosticCounts, setDiagnostics, toDiagnostics } from "./diagnostics";
import { editorDiagnostics, rootName, withIgnore } from "./manager";
import { problemGroups } from "./problems";
import { hoverMarkdown } from "./hover";
import { answerPlaces, ignoreExpression, rankPlaces } from "./definition";
import { workspaceSymbols } from "./symbols";
import { offsetToPosition, pathToUri, positionToOffset, uriToPath } from "./uri";

describe("file URIs", () => {
  it.each([
    ["/home/a/b.ts", "file:///home/a/b.ts"],
    ["/home/a b/ç#?.php", "file:///home/a%20b/%C3%A7%23%3F.php"],
    ["C:\\Users\\x y\\a.ts", "file:///C:/Users/x%20y/a.ts"],
  ])("%s ⇄ %s", (path, uri) => {
    expect(pathToUri(path)).toBe(uri);
    const back = uriToPath(uri, path.startsWith("C:"));
    expect(back).toBe(path);
  });

  it.each([
    ["untitled:Untitled-1", null, false],
    ["file://server/share/a.ts", "//server/share/a.ts", false],
    ["file://server/share/a.ts", "\\\\server\\share\\a.ts", true],
    ["file:///c%3A/x/a.ts", "C:\\x\\a.ts", true],
    ["file:///bad%E0%A4", null, false],
  ])("%s gives %s", (uri, path, windows) => {
    expect(uriToPath(uri, windows)).toBe(path);
  });
});

describe("positions", () => {
  const text = "ab\n\ncdé\nz";
  it.each([
    [0, 0, 0],
    [2, 0, 2],
    [3, 1, 0],
    [7, 2, 3],
    [9, 3, 1],
  ])("offset %i is line %i character %i", (offset, line, character) => {
    expect(offsetToPosition(text, offset)).toEqual({ line, character });
    expect(positionToOffset(text, { line, character })).toBe(offset);
  });
  it.each([
    [{ line: 0, character: 99 }, 2],
    [{ line: 9, character: 0 }, text.length],
    [{ line: 2, character: -4 }, 4],
  ])("%o clamps to %i", (pos, offset) => {
    expect(positionToOffset(text, pos)).toBe(offset);
  });
});

// A small seeded generator, so that a failing run can be repeated.
function rng(seed: number) {
  return () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff);
}

describe("change composition", () => {
  it.each([
    ["strings", false, false],
    ["text objects, the text read only when it changed", true, false],
    ["a tracker, the text never read while changes are tracked", true, true],
  ])("ranged changes applied to the last text sent give the editor's text, over random edit runs (%s)", (_name, objects, tracker) => {
    const rand = rng(7);
    const alphabet = ["a", "b", "\n", "é", "😀", "xyz\n", ""];
    for (let run = 0; run < 200; run++) {
      let state = EditorState.create({ doc: "hello\nworld\n" });
      const s: ChangeState = tracker
        ? new ChangeTracker(state.doc.toString(), state.doc)
        : { text: state.doc.toString(), sent: objects ? state.doc : undefined, pending: null, expected: null };
      let reads = 0;
      const take = () => {
        const doc = state.doc;
        return objects ? takeChanges(s, () => (reads++, doc.toString()), doc) : takeChanges(s, doc.toString());
      };
      let serverText = s.text;
      const steps = 1 + Math.floor(rand() * 12);
      for (let i = 0; i < steps; i++) {
        const len = state.doc.length;
        const specs = [];
        let at = 0;
        const n = 1 + Math.floor(rand() * 3);
        for (let k = 0; k < n && at <= len; k++) {
          const from = at + Math.floor(rand() * (len - at + 1));
          const to = Math.min(len, from + Math.floor(rand() * 4));
          specs.push({ from, to, insert: alphabet[Math.floor(rand() * alphabet.length)] });
          at = to + 1;
        }
        const tr = state.update({ changes: specs });
        const docs = new Set<unknown>([state.doc, tr.state.doc]);
        state = tr.state;
        const newText = objects ? state.doc : state.doc.toString();
        const reading = vi.spyOn(Text.prototype, "toString");
        addChanges(s, tr.changes, newText);
        const out = rand() < 0.3 ? take() : undefined;
        // A tracker reads no document while it tracks the changes (inserted pieces only).
        if (tracker) expect(reading.mock.contexts.some((c) => docs.has(c))).toBe(false);
        reading.mockRestore();
        if (out !== undefined) {
          if (out) serverText = applyContentChanges(serverText, out.ranged);
          expect(serverText).toBe(state.doc.toString());
        }
      }
      const out = take();
      if (out) serverText = applyContentChanges(serverText, out.ranged);
      expect(serverText).toBe(state.doc.toString());
      const before = reads;
      expect(take()).toBeNull();
      expect(reads).toBe(before);
      if (tracker) {
        expect(reads).toBe(0);
        expect(s.text).toBe(state.doc.toString());
      }
    }
  });

  it("sends the whole text when the text object is not the one the changes led to", () => {
    const a = EditorState.create({ doc: "abc" });
    const tr = a.update({ changes: { from: 3, insert: "d" } });
    const s: ChangeState = { text: "abc", sent: a.doc, pending: null, expected: null };
    addChanges(s, tr.changes, tr.state.doc);
    const other = Text.of(["abcd"]);
    expect(takeChanges(s, () => other.toString(), other)!.ranged).toEqual([{ text: "abcd" }]);
    expect(takeChanges(s, () => "never read", other)).toBeNull();
  });


  it("lists the ranges from the last in the document to the first", () => {
    const s: ChangeState = { text: "one two three", pending: null, expected: null };
    const cs = ChangeSet.of([{ from: 0, to: 3, insert: "1" }, { from: 8, to: 13, insert: "3" }], 13);
    addChanges(s, cs, "1 two 3");
    const out = takeChanges(s, "1 two 3")!;
    expect(out.ranged).toEqual([
      { range: { start: { line: 0, character: 8 }, end: { line: 0, character: 13 } }, text: "3" },
      { range: { start: { line: 0, character: 0 }, end: { line: 0, character: 3 } }, text: "1" },
    ]);
    expect(out.full).toEqual([{ text: "1 two 3" }]);
    expect(s.text).toBe("1 two 3");
  });

  it("sends the whole text when a change did not pass through the listener", () => {
    const s: ChangeState = { text: "abc", pending: null, expected: null };
    addChanges(s, ChangeSet.of([{ from: 3, insert: "d" }], 3), "abcd");
    // The editor's text moved on without a change set: the composition no longer leads there.
    expect(takeChanges(s, "zzz")!.ranged).toEqual([{ text: "zzz" }]);
    // A change set that does not start from the composed text drops the composition.
    addChanges(s, ChangeSet.of([{ from: 0, insert: "q" }], 10), "q");
    expect(s.pending).toBeNull();
    expect(takeChanges(s, "q")!.ranged).toEqual([{ text: "q" }]);
    expect(takeChanges(s, "q")).toBeNull();
  });
});

describe("diagnostics", () => {
  it("orders every diagnostic by path, line and column, and counts per file", () => {
    clearDiagnostics();
    const d = (line: number, character: number, severity?: number) => ({ range: { start: { line, character }, end: { line, character: character + 1 } }, message: `m${line}`, severity });
    setDiagnostics("/p/b.ts", "w:ts#1", toDiagnostics("/p/b.ts", [d(4, 2), d(1, 7, 2)], "TS"));
    setDiagnostics("/p/a.ts", "w:ts#1", toDiagnostics("/p/a.ts", [d(3, 0, 3)], "TS"));
    setDiagnostics("/p/b.ts", "w:eslint#2", toDiagnostics("/p/b.ts", [d(1, 1, 4), d(4, 0, 1)], "ESLint"));
    expect(allDiagnostics().map((x) => [x.path, x.line, x.col])).toEqual([
      ["/p/a.ts", 4, 1],
      ["/p/b.ts", 2, 2],
      ["/p/b.ts", 2, 8],
      ["/p/b.ts", 5, 1],
      ["/p/b.ts", 5, 3],
    ]);
    expect(diagnosticCounts("/p/b.ts")).toEqual({ errors: 2, warnings: 1, others: 1 });
    // One server's empty list clears only its own entries; the file leaves when none are left.
    setDiagnostics("/p/b.ts", "w:ts#1", []);
    expect(diagnosticCounts("/p/b.ts")).toEqual({ errors: 1, warnings: 0, others: 1 });
    setDiagnostics("/p/b.ts", "w:eslint#2", []);
    expect(allDiagnostics().map((x) => x.path)).toEqual(["/p/a.ts"]);
    clearDiagnostics();
  });

  it("reads missing members: no range is 1:1, no severity an error, no source the server's name", () => {
    const [x] = toDiagnostics("/a", [{}], "Server");
    expect(x).toMatchObject({ line: 1, col: 1, severity: 1, message: "", source: "Server" });
  });

  it("marks one character for an empty range and maps severities", () => {
    const text = "let a = 1;\nfoo";
    const list = toDiagnostics("/a", [
      { range: { start: { line: 1, character: 0 }, end: { line: 1, character: 0 } }, severity: 2, message: "w" },
      { range: { start: { line: 1, character: 3 }, end: { line: 1, character: 3 } }, severity: 9, message: "end" },
      { range: { start: { line: 0, character: 4 }, end: { line: 0, character: 5 } }, message: "e" },
    ], "S");
    const expected = [
      { from: 11, to: 12, severity: "warning", message: "w", source: "S" },
      { from: 14, to: 14, severity: "info", message: "end", source: "S" },
      { from: 4, to: 5, severity: "error", message: "e", source: "S" },
    ];
    expect(editorDiagnostics(text, list)).toEqual(expected);
    // The editor's text object places them the same way.
    expect(editorDiagnostics(Text.of(text.split("\n")), list)).toEqual(expected);
  });

  it("groups by file with project-relative paths, and hides all but errors on request", () => {
    const list = [
      ...toDiagnostics("/Work/p/src/a.ts", [{ severity: 2 }], "S"),
      ...toDiagnostics("/elsewhere/b.ts", [{ severity: 1 }, { severity: 3 }], "S"),
    ];
    const groups = problemGroups(list, ["/work/p/"], false);
    expect(groups.map((g) => [g.name, g.relative, g.items.length])).toEqual([
      ["a.ts", "src/a.ts", 1],
      ["b.ts", "/elsewhere/b.ts", 2],
    ]);
    expect(problemGroups(list, [], true).map((g) => [g.name, g.items.length])).toEqual([["b.ts", 1]]);
  });
});

describe("server settings", () => {
  it.each([
    [{ a: { b: 1 } }, "a.b", 1],
    [{ a: { b: 1 } }, "a.c", null],
    [{ a: 5 }, "a.b", null],
    [{ a: 1 }, undefined, { a: 1 }],
  ])("%o at %s is %o", (settings, section, value) => {
    expect(settingAt(settings, section)).toEqual(value);
  });

  it("extends intelephense's exclusions with zova_ignore, keeping order and not touching the definition", () => {
    const settings = { intelephense: { files: { exclude: ["**/.git/**", "**/node_modules/**"] } } };
    const out = withIgnore(settings, ["**/node_modules/**", "**/storage/**", ""]) as typeof settings;
    expect(out.intelephense.files.exclude).toEqual(["**/.git/**", "**/node_modules/**", "**/storage/**"]);
    expect(settings.intelephense.files.exclude).toHaveLength(2);
    expect(withIgnore({ other: 1 }, ["x"])).toEqual({ other: 1 });
  });

  it.each([
    ["/home/u/proj/", "proj"],
    ["C:\\a\\b", "b"],
    ["/", "/"],
  ])("the root %s is named %s", (root, name) => expect(rootName(root)).toBe(name));
});

/** A fake backend: records what goes out, lets the test answer. */
function fakeTransport() {
  const sent: Record<string, unknown>[] = [];
  const t: LspTransport & { sent: typeof sent; stopped: string[]; attached: Set<string> } = {
    sent,
    stopped: [],
    attached: new Set(),
    start: async () => null,
    send: async (_id, message) => void sent.push(JSON.parse(message)),
    stop: async (id) => void t.stopped.push(id),
    attach: (c) => void t.attached.add(c.key),
    detach: (c) => void t.attached.delete(c.key),
  };
  return t;
}

const start = { key: "main:ts/ts|/p#1", program: "srv", args: [], cwd: "/p", rootUri: "file:///p", rootName: "p", settings: { a: { b: 2 } } };

async function readyConnection() {
  const t = fakeTransport();
  const c = new LspConnection(start, t);
  const running = c.run();
  await Promise.resolve();
  await Promise.resolve();
  const init = t.sent.find((m) => m.method === "initialize")!;
  c.receive(JSON.stringify({ jsonrpc: "2.0", id: init.id, result: { capabilities: { hoverProvider: true } } }));
  await running;
  return { t, c };
}

describe("LspConnection", () => {
  it("completes the handshake and sends the settings once", async () => {
    const { t, c } = await readyConnection();
    expect(c.status).toBe("ready");
    expect(c.capabilities).toEqual({ hoverProvider: true });
    expect(t.sent.map((m) => m.method)).toEqual(["initialize", "initialized", "workspace/didChangeConfiguration"]);
    expect(t.sent[0]).toMatchObject({ jsonrpc: "2.0", id: 1, params: { processId: null, rootUri: "file:///p", workspaceFolders: [{ uri: "file:///p", name: "p" }] } });
    expect(t.sent[0].params).not.toHaveProperty("initializationOptions");
  });

  it("answers server requests with results, and errors with code and message", async () => {
    const { t, c } = await readyConnection();
    c.onRequest("boom", () => {
      throw new LspError(-32000, "nope");
    });
    c.onRequest("crash", () => {
      throw new Error("bad");
    });
    c.receive(JSON.stringify({ id: 7, method: "workspace/configuration", params: { items: [{ section: "a.b" }, {}] } }));
    c.receive(JSON.stringify({ id: 8, method: "nobody/handles" }));
    c.receive(JSON.stringify({ id: 9, method: "boom" }));
    c.receive(JSON.stringify({ id: 10, method: "crash" }));
    c.receive("not json");
    await new Promise((r) => setTimeout(r, 0));
    const answers = t.sent.filter((m) => m.id !== undefined && m.method === undefined).sort((a, b) => Number(a.id) - Number(b.id));
    expect(answers).toEqual([
      { jsonrpc: "2.0", id: 7, result: [2, { a: { b: 2 } }] },
      { jsonrpc: "2.0", id: 8, error: { code: -32601, message: "unhandled nobody/handles" } },
      { jsonrpc: "2.0", id: 9, error: { code: -32000, message: "nope" } },
      { jsonrpc: "2.0", id: 10, error: { code: -32603, message: "bad" } },
    ]);
  });

  it("reads error.code of answers, times out, cancels and rejects what is pending at exit", async () => {
    const { t, c } = await readyConnection();
    const failing = c.request("a");
    c.receive(JSON.stringify({ id: c.seq, error: { code: -32801, message: "modified" } }));
    await expect(failing).rejects.toMatchObject({ code: -32801, message: "modified" });
    const noCode = c.request("b");
    c.receive(JSON.stringify({ id: c.seq, error: {} }));
    await expect(noCode).rejects.toMatchObject({ code: -1, message: "error" });

    await expect(c.request("slow", {}, { timeout: 1 })).rejects.toMatchObject({ code: -32098, message: "slow: no answer" });

    const abort = new AbortController();
    const cancelled = c.request("completion", {}, { signal: abort.signal });
    const id = c.seq;
    abort.abort();
    await expect(cancelled).rejects.toMatchObject({ code: -32800 });
    expect(t.sent.at(-1)).toMatchObject({ method: "$/cancelRequest", params: { id } });
    // A late answer is ignored.
    c.receive(JSON.stringify({ id, result: 1 }));

    let exitedWith: unknown[] | null = null;
    c.onExit = (code, stderr) => (exitedWith = [code, stderr]);
    const waiting = c.request("hover");
    c.exited(1, "boom");
    await expect(waiting).rejects.toMatchObject({ code: -32099 });
    expect(exitedWith).toEqual([1, "boom"]);
    expect(t.attached.has(c.key)).toBe(false);
    await expect(c.request("x")).rejects.toMatchObject({ code: -32099, message: "server stopped" });
    const before = t.sent.length;
    c.notify("x");
    expect(t.sent.length).toBe(before);
  });

  it("fails its run when the server exits during the handshake", async () => {
    const t = fakeTransport();
    const c = new LspConnection(start, t);
    const running = c.run();
    await Promise.resolve();
    await Promise.resolve();
    c.exited(2, "cannot find module");
    await expect(running).rejects.toMatchObject({ code: -32099, message: "cannot find module" });
    expect(c.status).toBe("dead");
    expect(t.stopped).toEqual([start.key]);
  });

  it("stops with shutdown and exit, without running onExit", async () => {
    const { t, c } = await readyConnection();
    let exits = 0;
    c.onExit = () => exits++;
    const stopping = c.stop();
    await Promise.resolve();
    const shutdown = t.sent.find((m) => m.method === "shutdown")!;
    c.receive(JSON.stringify({ id: shutdown.id, result: null }));
    await stopping;
    expect(t.sent.at(-1)).toMatchObject({ method: "exit" });
    expect(t.stopped).toEqual([start.key]);
    c.exited(0, "");
    expect(exits).toBe(0);
  });
});

// Keeps Text imported for editors of this file that reach for it.
void Text;

describe("hover contents", () => {
  it.each([
    [null, ""],
    ["**md**", "**md**"],
    [{ kind: "plaintext", value: "a_b [c] #d" }, "a\\_b \\[c\\] \\#d"],
    [{ kind: "markdown", value: "x" }, "x"],
    [{ language: "ts", value: "let a" }, "```ts\nlet a\n```"],
    [["a", "", { language: "php", value: "b" }], "a\n\n---\n\n```php\nb\n```"],
  ])("%j", (contents, md) => expect(hoverMarkdown(contents)).toBe(md));
});

describe("definitions", () => {
  it("reads Locations and LocationLinks, dropping non-file URIs", () => {
    const range = { start: { line: 4, character: 2 }, end: { line: 4, character: 5 } };
    expect(answerPlaces({ uri: "file:///a.ts", range })).toEqual([{ path: "/a.ts", line: 5, col: 3 }]);
    expect(answerPlaces([{ targetUri: "file:///b.ts", targetRange: range, targetSelectionRange: { start: { line: 9, character: 0 } } }, { uri: "jar:x", range }])).toEqual([{ path: "/b.ts", line: 10, col: 1 }]);
    expect(answerPlaces(null)).toEqual([]);
  });

  it.each([
    ["**/node_modules/**", "/p/node_modules/x/a.d.ts", true],
    ["**/node_modules/**", "/p/src/a.ts", false],
    ["**/*backup*/**", "/p/Old-Backup-1/a.php", true],
    ["/p/*.ts", "/p/sub/a.ts", false],
    ["/p/?.ts", "/p/a.ts", true],
  ])("%s matches %s: %s", (pattern, path, hit) => expect(ignoreExpression(pattern).test(path)).toBe(hit));

  it("ranks the project's places first, drops ignored ones unless all are, and repeats", () => {
    const places = [
      { path: "/lib/node_modules/t/a.d.ts", line: 1, col: 1 },
      { path: "/other/b.ts", line: 3, col: 1 },
      { path: "/work/p/src/c.ts", line: 7, col: 2 },
      { path: "/Work/P/src/c.ts", line: 7, col: 9 },
    ];
    expect(rankPlaces(places, ["**/node_modules/**"], "/work/p")).toEqual([places[2], places[1]]);
    expect(rankPlaces([places[0]], ["**/node_modules/**"], null)).toEqual([places[0]]);
  });
});

describe("workspace symbols", () => {
  it("reads file locations, dropping the rest", () => {
    const range = { start: { line: 2, character: 4 }, end: { line: 2, character: 9 } };
    expect(
      workspaceSymbols([
        { name: "Kernel", kind: 5, containerName: "App", location: { uri: "file:///p/Kernel.php", range } },
        { name: "x", kind: 13, location: { uri: "untitled:1", range } },
        { kind: 5, location: { uri: "file:///p/a.php", range } },
      ]),
    ).toEqual([{ name: "Kernel", kind: 5, container: "App", path: "/p/Kernel.php", line: 3, col: 5 }]);
    expect(workspaceSymbols(null)).toEqual([]);
  });
});
