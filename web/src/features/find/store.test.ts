import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { closeDialog, shownDialog, toasts } from "../../platform/dialogs/service";
import { PlainDocument } from "../../workbench/tabs/plain";
import { insertTab, workbenchState, type TextTab } from "../../workbench";
import { newGroup } from "../../workbench/state";
import type { FindMatch } from "./logic";

const mocked = vi.hoisted(() => ({
  streams: [] as ((m: unknown) => void)[],
  findInFiles: vi.fn(),
  findCancel: vi.fn(),
  replaceInFiles: vi.fn(),
  replaceInTexts: vi.fn(),
  largeReplaceAll: vi.fn(),
  ensureTabText: vi.fn(),
  replaceTabRanges: vi.fn(),
  roots: ["/p"],
}));

vi.mock("../../platform/backend", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../platform/backend")>();
  return {
    ...real,
    backend: {
      ...real.backend,
      findInFiles: mocked.findInFiles,
      findCancel: mocked.findCancel,
      replaceInFiles: mocked.replaceInFiles,
      replaceInTexts: mocked.replaceInTexts,
      largeReplaceAll: mocked.largeReplaceAll,
    },
  };
});
vi.mock("../editor", () => ({ activeSelectionText: () => "", ensureTabText: mocked.ensureTabText, replaceTabRanges: mocked.replaceTabRanges }));
vi.mock("../project", async () => {
  const paths = await import("../project/paths");
  return {
    ...paths,
    searchRoots: () => mocked.roots,
    searchFilters: () => ({ showHidden: true, folderExcludes: [], fileExcludes: [], useGitignore: true }),
  };
});

const { findState, panelResults, replaceAll, results, searchNow, stepResult, moveToPanel, openFindDialog } = await import("./store");

const match = (path: string, line: number, text = "foo"): FindMatch => ({ path, line, text, offset: 0, ranges: [[0, 3]] });
const send = (search: number, message: unknown) => mocked.streams[search](message);

beforeEach(() => {
  vi.useFakeTimers();
  mocked.streams = [];
  let id = 0;
  mocked.findInFiles.mockReset().mockImplementation((_request: unknown, onMessage: (m: unknown) => void) => {
    mocked.streams.push(onMessage);
    return Promise.resolve(++id);
  });
  mocked.findCancel.mockReset().mockResolvedValue(null);
  mocked.replaceInFiles.mockReset();
  mocked.ensureTabText.mockReset().mockResolvedValue(true);
  mocked.replaceInTexts.mockReset();
  mocked.largeReplaceAll.mockReset();
  mocked.replaceTabRanges.mockReset().mockReturnValue(true);
  mocked.roots = ["/p"];
  Object.assign(findState, { pattern: "", replacement: "", regex: false, caseSensitive: false, wholeWord: false, masks: "", folder: null });
  Object.assign(workbenchState, { groups: [newGroup()], activeGroup: 0, folders: ["/p"] });
  toasts.splice(0);
});
afterEach(() => vi.useRealTimers());

describe("a search", () => {
  it("starts 250 ms after the last change of the form, with the request built from it", async () => {
    findState.pattern = "fo";
    await vi.advanceTimersByTimeAsync(100);
    findState.pattern = "foo";
    findState.masks = "*.ts; -vendor/";
    await vi.advanceTimersByTimeAsync(249);
    expect(mocked.findInFiles).not.toHaveBeenCalled();
    expect(findState.running).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(mocked.findInFiles).toHaveBeenCalledTimes(1);
    expect(mocked.findInFiles.mock.calls[0][0]).toMatchObject({ pattern: "foo", masks: ["*.ts", "-vendor/"], roots: ["/p"], maxResults: 5000, maxFileSize: 32 * 1048576 });
  });

  it("keeps the received matches sorted and takes the counts of the final message", async () => {
    findState.pattern = "foo";
    searchNow();
    send(0, { kind: "batch", matches: [match("/p/b.ts", 3), match("/p/a.ts", 9)] });
    send(0, { kind: "batch", matches: [match("/p/a.ts", 2)] });
    expect(results.value.map((m) => `${m.path}:${m.line}`)).toEqual(["/p/a.ts:2", "/p/a.ts:9", "/p/b.ts:3"]);
    send(0, { kind: "done", files: 2, lines: 3, truncated: true, cancelled: false });
    expect(findState).toMatchObject({ running: false, files: 2, lines: 3, truncated: true, error: null });
  });

  it("takes a match without a path as the file of the match before it in the same batch", async () => {
    findState.pattern = "foo";
    searchNow();
    const { path: _p, offset: _o, ...bare } = match("/p/b.ts", 7);
    send(0, { kind: "batch", matches: [match("/p/b.ts", 3), bare, match("/p/a.ts", 1), { ...bare, line: 4, offset: 5 }] });
    send(0, { kind: "batch", matches: [match("/p/c.ts", 2), { ...bare, line: 8 }] });
    expect(results.value.map((m) => `${m.path}:${m.line}:${m.offset}`)).toEqual(["/p/a.ts:1:0", "/p/a.ts:4:5", "/p/b.ts:3:0", "/p/b.ts:7:0", "/p/c.ts:2:0", "/p/c.ts:8:0"]);
  });

  it("cancels the previous search and drops its messages, so two searches never mix", async () => {
    findState.pattern = "foo";
    searchNow();
    await Promise.resolve();
    findState.pattern = "bar";
    searchNow();
    expect(mocked.findCancel).toHaveBeenCalledWith(1);
    send(0, { kind: "batch", matches: [match("/p/old.ts", 1)] });
    send(0, { kind: "done", files: 1, lines: 1, truncated: false, cancelled: true });
    expect(results.value).toEqual([]);
    expect(findState.running).toBe(true);
    send(1, { kind: "error", message: "regex parse error" });
    expect(findState).toMatchObject({ running: false, error: "regex parse error" });
  });

  it("sends nothing without a pattern or without roots", async () => {
    searchNow();
    findState.pattern = "foo";
    mocked.roots = [];
    searchNow();
    expect(mocked.findInFiles).not.toHaveBeenCalled();
    expect(findState.running).toBe(false);
  });

  it("takes the folder scope of the command", () => {
    openFindDialog(false, { folder: "/p/src" });
    expect(findState.folder).toBe("/p/src");
    openFindDialog(false);
    expect(findState.folder).toBeNull();
  });
});

