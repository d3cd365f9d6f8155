import { createApp, h, nextTick } from "vue";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { OVERSCAN_ROWS, rowOffsets, rowsInView } from "./virtualRows";
import VirtualRows from "./VirtualRows.vue";

// A find result's shape: a file head of 24 pixels, then its matches of 22.
const rows = Array.from({ length: 20000 }, (_, i) => (i % 50 === 0 ? 24 : 22));
const tops = rowOffsets(rows, (h) => h);

describe("a virtual list of rows of known heights", () => {
  it("places every row under the one before it", () => {
    expect(tops[0]).toBe(0);
    expect(tops[1]).toBe(24);
    expect(tops[2]).toBe(46);
    expect(tops[rows.length]).toBe(rows.reduce((a, b) => a + b, 0));
  });

  it.each([
    ["at the top", 0, 300],
    ["inside a row", 24 * 7 + 22 * 300 + 5, 300],
    ["at the end", tops[rows.length] - 300, 300],
    ["past the end", tops[rows.length] + 1000, 300],
  ])("draws the rows that meet the view %s, and a few more", (_, scroll, height) => {
    const { first, last } = rowsInView(tops, scroll, height);
    expect(last - first).toBeLessThanOrEqual(Math.ceil(height / 22) + 2 + 2 * OVERSCAN_ROWS);
    for (let i = 0; i < rows.length; i++) {
      const meets = tops[i + 1] > scroll && tops[i] < scroll + height;
      if (meets) expect(i >= first && i < last, `row ${i}`).toBe(true);
    }
  });

  it("draws nothing of an empty list, and all of a short one", () => {
    expect(rowsInView(rowOffsets([], () => 1), 0, 300)).toEqual({ first: 0, last: 0 });
    expect(rowsInView(rowOffsets([24, 22, 22], (h) => h), 0, 300)).toEqual({ first: 0, last: 3 });
  });
});

// The page has no layout here: the list's view is 300 pixels high, and nothing resizes.
beforeEach(() => {
  vi.stubGlobal("ResizeObserver", class { observe() {} disconnect() {} });
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(300);
});
let app: ReturnType<typeof createApp> | null = null;
afterEach(() => {
  app?.unmount();
  app = null;
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  document.body.innerHTML = "";
});

const named = Array.from({ length: 20000 }, (_, i) => ({ name: i % 100 === 0 ? `file ${i}` : `match ${i}`, head: i % 100 === 0 }));

function mount(): HTMLElement {
  const host = document.body.appendChild(document.createElement("div"));
  app = createApp({
    render: () =>
      h(VirtualRows<(typeof named)[number]>, { rows: named, height: (r: (typeof named)[number]) => (r.head ? 24 : 22) }, {
        default: ({ row, style }: { row: (typeof named)[number]; style: Record<string, string> }) => h("div", { class: "row", style }, row.name),
      }),
  });
  app.mount(host);
  return host;
}

describe("a virtual list of 20,000 rows", () => {
  it("draws only the rows near the view, and every other one once scrolled to", async () => {
    const host = mount();
    await nextTick();
    const drawn = () => [...host.querySelectorAll(".row")].map((r) => r.textContent);
    expect(drawn()[0]).toBe("file 0");
    expect(drawn().length).toBeLessThan(50);
    const scroller = host.querySelector<HTMLElement>(".virtual-rows")!;
    const space = host.querySelector<HTMLElement>(".virtual-rows__space")!;
    expect(space.style.height).toBe(`${200 * 24 + 19800 * 22}px`);
    // Row 15,000: 150 heads and 14,850 matches above it.
    scroller.scrollTop = 150 * 24 + 14850 * 22;
    scroller.dispatchEvent(new Event("scroll"));
    await nextTick();
    expect(drawn()).toContain("file 15000");
    expect(drawn()).not.toContain("file 0");
    expect(drawn().length).toBeLessThan(50);
    const at = [...host.querySelectorAll<HTMLElement>(".row")].find((r) => r.textContent === "file 15000")!;
    expect(at.style.top).toBe(`${150 * 24 + 14850 * 22}px`);
  });
});
