import { beforeEach, describe, expect, it, vi } from "vitest";
import { textHash } from "../../base/textHash";
import { toasts } from "../../platform/dialogs/service";
import { sessionRestored } from "../boot";
import { newGroup, tabLists, workbenchState } from "../state";
import { setDocumentFactory } from "../tabs/kinds";
import { activateTab, insertTab } from "../tabs/store";
import type { RestoredDocument, TabDocument, TextTab } from "../tabs/types";
import { ensureLoaded, LOADED_LIMIT, persistBuffer, persistHistory, trimLoaded } from "./persist";
import { sessionRecord } from "./record";
import { keepEdits, restoreSession, saveSession, scheduleSessionSave } from "./session";

/** The backend's hot-exit store and files, in memory. */
const store = vi.hoisted(() => ({
  buffers: new Map<string, { snapshot: string; journal: string[] }>(),
  histories: new Map<string, string>(),
  files: new Map<string, string>(),
  sessions: [] as unknown[],
  keptOnly: [] as string[][],
  calls: [] as string[],
  /** Runs while a snapshot write is on its way, before it answers. */
  duringSnapshot: null as null | (() => void),
}));

vi.mock("../../platform/backend", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../platform/backend")>();
  const backend = {
    ...real.backend,
    bufferSnapshot: async (id: string, text: string) => {
      store.calls.push(`snapshot ${id}`);
      store.duringSnapshot?.();
      store.buffers.set(id, { snapshot: text, journal: [] });
      return null;
    },
    bufferAppend: async (id: string, entries: string[]) => {
      store.calls.push(`append ${id}`);
      const b = store.buffers.get(id);
      if (!b) throw { zova: "buffer.noSnapshot", message: "the buffer has no snapshot" };
      b.journal.push(...entries);
      return null;
    },
    bufferRead: async (id: string) => store.buffers.get(id) ?? null,
    bufferRemove: async (id: string) => {
      store.calls.push(`remove ${id}`);
      store.buffers.delete(id);
      store.histories.delete(id);
      return null;
    },
    undoWrite: async (id: string, text: string) => {
      store.calls.push(`undo ${id}`);
      store.histories.set(id, text);
      return null;
    },
    undoRead: async (id: string) => store.histories.get(id) ?? null,
    textOpen: async (path: string) => {
      const text = store.files.get(path);
      if (text === undefined) throw { zova: "io", message: "No such file or directory (os error 2)" };
      return { kind: "text", name: path.split("/").pop(), path, encoding: "utf-8", bom: false, lineEnding: "lf", text, fingerprint: { fileId: "1", size: text.length, modified: 1, samples: 0 } };
    },
    sessionWrite: async (session: unknown) => {
      store.sessions.push(JSON.parse(JSON.stringify(session)));
      return null;
    },
    buffersKeepOnly: async (ids: string[]) => {
      store.keptOnly.push(ids);
      return 0;
    },
  };
  return { ...real, backend };
});

type Edit = { from: number; to: number; insert: string };

/** A document with the session's face, whose changes are lists of edits. */
class FakeDoc implements TabDocument {
  path: string | null = null;
  remote = null;
  name = "";
  language = "plaintext";
  encoding = "utf-8";
  bom = false;
  lineEnding = "lf";
  loaded = true;
  readonly = false;
  missing = false;
  format = { useTabs: false, indentSize: 4 };
  bufferId: string | null = null;
  historyId: string | null = null;
  snapshotNeeded = false;
  journalBytes = 0;
  persistedLength = 0;
  historyRef: unknown = undefined;
  fingerprint = null;
  content = "";
  saved: string | null = "";
  pending: { edits: Edit[]; length: number } | null = null;
  history: { steps: number } = { steps: 0 };
  kept: { selection: { anchor: number; head: number }[]; bookmarks: number[] } = { selection: [], bookmarks: [] };

