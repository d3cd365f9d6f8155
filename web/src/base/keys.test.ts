import { describe, expect, it } from "vitest";
import { eventStrokes, formatKeys, normalizeKeys } from "./keys";

const key = (key: string, code: string, mods: Partial<Record<"ctrl" | "alt" | "shift" | "meta", boolean>> = {}) => ({
  key,
  code,
  ctrlKey: !!mods.ctrl,
  altKey: !!mods.alt,
  shiftKey: !!mods.shift,
  metaKey: !!mods.meta,
});

describe("canonical keys", () => {
  it.each([
    ["Shift+Ctrl+F", "ctrl+shift+f"],
    ["  alt+ctrl+k   alt+ctrl+u ", "ctrl+alt+k ctrl+alt+u"],
    ["meta+shift+alt+ctrl+x", "ctrl+alt+shift+meta+x"],
    ["ctrl+ctrl+k", "ctrl+k"],
    ["shift shift", "shift shift"],
    ["ctrl ctrl+up", "ctrl ctrl+up"],
    ["ctrl++k", "ctrl+k"],
    ["", ""],
  ])("%j → %j", (text, canonical) => {
    expect(normalizeKeys(text)).toBe(canonical);
  });
});

describe("strokes of a key press", () => {
  it.each([
    ["a plain letter", key("a", "KeyA", { ctrl: true }), ["ctrl+a"]],
    ["an arrow", key("ArrowUp", "ArrowUp", { alt: true, shift: true }), ["alt+shift+up"]],
    ["a function key", key("F12", "F12", { ctrl: true, shift: true }), ["ctrl+shift+f12"]],
    ["space", key(" ", "Space", { ctrl: true }), ["ctrl+space"]],
    // a US layout: Shift+2 gives "@", which names the 2 key
    ["a shifted symbol", key("@", "Digit2", { alt: true, shift: true }), ["alt+shift+2"]],
    // a layout where Shift+2 yields a double quote: both candidates, the key value first
    ["a layout whose shift+2 is a quote", key('"', "Digit2", { shift: true }), ["shift+'", "shift+2"]],
    ["shift+. as >", key(">", "Period", { alt: true, shift: true }), ["alt+shift+."]],
    ["the keypad's minus", key("-", "NumpadSubtract", { ctrl: true }), ["ctrl+-", "ctrl+numpad_subtract"]],
    ["the keypad's digit", key("1", "Numpad1", {}), ["1", "numpad1"]],
    ["the keypad's enter", key("Enter", "NumpadEnter", {}), ["enter"]],
    ["the backquote", key("`", "Backquote", { ctrl: true }), ["ctrl+`"]],
    ["a key of several characters", key("MediaPlayPause", "MediaPlayPause", {}), []],
    ["a letter on another layout", key("ф", "KeyA", { ctrl: true }), ["ctrl+ф", "ctrl+a"]],
    ["^ has no shifted entry", key("^", "Digit6", { shift: true }), ["shift+^", "shift+6"]],
    // WebKitGTK's Shift+Tab
    ["an unidentified Tab", key("Unidentified", "Tab", { ctrl: true, shift: true }), ["ctrl+shift+tab"]],
  ])("%s", (_, event, strokes) => {
    expect(eventStrokes(event)).toEqual(strokes);
  });
});

describe("display form", () => {
  it.each([
    ["ctrl+k ctrl+1", "Ctrl+K, Ctrl+1"],
    ["ctrl+numpad_subtract", "Ctrl+NumPad \u2212"],
    ["shift+f6", "Shift+F6"],
    ["ctrl+k ctrl+s", "Ctrl+K, Ctrl+S"],
    ["alt+shift+up", "Alt+Shift+↑"],
    ["ctrl+space", "Ctrl+Espaço"],
    ["meta+pagedown", "Win+Page Down"],
    ["escape", "Esc"],
    ["ctrl+shift+'", "Ctrl+Shift+'"],
    ["ctrl+numpad_multiply", "Ctrl+numpad_multiply"],
  ])("%j shows as %j", (keys, text) => {
    expect(formatKeys(keys)).toBe(text);
  });
});
