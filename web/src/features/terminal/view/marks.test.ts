import { describe, expect, it } from "vitest";
import { fileLinkCandidates, folderOf1337, folderOf633, folderOf7, localFormOf, parse133, resolveTerminalPath } from "./marks";

describe("OSC 133", () => {
  it.each([
    ["A", { kind: "A" }],
    ["A;k=s", { kind: "more" }],
    ["A;aid=7;k=s", { kind: "more" }],
    ["A;k=i", { kind: "A" }],
    ["B", { kind: "B" }],
    ["D;0", { kind: "D", code: 0 }],
    ["D;127", { kind: "D", code: 127 }],
    ["D", { kind: "D", code: null }],
    ["D;", { kind: "D", code: null }],
    ["D; ", { kind: "D", code: null }],
    ["D;abc", { kind: "D", code: null }],
    ["D;Infinity", { kind: "D", code: null }],
    ["C", { kind: "C" }],
    ["E", { kind: "other" }],
    ["", { kind: "other" }],
  ])("%j reads as %j", (data, mark) => {
    expect(parse133(data)).toEqual(mark);
  });
});

describe("folders", () => {
  it.each([
    ["file://host/home/ana/src", "/home/ana/src"],
    ["file:///tmp", "/tmp"],
    ["file://host/home/ana/my%20files", "/home/ana/my files"],
    ["file://host/bad%zzpath", "/bad%zzpath"],
    ["file://host/C:/Users/ana", "C:/Users/ana"],
    ["file://host", ""],
    ["  /plain/path  ", "/plain/path"],
  ])("OSC 7 %j is %j", (data, folder) => {
    expect(folderOf7(data)).toBe(folder);
  });

  it("reads OSC 633 and OSC 1337 folders", () => {
    expect(folderOf633("P;Cwd=/srv/app")).toBe("/srv/app");
    expect(folderOf633("E;ls")).toBeNull();
    expect(folderOf1337("CurrentDir=/srv")).toBe("/srv");
    expect(folderOf1337("SetMark")).toBeNull();
  });

  it.each([
    ["/mnt/c/Users/ana", "wsl", "wsl:Ubuntu", true, "C:\\Users\\ana"],
    ["/mnt/d", "wsl", "wsl:Ubuntu", true, "D:\\"],
    ["/home/ana", "wsl", "wsl:Ubuntu", true, "\\\\wsl.localhost\\Ubuntu\\home\\ana"],
    ["/home/ana", "wsl", null, false, "/home/ana"],
    ["/e/work", "msys", "gitbash", true, "E:\\work"],
    ["/usr/bin", "msys", "gitbash", false, "/usr/bin"],
    ["/home/ana", "unix", "bash", false, "/home/ana"],
  ])("%s in a %s tab reads as %s", (path, pathStyle, profile, windows, out) => {
    expect(localFormOf(path, { pathStyle, profile, windows })).toBe(out);
  });
});

describe("file links", () => {
  const unix = { pathStyle: "unix", profile: "bash", windows: false };

  it("finds paths with positions in their three forms", () => {
    const found = fileLinkCandidates("src/app.ts:12:5 error; see ./lib/x.js(3, 7) and util.py, on line 40");
    expect(found.map((c) => [c.path, c.line, c.col])).toEqual([
      ["src/app.ts", 12, 5],
      ["./lib/x.js", 3, 7],
      ["util.py", 40, null],
    ]);
    expect(found[0]).toMatchObject({ start: 0, length: "src/app.ts:12:5".length });
  });

  it("skips paths inside URLs and words without an extension", () => {
    expect(fileLinkCandidates("see https://example.com/docs/page.html now")).toEqual([]);
    expect(fileLinkCandidates("README and Makefile")).toEqual([]);
    expect(fileLinkCandidates("/etc/hosts.allow").map((c) => c.path)).toEqual(["/etc/hosts.allow"]);
  });

  it("resolves a relative path against the folder, with . and .. parts", () => {
    expect(resolveTerminalPath("./src/a.ts", unix, "/work/site")).toBe("/work/site/src/a.ts");
    expect(resolveTerminalPath("../lib/b.ts", unix, "/work/site/")).toBe("/work/lib/b.ts");
    expect(resolveTerminalPath("/abs/./c.ts", unix, "/work")).toBe("/abs/c.ts");
    expect(resolveTerminalPath("/../x.ts", unix, "/work")).toBe("/x.ts");
    expect(resolveTerminalPath("d.ts", unix, null)).toBe("d.ts");
    expect(resolveTerminalPath("/mnt/c/x.txt", { pathStyle: "wsl", profile: "wsl:U", windows: true }, null)).toBe("C:\\x.txt");
  });
});
