/**
 * The window's find in files: the form, the running search and its streamed results, the
 * results moved to the panel, stepping through them, opening a match and replacing all.
 */
import { reactive, shallowRef, watch } from "vue";
import { backend } from "../../platform/backend";
import { showDialog, showToast } from "../../platform/dialogs/service";
import { errorText } from "../../platform/errors";
import { currentSettings } from "../../platform/settings";
import { plural, translate } from "../../platform/texts";
import {
  activeTextTab,
  closePalette,
  largeActions,
  openPalette,
  openPath,
  paletteState,
  remoteTabPath,
  showTool,
  tabForPath,
  workbenchState,
  type LargeTab,
  type TextTab,
} from "../../workbench";
import { activeSelectionText, ensureTabText, replaceTabRanges } from "../editor";
import { isRemote, lastComponent, parentPath, searchFilters, searchRoots } from "../project";
import { batchMatches, buildRequest, distinctPaths, matchColumn, sortMatches, summaryText, type FindMatch, type SentMatch } from "./logic";

export const SEARCH_DELAY_MS = 250;

export const findState = reactive({
  pattern: "",
  replacement: "",
  regex: false,
  caseSensitive: false,
  wholeWord: false,
  masks: "",
  /** The folder scope, or null for the whole project. */
  folder: null as string | null,
  running: false,
  files: null as number | null,
  lines: null as number | null,
  truncated: false,
  error: null as string | null,
  selected: 0,
  panelIndex: -1,
  generation: 0,
  /** Raised when the dialog should focus its pattern input again. */
  focusTick: 0,
});

/** Every result received, sorted; replaced whole on each batch. */
export const results = shallowRef<readonly FindMatch[]>([]);
/** The results moved to the panel. */
export const panelResults = shallowRef<{ title: string; matches: readonly FindMatch[] } | null>(null);

let searchId: number | null = null;
let received: FindMatch[] = [];
let timer: ReturnType<typeof setTimeout> | undefined;

/** The roots the search covers: the folder scope, else the project's searchable roots. */
export function findRoots(): string[] {
  return findState.folder !== null ? [findState.folder] : searchRoots();
}

export function summary(): string {
  return summaryText(findState.pattern, findState, results.value, (n, one, other) => plural(n, one, other), (k) => translate(k));
}

function threshold(): number {
  const n = currentSettings.value.large_file_threshold_mb;
  return typeof n === "number" && n > 0 ? n : 32;
}

function request() {
  return buildRequest(findState, findRoots(), searchFilters(), threshold());
}

function cancelRunning(): void {
  if (searchId !== null) backend.findCancel(searchId).catch(() => {});
  searchId = null;
}

/** Starts a search now with the form as it stands (the previous one is cancelled). */
export function searchNow(): void {
  clearTimeout(timer);
  cancelRunning();
  const generation = ++findState.generation;
  received = [];
  results.value = [];
  findState.files = null;
  findState.lines = null;
  findState.truncated = false;
  findState.error = null;
  findState.selected = 0;
  const roots = findRoots();
  if (!findState.pattern || roots.length === 0) {
    findState.running = false;
    return;
  }
  findState.running = true;
  const onMessage = (raw: unknown) => {
    if (generation !== findState.generation) return;
    const m = (raw ?? {}) as { kind?: string; matches?: SentMatch[]; files?: number; lines?: number; truncated?: boolean; message?: string };
    if (m.kind === "batch") {
      if (Array.isArray(m.matches)) received.push(...batchMatches(m.matches));
      results.value = sortMatches(received);
    } else if (m.kind === "done") {
      findState.running = false;
      findState.files = m.files ?? null;
      findState.lines = m.lines ?? null;
      findState.truncated = m.truncated === true;
    } else {
      findState.running = false;
      findState.error = typeof m.message === "string" ? m.message : String(m.kind);
    }
  };
  backend
    .findInFiles(request(), onMessage)
    .then((id) => {
      if (generation === findState.generation) searchId = typeof id === "number" ? id : null;
      else if (typeof id === "number") backend.findCancel(id).catch(() => {});
    })
    .catch((error) => {
      if (generation !== findState.generation) return;
      findState.running = false;
      findState.error = errorText(error);
    });
}

/** A change of the form searches again 250 ms after the last one. */
export function scheduleSearch(): void {
  clearTimeout(timer);
  // The summary says a search is on its way rather than counting what is about to go.
  if (findState.pattern && findRoots().length > 0) findState.running = true;
  timer = setTimeout(searchNow, SEARCH_DELAY_MS);
}

watch(
  () => [findState.pattern, findState.regex, findState.caseSensitive, findState.wholeWord, findState.masks, findState.folder],
  scheduleSearch,
);

/** Whether the dialog is open. */
export const dialogShown = () => paletteState.value?.kind === "findInFiles";
export const replaceMode = () => paletteState.value?.kind === "findInFiles" && paletteState.value.replace === true;

/** Opens the dialog (`find.inFiles`, `find.replaceInFiles`), scoped to a folder when one is given. */
export function openFindDialog(replace: boolean, args?: unknown): void {
  const folder = typeof (args as { folder?: unknown } | undefined)?.folder === "string" ? (args as { folder: string }).folder : null;
  let scope: string | null = folder;
  if (scope === null && workbenchState.folders.length === 0) {
    const tab = activeTextTab();
    const file = tab?.doc.remote ? `ssh://${tab.doc.remote.connection}${tab.doc.remote.path}` : tab?.doc.path ?? null;
    if (file) scope = parentPath(file);
  }
  const was = dialogShown();
  const patternBefore = findState.pattern;
  findState.folder = scope;
  const selection = activeSelectionText();
  if (selection !== "" && !/[\r\n]/.test(selection)) findState.pattern = selection;
  openPalette("findInFiles", 0, replace);
  if (paletteState.value && paletteState.value.replace !== replace) paletteState.value = { ...paletteState.value, replace };
  findState.focusTick++;
  if (!was && findState.pattern && results.value.length === 0 && findState.pattern === patternBefore) searchNow();
}

