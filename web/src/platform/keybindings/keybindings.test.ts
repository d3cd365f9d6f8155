import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { registerCommands, resetCommandsForTests } from "../commands/registry";
import { registerContextKey } from "./context";
import { installKeyHandlers, pendingChord, resetDispatcherForTests, setDispatcherHooks } from "./dispatcher";
import { activeBindings, baseBindingsWithOrigin, setProfileBindings, setUserBindings, shortcutLabel } from "./layers";
import { defaultBindings } from "./defaults";

let ran: { id: string; args: unknown }[] = [];
let context: Record<string, boolean> = {};
let clock = 0;
let remove: () => void;

function commands(...ids: string[]): void {
  registerCommands(ids.map((id) => ({ id, title: () => id, run: (args?: unknown) => void ran.push({ id, args }) })));
}

type Mods = { ctrl?: boolean; alt?: boolean; shift?: boolean; meta?: boolean; altGraph?: boolean; repeat?: boolean };

function press(key: string, code = key, mods: Mods = {}): KeyboardEvent {
  const e = new KeyboardEvent("keydown", {
    key,
    code,
    ctrlKey: !!mods.ctrl,
    altKey: !!mods.alt,
    shiftKey: !!mods.shift,
    metaKey: !!mods.meta,
    repeat: !!mods.repeat,
    bubbles: true,
    cancelable: true,
  });
  if (mods.altGraph) Object.defineProperty(e, "getModifierState", { value: (m: string) => m === "AltGraph" });
  window.dispatchEvent(e);
  return e;
}

function release(key: string, mods: Mods = {}): void {
  window.dispatchEvent(new KeyboardEvent("keyup", { key, ctrlKey: !!mods.ctrl, shiftKey: !!mods.shift }));
}

const ids = () => ran.map((r) => r.id);

beforeEach(() => {
  ran = [];
  context = {};
  clock = 1000;
  resetCommandsForTests();
  resetDispatcherForTests();
  setProfileBindings([]);
  setUserBindings([]);
  for (const key of ["editorFocus", "textInputFocus", "toolWindowFocus", "terminalFocus", "multiCursor", "hasSelection", "findVisible"])
    registerContextKey(key, () => context[key] === true);
  setDispatcherHooks({
    suspended: () => context.modal === true,
    inTerminal: () => context.terminalFocus === true,
    passthrough: () => ["navigate.gotoFile"],
    now: () => clock,
  });
  remove = installKeyHandlers(window);
});

afterEach(() => {
  remove();
  vi.useRealTimers();
});

