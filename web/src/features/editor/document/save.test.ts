import "../testDom";
import { describe, expect, it } from "vitest";
import { isDeniedFailure } from "./save";

describe("a refused write", () => {
  it.each([
    ["Permission denied (os error 13)", true],
    ["Operation not permitted (os error 1)", true],
    ["Read-only file system (os error 30)", true],
    ["Permissão negada (os error 13)", true],
    ["Input/output error (os error 5)", false],
    ["No space left on device (os error 28)", false],
    ["File exists (os error 17)", false],
  ])("%s is a denied save: %s", (text, denied) => {
    expect(isDeniedFailure(text)).toBe(denied);
  });
});
