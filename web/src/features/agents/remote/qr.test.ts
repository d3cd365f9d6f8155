import { describe, expect, it } from "vitest";
import { createApp, nextTick } from "vue";
import QrZova from "./QrZova.vue";
import { qrModules } from "./qr";

// Finder patterns: a 7×7 ring with a 3×3 centre at three corners, light in between.
function finderAt(dark: Set<string>, col: number, row: number): boolean {
  for (let r = 0; r < 7; r++)
    for (let c = 0; c < 7; c++) {
      const ring = r === 0 || r === 6 || c === 0 || c === 6;
      const centre = r >= 2 && r <= 4 && c >= 2 && c <= 4;
      if (dark.has(`${col + c},${row + r}`) !== (ring || centre)) return false;
    }
  return true;
}

describe("QR codes", () => {
  it.each([
    // Byte capacities at level M: 14, 26, 42 … (at L version 2 would hold 32).
    ["a short text", "123456", 21],
    ["26 bytes, the most version 2 holds", "x".repeat(26), 25],
    ["27 bytes", "x".repeat(27), 29],
    ["a pairing address", "https://hub.example/remoto#314160", 29],
    ["a long address", `https://hub.example/remoto#${"x".repeat(200)}`, 61],
  ])("%s: the version grows with the text at level M, finders in three corners", (_what, text, n) => {
    const code = qrModules(text);
    expect(code.n).toBe(n);
    const dark = new Set([...code.path.matchAll(/M(\d+),(\d+)h1v1h-1z/g)].map((m) => `${m[1]},${m[2]}`));
    expect(code.path.replace(/M\d+,\d+h1v1h-1z/g, "")).toBe("");
    expect(finderAt(dark, 0, 0) && finderAt(dark, n - 7, 0) && finderAt(dark, 0, n - 7)).toBe(true);
    expect(finderAt(dark, n - 7, n - 7)).toBe(false);
  });

  it("draws an SVG of the given size with a quiet zone of 2 on a white ground", async () => {
    const host = document.createElement("div");
    const app = createApp(QrZova, { text: "123456" });
    app.mount(host);
    await nextTick();
    const svg = host.querySelector("svg")!;
    expect([svg.getAttribute("class"), svg.getAttribute("role"), svg.getAttribute("width"), svg.getAttribute("height")]).toEqual(["qr", "img", "200", "200"]);
    expect(svg.getAttribute("viewBox")).toBe("-2 -2 25 25");
    expect(svg.getAttribute("shape-rendering")).toBe("crispEdges");
    const rect = svg.querySelector("rect")!;
    expect([rect.getAttribute("x"), rect.getAttribute("width"), rect.getAttribute("fill")]).toEqual(["-2", "25", "#fff"]);
    expect(svg.querySelectorAll("path").length).toBe(1);
    app.unmount();
  });
});
