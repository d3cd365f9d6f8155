import { describe, expect, it } from "vitest";
import { cellText, filterItems, nextSort, sortItems } from "./listing";

const t = (k: string) => `<${k}>`;
const items = [
  { name: "item10", fields: { uses: ["a", "b"], kind: "yes", env: "missing" } },
  { name: "item2", fields: { uses: ["a", "b", "c"], kind: "no", env: "set" } },
  { name: "Élan", fields: { uses: [], kind: "maybe", env: "other" } },
];

describe("cells", () => {
  it.each([
    [{ field: "uses", kind: "count" }, 0, "2"],
    [{ field: "kind" }, 0, "<an.yes>"],
    [{ field: "kind" }, 2, "maybe"],
    [{ field: "env", kind: "state" }, 0, "<an.state.missing>"],
    [{ field: "env", kind: "state" }, 2, "other"],
    [{ field: "uses" }, 1, "a, b, c"],
    [{ field: "absent" }, 1, ""],
  ])("%j of item %i shows %j", (column, i, text) => expect(cellText(items[i], column, t)).toBe(text));
});

describe("filter and sort", () => {
  it("the filter matches names and field values, case-blind", () => {
    expect(filterItems(items, " ITEM ").map((i) => i.name)).toEqual(["item10", "item2"]);
    expect(filterItems(items, "b c").map((i) => i.name)).toEqual(["item2"]);
    expect(filterItems(items, "zzz")).toEqual([]);
  });
  it("names sort in numeric order without regard to accents; counts by list length; descending reverses", () => {
    expect(sortItems(items, { field: "name" }, false).map((i) => i.name)).toEqual(["Élan", "item2", "item10"]);
    expect(sortItems(items, { field: "uses", kind: "count" }, false).map((i) => i.name)).toEqual(["Élan", "item10", "item2"]);
    expect(sortItems(items, { field: "uses", kind: "count" }, true).map((i) => i.name)).toEqual(["item2", "item10", "Élan"]);
  });
  it("equal values keep their order", () => {
    const same = [{ name: "b", fields: { k: "x" } }, { name: "a", fields: { k: "x" } }];
    expect(sortItems(same, { field: "k" }, false).map((i) => i.name)).toEqual(["b", "a"]);
  });
  it("a header click cycles ascending, descending, none", () => {
    expect(nextSort(null, "name")).toEqual({ field: "name", desc: false });
    expect(nextSort({ field: "name", desc: false }, "name")).toEqual({ field: "name", desc: true });
    expect(nextSort({ field: "name", desc: true }, "name")).toBeNull();
    expect(nextSort({ field: "name", desc: true }, "path")).toEqual({ field: "path", desc: false });
  });
});
