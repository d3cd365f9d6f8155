/** Word completion from the window's other open documents, offered after the language's own. */
import type { Completion, CompletionContext, CompletionResult } from "@codemirror/autocomplete";
import { completionOptions, editorHooks } from "./facets";

const WORD = /[A-Za-z_$][\w$]{2,}/g;
const SCAN = 400_000;
const MAX_WORDS = 5000;
const MAX_OPTIONS = 400;

const cache = new Map<string, { text: string; words: Set<string> }>();

/** The identifiers of at least 3 characters among a text's first 400,000 characters, at most 5,000. */
export function wordsOf(text: string): Set<string> {
  const out = new Set<string>();
  WORD.lastIndex = 0;
  const scan = text.length > SCAN ? text.slice(0, SCAN) : text;
  for (let m; (m = WORD.exec(scan)) && out.size < MAX_WORDS; ) out.add(m[0]);
  return out;
}

function cachedWords(id: string, text: string): Set<string> {
  const hit = cache.get(id);
  if (hit && hit.text === text) return hit.words;
  const words = wordsOf(text);
  cache.set(id, { text, words });
  return words;
}

/** The options for a typed word, from other documents' words that this document lacks. */
export function otherWordOptions(typed: string, own: Set<string>, others: Iterable<Set<string>>): Completion[] {
  const first = typed[0]?.toLowerCase();
  const lower = typed.toLowerCase();
  const seen = new Set<string>();
  const out: Completion[] = [];
  for (const words of others) {
    for (const w of words) {
      if (own.has(w) || seen.has(w) || w.toLowerCase() === lower || w[0].toLowerCase() !== first) continue;
      seen.add(w);
      out.push({ label: w, type: "text", boost: -30, detail: "↗" });
      if (out.length >= MAX_OPTIONS) return out;
    }
  }
  return out;
}

export function otherDocumentWords(context: CompletionContext): CompletionResult | null {
  const o = context.state.facet(completionOptions);
  if (!o.otherFiles || context.state.selection.ranges.length > 1) return null;
  if (!context.explicit && (!o.auto || (["markdown", "log", "plaintext"].includes(o.language) && !o.inText))) return null;
  const word = context.matchBefore(/[\w$]+/);
  if (!word && !context.explicit) return null;
  const typed = word ? word.text : "";
  if (typed.length < 2 && !context.explicit) return null;
  if (!typed) return null;
  const docs = editorHooks.otherDocuments();
  if (!docs.length) return null;
  const own = wordsOf(context.state.doc.toString());
  const options = otherWordOptions(
    typed,
    own,
    docs.map((d) => cachedWords(d.id, d.text())),
  );
  return options.length ? { from: word!.from, options, validFor: /^[\w$]*$/ } : null;
}
