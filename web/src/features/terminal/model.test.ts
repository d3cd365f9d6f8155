import { describe, expect, it } from "vitest";
import {
  activeAfterClose,
  cleanPersistentName,
  copiedSize,
  cycleTarget,
  defaultFolder,
  insertIndex,
  newPersistentName,
  paneTarget,
  parentOf,
  restoredTabs,
  snapshotOf,
  tabTitle,
  tidyGroup,
  type TerminalTab,
} from "./model";

let nextKey = 1;
function tab(over: Partial<TerminalTab> = {}): TerminalTab {
  return {
    key: nextKey++,
    profile: "bash",
    name: "bash",
    customTitle: null,
    kind: "shell",
    pathStyle: "unix",
    cwd: null,
    cwdNow: null,
    status: "idle",
    exitZova: null,
    activity: false,
    error: null,
    remote: null,
    persist: null,
    group: null,
    dropped: false,
    ...over,
  };
}

describe("titles", () => {
  it("numbers namesakes from the second on, and a blank rename gives the automatic title back", () => {
    const tabs = [tab(), tab(), tab(), tab({ name: "zsh" })];
    expect(tabs.map((t) => tabTitle(t, tabs))).toEqual(["bash", "bash (2)", "bash (3)", "zsh"]);
    tabs[1].customTitle = "build";
    expect(tabs.map((t) => tabTitle(t, tabs))).toEqual(["bash", "build", "bash (2)", "zsh"]);
    tabs[1].customTitle = null;
    expect(tabTitle(tabs[1], tabs)).toBe("bash (2)");
  });
});

describe("cycling", () => {
  it("visits plain tabs and groups as units, each group at the tab active in it last", () => {
    const a = tab({ group: 1 });
    const b = tab({ group: 1 });
    const c = tab();
    const d = tab({ group: 2 });
    const e = tab({ group: 2 });
    const tabs = [a, b, c, d, e];
    const last = new Map([[1, b.key]]);
    expect(cycleTarget(tabs, c.key, 1, last)).toBe(d.key);
    expect(cycleTarget(tabs, e.key, 1, last)).toBe(b.key);
    expect(cycleTarget(tabs, a.key, -1, last)).toBe(d.key);
    expect(cycleTarget(tabs, b.key, 1, last)).toBe(c.key);
    // Three units in a round.
    let at = c.key;
    const seen = [];
    for (let i = 0; i < 3; i++) seen.push((at = cycleTarget(tabs, at, 1, new Map())!));
    expect(seen).toEqual([d.key, a.key, c.key]);
  });

  it("does nothing with fewer than two units", () => {
    const a = tab({ group: 3 });
    const b = tab({ group: 3 });
    expect(cycleTarget([a, b], a.key, 1, new Map())).toBeNull();
    expect(cycleTarget([], null, 1, new Map())).toBeNull();
  });

  it("moves between the panes of the active group with wrap-around", () => {
    const a = tab({ group: 1 });
    const x = tab();
    const b = tab({ group: 1 });
    const tabs = [a, x, b];
    expect(paneTarget(tabs, a.key, 1)).toBe(b.key);
    expect(paneTarget(tabs, b.key, 1)).toBe(a.key);
    expect(paneTarget(tabs, a.key, -1)).toBe(b.key);
    expect(paneTarget(tabs, x.key, 1)).toBeNull();
  });
});

describe("splitting and closing", () => {
  it("puts a split tab after the last tab of its group", () => {
    const a = tab({ group: 1 });
    const b = tab({ group: 1 });
    const c = tab({ group: 1 });
    const d = tab();
    const tabs = [a, b, c, d];
    expect(insertIndex(tabs, 1, c.key)).toBe(3);
    expect(insertIndex(tabs, 1, b.key)).toBe(3);
    expect(insertIndex(tabs, null, a.key)).toBe(1);
    expect(insertIndex(tabs, null, undefined)).toBe(4);
    expect(insertIndex(tabs, null, 999)).toBe(4);
  });

  it("activates the left neighbour in the group, else the group's first, else the next tab", () => {
    const a = tab({ group: 1 });
    const b = tab({ group: 1 });
    const c = tab({ group: 1 });
    const d = tab();
    const e = tab();
    const tabs = [a, b, c, d, e];
    expect(activeAfterClose(tabs, 2)).toBe(b.key);
    expect(activeAfterClose(tabs, 0)).toBe(b.key);
    expect(activeAfterClose(tabs, 3)).toBe(e.key);
    expect(activeAfterClose(tabs, 4)).toBe(d.key);
    expect(activeAfterClose([d], 0)).toBeNull();
  });

  it("ungroups the last tab of a group", () => {
    const a = tab({ group: 5, weight: 2 });
    tidyGroup([a], 5);
    expect(a.group).toBeNull();
    expect(a.weight).toBeUndefined();
    const b = tab({ group: 6 });
    const c = tab({ group: 6 });
    tidyGroup([b, c], 6);
    expect(b.group).toBe(6);
  });
});

