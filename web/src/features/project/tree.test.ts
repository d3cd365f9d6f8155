import { describe, expect, it } from "vitest";
import { flattenRows, rangeBetween, renameSelectionEnd, visibleWindow } from "./flatten";
import { remoteEntries, wholeNameGlob, type ListingEntry, type RemoteItem } from "./remoteListing";

const entry = (path: string, isDir = false): ListingEntry => ({ name: path.split("/").pop()!, path, isDir, size: 0, modified: null, symlink: false });

describe("the rows of a tree", () => {
  const listings = new Map<string, ListingEntry[]>([
    ["/p", [entry("/p/src", true), entry("/p/docs", true), entry("/p/README.md")]],
    ["/p/src", [entry("/p/src/a.ts"), entry("/p/src/lib", true)]],
    ["/p/src/lib", [entry("/p/src/lib/x.ts")]],
    ["/q", [entry("/q/z.txt")]],
  ]);
  const rows = (expanded: string[], roots = ["/p", "/q"]) =>
    flattenRows(roots, new Set(expanded), (f) => listings.get(f), (r) => `label ${r}`).map((r) => `${r.depth}:${r.entry.path}${r.root ? ":root" : ""}`);

  it("list each root, then its open folders depth first", () => {
    expect(rows(["/p", "/p/src", "/p/src/lib", "/q"])).toEqual([
      "0:/p:root",
      "1:/p/src",
      "2:/p/src/a.ts",
      "2:/p/src/lib",
      "3:/p/src/lib/x.ts",
      "1:/p/docs",
      "1:/p/README.md",
      "0:/q:root",
      "1:/q/z.txt",
    ]);
  });

  it("skip the children of closed folders and of open folders not listed yet", () => {
    // /p/src/lib stays open inside the closed /p/src; /p/docs is open but has no listing.
    expect(rows(["/p", "/p/src/lib", "/p/docs"], ["/p"])).toEqual(["0:/p:root", "1:/p/src", "1:/p/docs", "1:/p/README.md"]);
  });

  it("give root rows the root label", () => {
    const [root] = flattenRows(["/p"], new Set(), () => undefined, () => "Proj");
    expect(root.entry).toMatchObject({ name: "Proj", path: "/p", isDir: true, size: 0, modified: null, symlink: false });
  });

  it.each([
    [0, 400, 20, 1000, { first: 0, last: 40 }],
    [2000, 400, 20, 1000, { first: 90, last: 130 }],
    [19900, 400, 20, 1000, { first: 985, last: 1000 }],
  ])("draw the rows near scroll top %i", (top, height, row, count, expected) => {
    expect(visibleWindow(top, height, row, count)).toEqual(expected);
  });

  it("select a range in either direction", () => {
    expect(rangeBetween(["a", "b", "c", "d"], 3, 1)).toEqual(["b", "c", "d"]);
  });

  it.each([
    ["TabController.php", false, 13],
    ["archive.tar.gz", false, 11],
    [".env", false, 4],
    ["Makefile", false, 8],
    ["my.folder", true, 9],
  ])("select %s up to its last dot for a rename", (name, dir, end) => expect(renameSelectionEnd(name, dir)).toBe(end));
});

describe("server folders as the tree shows them", () => {
  const item = (name: string, isDir = false, modified: number | null = 10): RemoteItem => ({ name, path: `/srv/${name}`, isDir, size: 3, modified, isLink: name === "link" });
  const items = [item("zeta.txt"), item("Alpha", true), item(".hidden"), item("éclair.txt"), item("Node_Modules", true), item("debug.LOG"), item("beta.txt", false, null), item("link")];
  const toPath = (p: string) => `ssh://c1${p}`;

  it("drop hidden names without show_hidden_files and sort folders first, then by name without case or accents", () => {
    const out = remoteEntries(items, { showHidden: false, folderExcludes: ["node_modules"], fileExcludes: ["*.log"] }, toPath);
    expect(out.map((e) => e.name)).toEqual(["Alpha", "beta.txt", "éclair.txt", "link", "zeta.txt"]);
    expect(out[0]).toEqual({ name: "Alpha", path: "ssh://c1/srv/Alpha", isDir: true, size: 3, modified: 10000, symlink: false });
    expect(out.find((e) => e.name === "beta.txt")?.modified).toBeNull();
    expect(out.find((e) => e.name === "link")?.symlink).toBe(true);
  });

  it("keep hidden names when they are shown", () => {
    expect(remoteEntries(items, { showHidden: true, folderExcludes: [], fileExcludes: [] }, toPath).map((e) => e.name)).toContain(".hidden");
  });

  it.each([
    ["*.pyc", "a.PYC", true],
    ["?.txt", "ab.txt", false],
    ["a.b", "axb", false],
    ["[x]", "[x]", true],
    ["Thumbs.db", "thumbs.db", true],
  ])("match %s against %s as a whole name", (pattern, name, hit) => expect(wholeNameGlob(pattern).test(name)).toBe(hit));
});
