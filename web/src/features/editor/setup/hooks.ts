/** What an editor knows of its document and the hooks other features fill in; free of the editor component, so the boot can hold it. */

export interface DocumentIdentity {
  /** Local path, or null. */
  path: string | null;
  /** Remote file: the connection id and the server path. */
  remote: { connection: string; path: string } | null;
  /** The language id. */
  language: string;
}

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
