/** Find usages through the servers, shown in the find panel; and the line texts of places. */
import type { EditorView } from "@codemirror/view";
import { backend } from "../../platform/backend";
import { showToast } from "../../platform/dialogs/service";
import { translate } from "../../platform/texts";
import { allTabs, showTool, type TextTab } from "../../workbench";
import { documentIdentity } from "../editor/codemirror";
import { findState, panelResults } from "../find";
import { docPosition } from "./completion";
import { LspError } from "./connection";
import { clientsWith, hasLanguageServer, syncOfPath } from "./manager";
import { uriToPath } from "./uri";

export interface Usage {
  path: string;
  line: number;
  from: number;
  to: number;
}

export interface UsageMatch {
  path: string;
  line: number;
  text: string;
  ranges: [number, number][];
  offset: number;
}

const LINE_LIMIT = 400;

/** The locations of a references answer as usages (a range over several lines marks its start only). */
export function usagesOf(answer: unknown): Usage[] {
  if (!Array.isArray(answer)) return [];
  const out: Usage[] = [];
  for (const loc of answer as { uri?: unknown; range?: { start?: { line?: number; character?: number }; end?: { line?: number; character?: number } } }[]) {
    const path = typeof loc?.uri === "string" ? uriToPath(loc.uri) : null;
    const start = loc?.range?.start;
    if (!path || !start) continue;
    const end = loc.range?.end;
    const from = Number(start.character) || 0;
    const to = end && end.line === start.line ? Number(end.character) || 0 : from;
    out.push({ path, line: (Number(start.line) || 0) + 1, from, to });
  }
  return out;
}

const collator = new Intl.Collator();

/** Repeats (same path, line and start) dropped, the rest by path and line. */
export function orderUsages(list: readonly Usage[]): Usage[] {
  const seen = new Set<string>();
  return list
    .filter((u) => {
      const key = `${u.path}\n${u.line}\n${u.from}`;
      if (seen.has(key)) return false;
      seen.add(key);
      return true;
    })
    .sort((a, b) => collator.compare(a.path, b.path) || a.line - b.line);
}

/** A usage as a find-panel match over its line's text. */
export function usageMatch(u: Usage, lineText: string): UsageMatch {
  const text = lineText.slice(0, LINE_LIMIT);
  const from = Math.min(u.from, text.length);
  const to = Math.max(from, Math.min(u.to, text.length));
  return { path: u.path, line: u.line, text, ranges: [[from, to]], offset: 0 };
}

/** Reads the lines of files: an open loaded tab from the editor, any other file from disk, each once. */
export function lineReader(): (path: string, line: number) => Promise<string> {
  const files = new Map<string, Promise<string[]>>();
  const linesOf = (path: string) => {
    let got = files.get(path);
    if (!got) {
      const tab = allTabs().find((t): t is TextTab => t.kind === "text" && t.doc.path === path && !t.doc.remote && t.doc.loaded);
      got = tab
        ? Promise.resolve(tab.doc.text().split("\n"))
        : backend
            .textOpen(path, { maxBytes: 67_108_864, maxLine: 1_048_576 })
            .then((r) => (r.kind === "text" && typeof r.text === "string" ? r.text.split(/\r\n|\r|\n/) : []))
            .catch(() => []);
      files.set(path, got);
    }
    return got;
  };
  return async (path, line) => ((await linesOf(path))[line - 1] ?? "").slice(0, LINE_LIMIT);
}

function wordAt(view: EditorView, pos: number): string {
  const word = view.state.wordAt(pos);
  return word ? view.state.sliceDoc(word.from, word.to) : "";
}

/** `zova.findUsages` at a position (the cursor by default). */
export async function findUsages(view: EditorView, pos = view.state.selection.main.head): Promise<void> {
  const doc = syncOfPath(view.state.facet(documentIdentity).path);
  if (!doc || !hasLanguageServer(doc)) return;
  const name = wordAt(view, pos);
  const position = docPosition(view.state.doc, pos);
  let found: Usage[] = [];
  for (const { client, uri } of clientsWith(doc, "referencesProvider")) {
    try {
      const answer = await client.request("textDocument/references", { textDocument: { uri }, position, context: { includeDeclaration: false } }, { timeout: 15000 });
      found = usagesOf(answer);
      if (found.length) break;
    } catch (e) {
      if (!(e instanceof LspError)) throw e;
    }
  }
  if (!found.length) {
    showToast(translate("lsp.noUsages", { name }), "info", { timeout: 3000 });
    return;
  }
  const read = lineReader();
  const matches = await Promise.all(orderUsages(found).map(async (u) => usageMatch(u, await read(u.path, u.line))));
  panelResults.value = { title: name, matches };
  findState.panelIndex = -1;
  showTool("bottom", "find");
}
