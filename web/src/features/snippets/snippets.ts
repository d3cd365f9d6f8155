/** The snippets of the enabled packages, offered as completions of their language. */
import { snippetCompletion, type Completion, type CompletionContext, type CompletionResult } from "@codemirror/autocomplete";
import { snippetTemplate } from "./convert";

export interface PackageSnippet {
  /** Editor language name. */
  language: string;
  prefix: string;
  name: string;
  /** Snippet syntax. */
  body: string;
  description?: string;
}

let byLanguage = new Map<string, Completion[]>();

/** The completion of one package snippet. */
export function snippetOption(s: PackageSnippet): Completion {
  const detail = s.description ? s.description : s.name !== s.prefix ? s.name : undefined;
  return snippetCompletion(snippetTemplate(s.body), { label: s.prefix, type: "snippet", detail, boost: -10 });
}

/** Replaces every package snippet. */
export function setPackageSnippets(list: readonly PackageSnippet[]): void {
  const next = new Map<string, Completion[]>();
  for (const s of list) {
    if (!s.prefix) continue;
    const options = next.get(s.language) ?? [];
    options.push(snippetOption(s));
    next.set(s.language, options);
  }
  byLanguage = next;
}

export function snippetsOf(language: string): readonly Completion[] {
  return byLanguage.get(language) ?? [];
}

const WORD = /@?[\p{L}\p{N}_-]*$/u;
const VALID = /^@?[\p{L}\p{N}_-]*$/u;

/**
 * The package snippets of the document's language at the cursor. `language` and `auto` are
 * the document's language and the `auto_complete` setting.
 */
export function snippetResult(context: CompletionContext, language: string, auto: boolean): CompletionResult | null {
  if (context.state.selection.ranges.length > 1) return null;
  if (!context.explicit && !auto) return null;
  const options = byLanguage.get(language);
  if (!options?.length) return null;
  const word = context.matchBefore(WORD);
  const from = word ? word.from : context.pos;
  if (from === context.pos && !context.explicit) return null;
  return { from, options: [...options], validFor: VALID };
}
