/**
 * The document of a text tab: the file's metadata (encoding, BOM, line ending, fingerprint,
 * read-only, lossy, missing), its language and indentation, the editor state and the text
 * last saved. The editor component itself lives in the engine module, loaded on first use:
 * a document made before it arrives holds its text and gets its state when it does.
 */
import type { ChangeSet, EditorState, Text } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";
import { detectDocumentIndentation } from "../../../base/indentation";
import type { Fingerprint, OpenedText } from "../../../platform/backend";
import { currentSettings, settingsForLanguage, settingsGeneration } from "../../../platform/settings";
import { detectLanguage } from "../languages";
import type { OutlineSymbol } from "../outline/outline";
import type { RestoredDocument } from "../../../workbench";
import { resolveEditorParts } from "../setup/registry";
import type { DocumentFormat, Kept, RemoteRef } from "./types";

export type { DocumentFormat, Kept, RemoteRef } from "./types";

type Engine = typeof import("./engine");

let engine: Engine | null = null;
let engineLoading: Promise<Engine> | null = null;
const waiting = new Set<TextDocument>();

/** Loads the editor component and the other features' parts; documents made before it get their states then. */
export function loadEngine(): Promise<Engine> {
  engineLoading ??= Promise.all([import("./engine"), resolveEditorParts()]).then(([m]) => {
    engine = m;
    for (const d of waiting) d.attach();
    waiting.clear();
    return m;
  });
  return engineLoading;
}

/** The engine when loaded, else null. */
export function loadedEngine(): Engine | null {
  return engine;
}

export type LineEnding = "lf" | "crlf" | "cr";

/** The line ending a document is made with when nothing else says: the setting, else the platform's. */
export function defaultLineEnding(): LineEnding {
  const s = currentSettings.value.default_line_ending;
  return s === "lf" || s === "crlf" ? s : "lf";
}

const asLineEnding = (v: unknown): LineEnding | null => (v === "lf" || v === "crlf" || v === "cr" ? v : null);

/** The first non-blank line among the first `limit` lines, trimmed, cut to `cut` characters with "…" after. */
export function firstLineOf(text: string, limit = 50, cut = 40): string {
  let start = 0;
  for (let n = 0; n < limit && start <= text.length; n++) {
    let end = text.indexOf("\n", start);
    if (end < 0) end = text.length;
    const line = text.slice(start, end).trim();
    if (line) return line.length > cut ? line.slice(0, cut) + "…" : line;
    start = end + 1;
  }
  return "";
}

/** The indentation the language's settings give. */
export function settingsIndent(language: string): DocumentFormat {
  const s = settingsForLanguage(language);
  const size = typeof s.tab_size === "number" && s.tab_size > 0 ? Math.min(16, Math.trunc(s.tab_size)) : 4;
  return { useTabs: s.translate_tabs_to_spaces === false, indentSize: size };
}

const sameIndent = (a: DocumentFormat, b: DocumentFormat) => a.useTabs === b.useTabs && a.indentSize === b.indentSize;

/** Indentation of a new document: detected when the language's setting asks for it, else from the settings. */
export function formatFor(text: string, language: string): DocumentFormat {
  return indentOf(text, language).format;
}

function indentOf(text: string, language: string): { format: DocumentFormat; fromSettings: boolean } {
  const fallback = settingsIndent(language);
  const detected = settingsForLanguage(language).detect_indentation === false ? null : detectDocumentIndentation(text);
  return detected ? { format: { useTabs: detected.useTabs, indentSize: detected.size }, fromSettings: false } : { format: fallback, fromSettings: true };
}

/** What a window session kept of a document that it restores unloaded. */
export type RestoredFields = RestoredDocument;

type ChangeListener = (doc: TextDocument, state: EditorState) => void;

