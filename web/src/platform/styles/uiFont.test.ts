import { afterEach, describe, expect, it, vi } from "vitest";

const calls = vi.hoisted(() => ({ uiFontFamily: vi.fn<(families: string[]) => Promise<number | null>>() }));
vi.mock("../backend", () => ({ backend: calls }));
vi.mock("../../framework/core", () => ({ isFramework: () => true }));

import { leadingNamed, listFrom, settleUiFont, settleUiFontWithin, splitFamilies } from "./uiFont";

const UI = `system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif`;

describe("the interface's font list", () => {
  it("splits a list as written and names its leading families", () => {
    expect(splitFamilies(UI)).toEqual(["system-ui", "-apple-system", '"Segoe UI"', "Roboto", '"Helvetica Neue"', "Arial", "sans-serif"]);
    expect(splitFamilies(` 'A, B' ,C  D,, `)).toEqual(["'A, B'", "C  D"]);
    expect(leadingNamed(splitFamilies(UI))).toEqual(["system-ui", "-apple-system", "Segoe UI", "Roboto", "Helvetica Neue", "Arial"]);
    expect(leadingNamed(["Inter", "Serif", "Arial"])).toEqual(["Inter"]);
    expect(leadingNamed(["monospace"])).toEqual([]);
  });

  it.each<[string, number | null, string[] | null]>([
    ["the first family found starts the list", 5, ["Arial", "sans-serif"]],
    ["none found: the generic family", null, ["sans-serif"]],
    ["the first family itself: unchanged", 0, null],
    ["an index past the named families: unchanged", 6, null],
    ["a negative or broken index: unchanged", -1, null],
    ["a fraction: unchanged", 1.5, null],
  ])("%s", (_, found, list) => {
    expect(listFrom(splitFamilies(UI), found)).toEqual(list);
  });

  it("keeps a list without a generic family whole when nothing is found", () => {
    expect(listFrom(["Inter", "Roboto"], null)).toBeNull();
    expect(listFrom(["Inter", "Roboto"], 1)).toEqual(["Roboto"]);
  });

  describe("settled on the page", () => {
    afterEach(() => {
      document.documentElement.removeAttribute("style");
      calls.uiFontFamily.mockReset();
    });

    it("asks for the named families and sets the list from the one found", async () => {
      document.documentElement.style.setProperty("--font-ui", UI);
      calls.uiFontFamily.mockResolvedValue(5);
      await settleUiFont();
      expect(calls.uiFontFamily).toHaveBeenCalledWith(["system-ui", "-apple-system", "Segoe UI", "Roboto", "Helvetica Neue", "Arial"]);
      expect(document.documentElement.style.getPropertyValue("--font-ui")).toBe("Arial, sans-serif");
    });

    it("reads the list once the page's style sheet is in", async () => {
      const link = document.createElement("link");
      link.rel = "stylesheet";
      document.head.append(link);
      calls.uiFontFamily.mockResolvedValue(5);
      const settled = settleUiFont();
      await Promise.resolve();
      expect(calls.uiFontFamily).not.toHaveBeenCalled();
      document.documentElement.style.setProperty("--font-ui", UI);
      link.dispatchEvent(new Event("load"));
      await settled;
      link.remove();
      expect(document.documentElement.style.getPropertyValue("--font-ui")).toBe("Arial, sans-serif");
    });

    it("waits for a late answer only so long, and takes it when it comes", async () => {
      vi.useFakeTimers();
      try {
        document.documentElement.style.setProperty("--font-ui", UI);
        let answer: (found: number) => void = () => {};
        calls.uiFontFamily.mockReturnValue(new Promise<number>((resolve) => (answer = resolve)));
        let done = false;
        const settled = settleUiFontWithin(100).then(() => (done = true));
        await vi.advanceTimersByTimeAsync(99);
        expect(done).toBe(false);
        await vi.advanceTimersByTimeAsync(1);
        await settled;
        expect(document.documentElement.style.getPropertyValue("--font-ui")).toBe(UI);
        answer(5);
        await vi.advanceTimersByTimeAsync(0);
        expect(document.documentElement.style.getPropertyValue("--font-ui")).toBe("Arial, sans-serif");
      } finally {
        vi.useRealTimers();
      }
    });

    it("never fails within its wait", async () => {
      document.documentElement.style.setProperty("--font-ui", UI);
      calls.uiFontFamily.mockRejectedValue({ kind: "io" });
      await expect(settleUiFontWithin(100)).resolves.toBeUndefined();
    });

    it("leaves the list when the first family is found or the backend fails", async () => {
      document.documentElement.style.setProperty("--font-ui", UI);
      calls.uiFontFamily.mockResolvedValue(0);
      await settleUiFont();
      expect(document.documentElement.style.getPropertyValue("--font-ui")).toBe(UI);
      calls.uiFontFamily.mockRejectedValue({ kind: "io" });
      await expect(settleUiFont()).rejects.toEqual({ kind: "io" });
      expect(document.documentElement.style.getPropertyValue("--font-ui")).toBe(UI);
    });
  });
});
