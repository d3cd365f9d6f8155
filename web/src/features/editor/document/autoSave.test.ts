import "../testDom";
import { describe, expect, it } from "vitest";
import { autoSaveDelay } from "./autoSave";

describe("the pause before an automatic save", () => {
  it.each([
    [undefined, 2000],
    [0, 2000],
    ["5", 2000],
    [0.5, 1000],
    [1, 1000],
    [30, 30000],
  ])("%s seconds wait %i ms", (seconds, ms) => {
    expect(autoSaveDelay(seconds)).toBe(ms);
  });
});
