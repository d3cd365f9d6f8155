/**
 * Completion through the providers and the language servers: every server asked at once,
 * items merged and ranked, documentation resolved when an item is shown, additional edits
 * (imports) applied with the item or, when only the resolved item has them, right after.
 */
import { pickedCompletion, snippet, type Completion, type CompletionContext, type CompletionResult } from "@codemirror/autocomplete";
import type { ChangeSpec, EditorState, Text } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";
import { documentIdentity } from "../editor/codemirror";
import type { LspConnection } from "./connection";
import { clientsWith, connectionsWith, hasLanguageServer, syncOfPath } from "./manager";
import { escapeMarkdown, renderMarkdown } from "../../platform/markdown";
import { providers } from "./providers";
import { snippetTemplate } from "../snippets";

export interface LspPosition {
  line: number;
  character: number;
}
interface LspRange {
  start: LspPosition;
  end: LspPosition;
}
interface TextEdit {
  range: LspRange;
  newText: string;
}
export interface CompletionItem {
  label: string;
  kind?: number;
  detail?: string;
  labelDetails?: { detail?: string; description?: string };
  documentation?: string | { kind?: string; value?: string };
  sortText?: string;
  insertText?: string;
  insertTextFormat?: number;
  textEdit?: { newText: string; range?: LspRange; insert?: LspRange; replace?: LspRange };
  additionalTextEdits?: TextEdit[];
  [member: string]: unknown;
}

/** What each option carries: the item (resolved in place), its server and the document. */
export interface OptionData {
  item: CompletionItem;
  client: LspConnection;
  uri: string;
  resolving?: Promise<void>;
}

// Protocol kind → the editor's icon type; index 0 unused.
const KIND_TYPES = [
  "text", "text", "method", "function", "function", "property", "variable", "class", "interface", "namespace", "property",
  "constant", "constant", "enum", "keyword", "text", "constant", "text", "text", "namespace", "enum",
  "constant", "class", "keyword", "keyword", "type",
];

export function kindType(kind: unknown): string {
  return typeof kind === "number" && Number.isInteger(kind) && kind >= 1 && kind < KIND_TYPES.length ? KIND_TYPES[kind] : "text";
}

const WORD_CHAR = /[\p{L}\p{N}_$]/u;
export const WORD_RUN = /^[\p{L}\p{N}_$]*$/u;

/**
 * Whether servers are asked, from the line's text before the cursor: null when not; else
 * the word's length and the trigger character (only "->" and "::" count for ">" and ":").
 */
export function completionTrigger(before: string, explicit: boolean, triggers: ReadonlySet<string>): { word: number; trigger: string | null } | null {
  let start = before.length;
  while (start > 0 && WORD_CHAR.test(before[start - 1])) start--;
  const word = before.length - start;
  const last = before[before.length - 1];
  const trigger = word === 0 && last !== undefined && triggers.has(last) ? last : null;
  if (!explicit && !trigger && word === 0) return null;
  if (trigger === ">" && before[before.length - 2] !== "-") return null;
  if (trigger === ":" && before[before.length - 2] !== ":") return null;
  return { word, trigger };
}

const collator = new Intl.Collator();

/** The items of every answer, gathered, sorted and with repeated labels dropped; incomplete when any list says so. */
export function mergeAnswers<T>(answers: readonly { answer: unknown; from: T }[]): { items: { item: CompletionItem; from: T; boost: number }[]; incomplete: boolean } {
  let incomplete = false;
  const all: { item: CompletionItem; from: T }[] = [];
  for (const { answer, from } of answers) {
    const list = Array.isArray(answer) ? answer : (answer as { items?: unknown } | null)?.items;
    if (!Array.isArray(answer) && (answer as { isIncomplete?: unknown } | null)?.isIncomplete) incomplete = true;
    if (!Array.isArray(list)) continue;
    for (const item of list) if (item && typeof item === "object" && typeof (item as CompletionItem).label === "string") all.push({ item: item as CompletionItem, from });
  }
  const key = (i: CompletionItem) => (typeof i.sortText === "string" ? i.sortText : i.label);
  all.sort((a, b) => collator.compare(key(a.item), key(b.item)));
  const seen = new Set<string>();
  const items: { item: CompletionItem; from: T; boost: number }[] = [];
  all.forEach((entry, index) => {
    if (seen.has(entry.item.label)) return;
    seen.add(entry.item.label);
    items.push({ ...entry, boost: Math.max(-99, 60 - index) });
  });
  return { items, incomplete };
}