  get dirty() {
    return this.saved !== null && this.content !== this.saved;
  }
  firstLine() {
    return this.content.split("\n")[0];
  }
  text() {
    return this.content;
  }
  /** Types an edit as the editor does: the text changes and the change is tracked. */
  edit(e: Edit) {
    const start = this.content.length;
    this.content = this.content.slice(0, e.from) + e.insert + this.content.slice(e.to);
    this.history = { steps: this.history.steps + 1 };
    if (this.snapshotNeeded) return;
    if (this.pending && this.pending.length === start) this.pending = { edits: [...this.pending.edits, e], length: this.content.length };
    else if (!this.pending && start === this.persistedLength) this.pending = { edits: [e], length: this.content.length };
    else this.snapshotNeeded = true;
  }
  pendingChanges() {
    return this.pending ? { json: JSON.stringify(this.pending.edits), length: this.pending.length } : null;
  }
  clearPending() {
    this.pending = null;
  }
  undoHistory() {
    if (!this.loaded) return null;
    const h = this.history;
    return { value: h, empty: h.steps === 0, json: () => ({ steps: h.steps }) };
  }
  selectionRanges() {
    return this.kept.selection;
  }
  bookmarks() {
    return this.kept.bookmarks;
  }
  loadText(text: string, saved: string | null, history: unknown) {
    this.loaded = true;
    this.content = text;
    this.saved = saved ?? text;
    this.history = history ? { steps: (history as { steps: number }).steps } : { steps: 0 };
  }
  unload() {
    this.loaded = false;
    this.content = "";
  }
}

function replay(snapshot: string, entries: readonly string[]) {
  let text = snapshot;
  for (const entry of entries) {
    let edits: Edit[];
    try {
      edits = JSON.parse(entry);
    } catch {
      return Promise.resolve({ text, complete: false });
    }
    for (const e of edits) {
      if (e.to > text.length) return Promise.resolve({ text, complete: false });
      text = text.slice(0, e.from) + e.insert + text.slice(e.to);
    }
  }
  return Promise.resolve({ text, complete: true });
}

setDocumentFactory({
  fromReply: () => new FakeDoc(),
  untitled: (text) => Object.assign(new FakeDoc(), { content: text }),
  restored: (f: RestoredDocument) =>
    Object.assign(new FakeDoc(), {
      path: f.path,
      name: f.name,
      loaded: false,
      bufferId: f.bufferId,
      historyId: f.historyId,
      fingerprint: f.fingerprint,
      snapshotNeeded: f.bufferId === null,
      kept: { selection: f.selection, bookmarks: f.bookmarks },
    }),
  replay,
});

let n = 0;
function textTab(doc: FakeDoc, title = "t"): TextTab {
  const tab: TextTab = { kind: "text", id: `t${++n}`, title, dirty: false, preview: false, doc, untitledNumber: doc.path ? 0 : 1 };
  const placed = insertTab(tab) as TextTab;
  activateTab(placed.id);
  return placed;
}

beforeEach(() => {
  Object.assign(workbenchState, { groups: [newGroup()], activeGroup: 0, layout: "1", sizes: [1], folders: [] });
  Object.assign(tabLists, { useOrder: [], recentFiles: [], untitledCounter: 0 });
  store.buffers.clear();
  store.histories.clear();
  store.files.clear();
  store.sessions.length = 0;
  store.keptOnly.length = 0;
  store.calls.length = 0;
  store.duringSnapshot = null;
  toasts.splice(0);
  sessionRestored.value = true;
});

