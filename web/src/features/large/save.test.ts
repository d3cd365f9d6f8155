import { describe, expect, it } from "vitest";
import "../../platform/texts/testTables";
import { rangeFileName, saveFailureText } from "./save";

describe("the default name of a saved range", () => {
  it("puts the suffix before the extension, in the file's folder", () => {
    expect(rangeFileName("/data/dump.sql", "lines-10-20")).toBe("/data/dump-lines-10-20.sql");
    expect(rangeFileName("/data/archive.tar.gz", "x")).toBe("/data/archive.tar-x.gz");
    expect(rangeFileName("/data/README", "x")).toBe("/data/README-x");
    expect(rangeFileName("/data/.env", "x")).toBe("/data/.env-x");
  });
});

describe("the text of a failed save", () => {
  const changed = { zova: "save.changedOutside", message: "the file changed outside the editor", detail: "/data/a.txt" };
  it.each([
    ["/data/a.txt", changed, "The file changed on disk since it was opened: saving now would erase the other change. Reopen the file to see the new version."],
    ["ssh://c1/var/a.txt", changed, "The file changed on the server since it was opened: saving now would erase the other change. Reopen the file to see the new version."],
    ["/data/a.txt", { zova: "save.noSpace", message: "no space" }, "Not enough free disk space to save. The original file was not changed."],
  ])("of %s", (path, error, text) => {
    expect(saveFailureText(error, path)).toBe(text);
  });
});
