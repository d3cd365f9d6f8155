/** What features add to a tab's context menu: the compare entries and the Git history. */
import type { MenuItem } from "../menus/menu";
import type { EditorGroup, Tab } from "./types";

export const tabExtras: {
  /** The compare section (the compare feature); the Git history entry goes at its end. */
  compare: (tab: Tab, group: EditorGroup) => MenuItem[];
} = {
  compare: () => [],
};
