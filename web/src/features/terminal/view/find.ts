/**
 * Finding text in a view's buffer and the result counts for the find bar.
 * Knows nothing of the backend terminal or the marks.
 */
import { currentTheme, terminalMatchColors } from "../../../platform/themes";
import { viewOf } from "./registry";

export interface FindOptions {
  caseSensitive: boolean;
  regex: boolean;
}

function findDecorations() {
  const { match, current } = terminalMatchColors(currentTheme.value);
  return {
    matchBackground: match,
    matchOverviewRuler: "#e6db74",
    activeMatchBackground: current,
    activeMatchColorOverviewRuler: "#ff9800",
  };
}

/** Searches forward or backward; a failing search (a bad expression) counts as no result. */
export function findInView(key: number, query: string, forward: boolean, options: FindOptions): boolean {
  const view = viewOf(key);
  if (!view || !query) return false;
  const o = { caseSensitive: options.caseSensitive, regex: options.regex, decorations: findDecorations() };
  try {
    return forward ? view.search.findNext(query, o) : view.search.findPrevious(query, o);
  } catch {
    return false;
  }
}

/** Listens to the result counts of the view's searches; answers what stops it. */
export function onFindResults(key: number, fn: (index: number, count: number) => void): () => void {
  const view = viewOf(key);
  if (!view) return () => {};
  const d = view.search.onDidChangeResults((e) => fn(e.resultIndex, e.resultCount));
  return () => d.dispose();
}

export function clearFind(key: number): void {
  const view = viewOf(key);
  if (!view) return;
  view.search.clearDecorations();
  view.term.clearSelection();
}