describe("the session snapshot", () => {
  it("keeps local tabs with their folders, never server tabs, and the active index among them", () => {
    const a = tab({ cwd: "/start", cwdNow: "/now", group: 4, weight: 1.5 });
    const s = tab({ remote: "c1", profile: null, group: 4 });
    const b = tab({ cwd: "/p", cwdNow: "/elsewhere", persist: { tool: "tmux", name: "kivcode_x" }, customTitle: "Logs" });
    const snap = snapshotOf([a, s, b], b.key, true)!;
    expect(snap).toEqual({
      list: [
        { profile: "bash", cwd: "/now", title: null, persist: null, group: null, weight: 1.5 },
        { profile: "bash", cwd: "/p", title: "Logs", persist: { tool: "tmux", name: "kivcode_x" }, group: null, weight: null },
      ],
      active: 1,
    });
    expect(snapshotOf([a, s, b], s.key, true)!.active).toBe(0);
    expect(snapshotOf([a], a.key, false)).toBeNull();
    expect(snapshotOf([], null, true)).toBeNull();
  });

  it("restores only valid sessions and clamps the active index", () => {
    const back = restoredTabs({
      list: [
        { profile: "zsh", cwd: "/w", title: "T", persist: { tool: "tmux", name: "kivcode_ok" }, group: 2, weight: 2 },
        { profile: 3, cwd: null, persist: { tool: "tmux", name: "kivcode_bad name" } },
        "junk",
        { persist: { tool: "byobu", name: "kivcode_x" }, weight: -1 },
      ],
      active: 9,
    })!;
    expect(back.tabs).toEqual([
      { profile: "zsh", cwd: "/w", name: "T", persist: { tool: "tmux", name: "kivcode_ok" }, group: 2, weight: 2 },
      { profile: null, cwd: null, name: null, persist: null, group: null, weight: null },
      { profile: null, cwd: null, name: null, persist: null, group: null, weight: null },
    ]);
    expect(back.active).toBe(2);
    expect(restoredTabs(null)).toBeNull();
    expect(restoredTabs({ active: 0 })).toBeNull();
  });
});

describe("persistent-session names", () => {
  it.each([
    ["kivcode_deploy", "kivcode_deploy"],
    ["  deploy shop  ", "kivcode_deploy-shop"],
    ["!!!", null],
    ["   ", null],
    ["açaí", "kivcode_a-a"],
    ["-x-", "kivcode_x"],
    ["a".repeat(70), `kivcode_${"a".repeat(64)}`],
    // The backend's rule keeps every name made here as it is: none ends in "-" after the cut.
    [`${"a".repeat(63)} b`, `kivcode_${"a".repeat(63)}`],
    [`${"a".repeat(63)}--b`, `kivcode_${"a".repeat(63)}`],
  ])("%j gives %j", (text, name) => {
    expect(cleanPersistentName(text)).toBe(name);
    if (name) expect(name).toMatch(/^kivcode_[A-Za-z0-9_](?:[A-Za-z0-9_-]{0,62}[A-Za-z0-9_])?$/);
  });

  it("makes new names from the time and three random characters", () => {
    const name = newPersistentName(1_700_000_000_000, () => 0.5);
    expect(name).toBe(`kivcode_${(1_700_000_000_000).toString(36)}iii`);
    expect(cleanPersistentName(name)).toBe(name);
  });
});

describe("the copied notice's size", () => {
  it.each([
    [999, "999"],
    [1000, "1k"],
    [1500, "1,5k"],
    [12345, "12,3k"],
    [999_999, "999,9k"],
    [2_000_000, "2M"],
    [3_250_000, "3,2M"],
  ])("%i reads %s", (n, text) => {
    expect(copiedSize(n)).toBe(text);
  });
});

describe("the default folder", () => {
  it("takes the longest project folder holding the file, by exact case", () => {
    const folders = ["/work", "/work/site", "/Work/Other", "ssh://c1/srv"];
    expect(defaultFolder("/work/site/app/x.php", folders)).toBe("/work/site");
    expect(defaultFolder("/work/other/y", folders)).toBe("/work");
    expect(defaultFolder("/elsewhere/z.txt", folders)).toBe("/work");
    expect(defaultFolder("/workshop/z.txt", ["/work"])).toBe("/work");
    expect(defaultFolder("/tmp/notes/z.txt", [])).toBe("/tmp/notes");
    expect(defaultFolder(null, [])).toBeNull();
  });

  it("takes a path's parent", () => {
    expect(parentOf("/a/b/c.txt")).toBe("/a/b");
    expect(parentOf("/c.txt")).toBe("/");
    expect(parentOf("c.txt")).toBe("c.txt");
  });
});
