import { afterEach, describe, expect, it, vi } from "vitest";
import { primeFontFaces } from "./fontFaces";

describe("priming font faces", () => {
  afterEach(() => vi.restoreAllMocks());

  it("lays out one face a task, out of sight, and leaves nothing in the page", async () => {
    const faces: string[] = [];
    const append = vi.spyOn(document.body, "append").mockImplementation(function (this: HTMLElement, ...nodes) {
      for (const n of nodes) if (n instanceof HTMLElement) faces.push(n.style.font || n.style.cssText);
      HTMLElement.prototype.append.apply(this, nodes);
    });
    let turns = 0;
    const counting = setInterval(() => turns++, 0);
    await primeFontFaces(["600 15px", "400 11px"], "sans-serif");
    clearInterval(counting);
    expect(append).toHaveBeenCalledTimes(2);
    expect(faces.join(" | ")).toMatch(/600 15px.*sans-serif.* \| .*400 11px.*sans-serif/);
    expect(document.body.children).toHaveLength(0);
    expect(turns).toBeGreaterThan(0);
  });

  it("ends at once with no faces", async () => {
    await expect(primeFontFaces([])).resolves.toBeUndefined();
    expect(document.body.children).toHaveLength(0);
  });
});
