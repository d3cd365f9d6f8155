/** The palette's state: closed (null) or open in a mode. */
import { shallowRef, watch } from "vue";
import { primeFontFaces } from "../../platform/styles/fontFaces";
import { afterBootTasks } from "../seams";
import { paletteOpen } from "../state";

export type PaletteKind =
  | "everywhere"
  | "files"
  | "actions"
  | "tabs"
  | "switcher"
  | "recent"
  | "locations"
  | "gotoLine"
  | "structure"
  | "symbols"
  | "classes"
  | "bookmarks"
  | "paste"
  | "projects"
  | "findInFiles";

export interface PaletteState {
  kind: PaletteKind;
  step: number;
  replace: boolean;
  /** Raised each time the same mode is asked for while open. */
  again: number;
  /** When set, choosing a file or tab hands it here instead of opening it. */
  pick?: (choice: { path?: string; tabId?: string }) => void;
}

export const paletteState = shallowRef<PaletteState | null>(null);

/** Opens the palette in a mode; the same mode again keeps the state and raises `again`. */
export function openPalette(kind: PaletteKind, step = 0, replace = false): void {
  const now = paletteState.value;
  if (now && now.kind === kind) paletteState.value = { ...now, step, again: now.again + 1 };
  else paletteState.value = { kind, step, replace, again: 0 };
}

/** Opens "files" mode with a pick callback (choosing a file to compare with). */
export function pickWithPalette(pick: NonNullable<PaletteState["pick"]>): void {
  openPalette("files");
  if (paletteState.value) paletteState.value = { ...paletteState.value, pick };
}

export function closePalette(): void {
  paletteState.value = null;
}

watch(paletteState, (s) => (paletteOpen.value = s !== null && s.kind !== "findInFiles"), { immediate: true });

// The palette's input, section headers, details and matched letters.
afterBootTasks.push(() => primeFontFaces(["400 15px", "600 11px", "400 12px", "700 13px"]));
