import { beforeEach, describe, expect, it, vi } from "vitest";
import type { FoundAnswer, RenameHit } from "./logic";

// An open tab of main.php, a connection "ro" marked read-only, and what was sent and shown.
const m = vi.hoisted(() => ({
  tabText: "use App\\Foo;\nnew Foo;\n",
  applied: [] as { from: number; to: number; insert: string }[][],
  sent: [] as unknown[],
  days: [] as unknown[],
  renamed: [] as [string, string][],
  toasts: [] as [string, string][],
  settings: { local_history: true } as Record<string, unknown>,
  skipped: [] as { path: string }[],
}));

vi.mock("../../platform/backend", () => ({
  backend: {
    renameApply: async (files: unknown[], days: unknown) => {
      m.sent.push(...files);
      m.days.push(days);
      return { files: files.length - m.skipped.length, edits: 1, skipped: m.skipped };
    },
  },
}));
vi.mock("../../platform/dialogs/service", () => ({ showToast: (text: string, kind: string) => m.toasts.push([text, kind]) }));
vi.mock("../../platform/settings", () => ({ currentSettings: { get value() { return m.settings; } } }));
vi.mock("../../workbench", () => {
  const tab = { id: "t1", kind: "text", doc: { loaded: true, text: () => m.tabText } };
  return {
    activateTab: () => {},
    activeTextTab: () => tab,
    ensureLoaded: async () => {},
    openPath: async () => null,
    tabForPath: (path: string) => (path === "/p/main.php" ? tab : null),
  };
});
vi.mock("../editor", () => ({
  applyTabChanges: (_tab: unknown, changes: { from: number; to: number; insert: string }[]) => {
    m.applied.push(changes);
    return changes.length > 0;
  },
}));
vi.mock("../project", () => ({
  checkWritable: (connection: string) => {
    if (connection === "ro") throw new Error("The connection Prod is read-only.");
  },
  followRename: () => {},
  lastComponent: (p: string) => p.slice(p.lastIndexOf("/") + 1),
  renamePath: async (from: string, to: string) => {
    m.renamed.push([from, to]);
  },
  splitRemotePath: (p: string) => (p.startsWith("ssh://") ? { connection: p.slice(6, p.indexOf("/", 6)), path: p.slice(p.indexOf("/", 6)) } : null),
}));

const { applyPhpRename } = await import("./apply");

const hit = (line: number, from: number, to: number, old = "Foo"): RenameHit => ({
  line, from, to, old, certainty: "certain", place: "zova", text: "", ranges: [], offset: 0,
});
const answer = (fileRename: FoundAnswer["fileRename"]): FoundAnswer => ({
  outcome: "found", symbol: "class", name: "Foo", display: "App\\Foo", files: [], fileRename, warnings: [], truncated: false,
});

beforeEach(() => {
  m.applied.length = 0;
  m.sent.length = 0;
  m.days.length = 0;
  m.renamed.length = 0;
  m.toasts.length = 0;
  m.skipped = [];
  m.settings = { local_history: true };
});

describe("applyPhpRename", () => {
  it("changes the open tab, sends the closed files, leaves a read-only server alone and renames the class file", async () => {
    await applyPhpRename(
      answer({ from: "/p/src/Foo.php", dir: "/p/src", name: "Foo.php", suffix: ".php" }),
      [
        { path: "/p/main.php", hits: [hit(1, 8, 11), hit(2, 4, 7), hit(2, 0, 3, "Old")] },
        { path: "/p/src/Foo.php", hits: [hit(3, 6, 9)] },
        { path: "ssh://ro/srv/Foo.php", hits: [hit(3, 6, 9)] },
      ],
      "Bar",
      true,
    );
    expect(m.applied).toEqual([[{ from: 8, to: 11, insert: "Bar" }, { from: 17, to: 20, insert: "Bar" }].reverse()]);
    expect(m.sent).toEqual([{ path: "/p/src/Foo.php", edits: [{ line: 3, from: 6, to: 9, old: "Foo", new: "Bar" }] }]);
    expect(m.days).toEqual([30]);
    expect(m.renamed).toEqual([["/p/src/Foo.php", "/p/src/Bar.php"]]);
    const texts = m.toasts.map(([t]) => t);
    expect(texts.some((t) => t.includes("Foo.php") && t.includes("Bar.php"))).toBe(true);
    expect(texts).toContain("The connection Prod is read-only.");
    expect(texts.some((t) => t.includes("Foo.php") && m.toasts.find(([x]) => x === t)?.[1] === "error")).toBe(true);
  });

  it("renames the files of the classes renamed along after the class file", async () => {
    await applyPhpRename(
      answer({ from: "/p/app/Models/Order.php", dir: "/p/app/Models", name: "Order.php", suffix: ".php" }),
      [{ path: "/p/app/Policies/OrderPolicy.php", hits: [hit(3, 6, 17, "OrderPolicy")] }],
      "Purchase",
      true,
      [{ rename: { from: "/p/app/Policies/OrderPolicy.php", dir: "/p/app/Policies", name: "OrderPolicy.php", suffix: ".php" }, name: "PurchasePolicy" }],
    );
    expect(m.renamed).toEqual([
      ["/p/app/Models/Order.php", "/p/app/Models/Purchase.php"],
      ["/p/app/Policies/OrderPolicy.php", "/p/app/Policies/PurchasePolicy.php"],
    ]);
    expect(m.toasts.map(([t]) => t).some((t) => t.includes("Order.php") && t.includes("PurchasePolicy.php"))).toBe(true);
  });

  it("sends no history days when the local history is off, and reports files the backend skipped", async () => {
    m.settings = { local_history: false };
    m.skipped = [{ path: "/p/src/Foo.php" }];
    await applyPhpRename(answer(null), [{ path: "/p/src/Foo.php", hits: [hit(3, 6, 9)] }], "Bar", true);
    expect(m.days).toEqual([null]);
    expect(m.renamed).toEqual([]);
    expect(m.toasts.filter(([, kind]) => kind === "error").map(([t]) => t.endsWith(": Foo.php"))).toEqual([true]);
  });
});
