import { describe, expect, it } from "vitest";
import { compileWhen, namesKeyPositively, parseWhen } from "./when";

const context = (on: string[]) => (key: string) => on.includes(key);

describe("when-expressions", () => {
  it.each([
    ["", [], true],
    ["   ", [], true],
    ["editorFocus", ["editorFocus"], true],
    ["editorFocus", [], false],
    ["!terminalFocus", [], true],
    ["!terminalFocus", ["terminalFocus"], false],
    ["!!editorFocus", ["editorFocus"], true],
    ["a && b", ["a"], false],
    ["a && b", ["a", "b"], true],
    ["a || b", ["b"], true],
    // && binds tighter than ||
    ["a || b && c", ["a"], true],
    ["a || b && c", ["b"], false],
    ["(a || b) && c", ["a"], false],
    ["(a || b) && c", ["b", "c"], true],
    ["toolWindowFocus && !textInputFocus", ["toolWindowFocus"], true],
    ["toolWindowFocus && !textInputFocus", ["toolWindowFocus", "textInputFocus"], false],
    ["editorFocus && (multiCursor || hasSelection || findVisible)", ["editorFocus", "findVisible"], true],
    ["editorFocus && (multiCursor || hasSelection || findVisible)", ["editorFocus"], false],
    // malformed: a missing ")" is tolerated
    ["(a || b", ["b"], true],
    // trailing tokens after a full expression are ignored
    ["a b", ["a"], true],
    ["a ) || b", ["b"], false],
    // a missing operand reads as false
    ["a &&", ["a"], false],
    ["a &&", [], false],
    ["|| a", ["a"], true],
    ["!", [], true],
    // stray characters are skipped; a single & is not an operator
    ["a & b", ["a"], true],
    ["#a$ == 1", ["a"], true],
    ["unknownKey", [], false],
    ["config.editor_x", ["config.editor_x"], true],
  ])("%j with %j is %s", (text, on, value) => {
    expect(parseWhen(text)(context(on))).toBe(value);
  });

  it("compiles each text once", () => {
    expect(compileWhen("a && b")).toBe(compileWhen("a && b"));
    expect(compileWhen(undefined)(context([]))).toBe(true);
  });

  it.each([
    ["terminalFocus", true],
    ["!terminalFocus", false],
    ["editorFocus || terminalFocus", true],
    ["! terminalFocus", false],
    ["terminalFocusX", false],
    [undefined, false],
  ])("%j names terminalFocus positively: %s", (text, value) => {
    expect(namesKeyPositively(text, "terminalFocus")).toBe(value);
  });
});
