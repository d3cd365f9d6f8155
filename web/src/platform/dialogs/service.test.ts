import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { closeDialog, dismissToast, promptText, showDialog, showToast, shownDialog, toasts } from "./service";

const ok = [{ id: "ok", label: "OK", primary: true }];

describe("the dialog queue", () => {
  it("shows one dialog at a time and gives each caller its own answer", async () => {
    const first = showDialog("One", undefined, ok, "ok");
    const second = showDialog("Two", "m", [{ id: "a", label: "A" }, { id: "b", label: "B" }]);
    expect(shownDialog.value?.title).toBe("One");
    closeDialog("ok");
    expect(shownDialog.value?.title).toBe("Two");
    closeDialog("b");
    expect(shownDialog.value).toBeNull();
    await expect(first).resolves.toBe("ok");
    await expect(second).resolves.toBe("b");
  });

  it.each([
    ["the text as typed, even empty", "ok", "", ""],
    ["null when cancelled", "cancel", "kept", null],
  ])("answers a prompt with %s", async (_, id, typed, answer) => {
    const asked = promptText("Name", undefined, "start", "Rename", "Cancel");
    const shown = shownDialog.value!;
    expect(shown.actions.map((a) => a.id)).toEqual(["cancel", "ok"]);
    expect(shown.cancel).toBe("cancel");
    shown.input!.value = typed;
    closeDialog(id);
    await expect(asked).resolves.toBe(answer);
  });
});

describe("toasts", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    toasts.splice(0);
  });
  afterEach(() => vi.useRealTimers());

  it("lets info toasts go after 4 s and keeps errors", () => {
    showToast("info");
    const error = showToast("error", "error");
    vi.advanceTimersByTime(4000);
    expect(toasts.map((t) => t.id)).toEqual([error]);
  });

  it("replaces an older toast with the same key and puts the new one last", () => {
    showToast("a", "question", { key: "external:t1" });
    showToast("b");
    showToast("c", "question", { key: "external:t1" });
    expect(toasts.map((t) => t.text)).toEqual(["b", "c"]);
  });

  it("removes nothing else when the timer of a closed toast fires", () => {
    const early = showToast("early", "info", { timeout: 1000 });
    dismissToast(early);
    const later = showToast("later", "error");
    vi.advanceTimersByTime(2000);
    expect(toasts.map((t) => t.id)).toEqual([later]);
    expect(later).toBeGreaterThan(early);
  });
});