describe("layers", () => {
  it("holds the 153 defaults", () => {
    expect(defaultBindings).toHaveLength(153);
    expect(activeBindings()).toHaveLength(153);
  });

  it("lets a user entry win while the default stays listed", () => {
    commands("editor.duplicate", "editor.addNextOccurrence");
    context.editorFocus = true;
    press("d", "KeyD", { ctrl: true });
    expect(ids()).toEqual(["editor.duplicate"]);
    setUserBindings([{ keys: "Ctrl+D", command: "editor.addNextOccurrence", when: "editorFocus" }]);
    press("d", "KeyD", { ctrl: true });
    expect(ids()).toEqual(["editor.duplicate", "editor.addNextOccurrence"]);
    expect(activeBindings().some((b) => b.command === "editor.duplicate" && b.keys === "ctrl+d")).toBe(true);
  });

  it.each([
    ["with keys, only that binding", { keys: "ctrl+d", command: "-editor.duplicate" }, ["alt+x"], ["ctrl+d"]],
    ["without keys, every binding of the command", { command: "-editor.duplicate" }, [], ["alt+x", "ctrl+d"]],
  ])("a removal entry %s", (_, removal, left, gone) => {
    setProfileBindings([{ keys: "alt+x", command: "editor.duplicate" }]);
    setUserBindings([removal, { keys: "ctrl+shift+d", command: "editor.duplicate" }]);
    const keys = activeBindings().filter((b) => b.command === "editor.duplicate").map((b) => b.keys);
    for (const k of left) expect(keys).toContain(k);
    for (const k of gone) expect(keys).not.toContain(k);
    // removals never remove another user entry
    expect(keys).toContain("ctrl+shift+d");
  });

  it("lets a profile binding replace the default of the same keys whatever the when", () => {
    setProfileBindings([{ keys: "Ctrl+T", command: "file.new", when: "editorFocus" }, { command: "x" }, { keys: 3, command: "y" }]);
    const ctrlT = activeBindings().filter((b) => b.keys === "ctrl+t");
    expect(ctrlT.map((b) => b.command)).toEqual(["file.new"]);
    expect(baseBindingsWithOrigin().at(-1)).toMatchObject({ keys: "ctrl+t", origin: "profile" });
    expect(baseBindingsWithOrigin().filter((b) => b.origin === "profile")).toHaveLength(1);
  });

  it("keeps only objects with a text command in the user layer", () => {
    setUserBindings([{ keys: "f1", command: "help.about" }, "nonsense", { keys: "f2" }, null]);
    expect(activeBindings().at(-1)).toMatchObject({ keys: "f1", command: "help.about" });
    setUserBindings({ keys: "f1", command: "help.about" });
    expect(activeBindings()).toHaveLength(153);
  });

  it("labels a command by its first binding", () => {
    expect(shortcutLabel("navigate.searchEverywhere")).toBe("Shift, Shift");
    expect(shortcutLabel("view.toggleFocusMode")).toBe("Ctrl+Shift+F12");
    expect(shortcutLabel("editor.foldLevel1")).toBe("Ctrl+K, Ctrl+1");
    expect(shortcutLabel("no.such")).toBeNull();
  });
});

