import "../editor/testDom";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { describe, expect, it } from "vitest";
import { applyCompletion, completionTrigger, documentationPanel, kindType, mergeAnswers, optionDetail, type OptionData } from "./completion";
import type { LspConnection } from "./connection";
import { phpRenameKeys } from "./contextMenu";
import { placeFolders } from "./definition";
import { proposedName, textChanges, workspaceEdits } from "./rename";
import { activeParts } from "./signature";
import { orderUsages, usageMatch, usagesOf } from "./usages";

const TRIGGERS = new Set([".", ">", ":", "$"]);

describe("completion trigger rules", () => {
  it.each([
    ["typing a hyphen asks nothing", "$a-", false, null],
    ["a hyphen asked for explicitly", "$a-", true, { word: 0, trigger: null }],
    ["“->” triggers with “>”", "$a->", false, { word: 0, trigger: ">" }],
    ["a lone “>” asks nothing", "$a >", false, null],
    ["a lone “>” asks nothing, even explicitly", "$a >", true, null],
    ["a single “:” after a word asks nothing", "Foo:", false, null],
    ["“::” triggers with “:”", "Foo::", false, { word: 0, trigger: ":" }],
    ["a word asks without a trigger", "$this->na", false, { word: 2, trigger: null }],
    ["“$” and “_” belong to the word", "x = $my_v", false, { word: 5, trigger: null }],
    ["a dot triggers", "obj.", false, { word: 0, trigger: "." }],
    ["nothing typed, not asked", "a ", false, null],
    ["nothing typed, asked", "a ", true, { word: 0, trigger: null }],
    ["letters beyond ASCII are word", "é", false, { word: 1, trigger: null }],
  ])("%s", (_name, before, explicit, expected) => {
    expect(completionTrigger(before, explicit, TRIGGERS)).toEqual(expected);
  });
});

describe("completion answers", () => {
  it("merges servers, sorts by sortText or label and keeps a label once, from the item that sorts first", () => {
    const { items, incomplete } = mergeAnswers([
      { answer: { isIncomplete: true, items: [{ label: "beta", sortText: "2" }, { label: "alpha", sortText: "9", detail: "one" }] }, from: "one" },
      { answer: [{ label: "alpha", sortText: "1", detail: "two" }, { label: "gamma" }, { nolabel: 1 }], from: "two" },
      { answer: null, from: "three" },
    ]);
    expect(incomplete).toBe(true);
    expect(items.map((i) => [i.item.label, i.from, i.boost])).toEqual([
      ["alpha", "two", 60],
      ["beta", "one", 59],
      ["gamma", "two", 57],
    ]);
    expect(mergeAnswers([{ answer: { items: [] }, from: 0 }]).incomplete).toBe(false);
  });

  it("keeps boosts at -99 and above", () => {
    const many = Array.from({ length: 200 }, (_, i) => ({ label: `x${String(i).padStart(3, "0")}` }));
    const { items } = mergeAnswers([{ answer: many, from: 0 }]);
    expect(items[199].boost).toBe(-99);
    expect(items[159].boost).toBe(-99);
    expect(items[158].boost).toBe(-98);
  });

  it.each([
    [{ label: "a", detail: "d", labelDetails: { description: "desc" } }, "desc"],
    [{ label: "a", detail: "d" }, "d"],
    [{ label: "a", detail: "x".repeat(60) }, "x".repeat(60)],
    [{ label: "a", detail: "x".repeat(61) }, "x".repeat(57) + "…"],
    [{ label: "a" }, undefined],
  ])("detail of %j", (item, detail) => {
    expect(optionDetail(item)).toBe(detail);
  });

  it.each([
    [1, "text"], [2, "method"], [3, "function"], [5, "property"], [6, "variable"], [7, "class"], [9, "namespace"],
    [14, "keyword"], [22, "class"], [25, "type"], [26, "text"], [0, "text"], [undefined, "text"],
  ])("kind %s shows as %s", (kind, type) => {
    expect(kindType(kind)).toBe(type);
  });
});

/** A server that answers resolve requests with the given item, counting them. */
function fakeClient(resolved: unknown, resolveProvider = true) {
  const calls: string[] = [];
  const client = {
    capabilities: { completionProvider: { resolveProvider } },
    request: (method: string) => {
      calls.push(method);
      return Promise.resolve(resolved);
    },
  } as unknown as LspConnection;
  return { client, calls };
}

