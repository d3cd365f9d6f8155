import { describe, expect, it } from "vitest";
import { countSelectedLines } from "./status";
import { encodingLabel, largeEncodingLabel, pathParts } from "./statusText";
import { PlainDocument } from "./tabs/plain";
import type { TextTab } from "./tabs/types";

// Lines of 10 characters: line n starts at offset 10 × (n − 1).
const lineAt = (offset: number) => ({ number: Math.floor(offset / 10) + 1, from: Math.floor(offset / 10) * 10 });

describe("selected lines", () => {
  it.each([
    ["two ranges, lines 3-5 and 5-7", [{ from: 21, to: 45 }, { from: 43, to: 65 }], 5],
    ["from the start of line 3 to the start of line 5", [{ from: 20, to: 40 }], 2],
    ["an empty range", [{ from: 5, to: 5 }], 0],
    ["a backwards range", [{ from: 45, to: 21 }], 3],
    ["within one line", [{ from: 1, to: 3 }], 1],
  ])("%s", (_, ranges, count) => {
    expect(countSelectedLines(ranges, lineAt)).toBe(count);
  });
});

describe("encoding labels", () => {
  it.each([
    ["utf-8", false, "UTF-8"],
    ["utf-8", true, "UTF-8 with BOM"],
    ["utf-16le", false, "UTF-16 LE"],
    ["UTF-16BE", true, "UTF-16 BE"],
    ["windows-1252", false, "Windows-1252"],
    ["shift_jis", false, "SHIFT_JIS"],
  ])("%s with BOM %s reads %s", (encoding, bom, label) => {
    expect(encodingLabel(encoding, bom)).toBe(label);
  });

  it("labels a large file's UTF-8 with a BOM", () => {
    expect(largeEncodingLabel("utf-8", true)).toBe("UTF-8 with BOM");
    expect(largeEncodingLabel("iso-8859-15", true)).toBe("ISO-8859-15");
  });
});

describe("the path in the status bar", () => {
  const tab = (path: string | null, title = "t"): TextTab => ({
    kind: "text",
    id: "t1",
    title,
    dirty: false,
    preview: false,
    untitledNumber: 0,
    doc: new PlainDocument("", { path, remote: null, name: "", encoding: "utf-8", bom: false, lineEnding: "lf", readonly: false }),
  });

  it.each([
    ["inside a project folder (any case)", "/home/ana/Site/src/a.ts", ["/home/ana/site"], ["site", "src", "a.ts"]],
    ["the first folder that holds it", "/w/a/b/c.ts", ["/w/a", "/w/a/b"], ["a", "b", "c.ts"]],
    ["outside every folder, in full", "/etc/nginx/nginx.conf", ["/home/ana/site"], ["etc", "nginx", "nginx.conf"]],
    ["a folder that is only a name prefix", "/w/ab/c.ts", ["/w/a"], ["w", "ab", "c.ts"]],
  ])("%s", (_, path, folders, parts) => {
    expect(pathParts(tab(path), folders, () => null)).toEqual(parts);
  });

  it("shows an untitled tab's title and a remote file's connection", () => {
    expect(pathParts(tab(null, "untitled 1"), [], () => null)).toEqual(["untitled 1"]);
    const remote = tab(null);
    remote.doc.remote = { connection: "c1", name: "prod", color: "", path: "/var/www/index.php" };
    expect(pathParts(remote, [], () => null)).toEqual(["prod", "var", "www", "index.php"]);
  });
});
