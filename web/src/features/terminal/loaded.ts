/**
 * The hand-off between the terminal's first-frame entry and the feature once it has loaded.
 * Holds what the session needs of the loaded feature; knows nothing of terminals themselves.
 */
import type { TerminalSnapshot } from "./model";

export type LoadedTerminals = { terminalSnapshot: () => TerminalSnapshot | null };
let feature: LoadedTerminals | null = null;

/** Called by the feature as it loads, whoever imports it (the late features, a panel, another feature). */
export function terminalFeatureLoaded(loaded: LoadedTerminals): void {
  feature = loaded;
}

/** The loaded feature, or null while only the entry is in. */
export const loadedTerminals = (): LoadedTerminals | null => feature;
