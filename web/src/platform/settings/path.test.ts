import "../../features/editor/testDom";
import "./testThemeSettled";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { describe, expect, it, vi } from "vitest";
import { effectScope } from "vue";
import { builtInThemes, currentTheme } from "../themes";
import type { Theme } from "../themes";
import { applySettings } from "./apply";
import { defaultSettings } from "./defaults";
import type { Settings } from "./defaults";
import { settingsPart } from "./editorPart";
import { joinSettings, reachSettingsMembers, settingsMemberCount, useSettings } from "./path";

const dark = builtInThemes.find((t) => t.type === "dark")!;
const light = builtInThemes.find((t) => t.type === "light")!;

describe("the settings path", () => {
  it("reaches every member with the settings and the theme, until each leaves", () => {
    const seen: string[] = [];
    const leaveA = joinSettings((s, theme) => seen.push(`a ${String(s.font_size)} ${theme.name}`));
    const leaveB = joinSettings((s) => seen.push(`b ${String(s.font_size)}`));
    reachSettingsMembers({ ...defaultSettings, font_size: 20 }, light);
    leaveA();
    reachSettingsMembers({ ...defaultSettings, font_size: 21 }, light);
    leaveB();
    reachSettingsMembers({ ...defaultSettings, font_size: 22 }, light);
    expect(seen).toEqual([`a 20 ${light.name}`, "b 20", "b 21"]);
  });

  it("keeps two joins of one handler apart: leaving one leaves the other on the path", () => {
    const handler = vi.fn();
    const leave = joinSettings(handler);
    const leaveToo = joinSettings(handler);
    leave();
    reachSettingsMembers(defaultSettings, dark);
    expect(handler).toHaveBeenCalledTimes(1);
    leaveToo();
  });

  it("goes on past a failing member, and skips one that a member before it closed", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const after = vi.fn();
    let leaveClosed = () => {};
    const leaves = [
      joinSettings(() => {
        throw new Error("broken view");
      }),
      joinSettings(() => leaveClosed()),
    ];
    const closed = vi.fn();
    leaveClosed = joinSettings(closed);
    leaves.push(joinSettings(after));
    reachSettingsMembers(defaultSettings, dark);
    expect(after).toHaveBeenCalledTimes(1);
    expect(closed).not.toHaveBeenCalled();
    expect(error).toHaveBeenCalledTimes(1);
    for (const leave of leaves) leave();
    error.mockRestore();
  });

  it("leaves with the scope of the component that joined", () => {
    const before = settingsMemberCount();
    const member = vi.fn();
    const scope = effectScope();
    scope.run(() => useSettings(member));
    expect(settingsMemberCount()).toBe(before + 1);
    scope.stop();
    expect(settingsMemberCount()).toBe(before);
  });

  it("is reached by an application after the theme, the root's properties and the generation are in place", () => {
    const root = document.createElement("div");
    const generation = { value: 1 };
    let seen: { theme: Theme; current: Theme; size: string; generation: number } | null = null;
    const leave = joinSettings((_, theme) => {
      seen = { theme, current: currentTheme.value, size: root.style.getPropertyValue("--editor-font-size"), generation: generation.value };
    });
    applySettings({ ...defaultSettings, theme: light.name, font_size: 19 }, { generation, root });
    leave();
    expect(seen).toEqual({ theme: light, current: light, size: "19px", generation: 2 });
  });
});

describe("an editor part made from the settings", () => {
  const wrapOf = (view: EditorView) => view.contentDOM.classList.contains("cm-lineWrapping");
  const build = (s: Settings, theme: Theme) => [s.word_wrap === true ? EditorView.lineWrapping : [], EditorView.editorAttributes.of({ "data-theme": theme.name })];

  it("follows every application while its view lives, and leaves the path when the view is destroyed", () => {
    const before = settingsMemberCount();
    const view = new EditorView({ state: EditorState.create({ doc: "a long line", extensions: settingsPart(build) }), parent: document.body });
    expect(settingsMemberCount()).toBe(before + 1);
    expect(wrapOf(view)).toBe(false);
    applySettings({ ...defaultSettings, word_wrap: true, theme: light.name }, { generation: { value: 0 }, root: document.createElement("div") });
    expect([wrapOf(view), view.dom.dataset.theme]).toEqual([true, light.name]);
    applySettings({ ...defaultSettings, word_wrap: false, theme: dark.name }, { generation: { value: 0 }, root: document.createElement("div") });
    expect([wrapOf(view), view.dom.dataset.theme]).toEqual([false, dark.name]);
    view.destroy();
    expect(settingsMemberCount()).toBe(before);
  });
});