describe("the dispatcher", () => {
  it("runs the next candidate when the later one's when does not hold or its command is missing", () => {
    commands("view.focusEditor", "editor.escape");
    context.toolWindowFocus = true;
    context.textInputFocus = true;
    const e = press("Escape");
    expect(ids()).toEqual([]);
    expect(e.defaultPrevented).toBe(false);
    context.textInputFocus = false;
    press("Escape");
    expect(ids()).toEqual(["view.focusEditor"]);
    context.toolWindowFocus = false;
    context.editorFocus = true;
    context.multiCursor = true;
    expect(press("Escape").defaultPrevented).toBe(true);
    expect(ids()).toEqual(["view.focusEditor", "editor.escape"]);
  });

  it("passes the binding's args", () => {
    commands("view.layout");
    press("@", "Digit2", { alt: true, shift: true });
    expect(ran).toEqual([{ id: "view.layout", args: "2" }]);
  });

  it("filters keys in a focused terminal", () => {
    commands("terminal.find", "find.inFiles", "navigate.gotoFile", "file.open", "view.toggleWordWrap");
    context.terminalFocus = true;
    press("F", "KeyF", { ctrl: true, shift: true });
    press("N", "KeyN", { ctrl: true, shift: true });
    const o = press("o", "KeyO", { ctrl: true });
    press("z", "KeyZ", { alt: true });
    expect(ids()).toEqual(["terminal.find", "navigate.gotoFile", "view.toggleWordWrap"]);
    expect(o.defaultPrevented).toBe(false);
  });

  it("does nothing while a modal is open, during composition or with AltGr", () => {
    commands("file.new", "git.pull");
    context.modal = true;
    press("n", "KeyN", { ctrl: true });
    context.modal = false;
    press("/", "KeyQ", { ctrl: true, alt: true, altGraph: true });
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "n", code: "KeyN", ctrlKey: true, isComposing: true }));
    press("Dead", "BracketLeft", { ctrl: true });
    expect(ids()).toEqual([]);
    press("n", "KeyN", { ctrl: true });
    expect(ids()).toEqual(["file.new"]);
  });

  describe("double taps", () => {
    it.each([
      ["Shift, Shift within 400 ms", () => {
        press("Shift", "ShiftLeft", { shift: true }); release("Shift");
        clock += 399;
        press("Shift", "ShiftLeft", { shift: true });
      }, ["navigate.searchEverywhere"]],
      ["Shift, Shift after 400 ms", () => {
        press("Shift", "ShiftLeft", { shift: true }); release("Shift");
        clock += 400;
        press("Shift", "ShiftLeft", { shift: true });
      }, []],
      ["Shift, A, Shift", () => {
        press("Shift", "ShiftLeft", { shift: true }); release("Shift");
        press("a", "KeyA");
        press("Shift", "ShiftLeft", { shift: true });
      }, []],
      ["Ctrl+Shift, Shift", () => {
        press("Shift", "ShiftLeft", { shift: true }); release("Shift");
        press("Shift", "ShiftLeft", { shift: true, ctrl: true });
      }, []],
      ["a Shift held down (auto-repeat)", () => {
        press("Shift", "ShiftLeft", { shift: true }); release("Shift");
        press("Shift", "ShiftLeft", { shift: true, repeat: true });
      }, []],
    ])("%s", (_, keys, expected) => {
      commands("navigate.searchEverywhere");
      keys();
      expect(ids()).toEqual(expected);
    });

    it("clones the caret after Ctrl, Ctrl and Up with Ctrl held; releasing Ctrl disarms it", () => {
      commands("editor.cloneCaretAbove", "terminal.previousCommand");
      context.editorFocus = true;
      press("Control", "ControlLeft", { ctrl: true }); release("Control");
      clock += 100;
      press("Control", "ControlLeft", { ctrl: true });
      press("ArrowUp", "ArrowUp", { ctrl: true });
      expect(ids()).toEqual(["editor.cloneCaretAbove"]);
      press("ArrowUp", "ArrowUp", { ctrl: true });
      expect(ids()).toEqual(["editor.cloneCaretAbove", "editor.cloneCaretAbove"]);
      release("Control");
      press("Control", "ControlLeft", { ctrl: true });
      press("ArrowUp", "ArrowUp", { ctrl: true });
      expect(ids()).toHaveLength(2);
    });
  });

  describe("chords", () => {
    beforeEach(() => {
      vi.useFakeTimers();
      commands("app.keybindings", "editor.foldLevel1");
    });

    it("shows the pending stroke and runs the second one within 2 s", () => {
      const first = press("k", "KeyK", { ctrl: true });
      expect(first.defaultPrevented).toBe(true);
      expect(pendingChord.value).toBe("Ctrl+K");
      vi.advanceTimersByTime(1900);
      press("s", "KeyS", { ctrl: true });
      expect(pendingChord.value).toBeNull();
      expect(ids()).toEqual(["app.keybindings"]);
    });

    it("drops the chord after 2 s and on blur", () => {
      press("k", "KeyK", { ctrl: true });
      vi.advanceTimersByTime(2000);
      expect(pendingChord.value).toBeNull();
      press("s", "KeyS", { ctrl: true });
      expect(ids()).toEqual([]);
      press("k", "KeyK", { ctrl: true });
      window.dispatchEvent(new Event("blur"));
      expect(pendingChord.value).toBeNull();
    });

    it("swallows an unbound second key", () => {
      press("k", "KeyK", { ctrl: true });
      const second = press("x", "KeyX");
      expect(second.defaultPrevented).toBe(true);
      expect(ids()).toEqual([]);
      // the next key is a plain key again
      expect(press("x", "KeyX").defaultPrevented).toBe(false);
    });

    it("runs a chord whose when holds only at the second stroke", () => {
      press("k", "KeyK", { ctrl: true });
      press("1", "Digit1", { ctrl: true });
      expect(ids()).toEqual([]);
      context.editorFocus = true;
      press("k", "KeyK", { ctrl: true });
      press("1", "Digit1", { ctrl: true });
      expect(ids()).toEqual(["editor.foldLevel1"]);
    });
  });
});
