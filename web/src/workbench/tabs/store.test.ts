import { beforeEach, describe, expect, it, vi } from "vitest";
import type { OpenedText } from "../../platform/backend";
import { closeDialog, shownDialog } from "../../platform/dialogs/service";
import { setLayout } from "../layout";
import { newGroup, tabLists, workbenchState } from "../state";
import { registerPlainTextTabs } from "./plainKind";
import { newUntitledTab, openPath, reopenClosedTab } from "./open";
import { setDocumentFactory } from "./kinds";
import { plainDocuments, PlainDocument } from "./plain";
import { activateTab, activeTab, allTabs, closeTab, cycleTab, insertTab, moveTab, recordLocation, renamePaths, tabsByUse } from "./store";
import type { LargeTab, TextTab } from "./types";

const mocked = vi.hoisted(() => ({ textOpen: vi.fn(), largeOpen: vi.fn(), largeClose: vi.fn() }));
vi.mock("../../platform/backend", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../platform/backend")>();
  return { ...real, backend: { ...real.backend, textOpen: mocked.textOpen, largeOpen: mocked.largeOpen, largeClose: mocked.largeClose } };
});

registerPlainTextTabs();
setDocumentFactory({
  ...plainDocuments,
  untitled: (text, d) => new PlainDocument(text, { path: null, remote: null, name: "", encoding: d.encoding, bom: false, lineEnding: d.lineEnding, readonly: false }),
});

let counter = 0;
function fileTab(name: string, extra: Partial<TextTab> = {}): TextTab {
  counter++;
  const doc = new PlainDocument("text", { path: `/p/${name}`, remote: null, name, encoding: "utf-8", bom: false, lineEnding: "lf", readonly: false });
  return { kind: "text", id: `t-${name}-${counter}`, title: name, dirty: false, preview: false, doc, untitledNumber: 0, ...extra };
}

function open(name: string, group = workbenchState.activeGroup, extra: Partial<TextTab> = {}): TextTab {
  const tab = insertTab(fileTab(name, extra), group) as TextTab;
  activateTab(tab.id);
  return tab;
}

const titles = (g = 0) => workbenchState.groups[g].tabs.map((t) => t.title);

function reply(path: string): OpenedText {
  return { kind: "text", name: path.split("/").pop()!, path, encoding: "utf-8", bom: false, lineEnding: "lf", text: "hello\n" };
}

beforeEach(() => {
  Object.assign(workbenchState, { groups: [newGroup()], activeGroup: 0, layout: "1", sizes: [1] });
  Object.assign(tabLists, { useOrder: [], closed: [], recentFiles: [], untitledCounter: 0, locations: [], locationIndex: -1, marked: [] });
  mocked.textOpen.mockReset();
});

describe("inserting and activating", () => {
  it("puts a new tab after the active one and a preview tab in the place of the old preview", () => {
    open("a");
    open("b");
    activateTab(workbenchState.groups[0].tabs[0].id);
    open("c");
    expect(titles()).toEqual(["a", "c", "b"]);
    open("p1", 0, { preview: true });
    open("x");
    insertTab(fileTab("p2", { preview: true }));
    expect(titles()).toEqual(["a", "c", "p2", "x", "b"]);
  });

  it("cycles in the active group, wrapping around", () => {
    open("a");
    open("b");
    open("c");
    cycleTab(1);
    expect(activeTab()?.title).toBe("a");
    cycleTab(-1);
    cycleTab(-1);
    expect(activeTab()?.title).toBe("b");
  });

  it("lists tabs by use, then the rest in group order", () => {
    const a = open("a");
    open("b");
    insertTab(fileTab("never"));
    activateTab(a.id);
    expect(tabsByUse().map((t) => t.title)).toEqual(["a", "b", "never"]);
  });
});

describe("closing", () => {
  it("activates the most recently used tab of the group, not the neighbour", async () => {
    const a = open("a");
    open("b");
    const c = open("c");
    activateTab(a.id);
    activateTab(c.id);
    await closeTab(c.id);
    expect(activeTab()?.title).toBe("a");
    expect(tabLists.closed).toEqual([{ path: "/p/c", group: 0 }]);
  });

  it.each([
    ["cancel", true],
    ["discard", false],
  ])("asks about a dirty tab; %s", async (answer, kept) => {
    const a = open("a", 0, { dirty: true });
    const closing = closeTab(a.id);
    await vi.waitFor(() => expect(shownDialog.value).not.toBeNull());
    expect(shownDialog.value!.actions.map((x) => x.id)).toEqual(["cancel", "discard", "save"]);
    closeDialog(answer);
    expect(await closing).toBe(!kept);
    expect(titles()).toEqual(kept ? ["a"] : []);
  });

  it("asks for an untitled tab holding only blanks and closes an empty one at once", async () => {
    const blank = newUntitledTab("   ");
    const closing = closeTab(blank.id);
    await vi.waitFor(() => expect(shownDialog.value).not.toBeNull());
    closeDialog("cancel");
    expect(await closing).toBe(false);
    const empty = newUntitledTab();
    expect(empty.title).toBe("untitled 2");
    expect(await closeTab(empty.id)).toBe(true);
  });
});