describe("persisting a buffer", () => {
  it("snapshots first, then journals each change, and replays to the same text", async () => {
    const doc = new FakeDoc();
    doc.edit({ from: 0, to: 0, insert: "hello" });
    await persistBuffer(doc);
    expect(doc.bufferId).toMatch(/^b[0-9a-z]+$/);
    expect(store.calls).toEqual([`snapshot ${doc.bufferId}`]);
    doc.edit({ from: 5, to: 5, insert: " world" });
    doc.edit({ from: 0, to: 1, insert: "H" });
    await persistBuffer(doc);
    expect(store.calls[1]).toBe(`append ${doc.bufferId}`);
    const stored = store.buffers.get(doc.bufferId!)!;
    expect(stored.journal).toHaveLength(1);
    expect((await replay(stored.snapshot, stored.journal)).text).toBe("Hello world");
    expect(doc.journalBytes).toBe(stored.journal[0].length);
    await persistBuffer(doc);
    expect(store.calls).toHaveLength(2);
  });

  it("takes a snapshot when a change does not follow the kept text, and when the journal grew past 1 MiB", async () => {
    const doc = new FakeDoc();
    doc.edit({ from: 0, to: 0, insert: "abc" });
    await persistBuffer(doc);
    doc.persistedLength = 99;
    doc.edit({ from: 0, to: 0, insert: "x" });
    expect(doc.snapshotNeeded).toBe(true);
    await persistBuffer(doc);
    expect(store.calls.at(-1)).toMatch(/^snapshot/);
    doc.journalBytes = 1024 * 1024 + 1;
    doc.edit({ from: 0, to: 0, insert: "y" });
    await persistBuffer(doc);
    expect(store.calls.at(-1)).toMatch(/^snapshot/);
    expect(doc.journalBytes).toBe(0);
    expect(store.buffers.get(doc.bufferId!)!.snapshot).toBe("yxabc");
  });

  it("keeps a change typed while a snapshot is on its way", async () => {
    const doc = new FakeDoc();
    doc.edit({ from: 0, to: 0, insert: "first" });
    store.duringSnapshot = () => doc.edit({ from: 5, to: 5, insert: " second" });
    await persistBuffer(doc);
    store.duringSnapshot = null;
    await persistBuffer(doc);
    const stored = store.buffers.get(doc.bufferId!)!;
    expect((await replay(stored.snapshot, stored.journal)).text).toBe("first second");
  });

  it("drops the buffer of a document that no longer needs one, and never keeps an empty untitled text", async () => {
    const doc = new FakeDoc();
    await persistBuffer(doc);
    expect(doc.bufferId).toBeNull();
    expect(store.calls).toEqual([]);
    doc.edit({ from: 0, to: 0, insert: "x" });
    await persistBuffer(doc);
    const id = doc.bufferId;
    doc.edit({ from: 0, to: 1, insert: "" });
    await persistBuffer(doc);
    expect(doc.bufferId).toBeNull();
    expect(doc.snapshotNeeded).toBe(true);
    expect(store.calls.at(-1)).toBe(`remove ${id}`);
  });

  it("persists a file-backed document only while it differs from the file", async () => {
    const doc = Object.assign(new FakeDoc(), { path: "/p/a.txt", content: "same", saved: "same", persistedLength: 4 });
    await persistBuffer(doc);
    expect(doc.bufferId).toBeNull();
    doc.edit({ from: 4, to: 4, insert: "!" });
    await persistBuffer(doc);
    expect(store.buffers.get(doc.bufferId!)?.snapshot).toBe("same!");
  });
});

describe("undo histories", () => {
  it("are written with the hash of their text, once per change, and removed when empty", async () => {
    const doc = new FakeDoc();
    doc.edit({ from: 0, to: 0, insert: "abc" });
    await persistHistory(doc);
    const record = JSON.parse(store.histories.get(doc.historyId!)!);
    expect(record).toEqual({ v: 1, hash: textHash("abc"), history: { steps: 1 } });
    await persistHistory(doc);
    expect(store.calls.filter((c) => c.startsWith("undo"))).toHaveLength(1);
    const id = doc.historyId;
    doc.history = { steps: 0 };
    await persistHistory(doc);
    expect(doc.historyId).toBeNull();
    expect(store.calls.at(-1)).toBe(`remove ${id}`);
  });
});

describe("loading a tab", () => {
  function restoredTab(fields: Partial<FakeDoc>): TextTab {
    const doc = Object.assign(new FakeDoc(), { loaded: false, content: "" }, fields);
    return textTab(doc);
  }

  it("replays the kept buffer over the file and restores a history that fits the text", async () => {
    store.files.set("/p/a.txt", "on disk");
    store.buffers.set("b1", { snapshot: "on disk", journal: [JSON.stringify([{ from: 7, to: 7, insert: ", edited" }])] });
    store.histories.set("h1", JSON.stringify({ v: 1, hash: textHash("on disk, edited"), history: { steps: 4 } }));
    const tab = restoredTab({ path: "/p/a.txt", bufferId: "b1", historyId: "h1" });
    await Promise.all([ensureLoaded(tab), ensureLoaded(tab)]);
    const doc = tab.doc as FakeDoc;
    expect(doc.content).toBe("on disk, edited");
    expect(doc.saved).toBe("on disk");
    expect(doc.history.steps).toBe(4);
    expect(tab.dirty).toBe(true);
    expect(doc.snapshotNeeded).toBe(false);
    expect(doc.persistedLength).toBe("on disk, edited".length);
  });

  it("stops the replay at an entry that does not fit and asks for a snapshot", async () => {
    store.buffers.set("b2", { snapshot: "abc", journal: [JSON.stringify([{ from: 3, to: 3, insert: "d" }]), JSON.stringify([{ from: 0, to: 99, insert: "" }])] });
    const tab = restoredTab({ bufferId: "b2" });
    await ensureLoaded(tab);
    expect((tab.doc as FakeDoc).content).toBe("abcd");
    expect(tab.doc.snapshotNeeded).toBe(true);
  });

  it("drops a history made for another text", async () => {
    store.files.set("/p/b.txt", "changed outside");
    store.histories.set("h2", JSON.stringify({ v: 1, hash: textHash("before"), history: { steps: 2 } }));
    const tab = restoredTab({ path: "/p/b.txt", historyId: "h2" });
    await ensureLoaded(tab);
    expect((tab.doc as FakeDoc).history.steps).toBe(0);
    expect(tab.doc.historyId).toBeNull();
    expect(store.histories.has("h2")).toBe(false);
  });

  it("keeps the text of a deleted file and says the tab is empty when nothing was kept", async () => {
    store.buffers.set("b3", { snapshot: "kept text", journal: [] });
    const kept = restoredTab({ path: "/p/gone.txt", bufferId: "b3" });
    const empty = restoredTab({ path: "/p/gone2.txt" });
    await ensureLoaded(kept);
    await ensureLoaded(empty);
    expect((kept.doc as FakeDoc).content).toBe("kept text");
    expect(kept.doc.missing).toBe(true);
    expect(toasts.map((t) => t.kind)).toEqual(["info", "error"]);
    expect((empty.doc as FakeDoc).content).toBe("");
  });
});

