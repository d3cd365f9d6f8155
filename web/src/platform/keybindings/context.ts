/**
 * When-context keys: each is computed at the moment of a key press by the part of the
 * interface that knows it (the workbench for focus and layout, the editor for carets and
 * its find panel). An unknown key is false.
 */

export type ContextKeyName =
  | "editorFocus"
  | "textInputFocus"
  | "findFocus"
  | "findVisible"
  | "toolWindowFocus"
  | "terminalFocus"
  | "overlayVisible"
  | "largeFile"
  | "multiCursor"
  | "hasSelection"
  | "focusMode"
  | "comparing"
  | "compareTab";

const providers = new Map<string, () => boolean>();

/** Sets how a context key is computed; a later call replaces the earlier one. */
export function registerContextKey(name: ContextKeyName | string, compute: () => boolean): void {
  providers.set(name, compute);
}

/** The value of a context key now; unknown keys and failing providers are false. */
export function contextKey(name: string): boolean {
  const compute = providers.get(name);
  if (!compute) return false;
  try {
    return compute() === true;
  } catch {
    return false;
  }
}
