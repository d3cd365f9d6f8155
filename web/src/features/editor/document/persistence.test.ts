import "../testDom";
import { isolateHistory, undo } from "@codemirror/commands";
import { describe, expect, it } from "vitest";
import { TextDocument, loadEngine } from "./document";

/** Types into a document without a view, as the editor's update handler reports it. */
function type(doc: TextDocument, from: number, to: number, insert: string): void {
  const tr = doc.state!.update({ changes: { from, to, insert }, userEvent: "input.type" });
  doc.setState(tr.state, true, tr.changes);
}

describe("what a document hands the window session", () => {
  it("composes its changes since the kept text into one journal entry that replays to the text", async () => {
    const engine = await loadEngine();
    const doc = TextDocument.untitled("");
    await doc.whenReady();
    type(doc, 0, 0, "hello");
    type(doc, 5, 5, "\nworld");
    type(doc, 0, 1, "H");
    const pending = doc.pendingChanges()!;
    expect(pending.length).toBe("Hello\nworld".length);
    expect(engine.replayChanges("", [pending.json])).toEqual({ text: "Hello\nworld", complete: true });
    doc.clearPending();
    doc.persistedLength = 11;
    type(doc, 11, 11, "!");
    expect(engine.replayChanges("Hello\nworld", [doc.pendingChanges()!.json]).text).toBe("Hello\nworld!");
  });

  it("asks for a snapshot when a change does not start from the kept length", async () => {
    await loadEngine();
    const doc = TextDocument.untitled("abc");
    await doc.whenReady();
    doc.persistedLength = 0;
    type(doc, 3, 3, "d");
    expect(doc.snapshotNeeded).toBe(true);
    expect(doc.pendingChanges()).toBeNull();
  });

  it("stops a replay at an entry that does not fit or does not parse", async () => {
    const engine = await loadEngine();
    const doc = TextDocument.untitled("ab");
    await doc.whenReady();
    doc.persistedLength = 2;
    type(doc, 2, 2, "c");
    const entry = doc.pendingChanges()!.json;
    expect(engine.replayChanges("ab", [entry, entry])).toEqual({ text: "abc", complete: false });
    expect(engine.replayChanges("ab", ["{broken"])).toEqual({ text: "ab", complete: false });
    expect(engine.replayChanges("a\r\nb", [])).toEqual({ text: "a\nb", complete: true });
  });

  it("gives its undo history as JSON that a loaded text takes back, so undo still works", async () => {
    await loadEngine();
    const doc = TextDocument.untitled("");
    await doc.whenReady();
    type(doc, 0, 0, "one");
    // A pause long enough to make the second change an undo step of its own.
    const later = doc.state!.update({ changes: { from: 3, insert: " two" }, userEvent: "input.type", annotations: isolateHistory.of("before") });
    doc.setState(later.state, true, later.changes);
    const history = doc.undoHistory()!;
    expect(history.empty).toBe(false);
    expect(doc.undoHistory()!.value).toBe(history.value);
    const json = JSON.parse(JSON.stringify(history.json()));

    const restored = TextDocument.restored({
      path: null, remote: null, name: "", language: "plaintext", encoding: "utf-8", bom: false, lineEnding: "lf", fingerprint: null,
      readonly: false, wrap: null, infoColumns: true, scrollTop: 0, bufferId: "b1", historyId: "h1", selection: [{ anchor: 7, head: 7 }], bookmarks: [],
    });
    expect(restored.loaded).toBe(false);
    restored.loadText("one two", "", json);
    await restored.whenReady();
    expect(restored.state!.selection.main.head).toBe(7);
    let state = restored.state!;
    const view = { state, dispatch: (tr: { state: typeof state }) => (state = tr.state) };
    expect(undo(view as never)).toBe(true);
    expect(state.doc.toString()).toBe("one");
  });

  it("takes no history that does not fit its text", async () => {
    await loadEngine();
    const doc = TextDocument.untitled("");
    await doc.whenReady();
    type(doc, 0, 0, "a long text here");
    const json = JSON.parse(JSON.stringify(doc.undoHistory()!.json()));
    const other = TextDocument.untitled("");
    other.loadText("x", null, json);
    await other.whenReady();
    expect(other.state!.doc.toString()).toBe("x");
  });
});
