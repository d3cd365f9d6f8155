import { describe, expect, it } from "vitest";
import { rangeFileName } from "./save";

describe("the default name of a saved range", () => {
  it("puts the suffix before the extension, in the file's folder", () => {
    expect(rangeFileName("/data/dump.sql", "lines-10-20")).toBe("/data/dump-lines-10-20.sql");
    expect(rangeFileName("/data/archive.tar.gz", "x")).toBe("/data/archive.tar-x.gz");
    expect(rangeFileName("/data/README", "x")).toBe("/data/README-x");
    expect(rangeFileName("/data/.env", "x")).toBe("/data/.env-x");
  });
});