describe("the panel", () => {
  it("steps through every result with wrap-around; previous from nothing goes to the last", async () => {
    findState.pattern = "foo";
    searchNow();
    send(0, { kind: "batch", matches: [match("/p/a.ts", 1), match("/p/b.ts", 1), match("/p/c.ts", 1)] });
    moveToPanel();
    expect(panelResults.value?.matches).toHaveLength(3);
    stepResult(-1);
    expect(findState.panelIndex).toBe(2);
    stepResult(1);
    expect(findState.panelIndex).toBe(0);
  });
});

describe("replace all", () => {
  function openTab(path: string, text: string): TextTab {
    const doc = new PlainDocument(text, { path, remote: null, name: path.split("/").pop()!, encoding: "utf-8", bom: false, lineEnding: "lf", readonly: false });
    return insertTab({ kind: "text", id: `t${path}`, title: doc.name, dirty: false, preview: false, doc, untitledNumber: 0 }) as TextTab;
  }

  it("changes open tabs in the editor and sends the other files to the backend in result order", async () => {
    const tab = openTab("/p/open.ts", "a foo b");
    findState.pattern = "foo";
    findState.replacement = "$&!";
    searchNow();
    send(0, { kind: "batch", matches: [match("/p/z.ts", 1), match("/p/open.ts", 1), match("/p/a.ts", 4)] });
    mocked.replaceInFiles.mockResolvedValue({ files: 2, replacements: 5, skipped: [{ path: "/p/z.ts", reason: "large or binary" }] });
    mocked.replaceInTexts.mockResolvedValue([{ edits: [[2, 5, "$&!"]], replacements: 1 }]);
    const done = replaceAll();
    await vi.advanceTimersByTimeAsync(0);
    expect(shownDialog.value?.message).toContain("3 match(es) in 3 file(s)");
    closeDialog("replace");
    await done;
    // The tab's text goes to the backend's engine with the search's request; its edits come back as one change.
    expect(mocked.replaceInTexts.mock.calls[0][0]).toEqual([{ text: "a foo b", lineEnding: "lf" }]);
    expect(mocked.replaceInTexts.mock.calls[0][1]).toMatchObject({ pattern: "foo", regex: false, wholeWord: false });
    expect(mocked.replaceInTexts.mock.calls[0][2]).toBe("$&!");
    expect(mocked.replaceTabRanges).toHaveBeenCalledWith(tab, [{ from: 2, to: 5, insert: "$&!" }]);
    expect(mocked.replaceInFiles.mock.calls[0][0]).toEqual(["/p/a.ts", "/p/z.ts"]);
    expect(mocked.replaceInFiles.mock.calls[0][2]).toBe("$&!");
    expect(toasts.map((t) => t.text)).toEqual(["Replaced: 5 in 2 file(s) on disk and 1 open tab(s).", "Not replaced: z.ts"]);
    // The search runs again.
    expect(mocked.findInFiles).toHaveBeenCalledTimes(2);
  });

  it("finds the tabs of the results by their exact path", async () => {
    openTab("/p/Open.ts", "foo");
    findState.pattern = "foo";
    searchNow();
    send(0, { kind: "batch", matches: [match("/p/open.ts", 1)] });
    mocked.replaceInFiles.mockResolvedValue({ files: 1, replacements: 1, skipped: [] });
    const done = replaceAll();
    await vi.advanceTimersByTimeAsync(0);
    closeDialog("replace");
    await done;
    expect(mocked.replaceTabRanges).not.toHaveBeenCalled();
    expect(mocked.replaceInFiles.mock.calls[0][0]).toEqual(["/p/open.ts"]);
  });

  it("replaces in a file open in a large-file tab through its session, never on disk beneath it", async () => {
    const info = { id: 7, path: "/p/big.log", name: "big.log" };
    insertTab({ kind: "large", id: "tbig", title: "big.log", dirty: false, preview: false, info, state: null, restore: null, initial: null } as never);
    findState.pattern = "foo";
    findState.wholeWord = true;
    searchNow();
    send(0, { kind: "batch", matches: [match("/p/big.log", 1)] });
    mocked.largeReplaceAll.mockResolvedValue(3);
    const done = replaceAll();
    await vi.advanceTimersByTimeAsync(0);
    closeDialog("replace");
    await done;
    expect(mocked.largeReplaceAll).toHaveBeenCalledWith(7, { pattern: "foo", regex: false, caseSensitive: false, wholeWord: true }, "", true);
    expect(mocked.replaceInFiles).not.toHaveBeenCalled();
  });

  it("does nothing when cancelled", async () => {
    findState.pattern = "foo";
    searchNow();
    send(0, { kind: "batch", matches: [match("/p/a.ts", 1)] });
    const done = replaceAll();
    await vi.advanceTimersByTimeAsync(0);
    closeDialog("cancel");
    await done;
    expect(mocked.replaceInFiles).not.toHaveBeenCalled();
  });
});
