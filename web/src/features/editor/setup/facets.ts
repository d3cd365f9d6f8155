/** What an editor knows of the document it shows, and the hooks that other features fill in. */
import { Facet } from "@codemirror/state";
import type { EditorView, ViewUpdate } from "@codemirror/view";
import type { CompletionOptions, DocumentIdentity } from "./hooks";

export { editorHooks, sshPath } from "./hooks";
export type { CompletionOptions, DocumentIdentity } from "./hooks";


const NONE: DocumentIdentity = { path: null, remote: null, language: "plaintext" };

/** The document behind an editor state (the last value given wins). */
export const documentIdentity = Facet.define<DocumentIdentity, DocumentIdentity>({
  combine: (values) => values[values.length - 1] ?? NONE,
});

/** The completion settings and language of an editor, read by its sources. */
export const completionOptions = Facet.define<CompletionOptions & { language: string }, CompletionOptions & { language: string }>({
  combine: (v) => v[v.length - 1] ?? { auto: true, inText: false, enter: false, otherFiles: true, language: "plaintext" },
});


/** The update handler of each editor view (the view that shows documents in a group). */
export const viewUpdateHooks = new WeakMap<EditorView, (u: ViewUpdate) => void>();
