import type { Extension } from "@codemirror/state";
import { describe, expect, it, vi } from "vitest";

// Distinct extensions, told apart by identity.
const ext = (): Extension => ({ extension: [] });

// Each case gets a fresh registry: its state is the module's own.
const fresh = async () => {
  vi.resetModules();
  return import("./registry");
};

describe("editor part loaders", () => {
  it("runs no loader before the engine asks, then keeps the order they were registered in", async () => {
    const r = await fresh();
    const calls: string[] = [];
    const [first, second] = [ext(), ext()];
    const slow = new Promise<Extension>((resolve) => setTimeout(() => resolve(first), 5));
    r.addEditorExtension(() => (calls.push("a"), slow));
    r.addEditorExtension(() => (calls.push("b"), second));
    r.addCompletionSource(() => (calls.push("c"), () => null));
    expect(calls).toEqual([]);
    await r.resolveEditorParts();
    expect(calls).toEqual(["a", "b", "c"]);
    expect(r.addedExtensions()).toEqual([first, second]);
    expect(r.addedExtensions()[0]).toBe(first);
    expect(r.addedSources()).toHaveLength(1);
  });

  it("runs a loader registered after the engine at once; a failing one is left out", async () => {
    const r = await fresh();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await r.resolveEditorParts();
    r.addEditorExtension(() => Promise.reject(new Error("no chunk")));
    const late = ext();
    r.addEditorExtension(() => late);
    await r.resolveEditorParts();
    expect(r.addedExtensions()).toHaveLength(1);
    expect(r.addedExtensions()[0]).toBe(late);
    expect(error).toHaveBeenCalledOnce();
    error.mockRestore();
  });

  it("keeps the language server's last extension, whichever loader ends first", async () => {
    const r = await fresh();
    expect(r.languageServerExtension()).toEqual([]);
    const [older, newer] = [ext(), ext()];
    let finishOld: (v: Extension) => void = () => {};
    r.setLanguageServerExtension(() => new Promise<Extension>((resolve) => (finishOld = resolve)));
    r.setLanguageServerExtension(() => newer);
    const done = r.resolveEditorParts();
    await Promise.resolve();
    finishOld(older);
    await done;
    expect(r.languageServerExtension()).toBe(newer);
  });

  it("loads a late feature before the engine's first state, so its parts join the first editor", async () => {
    const r = await fresh();
    const [own, lateOne] = [ext(), ext()];
    let arrived: () => void = () => {};
    const arriving = new Promise<void>((resolve) => (arrived = resolve));
    let loads = 0;
    r.editorPartsFrom(() => {
      loads++;
      // The feature registers its parts as its module runs, after the engine has asked.
      return arriving.then(() => r.addEditorExtension(() => lateOne));
    });
    r.addEditorExtension(() => own);
    expect(loads).toBe(0);
    let done = false;
    const resolving = r.resolveEditorParts().then(() => (done = true));
    await new Promise((t) => setTimeout(t, 0));
    expect(loads).toBe(1);
    expect(done).toBe(false);
    arrived();
    await resolving;
    expect(r.addedExtensions()).toEqual([own, lateOne]);
  });

  it("makes the first editor without the parts of a late feature that cannot load", async () => {
    const r = await fresh();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const own = ext();
    r.editorPartsFrom(() => Promise.reject(new Error("no chunk")));
    r.addEditorExtension(() => own);
    await r.resolveEditorParts();
    expect(r.addedExtensions()).toEqual([own]);
    expect(error).toHaveBeenCalledOnce();
    error.mockRestore();
  });
});