describe("trimming", () => {
  it("unloads what is neither shown nor among the 20 most recently used, after keeping its text", async () => {
    const tabs: TextTab[] = [];
    for (let i = 0; i < LOADED_LIMIT + 3; i++) {
      const doc = new FakeDoc();
      doc.edit({ from: 0, to: 0, insert: `text ${i}` });
      tabs.push(textTab(doc, `t${i}`));
    }
    await trimLoaded();
    const unloaded = tabs.filter((t) => !t.doc.loaded);
    expect(unloaded.map((t) => t.title)).toEqual(["t0", "t1", "t2"]);
    for (const t of unloaded) expect(store.buffers.get(t.doc.bufferId!)?.snapshot).toBe(`text ${t.title.slice(1)}`);
  });
});

describe("hot-exit writes of one buffer", () => {
  it("land in the order they were made, so a change made while a snapshot is written is kept", async () => {
    const doc = new FakeDoc();
    doc.edit({ from: 0, to: 0, insert: "one" });
    const tab = textTab(doc, "u");
    await persistBuffer(doc);
    doc.snapshotNeeded = true;
    doc.edit({ from: 3, to: 3, insert: " two" });
    let second: Promise<void> | null = null;
    // While the unloading's snapshot is on its way the text changes and the session save hands it over.
    store.duringSnapshot = () => {
      store.duringSnapshot = null;
      doc.edit({ from: 7, to: 7, insert: " three" });
      second = persistBuffer(doc);
    };
    await persistBuffer(doc);
    await second;
    const kept = store.buffers.get(doc.bufferId!)!;
    expect((await replay(kept.snapshot, kept.journal)).text).toBe("one two three");
    expect(store.calls.filter((c) => !c.startsWith("undo"))).toEqual([`snapshot ${doc.bufferId}`, `snapshot ${doc.bufferId}`, `append ${doc.bufferId}`]);
    expect(tab.doc.loaded).toBe(true);
  });

  it("keep a tab loaded whose text changed while its writes ran", async () => {
    const docs = Array.from({ length: LOADED_LIMIT + 2 }, (_, i) => {
      const d = new FakeDoc();
      d.edit({ from: 0, to: 0, insert: `t${i}` });
      textTab(d, `t${i}`);
      return d;
    });
    const first = docs[0];
    store.duringSnapshot = () => {
      store.duringSnapshot = null;
      first.edit({ from: 2, to: 2, insert: " replaced" });
    };
    await trimLoaded();
    expect(first.loaded).toBe(true);
    expect(first.content).toBe("t0 replaced");
  });
});

