/** Whether the settings dialog is shown and the section it shows; the section stays between openings. */
import { markRaw, shallowReactive, shallowRef, type Component } from "vue";
import { settingsSections } from "./schema";
import type { SectionId } from "./schema";

export const settingsOpen = shallowRef(false);
export const settingsSection = shallowRef<SectionId>("appearance");

export function openSettings(section?: unknown): void {
  if (typeof section === "string" && (settingsSections as readonly string[]).includes(section)) settingsSection.value = section as SectionId;
  settingsOpen.value = true;
}

/** The section of a command's arguments ({ section: "terminal" }), if any. */
export function sectionOfArgs(args: unknown): unknown {
  return typeof args === "object" && args !== null ? (args as { section?: unknown }).section : args;
}

/** Views other features show under a section's rows while the search is empty. */
export const sectionViews = shallowReactive(new Map<SectionId, Component>());

export function registerSectionView(section: SectionId, view: Component): void {
  sectionViews.set(section, markRaw(view));
}
