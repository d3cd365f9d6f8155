import { beforeEach, describe, expect, it } from "vitest";
import { resizeGroups, setBottomMaximized, setLayout, toggleBottomMaximized, toggleTool } from "./layout";
import { newGroup, workbenchState } from "./state";

beforeEach(() => {
  Object.assign(workbenchState, { groups: [newGroup()], activeGroup: 0, layout: "1", sizes: [1], focusMode: false, leftTool: "project", bottomTool: null, bottomMaximized: false });
});

describe("tool windows", () => {
  it("toggles a tool, ending focus mode", () => {
    workbenchState.focusMode = true;
    toggleTool("left", "structure");
    expect(workbenchState).toMatchObject({ focusMode: false, leftTool: "structure" });
    toggleTool("left", "structure");
    expect(workbenchState.leftTool).toBeNull();
  });

  it("maximises the bottom panel only while one is shown, and gives way to a side tool or a closed panel", () => {
    setBottomMaximized(true);
    expect(workbenchState.bottomMaximized).toBe(false);
    toggleTool("bottom", "git");
    toggleBottomMaximized();
    expect(workbenchState.bottomMaximized).toBe(true);
    toggleTool("left", "structure");
    expect(workbenchState.bottomMaximized).toBe(false);
    toggleBottomMaximized();
    toggleTool("bottom", "git");
    expect(workbenchState).toMatchObject({ bottomTool: null, bottomMaximized: false });
  });
});

describe("group sizes", () => {
  it("keeps each group at a tenth of the area at least", () => {
    setLayout("3");
    resizeGroups(0, 5);
    expect(workbenchState.sizes[0]).toBeCloseTo(2 / 3 - 0.1);
    expect(workbenchState.sizes[1]).toBeCloseTo(0.1);
    resizeGroups(0, -5);
    expect(workbenchState.sizes[0]).toBeCloseTo(0.1);
    expect(workbenchState.sizes.reduce((a, b) => a + b)).toBeCloseTo(1);
  });

  it("gives grid two halves after two columns and adds the missing groups empty", () => {
    setLayout("2");
    setLayout("grid");
    expect(workbenchState.groups).toHaveLength(4);
    expect(workbenchState.sizes).toEqual([0.5, 0.5]);
    expect(workbenchState.groups.slice(2).every((g) => g.tabs.length === 0)).toBe(true);
  });
});