describe("the session record", () => {
  it("is written after the buffers and brought back with its tabs, active tabs and use order", async () => {
    store.files.set("/p/a.txt", "file a");
    workbenchState.folders = ["/p"];
    const a = Object.assign(new FakeDoc(), { path: "/p/a.txt", name: "a.txt", content: "file a", saved: "file a", persistedLength: 6 });
    a.edit({ from: 6, to: 6, insert: " plus" });
    a.kept = { selection: [{ anchor: 2, head: 4 }], bookmarks: [0] };
    const ta = textTab(a, "a.txt");
    const u = new FakeDoc();
    u.edit({ from: 0, to: 0, insert: "scratch" });
    const tu = textTab(u, "scratch");
    ta.dirty = true;
    activateTab(ta.id);
    await saveSession();
    const record = store.sessions.at(-1) as Record<string, unknown>;
    expect(record).toMatchObject({ version: 2, layout: "1", folders: ["/p"], mru: [ta.id, tu.id] });
    const group = (record.groups as { tabs: Record<string, unknown>[]; active: string }[])[0];
    expect(group.active).toBe(ta.id);
    expect(group.tabs.map((t) => t.buffer)).toEqual([a.bufferId, u.bufferId]);
    expect(group.tabs[0]).toMatchObject({ kind: "text", path: "/p/a.txt", selection: [{ anchor: 2, head: 4 }], bookmarks: [0], dirty: true });

    Object.assign(workbenchState, { groups: [newGroup()], activeGroup: 0, folders: [] });
    Object.assign(tabLists, { useOrder: [] });
    await restoreSession(Promise.resolve(record));
    const tabs = workbenchState.groups[0].tabs as TextTab[];
    expect(tabs.map((t) => t.title)).toEqual(["a.txt", "scratch"]);
    expect(workbenchState.folders).toEqual(["/p"]);
    expect(workbenchState.groups[0].activeId).toBe(tabs[0].id);
    expect(tabLists.useOrder).toEqual([tabs[0].id, tabs[1].id]);
    expect(tabs[0].doc.loaded).toBe(true);
    expect(tabs[1].doc.loaded).toBe(false);
    expect((tabs[0].doc as FakeDoc).content).toBe("file a plus");
    expect(tabs[1].dirty).toBe(true);
    expect(store.keptOnly.at(-1)?.sort()).toEqual([a.bufferId, a.historyId, u.bufferId, u.historyId].sort());
  });

  it("restores nothing from an unknown version and writes nothing before the restore", async () => {
    await restoreSession(Promise.resolve({ version: 3, groups: [{ tabs: [{ kind: "text", id: "x", title: "x" }] }] }));
    expect(workbenchState.groups[0].tabs).toHaveLength(0);
    sessionRestored.value = false;
    await saveSession();
    expect(store.sessions).toHaveLength(0);
    await restoreSession(Promise.reject({ zova: "io", message: "bad window key a/b" }));
    expect(toasts.at(-1)?.kind).toBe("error");
  });

  it("records the folders and the layout as they are", () => {
    workbenchState.folders = ["/home/u/Proj", "/home/u/proj"];
    expect(sessionRecord()).toMatchObject({ folders: ["/home/u/Proj", "/home/u/proj"], project: null, terminals: null, untitledCount: 0 });
  });
});

describe("scheduling saves", () => {
  it("restarts on changed text, and a moved selection never pushes a sooner save back", async () => {
    vi.useFakeTimers();
    try {
      scheduleSessionSave();
      vi.advanceTimersByTime(1500);
      scheduleSessionSave(5000);
      await vi.advanceTimersByTimeAsync(600);
      expect(store.sessions).toHaveLength(1);
      scheduleSessionSave(5000);
      await vi.advanceTimersByTimeAsync(1000);
      scheduleSessionSave();
      await vi.advanceTimersByTimeAsync(1999);
      expect(store.sessions).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(2);
      expect(store.sessions).toHaveLength(2);
      sessionRestored.value = false;
      scheduleSessionSave();
      await vi.advanceTimersByTimeAsync(3000);
      expect(store.sessions).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("keeping edits as they are made", () => {
  it("writes the text and the record with no timer, one write for the changes made meanwhile, and no undo history", async () => {
    vi.useFakeTimers();
    try {
      const u = new FakeDoc();
      const tab = textTab(u, "scratch");
      u.edit({ from: 0, to: 0, insert: "a" });
      keepEdits();
      // Typed while the first write is on its way: they ride on one write after it.
      store.duringSnapshot = () => {
        u.edit({ from: 1, to: 1, insert: "b" });
        keepEdits();
        u.edit({ from: 2, to: 2, insert: "c" });
        keepEdits();
      };
      await vi.advanceTimersByTimeAsync(0);
      await vi.waitFor(() => expect(store.sessions).toHaveLength(2));
      expect(store.calls).toEqual([`snapshot ${u.bufferId}`, `append ${u.bufferId}`]);
      expect(await replay(store.buffers.get(u.bufferId!)!.snapshot, store.buffers.get(u.bufferId!)!.journal)).toEqual({ text: "abc", complete: true });
      const group = (store.sessions.at(-1) as { groups: { tabs: { id: string; buffer: string }[] }[] }).groups[0];
      expect(group.tabs.find((t) => t.id === tab.id)?.buffer).toBe(u.bufferId);
      expect(store.histories.size).toBe(0);
      sessionRestored.value = false;
      u.edit({ from: 3, to: 3, insert: "d" });
      keepEdits();
      await vi.advanceTimersByTimeAsync(0);
      expect(store.sessions).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });
});
