import { describe, expect, it } from "vitest";
import { joinPath, lastComponent, parentPath, relativeTo, relativeToFirstRoot, rootOfPath, splitRemotePath, isUnder } from "./paths";
import { projectFolders, resolveFolder } from "./projectFile";

describe("project paths", () => {
  it.each([
    ["ssh://c1/var/www", { connection: "c1", path: "/var/www" }],
    ["ssh://c1", { connection: "c1", path: "/" }],
    ["ssh://c1/", { connection: "c1", path: "/" }],
    ["/home/u", null],
  ])("splits %s", (path, expected) => expect(splitRemotePath(path)).toEqual(expected));

  it.each([
    ["/p", "a/b.txt", "/p/a/b.txt"],
    ["/p/", "c\\d", "/p/c/d"],
    ["ssh://c1/var", "x\\y.php", "ssh://c1/var/x/y.php"],
    ["ssh://c1/", "x", "ssh://c1/x"],
  ])("joins %s and %s", (folder, name, expected) => expect(joinPath(folder, name)).toBe(expected));

  it.each([
    ["/p/a/b.txt", "/p/a"],
    ["/p", "/"],
    ["ssh://c1/var/www", "ssh://c1/var"],
    ["ssh://c1/var", "ssh://c1/"],
    ["ssh://c1/", "ssh://c1/"],
    ["/home/u/we\\ird", "/home/u"],
    ["/home/u/we\\ird/a\\b.txt", "/home/u/we\\ird"],
  ])("the parent of %s is %s", (path, expected) => expect(parentPath(path)).toBe(expected));

  it.each([
    ["/p/a/", "a"],
    ["ssh://c1/", "/"],
    ["ssh://c1/var/www", "www"],
    // On this system a backslash is an ordinary character of a name.
    ["/home/u/we\\ird", "we\\ird"],
    ["/home/u/a\\b.txt", "a\\b.txt"],
    ["ssh://c1/srv/x\\y", "x\\y"],
  ])("the last component of %s is %s (the top of a server as /)", (path, expected) => expect(lastComponent(path)).toBe(expected));

  it("compares exactly: case matters and a prefix is not a parent", () => {
    expect(isUnder("/p/Src/a", "/p/src")).toBe(false);
    expect(isUnder("/p/srcs", "/p/src")).toBe(false);
    expect(isUnder("/p/src/a", "/p/src")).toBe(true);
    expect(rootOfPath("/p/sub/x", ["/p", "/p/sub"])).toBe("/p/sub");
    expect(rootOfPath("/q/x", ["/p"])).toBeNull();
  });

  it("takes paths relative to their root", () => {
    expect(relativeTo("/p/a/b", "/p")).toBe("a/b");
    expect(relativeTo("/p", "/p")).toBe("");
    expect(relativeToFirstRoot("/p/a/b", ["/q", "/p"])).toBe("a/b");
    expect(relativeToFirstRoot("/elsewhere/x", ["/p"])).toBe("/elsewhere/x");
  });
});

describe("project files", () => {
  it("resolve relative folders against the file's folder, part by part", () => {
    expect(resolveFolder("/home/u/p", "../shared")).toBe("/home/u/shared");
    expect(resolveFolder("/home/u/p", "./sub//x")).toBe("/home/u/p/sub/x");
    expect(resolveFolder("/home/u/p", "/srv/data")).toBe("/srv/data");
    expect(resolveFolder("/home/u/p", "C:\\data")).toBe("C:\\data");
    expect(resolveFolder("/home/u/we\\ird", "sub")).toBe("/home/u/we\\ird/sub");
  });

  it("read folders given as paths or records, with comments, and refuse a file without a folders list", () => {
    const text = `{ // the project
      "name": "x",
      "folders": ["../shared", { "path": "/srv/data" }, 3],
    }`;
    expect(projectFolders("/home/u/p/x.kiv-code-project", text)).toEqual(["/home/u/shared", "/srv/data"]);
    expect(projectFolders("/p/x.kiv-code-project", `{ "name": "x" }`)).toBeNull();
  });
});