/** The short text beside an option: the label's description, else the detail, cut past 60 characters. */
export function optionDetail(item: CompletionItem): string | undefined {
  const text = item.labelDetails?.description || item.detail;
  if (typeof text !== "string" || text === "") return undefined;
  return text.length > 60 ? text.slice(0, 57) + "…" : text;
}

/** A protocol position in an editor document (lines as the editor splits them; UTF-16 both). */
export function docOffset(doc: Text, pos: LspPosition | undefined): number {
  const line = Number(pos?.line) || 0;
  if (line >= doc.lines) return doc.length;
  if (line < 0) return 0;
  const l = doc.line(line + 1);
  return Math.min(l.from + Math.max(0, Number(pos?.character) || 0), l.to);
}

export function docPosition(doc: Text, offset: number): LspPosition {
  const l = doc.lineAt(Math.max(0, Math.min(offset, doc.length)));
  return { line: l.number - 1, character: offset - l.from };
}

function editChanges(doc: Text, edits: unknown): { from: number; to: number; insert: string }[] {
  if (!Array.isArray(edits)) return [];
  return edits
    .filter((e): e is TextEdit => !!e && typeof e === "object" && !!(e as TextEdit).range && typeof (e as TextEdit).newText === "string")
    .map((e) => ({ from: docOffset(doc, e.range.start), to: docOffset(doc, e.range.end), insert: e.newText }));
}

// Server snippets become editor templates through the snippets feature's conversion.
let snippetConversion: (body: string) => string = snippetTemplate;

/** Sets how snippet syntax is turned into the editor's template form. */
export function setSnippetConversion(convert: (body: string) => string): void {
  snippetConversion = convert;
}

const RESOLVE_TIMEOUT = 3000;

const resolves = (client: LspConnection) => !!(client.capabilities.completionProvider as { resolveProvider?: unknown } | undefined)?.resolveProvider;

/** Applies an option: the replacement, its additional edits, and the import a resolved item brings later. */
export function applyCompletion(view: EditorView, completion: Completion, from: number, to: number, data: OptionData): void {
  const item = data.item;
  const doc = view.state.doc;
  let text = item.textEdit?.newText ?? item.insertText ?? item.label;
  const range = item.textEdit?.range ?? item.textEdit?.insert;
  const start = range ? Math.min(from, docOffset(doc, range.start)) : from;
  const end = to;
  const hadEdits = Array.isArray(item.additionalTextEdits);
  const extra = editChanges(doc, item.additionalTextEdits).filter((c) => c.to <= start || c.from >= end);
  if (item.insertTextFormat === 2) {
    let s = start;
    let e = end;
    if (extra.length) {
      const changes = view.state.changes(extra);
      view.dispatch({ changes, userEvent: "input.complete" });
      s = changes.mapPos(start, -1);
      e = changes.mapPos(end, 1);
    }
    snippet(snippetConversion(text))(view, completion, s, e);
    return;
  }
  if (text.endsWith("()") && doc.sliceString(end, end + 1) === "(") text = text.slice(0, -2);
  const before = extra.filter((c) => c.to <= start).reduce((n, c) => n + c.insert.length - (c.to - c.from), 0);
  const changes: ChangeSpec[] = [{ from: start, to: end, insert: text }, ...extra];
  view.dispatch({
    changes,
    selection: { anchor: start + text.length + before },
    userEvent: "input.complete",
    annotations: pickedCompletion.of(completion),
    scrollIntoView: true,
  });
  if (hadEdits || !resolves(data.client)) return;
  data.client
    .request("completionItem/resolve", item, { timeout: RESOLVE_TIMEOUT })
    .then((answer) => {
      const edits = (answer as CompletionItem | null)?.additionalTextEdits;
      const now = view.state.doc;
      if (!Array.isArray(edits) || !edits.length || now.length === 0) return;
      view.dispatch({ changes: editChanges(now, edits), userEvent: "input.complete" });
    })
    .catch(() => {});
}