export class TextDocument {
  path: string | null = null;
  remote: RemoteRef | null = null;
  name = "";
  language = "plaintext";
  encoding = "utf-8";
  bom = false;
  lineEnding: LineEnding = "lf";
  fingerprint: Fingerprint | null = null;
  readonly = false;
  lossy = false;
  missing = false;
  format: DocumentFormat = { useTabs: false, indentSize: 4 };
  /** Null follows the language's `word_wrap`. */
  wrap: boolean | null = null;
  infoColumns = true;
  state: EditorState | null = null;
  /** The document value last saved (or loaded); null until the state exists. */
  saved: Text | null = null;
  formatDirty = false;
  loaded = false;
  scrollTop = 0;
  scrollLeft = 0;
  /** The settings generation this document was last configured with. */
  configured = -1;
  /** The settings' indentation the format came from; null once the file or the user chose another. */
  private indentBase: DocumentFormat | null = null;
  private indentKnown = false;
  // Hot-exit fields, kept by the window session.
  bufferId: string | null = null;
  /** Every change since the text the backend holds, composed into one. */
  pending: ChangeSet | null = null;
  snapshotNeeded = false;
  journalBytes = 0;
  persistedLength = 0;
  historyId: string | null = null;
  historyRef: unknown = null;
  /** Set at restore when the file changed while the editor was closed. */
  changedOutside = false;
  /** The text (and saved text, and undo history) waiting for the engine, and what unloading kept. */
  private pendingText: { text: string; saved: string | null; history: unknown } | null = null;
  kept: Kept | null = null;
  private listeners: ChangeListener[] = [];
  private ready: (() => void)[] = [];

  /** A document from a `text_open` (or `ssh_text_open`) reply. */
  static fromReply(reply: OpenedText, where: { path: string | null; remote: RemoteRef | null; readonly: boolean }): TextDocument {
    const d = new TextDocument();
    d.path = where.path;
    d.remote = where.remote;
    d.name = reply.name || (where.remote?.path ?? where.path ?? "").split(/[\\/]/).pop() || "";
    const fallback = currentSettings.value.default_encoding;
    d.encoding = reply.encoding ?? (typeof fallback === "string" && fallback ? fallback : "utf-8");
    d.bom = reply.bom === true;
    d.lineEnding = asLineEnding(reply.lineEnding) ?? defaultLineEnding();
    d.fingerprint = reply.fingerprint ?? null;
    d.readonly = where.readonly || reply.readonly === true;
    d.lossy = reply.lossy === true;
    const text = reply.text ?? "";
    d.language = detectLanguage(d.name, firstLineOf(text, 1, 200));
    d.start(text);
    return d;
  }

  /** An unloaded document as a window session recorded it; its text comes with `loadText`. */
  static restored(fields: RestoredFields): TextDocument {
    const d = new TextDocument();
    d.path = fields.path;
    d.remote = fields.remote;
    d.name = fields.name;
    d.language = fields.language;
    d.encoding = fields.encoding;
    d.bom = fields.bom;
    d.lineEnding = asLineEnding(fields.lineEnding) ?? "lf";
    d.fingerprint = fields.fingerprint;
    d.readonly = fields.readonly;
    d.wrap = fields.wrap;
    d.infoColumns = fields.infoColumns;
    d.scrollTop = fields.scrollTop;
    d.bufferId = fields.bufferId;
    d.historyId = fields.historyId;
    d.snapshotNeeded = fields.bufferId === null;
    d.kept = { selection: fields.selection, main: 0, bookmarks: fields.bookmarks };
    return d;
  }

  /** An untitled document, empty or holding a text. */
  static untitled(text = "", defaults?: { encoding?: string; lineEnding?: string }): TextDocument {
    const d = new TextDocument();
    const enc = defaults?.encoding ?? currentSettings.value.default_encoding;
    d.encoding = typeof enc === "string" && enc ? enc : "utf-8";
    d.lineEnding = asLineEnding(defaults?.lineEnding) ?? defaultLineEnding();
    d.language = "plaintext";
    d.start(text);
    return d;
  }

  private start(text: string) {
    this.takeIndent(text);
    this.infoColumns = currentSettings.value.info_columns !== false;
    this.loaded = true;
    this.pendingText = { text, saved: null, history: null };
    if (engine) this.attach();
    else {
      waiting.add(this);
      void loadEngine();
    }
  }

  /** The indentation of the document's first text: detected, else the settings' (which it then follows). */
  private takeIndent(text: string): void {
    const { format, fromSettings } = indentOf(text, this.language);
    this.format = format;
    this.indentBase = fromSettings ? format : null;
    this.indentKnown = true;
  }

  /** Makes the editor state from the waiting text (the engine is loaded). */
  attach(): void {
    if (!engine || !this.pendingText) return;
    const { text, saved, history } = this.pendingText;
    this.pendingText = null;
    this.state = engine.createState(this, text, this.kept, history);
    this.kept = null;
    this.saved = saved === null ? this.state.doc : engine.textOf(saved);
    this.configured = settingsGeneration.value;
    for (const r of this.ready.splice(0)) r();
  }

