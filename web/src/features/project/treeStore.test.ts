import { beforeEach, describe, expect, it, vi } from "vitest";
import { workbenchState } from "../../workbench/state";
import type { ListingEntry } from "./remoteListing";

const mocked = vi.hoisted(() => ({ treeList: vi.fn() }));
vi.mock("../../platform/backend", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../platform/backend")>();
  return { ...real, backend: { ...real.backend, treeList: mocked.treeList } };
});

const { flattenTree, loadListing, refreshListingCache, reloadListings, revealInTree, searchFilters, treeFilters } = await import("./treeStore");
const { consult, listingCache, loadingFolders, trees, treeView } = await import("./state");

const entry = (path: string, isDir = false): ListingEntry => ({ name: path.split("/").pop()!, path, isDir, size: 0, modified: null, symlink: false });
const folders: Record<string, ListingEntry[]> = {
  "/p": [entry("/p/a", true), entry("/p/top.txt")],
  "/p/a": [entry("/p/a/b", true)],
  "/p/a/b": [entry("/p/a/b/deep.txt")],
};

beforeEach(() => {
  mocked.treeList.mockReset().mockImplementation(async (path: string) => {
    if (!(path in folders)) throw { zova: "io", message: "not a folder" };
    return folders[path];
  });
  listingCache.clear();
  loadingFolders.clear();
  for (const tree of Object.values(trees)) Object.assign(tree, { expanded: new Set(), selected: new Set(), focused: null, editing: null });
  consult.root = null;
  workbenchState.folders = ["/p"];
});

describe("the listing cache", () => {
  it("reads a folder once while it is being read, and keeps an empty list for a failure", async () => {
    const first = loadListing("/p");
    const second = loadListing("/p");
    await Promise.all([first, second]);
    expect(mocked.treeList).toHaveBeenCalledTimes(1);
    expect(mocked.treeList.mock.calls[0][1]).toEqual({ folderExcludes: [".git", ".svn", ".hg", ".idea", "__pycache__"], fileExcludes: ["*.pyc", "*.class", ".DS_Store", "Thumbs.db", "desktop.ini"], showHidden: true, useGitignore: false });
    await loadListing("/gone");
    expect(listingCache.get("/gone")).toEqual([]);
  });

  it("reloads only the cached folders a change names", async () => {
    await loadListing("/p");
    reloadListings(["/p", "/p/a"]);
    await vi.waitFor(() => expect(mocked.treeList).toHaveBeenCalledTimes(2));
    expect(listingCache.has("/p/a")).toBe(false);
  });

  it("after a change of the filters reloads open folders and roots and drops the others", async () => {
    await loadListing("/p");
    await loadListing("/p/a");
    await loadListing("/p/a/b");
    trees.consult.expanded.add("/p/a/b");
    refreshListingCache();
    await vi.waitFor(() => expect(mocked.treeList).toHaveBeenCalledTimes(5));
    expect([...listingCache.keys()].sort()).toEqual(["/p", "/p/a/b"]);
  });
});

describe("revealing a path", () => {
  it("opens the root and each folder above the path, selects it and asks the tree to show it", async () => {
    const n = treeView.revealRequest.n;
    await revealInTree("/p/a/b/deep.txt", false);
    expect([...trees.project.expanded]).toEqual(["/p", "/p/a", "/p/a/b"]);
    expect([...trees.project.selected]).toEqual(["/p/a/b/deep.txt"]);
    expect(trees.project.focused).toBe("/p/a/b/deep.txt");
    expect(treeView.revealRequest).toEqual({ path: "/p/a/b/deep.txt", n: n + 1 });
    expect(flattenTree("project").map((r) => r.entry.path)).toEqual(["/p", "/p/a", "/p/a/b", "/p/a/b/deep.txt", "/p/top.txt"]);
  });

  it("does nothing for a path under no root, also when a root is a prefix of its name", async () => {
    await revealInTree("/pq/x.txt", false);
    expect(mocked.treeList).not.toHaveBeenCalled();
  });
});

describe("the filters", () => {
  it("add the index exclusions and the search ignore setting for searches", () => {
    expect(searchFilters()).toEqual({
      ...treeFilters(),
      folderExcludes: [".git", ".svn", ".hg", ".idea", "__pycache__", "node_modules", "vendor", "dist", "build", ".next", ".nuxt"],
      useGitignore: true,
    });
  });
});