/** Resolves an item once (documentation, detail, additional edits), when its server can. */
export function resolveItem(data: OptionData): Promise<void> {
  if (data.resolving) return data.resolving;
  data.resolving = (async () => {
    if (data.item.documentation || !resolves(data.client)) return;
    try {
      const r = (await data.client.request("completionItem/resolve", data.item, { timeout: RESOLVE_TIMEOUT })) as CompletionItem | null;
      if (!r) return;
      data.item.documentation = r.documentation;
      if (r.detail !== undefined) data.item.detail = r.detail;
      if (r.additionalTextEdits !== undefined) data.item.additionalTextEdits = r.additionalTextEdits;
    } catch {
      // The item stays as it came.
    }
  })();
  return data.resolving;
}

/** The Markdown of an item's documentation (plain text escaped). */
export function documentationMarkdown(doc: CompletionItem["documentation"]): string {
  if (typeof doc === "string") return escapeMarkdown(doc);
  if (!doc || typeof doc.value !== "string") return "";
  return doc.kind === "plaintext" ? escapeMarkdown(doc.value) : doc.value;
}

/** The documentation panel of an option, or null when the item has neither detail nor documentation. */
export async function documentationPanel(data: OptionData): Promise<Node | null> {
  await resolveItem(data);
  const item = data.item;
  const detail = typeof item.detail === "string" && item.detail !== "" && item.detail !== item.label ? item.detail : null;
  const md = documentationMarkdown(item.documentation);
  if (!detail && md.trim() === "") return null;
  const dom = document.createElement("div");
  dom.className = "cm-lsp-doc";
  if (detail) {
    const pre = document.createElement("pre");
    pre.className = "md-code";
    pre.textContent = detail;
    dom.appendChild(pre);
  }
  if (md.trim() !== "") dom.appendChild(renderMarkdown(md));
  return dom;
}

const COMPLETION_TIMEOUT = 8000;

function triggerCharacters(clients: LspConnection[]): Set<string> {
  const set = new Set<string>();
  for (const client of clients) {
    const chars = (client.capabilities.completionProvider as { triggerCharacters?: unknown } | undefined)?.triggerCharacters;
    if (Array.isArray(chars)) for (const c of chars) if (typeof c === "string" && c.length === 1) set.add(c);
  }
  return set;
}

/** The completion hook: the providers first, then every server of the document at once. */
export async function lspCompletion(context: CompletionContext): Promise<CompletionResult | null> {
  const state: EditorState = context.state;
  const identity = state.facet(documentIdentity);
  for (const p of providers) {
    const answer = p.complete?.(identity, context);
    if (answer) return ((await answer) as CompletionResult | null) ?? null;
  }
  const doc = syncOfPath(identity.path);
  if (!doc || !hasLanguageServer(doc)) return null;
  // The changes go to the servers only when a request follows.
  const connections = connectionsWith(doc, "completionProvider");
  if (!connections.length) return null;
  const line = state.doc.lineAt(context.pos);
  const asked = completionTrigger(line.text.slice(0, context.pos - line.from), context.explicit, triggerCharacters(connections));
  if (!asked) return null;
  const clients = clientsWith(doc, "completionProvider");
  if (!clients.length) return null;
  const abort = new AbortController();
  context.addEventListener("abort", () => abort.abort(), { onDocChange: true });
  const params = {
    position: docPosition(state.doc, context.pos),
    context: asked.trigger ? { triggerKind: 2, triggerCharacter: asked.trigger } : { triggerKind: 1 },
  };
  const answers = await Promise.all(
    clients.map(async ({ client, uri }) => {
      try {
        const answer = await client.request("textDocument/completion", { textDocument: { uri }, ...params }, { timeout: COMPLETION_TIMEOUT, signal: abort.signal });
        return { answer, from: { client, uri } };
      } catch {
        return { answer: null, from: { client, uri } };
      }
    }),
  );
  if (context.aborted) return null;
  const { items, incomplete } = mergeAnswers(answers);
  if (!items.length) return null;
  const options: Completion[] = items.map(({ item, from, boost }) => {
    const data: OptionData = { item, client: from.client, uri: from.uri };
    return {
      label: item.label,
      detail: optionDetail(item),
      type: kindType(item.kind),
      boost,
      apply: (view, completion, f, t) => applyCompletion(view, completion, f, t, data),
      info: () => documentationPanel(data),
    };
  });
  return { from: context.pos - asked.word, options, validFor: incomplete ? undefined : WORD_RUN };
}