  /** Resolves once the document has its editor state (an unloaded one: once it is loaded again). */
  whenReady(): Promise<void> {
    if (this.state) return Promise.resolve();
    return new Promise((resolve) => this.ready.push(resolve));
  }

  /** Unsaved changes: the format changed, or the text differs from the saved one. */
  get dirty(): boolean {
    if (this.formatDirty) return true;
    if (this.pendingText) {
      const saved = this.pendingText.saved;
      return saved !== null && saved.replace(/\r\n?/g, "\n") !== this.pendingText.text.replace(/\r\n?/g, "\n");
    }
    const doc = this.state?.doc;
    if (!doc || !this.saved || doc === this.saved) return false;
    return doc.length !== this.saved.length || !doc.eq(this.saved);
  }

  text(): string {
    if (this.pendingText) return this.pendingText.text;
    return this.state ? this.state.doc.toString() : "";
  }

  firstLine(limit = 50, cut = 40): string {
    if (this.pendingText) return firstLineOf(this.pendingText.text, limit, cut);
    if (!this.state) return "";
    const doc = this.state.doc;
    for (let n = 1; n <= Math.min(limit, doc.lines); n++) {
      const line = doc.line(n).text.trim();
      if (line) return line.length > cut ? line.slice(0, cut) + "…" : line;
    }
    return "";
  }

  /** Marks the current text as saved. */
  markSaved(): void {
    if (this.state) this.saved = this.state.doc;
    else if (this.pendingText) this.pendingText.saved = null;
    this.formatDirty = false;
    this.missing = false;
  }

  /** Keeps the editor's newest state (the view's update handler calls it) and tracks its changes. */
  setState(state: EditorState, changed: boolean, changes?: ChangeSet): void {
    this.state = state;
    if (!changed) return;
    if (changes) this.track(changes);
    else this.snapshotNeeded = true;
    for (const l of this.listeners) l(this, state);
  }

  /** Composes a change onto the ones the backend does not hold yet, or asks for a whole snapshot. */
  private track(changes: ChangeSet): void {
    if (this.snapshotNeeded) return;
    if (this.pending && this.pending.newLength === changes.length) this.pending = this.pending.compose(changes);
    else if (!this.pending && changes.length === this.persistedLength) this.pending = changes;
    else this.snapshotNeeded = true;
  }

  /** The changes not yet persisted, as JSON text with the length they lead to; null when none. */
  pendingChanges(): { json: string; length: number } | null {
    return this.pending ? { json: JSON.stringify(this.pending.toJSON()), length: this.pending.newLength } : null;
  }

  clearPending(): void {
    this.pending = null;
  }

  /** The undo history of the loaded text, or null (not loaded, or no editor yet). */
  undoHistory(): { value: unknown; empty: boolean; json(): unknown } | null {
    return this.state && engine ? engine.historyOf(this.state) : null;
  }

  textLength(): number {
    if (this.pendingText) return this.pendingText.text.replace(/\r\n?/g, "\n").length;
    return this.state ? this.state.doc.length : 0;
  }

  /** The selection ranges, of the loaded state or as unloading kept them. */
  selectionRanges(): { anchor: number; head: number }[] {
    if (this.state) return this.state.selection.ranges.map((r) => ({ anchor: r.anchor, head: r.head }));
    return this.kept?.selection.map((r) => ({ ...r })) ?? [];
  }

  /** Loads a text with the text last saved and an undo history (JSON form, or null). */
  loadText(text: string, saved: string | null, history: unknown): void {
    this.loaded = true;
    if (!this.indentKnown) this.takeIndent(text);
    this.pendingText = { text, saved, history };
    if (engine) this.attach();
    else {
      waiting.add(this);
      void loadEngine();
    }
  }

  /** Listens to every change of the text; answers the function that stops listening. */
  onChange(listener: ChangeListener): () => void {
    this.listeners.push(listener);
    return () => {
      this.listeners = this.listeners.filter((l) => l !== listener);
    };
  }

  /** Brings the editor state (and the view showing it) to the current configuration. */
  reconfigure(view?: EditorView | null): void {
    if (!this.state || !engine) return;
    this.followIndentSettings();
    const effects = engine.reconfigureEffects(engine.configOf(this));
    if (view && view.state === this.state) view.dispatch({ effects });
    else this.state = this.state.update({ effects }).state;
    this.configured = settingsGeneration.value;
  }

