import { describe, expect, it } from "vitest";
import { isCancelledSearch } from "./search";

describe("a find replaced by a newer one", () => {
  it("is told by its code, not by the words of its message", () => {
    expect(isCancelledSearch({ zova: "search.cancelled", message: "a newer search replaced this one", detail: null })).toBe(true);
    expect(isCancelledSearch({ zova: "search.cancelled", message: "", detail: null })).toBe(true);
    expect(isCancelledSearch({ zova: "io", message: "a newer search failed", detail: "a newer search" })).toBe(false);
    expect(isCancelledSearch("a newer search replaced this one")).toBe(false);
    expect(isCancelledSearch(null)).toBe(false);
  });
});