function viewOf(text: string, cursor: number): EditorView {
  return new EditorView({ state: EditorState.create({ doc: text, selection: { anchor: cursor } }), parent: document.body });
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("applying a completion", () => {
  it("drops “()” before an existing “(” and places the cursor after the text", () => {
    const view = viewOf("x = fo(1)", 6);
    const { client } = fakeClient(null, false);
    applyCompletion(view, { label: "foo" }, 4, 6, { item: { label: "foo", insertText: "foo()" }, client, uri: "file:///a" });
    expect(view.state.doc.toString()).toBe("x = foo(1)");
    expect(view.state.selection.main.head).toBe(7);
  });

  it("applies additional edits with the item, the cursor moved by the edits before it", () => {
    const view = viewOf("a\nBa", 4);
    const { client, calls } = fakeClient(null);
    const item = { label: "Bar", additionalTextEdits: [{ range: { start: { line: 0, character: 0 }, end: { line: 0, character: 0 } }, newText: "use Bar;\n" }] };
    applyCompletion(view, { label: "Bar" }, 2, 4, { item, client, uri: "file:///a" });
    expect(view.state.doc.toString()).toBe("use Bar;\na\nBar");
    expect(view.state.selection.main.head).toBe(view.state.doc.length);
    expect(calls).toEqual([]);
  });

  it("inserts the import that only the resolved item brings, in a second step", async () => {
    const view = viewOf("const v = Ba", 12);
    const edit = { range: { start: { line: 0, character: 0 }, end: { line: 0, character: 0 } }, newText: "import { Bar } from './bar';\n" };
    const { client, calls } = fakeClient({ label: "Bar", additionalTextEdits: [edit] });
    applyCompletion(view, { label: "Bar" }, 10, 12, { item: { label: "Bar" }, client, uri: "file:///a" });
    expect(view.state.doc.toString()).toBe("const v = Bar");
    await flush();
    expect(calls).toEqual(["completionItem/resolve"]);
    expect(view.state.doc.toString()).toBe("import { Bar } from './bar';\nconst v = Bar");
    expect(view.state.selection.main.head).toBe(view.state.doc.length);
  });

  it("starts at the text edit's range when it begins before the word", () => {
    const view = viewOf("$this->na", 9);
    const { client } = fakeClient(null, false);
    const item = { label: "name", textEdit: { newText: "->name", range: { start: { line: 0, character: 5 }, end: { line: 0, character: 7 } } } };
    applyCompletion(view, { label: "name" }, 7, 9, { item, client, uri: "file:///a" });
    expect(view.state.doc.toString()).toBe("$this->name");
  });

  it("inserts a snippet item as a template after its additional edits", () => {
    const view = viewOf("x\nfo", 4);
    const { client } = fakeClient(null, false);
    const item = {
      label: "foo",
      insertTextFormat: 2,
      insertText: "foo(${1:a}, $2)$0",
      additionalTextEdits: [{ range: { start: { line: 0, character: 0 }, end: { line: 0, character: 1 } }, newText: "xyz" }],
    };
    applyCompletion(view, { label: "foo" }, 2, 4, { item, client, uri: "file:///a" });
    expect(view.state.doc.toString()).toBe("xyz\nfoo(a, )");
    const sel = view.state.selection.main;
    expect(view.state.sliceDoc(sel.from, sel.to)).toBe("a");
  });
});

describe("the documentation panel", () => {
  it("resolves once, shows the detail as code and plain documentation escaped", async () => {
    const { client, calls } = fakeClient({ label: "f", detail: "f(): void", documentation: "a *star* <b>x</b>" });
    const data: OptionData = { item: { label: "f" }, client, uri: "file:///a" };
    const first = (await documentationPanel(data)) as HTMLElement;
    await documentationPanel(data);
    expect(calls).toEqual(["completionItem/resolve"]);
    expect(first.className).toBe("cm-lsp-doc");
    expect(first.querySelector("pre.md-code")?.textContent).toBe("f(): void");
    expect(first.textContent).toContain("a *star* <b>x</b>");
    expect(first.querySelector("b, em")).toBeNull();
  });

  it("has no panel without detail (other than the label) and documentation", async () => {
    const { client } = fakeClient(null, false);
    expect(await documentationPanel({ item: { label: "f", detail: "f" }, client, uri: "" })).toBeNull();
  });
});

describe("signature help", () => {
  const sig = { label: "f(a: number, b: string)", parameters: [{ label: "a: number" }, { label: [13, 22] as [number, number] }] };
  it.each([
    ["string label", { signatures: [sig], activeParameter: 0 }, { signature: 0, range: [2, 11] }],
    ["offset label", { signatures: [sig], activeParameter: 1 }, { signature: 0, range: [13, 22] }],
    ["the signature's own parameter first", { signatures: [{ ...sig, activeParameter: 1 }], activeParameter: 0 }, { signature: 0, range: [13, 22] }],
    ["signature limited to the last", { signatures: [sig, sig], activeSignature: 7 }, { signature: 1, range: [2, 11] }],
    ["no such parameter", { signatures: [sig], activeParameter: 5 }, { signature: 0, range: null }],
  ])("%s", (_n, help, expected) => {
    expect(activeParts(help)).toEqual(expected);
  });
});

describe("workspace edits", () => {
  const e = (line: number, from: number, to: number, newText: string) => ({ range: { start: { line, character: from }, end: { line, character: to } }, newText });
  it("gathers changes, then document changes, per file; file operations and other URIs left out", () => {
    const edits = workspaceEdits({
      changes: { "file:///p/a.ts": [e(0, 0, 1, "A")], "untitled:1": [e(0, 0, 0, "x")], "file:///p/empty.ts": [] },
      documentChanges: [
        { textDocument: { uri: "file:///p/a.ts", version: 3 }, edits: [e(1, 0, 0, "B")] },
        { kind: "rename", oldUri: "file:///p/a.ts", newUri: "file:///p/z.ts" },
        { textDocument: { uri: "file:///p/b%20c.ts" }, edits: [e(2, 1, 2, "C")] },
      ],
    });
    expect([...edits.keys()]).toEqual(["/p/a.ts", "/p/b c.ts"]);
    expect(edits.get("/p/a.ts")!.map((x) => x.newText)).toEqual(["A", "B"]);
  });

  it("turns edits into changes against the file's text", () => {
    expect(textChanges("one\ntwo\n", [e(1, 0, 3, "2"), e(0, 1, 9, "")])).toEqual([
      { from: 4, to: 7, insert: "2" },
      { from: 1, to: 3, insert: "" },
    ]);
  });

  it.each([
    ["placeholder", { range: {}, placeholder: "p" }, "p"],
    ["a plain range", { start: { line: 0, character: 4 }, end: { line: 0, character: 7 } }, "bar"],
    ["a range member", { range: { start: { line: 0, character: 0 }, end: { line: 0, character: 3 } } }, "foo"],
    ["default behaviour", { defaultBehavior: true }, "word"],
  ])("prepareRename %s proposes its name", (_n, answer, name) => {
    const text = "foo bar";
    expect(proposedName(answer, "word", (r) => text.slice(r.start.character, r.end.character))).toBe(name);
  });
});

describe("usages", () => {
  it("reads locations, drops repeats and orders by path and line", () => {
    const found = usagesOf([
      { uri: "file:///p/b.ts", range: { start: { line: 4, character: 2 }, end: { line: 4, character: 5 } } },
      { uri: "file:///p/a.ts", range: { start: { line: 9, character: 0 }, end: { line: 10, character: 1 } } },
      { uri: "file:///p/a.ts", range: { start: { line: 1, character: 3 }, end: { line: 1, character: 6 } } },
      { uri: "file:///p/b.ts", range: { start: { line: 4, character: 2 }, end: { line: 4, character: 5 } } },
      { uri: "https://x/y", range: { start: { line: 0, character: 0 }, end: { line: 0, character: 1 } } },
    ]);
    expect(orderUsages(found)).toEqual([
      { path: "/p/a.ts", line: 2, from: 3, to: 6 },
      { path: "/p/a.ts", line: 10, from: 0, to: 0 },
      { path: "/p/b.ts", line: 5, from: 2, to: 5 },
    ]);
  });

  it.each([
    [{ from: 2, to: 5 }, "abcdefg", [[2, 5]]],
    [{ from: 5, to: 2 }, "abcdefg", [[5, 5]]],
    [{ from: 2, to: 99 }, "abc", [[2, 3]]],
    [{ from: 9, to: 12 }, "", [[0, 0]]],
  ])("match range of %j in %s", (u, text, ranges) => {
    expect(usageMatch({ path: "/a", line: 1, ...u }, text).ranges).toEqual(ranges);
  });

  it("cuts line texts to 400 characters", () => {
    expect(usageMatch({ path: "/a", line: 1, from: 0, to: 1 }, "x".repeat(500)).text).toHaveLength(400);
  });
});

describe("places", () => {
  it.each([
    [["/w/app/src/a.ts", "/w/app/lib/b.ts"], ["app/src", "app/lib"]],
    [["/w/app/a.ts", "/w/App/b.ts"], ["app", "App"]],
    [["/w/a.ts", "/w/a.ts"], ["w", "w"]],
    [["C:\\w\\x\\a.ts", "C:\\w\\y\\b.ts"], ["w\\x", "w\\y"]],
  ])("folders of %j", (paths, where) => {
    expect(placeFolders(paths)).toEqual(where);
  });

  it.each([
    ["its own binding", "Ctrl+Alt+R", "Shift+F6", true, "Ctrl+Alt+R"],
    ["the general rename's while no server renames", null, "Shift+F6", false, "Shift+F6"],
    ["none while a server renames", null, "Shift+F6", true, null],
  ])("the PHP rename entry shows %s", (_n, own, general, renames, keys) => {
    expect(phpRenameKeys(own, general, renames)).toBe(keys);
  });
});
