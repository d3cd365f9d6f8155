/**
 * The part of a code editor that the settings make: held in a compartment that the editor's
 * view reconfigures itself when the settings change. The view joins the settings path when it
 * is made and leaves it when it is destroyed, so no owner has to remember it.
 */
import { Compartment } from "@codemirror/state";
import type { Extension } from "@codemirror/state";
import { ViewPlugin } from "@codemirror/view";
import { currentTheme } from "../themes";
import type { Theme } from "../themes";
import type { Settings } from "./defaults";
import { joinSettings } from "./path";
import { currentSettings } from ".";

export function settingsPart(build: (s: Settings, theme: Theme) => Extension): Extension {
  const part = new Compartment();
  const follow = ViewPlugin.define((view) => ({
    destroy: joinSettings((s, theme) => {
      view.dispatch({ effects: part.reconfigure(build(s, theme)) });
      view.requestMeasure();
    }),
  }));
  return [part.of(build(currentSettings.value, currentTheme.value)), follow];
}