describe("groups and layouts", () => {
  it("going from three columns to one keeps every tab in order", () => {
    setLayout("3");
    open("a", 0);
    open("b", 1);
    open("c", 2);
    open("d", 2);
    setLayout("1");
    expect(workbenchState.groups).toHaveLength(1);
    expect(titles()).toEqual(["a", "b", "c", "d"]);
    expect(workbenchState.sizes).toEqual([1]);
  });

  it.each([
    [undefined, "1", [1]],
    [2, "1", [1]],
    ["grid", "grid", [0.5, 0.5]],
    ["rows3", "rows3", [1 / 3, 1 / 3, 1 / 3]],
  ])("setLayout(%j) gives %s", (arg, layout, sizes) => {
    setLayout("2");
    setLayout(arg);
    expect(workbenchState.layout).toBe(layout);
    expect(workbenchState.sizes).toEqual(sizes);
  });

  it("moves a dragged tab to its insertion point", () => {
    for (const n of ["1", "2", "3", "4", "5"]) open(n);
    const second = workbenchState.groups[0].tabs[1];
    // onto the right half of the fourth: after it, one place left as it came from before
    moveTab(second.id, 0, 3);
    expect(titles()).toEqual(["1", "3", "4", "2", "5"]);
  });

  it("reopens a closed tab into the last group when fewer groups remain", async () => {
    mocked.textOpen.mockImplementation(async (path) => reply(path));
    setLayout("3");
    const c = open("c", 2);
    await closeTab(c.id);
    setLayout("1");
    await reopenClosedTab();
    expect(titles()).toEqual(["c"]);
  });
});

describe("opening files", () => {
  it("makes one tab of two quick opens of the same path", async () => {
    const spy = mocked.textOpen.mockImplementation(async (path) => reply(path));
    const [one, two] = await Promise.all([openPath("/p/x.txt"), openPath("/p/x.txt")]);
    expect(one?.id).toBe(two?.id);
    expect(spy).toHaveBeenCalledTimes(1);
    expect(titles()).toEqual(["x.txt"]);
    expect(tabLists.recentFiles).toEqual(["/p/x.txt"]);
  });

  it("goes to the tab in the other group and says so", async () => {
    mocked.textOpen.mockImplementation(async (path) => reply(path));
    setLayout("2");
    await openPath("/p/x.txt", { group: 1 });
    const { toasts } = await import("../../platform/dialogs/service");
    await openPath("/p/x.txt", { group: 0 });
    expect(workbenchState.activeGroup).toBe(1);
    expect(toasts.at(-1)?.text).toBe("Already open in column 2: went there (a file stays in one column).");
  });

  it("offers to open a binary file as text", async () => {
    mocked.textOpen.mockImplementation(async (path, o) => (o?.forceText ? reply(path) : { ...reply(path), kind: "binary" }));
    const { toasts } = await import("../../platform/dialogs/service");
    expect(await openPath("/p/a.bin")).toBeNull();
    const toast = toasts.at(-1)!;
    expect(toast.text).toBe("a.bin is not a text file.");
    toast.actions![0].run();
    await vi.waitFor(() => expect(titles()).toEqual(["a.bin"]));
  });
});

describe("the location history", () => {
  it("replaces a near entry of the same tab and drops the entries after the current one", () => {
    recordLocation({ tabId: "t1", path: "/a", pos: 0 });
    recordLocation({ tabId: "t1", path: "/a", pos: 150 });
    expect(tabLists.locations).toHaveLength(1);
    recordLocation({ tabId: "t1", path: "/a", pos: 5000 });
    recordLocation({ tabId: "t2", path: "/b", pos: 0 });
    tabLists.locationIndex = 0;
    recordLocation({ tabId: "t3", path: "/c", pos: 0 });
    expect(tabLists.locations.map((l) => l.tabId)).toEqual(["t1", "t3"]);
    for (let i = 0; i < 120; i++) recordLocation({ tabId: `x${i}`, path: null, pos: 0 });
    expect(tabLists.locations).toHaveLength(100);
    expect(tabLists.locationIndex).toBe(99);
  });
});

describe("renames and moves", () => {
  function largeTab(path: string, dirty = false): LargeTab {
    const name = path.split("/").pop()!;
    const info = { id: `d-${name}`, path, name, size: 1, encoding: "utf-8", bom: false, readonly: false };
    const tab = insertTab({ kind: "large", id: `l-${name}`, title: name, dirty, preview: false, info, state: null, restore: null, initial: null }) as LargeTab;
    return tab;
  }

  it("are followed by large-file tabs: a clean one gets a session on the new file, one with edits keeps its own", async () => {
    mocked.largeOpen.mockImplementation(async (path: string) => ({ id: "d-new", path, name: path.split("/").pop(), size: 1, encoding: "utf-8", bom: false, readonly: false }));
    mocked.largeClose.mockResolvedValue(null);
    const clean = largeTab("/p/logs/big.log");
    const edited = largeTab("/p/logs/edited.log", true);
    const text = open("a.txt");
    renamePaths("/p/logs", "/p/old-logs");
    renamePaths("/p/a.txt", "/p/b.txt");
    expect([clean.info.path, clean.title, edited.info.path, edited.title, text.doc.path]).toEqual([
      "/p/old-logs/big.log",
      "big.log",
      "/p/old-logs/edited.log",
      "edited.log",
      "/p/b.txt",
    ]);
    await vi.waitFor(() => expect(clean.info.id).toBe("d-new"));
    expect(mocked.largeOpen.mock.calls).toEqual([["/p/old-logs/big.log"]]);
    expect(mocked.largeClose.mock.calls).toEqual([["d-big.log"]]);
    expect(edited.info.id).toBe("d-edited.log");
    expect(allTabs()).toHaveLength(3);
  });
});