  /** An indentation taken from the settings follows them while nothing else chose one. */
  private followIndentSettings(): void {
    if (!this.indentBase || !sameIndent(this.format, this.indentBase)) {
      this.indentBase = null;
      return;
    }
    const now = settingsIndent(this.language);
    if (!sameIndent(now, this.format)) this.format = { ...this.format, ...now };
    this.indentBase = now;
  }

  /** Reconfigures when the settings moved since the last configuration. */
  refresh(view?: EditorView | null): void {
    if (this.configured !== settingsGeneration.value) this.reconfigure(view);
  }

  /** Loads the language's support, then reconfigures the editor (through the view when it shows this document). */
  async loadLanguage(view?: () => EditorView | null): Promise<void> {
    const id = this.language;
    const e = await loadEngine();
    await e.loadLanguageSupport(id);
    await this.whenReady();
    if (this.language === id) this.reconfigure(view?.() ?? null);
  }

  /** Sets the language (and loads it). */
  setLanguage(id: string, view?: () => EditorView | null): Promise<void> {
    this.language = id;
    this.reconfigure(view?.() ?? null);
    return this.loadLanguage(view);
  }

  /** Detects the language again from the name (after a rename or a save under a new name). */
  redetectLanguage(view?: () => EditorView | null): Promise<void> | void {
    const id = detectLanguage(this.name, this.firstLine(1, 200));
    if (id !== this.language) return this.setLanguage(id, view);
  }

  /** Replaces ranges of the text (ascending, apart) as one change (user event "input.replace"). */
  replaceRanges(edits: readonly { from: number; to: number; insert: string }[], view?: EditorView | null): void {
    if (edits.length === 0) return;
    if (this.pendingText) {
      let text = this.pendingText.text;
      for (let i = edits.length - 1; i >= 0; i--) text = text.slice(0, edits[i].from) + edits[i].insert + text.slice(edits[i].to);
      this.pendingText.text = text;
      return;
    }
    if (!this.state) return;
    const spec = { changes: edits.map((e) => ({ from: e.from, to: e.to, insert: e.insert })), userEvent: "input.replace" };
    if (view && view.state === this.state) view.dispatch(spec);
    else {
      const state = this.state.update(spec).state;
      this.snapshotNeeded = true;
      this.setState(state, true);
    }
  }

  /** Replaces the whole text as one change (user event "input.replace"). */
  replaceText(text: string, view?: EditorView | null): void {
    if (this.pendingText) {
      this.pendingText.text = text;
      return;
    }
    if (!this.state) return;
    const spec = { changes: { from: 0, to: this.state.doc.length, insert: text }, userEvent: "input.replace" };
    if (view && view.state === this.state) view.dispatch(spec);
    else {
      const state = this.state.update(spec).state;
      this.snapshotNeeded = true;
      this.setState(state, true);
    }
  }

  /** Drops the editor state to save memory, keeping the selection and the bookmarks. */
  unload(): void {
    if (!this.state || !engine) return;
    this.kept = engine.keptOf(this.state);
    this.state = null;
    this.saved = null;
    this.loaded = false;
  }

  /** Loads a text (and the text last saved, when it differs), restoring the kept selection and bookmarks that still fit. */
  load(text: string, saved: string | null = null): void {
    this.loaded = true;
    this.pendingText = { text, saved, history: null };
    if (engine) this.attach();
    else {
      waiting.add(this);
      void loadEngine();
    }
  }

  /** The outline of the loaded text. */
  outline(): OutlineSymbol[] {
    return this.state && engine ? engine.outlineOf(this.state, this.language) : [];
  }

  /** The outline once it can be read; null while the text, the editor or the language's grammar is on its way. */
  outlineOnceReady(): OutlineSymbol[] | null {
    if (!this.loaded || !this.state || !engine || !engine.outlineReady(this.state, this.language)) return null;
    return engine.outlineOf(this.state, this.language);
  }

  /** The symbols that enclose an offset, outermost first. */
  symbolsAt(offset: number): OutlineSymbol[] {
    return this.state && engine ? engine.symbolsAt(this.state, this.language, Math.min(offset, this.state.doc.length)) : [];
  }

  bookmarks(): readonly number[] {
    if (this.state && engine) return engine.bookmarksOf(this.state);
    return this.kept?.bookmarks ?? [];
  }
}
