/**
 * The tab model of a window: groups of tabs of three kinds (text, large file, compare)
 * and the part of a text document that the workbench reads and writes. The documents,
 * the large-file view and the compare views belong to their features.
 */
import type { Fingerprint, OpenedText } from "../../platform/backend";

/** A file on an SSH server, as a document carries it. */
export interface RemoteRef {
  connection: string;
  name: string;
  color: string;
  path: string;
}

export interface DocumentFormat {
  useTabs: boolean;
  indentSize: number;
  readonly?: boolean;
  infoColumns?: boolean;
  wrap?: boolean;
}

/**
 * What the workbench needs of a text document. The editor's document implements it;
 * the workbench holds it as a plain, non-reactive object and never reaches past it.
 */
export interface TabDocument {
  path: string | null;
  remote: RemoteRef | null;
  name: string;
  language: string;
  encoding: string;
  bom: boolean;
  /** "lf", "crlf" or "cr". */
  lineEnding: string;
  loaded: boolean;
  readonly: boolean;
  dirty: boolean;
  missing: boolean;
  format: DocumentFormat;
  formatDirty?: boolean;
  infoColumns?: boolean;
  wrap?: boolean;
  bufferId?: string | null;
  /** The fields and operations the window session keeps unsaved text and undo histories with. */
  historyId?: string | null;
  snapshotNeeded?: boolean;
  journalBytes?: number;
  persistedLength?: number;
  /** The undo history last written, compared by identity. */
  historyRef?: unknown;
  fingerprint?: Fingerprint | null;
  /** Set at restore when the file changed while the editor was closed. */
  changedOutside?: boolean;
  /** The changes not yet persisted, as JSON text with the length they lead to; null when none. */
  pendingChanges?(): { json: string; length: number } | null;
  clearPending?(): void;
  /** The undo history of the loaded text: an identity, whether it is empty, its JSON form. */
  undoHistory?(): { value: unknown; empty: boolean; json(): unknown } | null;
  selectionRanges?(): { anchor: number; head: number }[];
  /** The length of the loaded text (as `text()` gives it with LF line ends), without making the string. */
  textLength?(): number;
  bookmarks?(): readonly number[];
  /** Loads a text with the text last saved (null: the text itself) and an undo history (JSON, or null). */
  loadText?(text: string, saved: string | null, history: unknown): void;
  /** Drops the text and the editor state, keeping the selection and the bookmarks. */
  unload?(): void;
  /** The editor state while loaded; opaque to the workbench. */
  state?: unknown;
  scrollTop?: number;
  scrollLeft?: number;
  /** The first non-blank line among the first `limit` lines, trimmed; "" when none. */
  firstLine(limit: number): string;
  /** The whole text (loaded documents). */
  text(): string;
  /** Applies a changed format or flag to the editor view showing the document (when one does). */
  reconfigure?(view: unknown): void;
}

export interface TabBase {
  id: string;
  title: string;
  dirty: boolean;
  /** Replaced by the next preview open; only text tabs are ever previews. */
  preview: boolean;
}

export interface TextTab extends TabBase {
  kind: "text";
  doc: TabDocument;
  /** The number in an untitled tab's title; 0 for files. */
  untitledNumber: number;
  /** Opened from the consulted project (read-only). */
  consult?: boolean;
  /** A session record this window cannot show (a remote large file): written back as it was. */
  keptRecord?: Record<string, unknown>;
}

/** The large-file session record the open command answers. */
export interface LargeInfo {
  id: string;
  path: string;
  name: string;
  size: number;
  encoding: string;
  bom: boolean;
  readonly: boolean;
  agent?: boolean;
  pending?: unknown;
  [field: string]: unknown;
}

/** What the large-file view reports of its state; the status bar reads these fields. */
export interface LargeViewState {
  status?: { complete: boolean; totalBytes: number; scannedBytes: number; knownLines?: number; lineCount?: number };
  /** 0-based. */
  caret?: { line: number; col: number };
  cursors?: number;
  /** Bytes selected. */
  selected?: number;
  selectedLines?: number;
  saving?: boolean;
  modified?: boolean;
  lastViewportMs?: number;
  [field: string]: unknown;
}

export interface LargeTab extends TabBase {
  kind: "large";
  info: LargeInfo;
  /** The last state the large-file view reported, or null. */
  state: LargeViewState | null;
  /** The view state to restore when the view mounts again. */
  restore: unknown;
  initial: { line?: number; col?: number; search?: string | null; bench?: boolean } | null;
}

export interface CompareSpec {
  /** "text", "large" or a folder-compare mode. */
  mode: string;
  [field: string]: unknown;
}

export interface CompareTab extends TabBase {
  kind: "compare";
  spec: CompareSpec;
}

export type Tab = TextTab | LargeTab | CompareTab;
export type TabKindName = Tab["kind"];

export interface EditorGroup {
  id: string;
  tabs: Tab[];
  activeId: string | null;
  /** Offset of the main cursor in the group's editor; absent until the first update. */
  cursor?: number;
  /** Raised on every change of the active text document and every reconfiguration. */
  version: number;
}

export interface OpenOptions {
  preview?: boolean;
  forceText?: boolean;
  group?: number;
  noFocus?: boolean;
  line?: number;
  col?: number;
  consult?: boolean;
  search?: string | null;
  bench?: boolean;
  restore?: unknown;
}

/** What makes a text document: the editor supplies it; until then a plain read-only one stands in. */
export interface DocumentFactory {
  /** A document from a `text_open` or `ssh_text_open` reply. */
  fromReply(reply: OpenedText, where: { path: string | null; remote: RemoteRef | null; readonly: boolean }): TabDocument;
  /** An empty untitled document (or one holding `text`). */
  untitled(text: string, defaults: { encoding: string; lineEnding: string }): TabDocument;
  /** Loads the document's language support; failures are the editor's to report. */
  loadLanguage?(doc: TabDocument): Promise<void> | void;
  /** The document's path or name changed (a rename on disk): its language may follow. */
  renamed?(doc: TabDocument): void;
  /** An unloaded document as a window session recorded it. */
  restored?(fields: RestoredDocument): TabDocument;
  /** Applies journal entries to a snapshot text in order; `complete` is false when one did not fit. */
  replay?(snapshot: string, entries: readonly string[]): Promise<{ text: string; complete: boolean }>;
}

/** What a window session keeps of a text document. */
export interface RestoredDocument {
  path: string | null;
  remote: RemoteRef | null;
  name: string;
  language: string;
  encoding: string;
  bom: boolean;
  lineEnding: string;
  fingerprint: Fingerprint | null;
  readonly: boolean;
  wrap: boolean | null;
  infoColumns: boolean;
  scrollTop: number;
  bufferId: string | null;
  historyId: string | null;
  selection: { anchor: number; head: number }[];
  bookmarks: number[];
}
