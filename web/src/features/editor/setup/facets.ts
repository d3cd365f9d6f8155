/** What an editor knows of the document it shows, and the hooks that other features fill in. */
import { Facet } from "@codemirror/state";
import type { EditorView, ViewUpdate } from "@codemirror/view";


export interface DocumentIdentity {
  /** Local path, or null. */
  path: string | null;
  /** Remote file: the connection id and the server path. */
  remote: { connection: string; path: string } | null;
  /** The language id. */
  language: string;
}

const NONE: DocumentIdentity = { path: null, remote: null, language: "plaintext" };

/** The document behind an editor state (the last value given wins). */
export const documentIdentity = Facet.define<DocumentIdentity, DocumentIdentity>({
  combine: (values) => values[values.length - 1] ?? NONE,
});

/** The SSH path form of a remote file. */
export function sshPath(connection: string, path: string): string {
  return `ssh://${connection}${path.startsWith("/") ? "" : "/"}${path}`;
}

/** Hooks served by other parts of the interface; each starts as "nothing there". */
export const editorHooks = {
  /** Whether an SSH connection is live now. */
  connectionLive: (_connection: string): boolean => false,
  /** The texts of the window's other open documents, for word completion (none by default). */
  otherDocuments: (): { id: string; text: () => string }[] => [],
  /** Opens the palette in its paste mode over the clipboard history. */
  openPasteHistory: (): boolean => false,
};

export interface CompletionOptions {
  /** `auto_complete`: open while typing. */
  auto: boolean;
  /** `auto_complete_in_text`: also in prose and records. */
  inText: boolean;
  /** `auto_complete_enter`: Enter accepts. */
  enter: boolean;
  /** `auto_complete_other_files`. */
  otherFiles: boolean;
}

/** The completion settings and language of an editor, read by its sources. */
export const completionOptions = Facet.define<CompletionOptions & { language: string }, CompletionOptions & { language: string }>({
  combine: (v) => v[v.length - 1] ?? { auto: true, inText: false, enter: false, otherFiles: true, language: "plaintext" },
});


/** The update handler of each editor view (the view that shows documents in a group). */
export const viewUpdateHooks = new WeakMap<EditorView, (u: ViewUpdate) => void>();
