/**
 * The settings path: every view that draws with settings joins it when it is made and leaves
 * it when it goes, so each application of the settings reaches every open view at once.
 * Nothing keeps a list of the places that show settings; a view that never joined shows the
 * settings it was made with until it is made again.
 */
import { getCurrentScope, onScopeDispose } from "vue";
import type { Theme } from "../themes";
import type { Settings } from "./defaults";

/** A view's part of a settings change: the effective settings and the theme they chose. */
export type SettingsMember = (s: Settings, theme: Theme) => void;

const members = new Set<SettingsMember>();

/** Joins the path; answers the function that leaves it. */
export function joinSettings(member: SettingsMember): () => void {
  // Each join is a membership of its own: leaving it never takes another view's off.
  const own = (s: Settings, theme: Theme) => member(s, theme);
  members.add(own);
  return () => void members.delete(own);
}

/** Joins for the life of the calling component (or effect scope). */
export function useSettings(member: SettingsMember): void {
  const leave = joinSettings(member);
  if (getCurrentScope()) onScopeDispose(leave);
}

/** Hands a change to every member; one member's failure does not keep it from the others. */
export function reachSettingsMembers(s: Settings, theme: Theme): void {
  // A member may join or leave while the change goes round (a view made or closed by it).
  for (const member of [...members]) {
    if (!members.has(member)) continue;
    try {
      member(s, theme);
    } catch (error) {
      console.error(error);
    }
  }
}

/** How many views are on the path now. */
export function settingsMemberCount(): number {
  return members.size;
}
