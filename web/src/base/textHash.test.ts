import { describe, expect, it } from "vitest";
import { dataId, loadedTextHash, textHash } from "./textHash";

/** The hash written out with plain 32-bit arithmetic on BigInt, as a second reading of the rule. */
function reference(text: string): string {
  const m = 2n ** 32n;
  let a = 2166136261n;
  let b = 16777619n;
  for (let i = 0; i < text.length; i++) {
    const c = BigInt(text.charCodeAt(i));
    a = ((a ^ c) * 16777619n) % m;
    b = (((b ^ c) * 1540483477n) % m) ^ (b >> 15n);
  }
  return `${text.length}:${a.toString(36)}:${b.toString(36)}`;
}

describe("textHash", () => {
  it.each(["", "a", "hello, world", "ção\n😀 tab\t", "x".repeat(5000)])("matches the rule for %j", (text) => {
    expect(textHash(text)).toBe(reference(text));
  });

  it("starts from the two offsets for the empty text", () => {
    expect(textHash("")).toBe(`0:${(2166136261).toString(36)}:${(16777619).toString(36)}`);
  });

  it("tells texts of one length apart and reads line breaks as the loaded document holds them", () => {
    expect(textHash("ab")).not.toBe(textHash("ba"));
    expect(loadedTextHash("a\r\nb\rc\n")).toBe(textHash("a\nb\nc\n"));
  });
});

describe("dataId", () => {
  it("is the prefix, the time in base 36 and six base-36 characters", () => {
    let n = 0;
    expect(dataId("b", 1_700_000_000_000, () => [0, 0.999, 0.5, 0.1, 0.2, 0.3][n++])).toBe("bloyw3v280zi37a");
    expect(dataId("h")).toMatch(/^h[0-9a-z]{8,}[0-9a-z]{6}$/);
  });
});