export function closeFindDialog(): void {
  if (dialogShown()) closePalette();
}

/** Opens a match at its line and column. */
export function openMatch(match: FindMatch): void {
  void openPath(match.path, { line: match.line, col: matchColumn(match) });
}

/** Moves every received result to the bottom panel. */
export function moveToPanel(): void {
  if (results.value.length === 0) return;
  panelResults.value = { title: findState.pattern, matches: results.value };
  findState.panelIndex = -1;
  showTool("bottom", "find");
  closeFindDialog();
}

/** Steps through the panel's results with wrap-around and opens the match. */
export function stepResult(by: 1 | -1): void {
  const panel = panelResults.value;
  if (!panel || panel.matches.length === 0) return;
  const n = panel.matches.length;
  const at = findState.panelIndex;
  const next = at < 0 ? (by > 0 ? 0 : n - 1) : (((at + by) % n) + n) % n;
  findState.panelIndex = next;
  openMatch(panel.matches[next]);
}

const tabPathOf = (tab: TextTab) => remoteTabPath(tab) ?? tab.doc.path ?? "";

async function textTabFor(path: string): Promise<TextTab | null> {
  let tab = tabForPath(path);
  if (!tab && isRemote(path)) tab = await openPath(path, { noFocus: true });
  return tab?.kind === "text" ? tab : null;
}

interface TextEdits {
  edits: [number, number, string][];
  replacements: number;
}

/**
 * Replaces every result: open text tabs (and server files, opened for it) in the editor with
 * the edits the backend's engine finds in their texts, files open in a large-file tab through
 * their session, the other local files on disk; all with the rules of the search.
 */
export async function replaceAll(): Promise<void> {
  const form = { pattern: findState.pattern, regex: findState.regex, caseSensitive: findState.caseSensitive, wholeWord: findState.wholeWord };
  const matches = results.value;
  if (!form.pattern || matches.length === 0) return;
  const paths = distinctPaths(matches);
  const replacement = findState.replacement;
  const choice = await showDialog(
    translate("find.replaceAll.title"),
    translate("find.replaceAll.message", { lines: matches.length, files: paths.length, text: replacement }),
    [
      { id: "replace", label: translate("find.replaceAll"), primary: true },
      { id: "cancel", label: translate("dialog.cancel") },
    ],
    "cancel",
  );
  if (choice !== "replace") return;
  const forDisk: string[] = [];
  const tabs: TextTab[] = [];
  const larges: LargeTab[] = [];
  let open = 0;
  let remote = 0;
  try {
    for (const path of paths) {
      // Tabs are found by their exact path.
      const existing = tabForPath(path);
      if (existing?.kind === "large") {
        larges.push(existing);
        continue;
      }
      if (!isRemote(path) && existing?.kind !== "text") {
        forDisk.push(path);
        continue;
      }
      const tab = await textTabFor(path);
      if (tab && (await ensureTabText(tab))) tabs.push(tab);
    }
    if (tabs.length > 0) {
      const texts = tabs.map((tab) => ({ text: tab.doc.text(), lineEnding: tab.doc.lineEnding }));
      const replies = (await backend.replaceInTexts(texts, request(), replacement)) as TextEdits[];
      tabs.forEach((tab, i) => {
        // A text that changed while the engine ran is left alone rather than edited at stale places.
        if (tab.doc.text() !== texts[i].text) return;
        const edits = (replies[i]?.edits ?? []).map(([from, to, insert]) => ({ from, to, insert }));
        if (replaceTabRanges(tab, edits)) {
          open++;
          if (isRemote(tabPathOf(tab))) remote++;
        }
      });
    }
    for (const tab of larges) {
      try {
        // By lines, as the list was made: exactly the matches it showed.
        if (((await backend.largeReplaceAll(tab.info.id, form, replacement, true)) as number) > 0) open++;
      } catch (error) {
        showToast(translate("error.save", { name: tab.info.name, detail: errorText(error) }), "error", { timeout: 10000 });
      }
      largeActions.get(tab.id)?.refresh?.();
    }
    let summaryOnDisk = { files: 0, replacements: 0, skipped: [] as { path: string }[] };
    if (forDisk.length > 0) {
      summaryOnDisk = (await backend.replaceInFiles(forDisk, request(), replacement)) as typeof summaryOnDisk;
    }
    showToast(translate("find.replaced", { replacements: summaryOnDisk.replacements, files: summaryOnDisk.files, open }), "info", { timeout: 8000 });
    if (remote > 0) {
      showToast(remote === 1 ? translate("find.replacedRemoteOne") : translate("find.replacedRemoteMany", { count: remote }), "info", { timeout: 10000 });
    }
    const skipped = Array.isArray(summaryOnDisk.skipped) ? summaryOnDisk.skipped : [];
    if (skipped.length > 0) {
      showToast(translate("find.skipped", { list: skipped.map((s) => lastComponent(s.path)).join(", ") }), "error", { timeout: 10000 });
    }
  } catch (error) {
    showToast(errorText(error), "error", { timeout: 10000 });
  } finally {
    searchNow();
    findState.focusTick++;
  }
}

