/**
 * The window's language servers: which run (one per definition and project root, for the
 * local documents open in the window's tabs), what they have been told of the documents,
 * their diagnostics, restarts and giving up on a server that keeps falling.
 */
import type { ChangeSet } from "@codemirror/state";
import { reactive, shallowRef } from "vue";
import { FAILURE_TOAST_LINES, failureCut, failureSummary, reasonLines } from "../../base/failureText";
import { addChanges, ChangeTracker, takeChanges, type ChangeState } from "./changes";
import { LspConnection, type LspTransport } from "./connection";
import { dropConnection, fileDiagnostics, hasDiagnostics, setDiagnostics, toDiagnostics, type Diagnostic } from "./diagnostics";
import { lineStarts, pathToUri, positionToOffset, samePath, uriToPath } from "./uri";
import { everyAwake } from "../../platform/power";

export interface ServerDefinition {
  key: string;
  pkgId: string;
  name: string;
  languages: string[];
  languageIds?: Record<string, string>;
  program: string;
  args: string[];
  initializationOptions?: unknown;
  settings?: unknown;
  tsserverForward?: string;
}

export interface ServerStatus {
  key: string;
  def: ServerDefinition;
  root: string;
  status: "starting" | "ready" | "dead" | "failed";
  error: string | null;
}

/** A document as the manager reads it (the editor's documents are these). */
export interface SyncDocument {
  path: string | null;
  remote: unknown;
  language: string;
  loaded: boolean;
  text(): string;
}

/** What diagnostics need of the editor's text object (a CodeMirror `Text`). */
export interface EditorText {
  length: number;
  lines: number;
  line(n: number): { from: number; to: number };
}

export interface EditorDiagnostic {
  from: number;
  to: number;
  severity: "error" | "warning" | "info" | "hint";
  message: string;
  source: string;
}

/** What the manager needs of the window. */
export interface ManagerHost {
  windowKey: string;
  transport: LspTransport;
  /** The loaded or unloaded documents of the window's text tabs. */
  documents(): SyncDocument[];
  /** Lists a folder's entry names; an empty list when it cannot be listed. */
  listFolder(path: string): Promise<string[]>;
  /** Draws a document's diagnostics in its editor (or stores them in its editor state). */
  showDiagnostics(doc: SyncDocument, list: EditorDiagnostic[]): void;
  toast(key: "lsp.failed" | "lsp.startFailed" | "message", values: Record<string, string>, timeout: number): void;
  /** The local project folders open in the window. */
  rootFolders(): string[];
  /** `zova_ignore`. */
  ignorePatterns(): unknown;
  /** The editor's text object that `text()` reads now, when it has one (compared by identity). */
  textVersion?(doc: SyncDocument): unknown;
  now(): number;
}

export interface DocumentSync extends ChangeState {
  doc: SyncDocument;
  path: string;
  root: string;
  uri: string;
  language: string;
  version: number;
  clients: Set<LspConnection>;
  timer: ReturnType<typeof setTimeout> | null;
  /** When changes last went out (the host's clock). */
  sentAt: number;
}

const GIVE_UP_WINDOW = 300_000;
const GIVE_UP_COUNT = 3;
const RESTART_DELAY = 1500;
const FLUSH_DELAY = 120;
const ROOT_MARKERS = ["composer.json", "package.json", "tsconfig.json", "jsconfig.json", ".git"];

let host: ManagerHost | null = null;
export const definitions = shallowRef<ServerDefinition[]>([]);
export const statusTable = reactive(new Map<string, ServerStatus>());
const connections = new Map<string, LspConnection>();
const exitHistory = new Map<string, number[]>();
const syncs = new Map<SyncDocument, DocumentSync>();
const lookingUp = new Set<SyncDocument>();
const rootCache = new Map<string, Promise<string>>();
let counter = 0;
let periodic: (() => void) | null = null;
let workspaceEditHandler: (edit: unknown) => Promise<boolean> | boolean = () => false;

export function setManagerHost(h: ManagerHost): void {
  host = h;
}

function need(): ManagerHost {
  if (!host) throw new Error("language servers: no host");
  return host;
}

/** Forgets every table (tests). */
export function resetManager(): void {
  for (const s of syncs.values()) if (s.timer) clearTimeout(s.timer);
  periodic?.();
  periodic = null;
  definitions.value = [];
  statusTable.clear();
  connections.clear();
  exitHistory.clear();
  syncs.clear();
  lookingUp.clear();
  rootCache.clear();
  counter = 0;
}

export function serverKey(def: ServerDefinition, root: string): string {
  return `${def.key}|${root}`;
}

export function rootName(root: string): string {
  const parts = root.split(/[\\/]/).filter((p) => p !== "");
  return parts.length ? parts[parts.length - 1] : root;
}

/** The settings a server starts with: `intelephense.files.exclude` extended by `zova_ignore`. */
export function withIgnore(settings: unknown, ignore: unknown): unknown {
  const patterns = Array.isArray(ignore) ? ignore.filter((p): p is string => typeof p === "string" && p !== "") : [];
  const exclude = (settings as { intelephense?: { files?: { exclude?: unknown } } } | null)?.intelephense?.files?.exclude;
  if (!patterns.length || !Array.isArray(exclude)) return settings;
  const copy = structuredClone(settings) as { intelephense: { files: { exclude: unknown[] } } };
  const list = copy.intelephense.files.exclude;
  for (const p of patterns) if (!list.includes(p)) list.push(p);
  return copy;
}

function recentExits(key: string, now: number): number {
  return (exitHistory.get(key) ?? []).filter((t) => now - t < GIVE_UP_WINDOW).length;
}

export function setWorkspaceEditHandler(handler: (edit: unknown) => Promise<boolean> | boolean): void {
  workspaceEditHandler = handler;
}

export function setServerDefinitions(list: ServerDefinition[]): void {
  const before = new Map(definitions.value.map((d) => [d.key, JSON.stringify(d)]));
  const after = new Map(list.map((d) => [d.key, JSON.stringify(d)]));
  definitions.value = list;
  for (const key of [...connections.keys()]) {
    const defKey = key.slice(0, key.indexOf("|"));
    if (after.get(defKey) !== before.get(defKey) || !after.has(defKey)) void stopServer(key);
  }
  exitHistory.clear();
  if (list.length && !periodic) periodic = everyAwake(() => void syncDocuments(), 1000);
  if (!list.length && periodic) {
    periodic();
    periodic = null;
  }
  void syncDocuments();
}

function definitionsOf(doc: SyncDocument): ServerDefinition[] {
  return definitions.value.filter((d) => d.languages.includes(doc.language));
}

export function hasLanguageServer(doc: SyncDocument): boolean {
  return !!doc.path && !doc.remote && definitionsOf(doc).length > 0;
}

/** Whether every language server of the document has failed, so that nothing looks for its problems. */
export function languageServersFailed(doc: SyncDocument): boolean {
  if (!hasLanguageServer(doc)) return false;
  const root = syncs.get(doc)?.root;
  return definitionsOf(doc).every((def) => {
    const entries = [...statusTable.values()].filter((s) => s.def.key === def.key && (root === undefined || s.root === root));
    return entries.length > 0 && entries.every((s) => s.status === "failed");
  });
}

function dirOf(path: string): string {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  if (i < 0) return path;
  if (i === 0) return path.slice(0, 1);
  return path.slice(0, i);
}

function under(path: string, folder: string): boolean {
  const f = folder.replace(/[\\/]+$/, "");
  return path.startsWith(f + "/") || path.startsWith(f + "\\");
}

/** The project root of a file: the nearest folder (10 up at most) holding a project marker, else its own folder. */
export function findRoot(path: string, list: (folder: string) => Promise<string[]>): Promise<string> {
  const start = dirOf(path);
  let cached = rootCache.get(start);
  if (!cached) {
    cached = (async () => {
      let folder = start;
      for (let i = 0; i <= 10; i++) {
        const names = await list(folder).catch(() => [] as string[]);
        if (names.some((n) => ROOT_MARKERS.includes(n))) return folder;
        const up = dirOf(folder);
        if (up === folder || /^[A-Za-z]:$/.test(folder)) break;
        folder = up;
      }
      return start;
    })();
    rootCache.set(start, cached);
  }
  return cached;
}

export function clientFor(def: ServerDefinition, root: string): LspConnection | null {
  const h = need();
  const key = serverKey(def, root);
  const running = connections.get(key);
  if (running) return running;
  if (recentExits(key, h.now()) >= GIVE_UP_COUNT) return null;
  const conn = new LspConnection(
    {
      key: `${h.windowKey}:${key}#${++counter}`,
      program: def.program,
      args: def.args,
      cwd: root,
      rootUri: pathToUri(root),
      rootName: rootName(root),
      initializationOptions: def.initializationOptions,
      settings: def.settings === undefined ? undefined : withIgnore(def.settings, h.ignorePatterns()),
    },
    h.transport,
  );
  connections.set(key, conn);
  statusTable.set(key, { key, def, root, status: "starting", error: null });
  conn.onNotification("textDocument/publishDiagnostics", (p) => receiveDiagnostics(conn, def, p));
  conn.onNotification("window/showMessage", (p) => {
    const m = p as { type?: unknown; message?: unknown };
    if (m?.type === 1) h.toast("message", { text: `${def.name}: ${String(m.message ?? "")}` }, 8000);
  });
  conn.onRequest("workspace/applyEdit", async (p) => ({ applied: await workspaceEditHandler((p as { edit?: unknown })?.edit) }));
  if (def.tsserverForward) conn.onNotification("tsserver/request", (p) => void forwardTsserver(conn, def, root, p));
  conn.onExit = (code, stderr) => {
    dropDiagnostics(conn);
    for (const s of syncs.values()) s.clients.delete(conn);
    // Dying during the handshake fails the start: the start's rejection reports it, once, and gives up.
    if (!conn.handshakeDone) return;
    if (connections.get(key) === conn) connections.delete(key);
    const now = h.now();
    exitHistory.set(key, [...(exitHistory.get(key) ?? []), now]);
    const count = recentExits(key, now);
    const trimmed = stderr.trim();
    const error = trimmed ? trimmed.split("\n").slice(-6).join("\n") : `exit ${code ?? null}`;
    const entry = statusTable.get(key);
    if (entry) Object.assign(entry, { status: count >= GIVE_UP_COUNT ? "failed" : "dead", error });
    if (count >= GIVE_UP_COUNT) h.toast("lsp.failed", { name: def.name }, 10000);
    setTimeout(() => void syncDocuments(), RESTART_DELAY);
  };
  conn.run().then(
    () => {
      const entry = statusTable.get(key);
      if (entry && connections.get(key) === conn) entry.status = "ready";
      for (const s of syncs.values()) if (def.languages.includes(s.language) && s.root === root) openOn(s, conn, def);
    },
    (e: unknown) => {
      if (connections.get(key) !== conn) return;
      connections.delete(key);
      const message = e instanceof Error ? e.message : String(e);
      // The toast says the last lines; the whole of a long error output goes to the log.
      const detail = failureSummary(reasonLines(message, FAILURE_TOAST_LINES)) || message.trim();
      if (failureCut(message, detail)) console.warn(`lsp: ${def.name} did not start:\n${message}`);
      const entry = statusTable.get(key);
      if (entry) Object.assign(entry, { status: "failed", error: message });
      const now = h.now();
      exitHistory.set(key, [now, now, now]);
      h.toast("lsp.startFailed", { name: def.name, detail }, 10000);
    },
  );
  return conn;
}

async function forwardTsserver(from: LspConnection, def: ServerDefinition, root: string, params: unknown): Promise<void> {
  const target = definitions.value.find((d) => d.key === def.tsserverForward);
  const triples = Array.isArray(params) ? params : [];
  for (const t of triples) {
    const [id, command, args] = Array.isArray(t) ? t : [];
    let body: unknown = null;
    const conn = target ? clientFor(target, root) : null;
    if (conn) {
      try {
        await conn.ready;
        const answer = (await conn.request("workspace/executeCommand", { command: "typescript.tsserverRequest", arguments: [command, args] }, { timeout: 15000 })) as { body?: unknown } | null;
        body = answer?.body ?? null;
      } catch {
        body = null;
      }
    }
    from.notify("tsserver/response", [[id, body]]);
  }
}

function languageIdOf(def: ServerDefinition, language: string): string {
  return def.languageIds?.[language] ?? language;
}

function openOn(s: DocumentSync, conn: LspConnection, def: ServerDefinition): void {
  if (conn.status !== "ready" || s.clients.has(conn) || syncs.get(s.doc) !== s) return;
  flush(s);
  conn.notify("textDocument/didOpen", { textDocument: { uri: s.uri, languageId: languageIdOf(def, s.language), version: s.version, text: s.text } });
  s.clients.add(conn);
}

function closeSync(s: DocumentSync): void {
  if (s.timer) clearTimeout(s.timer);
  s.timer = null;
  for (const c of s.clients) c.notify("textDocument/didClose", { textDocument: { uri: s.uri } });
  syncs.delete(s.doc);
}

function qualifies(doc: SyncDocument): boolean {
  return doc.loaded && hasLanguageServer(doc);
}

function startSync(doc: SyncDocument, root: string): void {
  const path = doc.path!;
  const s: DocumentSync = Object.assign(new ChangeTracker(doc.text(), need().textVersion?.(doc)), {
    doc,
    path,
    root,
    uri: pathToUri(path),
    language: doc.language,
    version: 1,
    clients: new Set<LspConnection>(),
    timer: null,
    sentAt: -Infinity,
  });
  syncs.set(doc, s);
  for (const def of definitionsOf(doc)) {
    const conn = clientFor(def, root);
    if (conn?.status === "ready") openOn(s, conn, def);
  }
  if (hasDiagnostics(path)) showFileDiagnostics(path);
}

/** Brings servers and document syncs in line with the window's tabs. */
export async function syncDocuments(): Promise<void> {
  const h = host;
  if (!h) return;
  const met = new Set<SyncDocument>();
  for (const doc of h.documents()) {
    if (!qualifies(doc)) continue;
    met.add(doc);
    let s = syncs.get(doc);
    if (s && (s.path !== doc.path || s.language !== doc.language)) {
      closeSync(s);
      s = undefined;
    }
    if (!s) {
      const folder = h.rootFolders().find((f) => under(doc.path!, f) || (doc.path!.includes("\\") && under(doc.path!.toLowerCase(), f.toLowerCase())));
      if (folder) startSync(doc, folder.replace(/[\\/]+$/, "") || folder);
      else if (!lookingUp.has(doc)) {
        lookingUp.add(doc);
        const path = doc.path!;
        void findRoot(path, h.listFolder).then((root) => {
          lookingUp.delete(doc);
          if (!syncs.has(doc) && doc.path === path && qualifies(doc)) startSync(doc, root);
        });
      }
      continue;
    }
    for (const def of definitionsOf(doc)) {
      const conn = connections.get(serverKey(def, s.root)) ?? clientFor(def, s.root);
      if (conn?.status === "ready" && !s.clients.has(conn)) openOn(s, conn, def);
    }
    if (changedSinceSent(s)) schedule(s);
  }
  for (const s of [...syncs.values()]) if (!met.has(s.doc)) closeSync(s);
}

function schedule(s: DocumentSync): void {
  if (s.timer) clearTimeout(s.timer);
  s.timer = setTimeout(() => flush(s), FLUSH_DELAY);
}

function fullSync(conn: LspConnection): boolean {
  const sync = conn.capabilities.textDocumentSync as unknown;
  return sync === 1 || (typeof sync === "object" && sync !== null && (sync as { change?: unknown }).change === 1);
}

function changedSinceSent(s: DocumentSync): boolean {
  const version = host?.textVersion?.(s.doc);
  return version !== undefined ? version !== s.sent : s.doc.text() !== s.text;
}

/** `current`: the document's text (or text object) when the caller has it, as the change listener does. */
function flush(s: DocumentSync, current?: unknown): void {
  if (s.timer) clearTimeout(s.timer);
  s.timer = null;
  const version = current ?? host?.textVersion?.(s.doc);
  // With a text object to compare, the document's text is only read when it changed.
  const changes =
    version === undefined
      ? takeChanges(s, s.doc.text())
      : typeof version === "string"
        ? takeChanges(s, version)
        : takeChanges(s, current === undefined ? () => s.doc.text() : () => String(current), version);
  if (!changes) return;
  s.sentAt = need().now();
  s.version++;
  for (const c of s.clients)
    c.notify("textDocument/didChange", { textDocument: { uri: s.uri, version: s.version }, contentChanges: fullSync(c) ? changes.full : changes.ranged });
}

/** Called for every editor transaction that changed a document; `newText` is its new text (or text object). */
export function documentChanged(doc: SyncDocument, changes: ChangeSet, newText: unknown): void {
  const s = syncs.get(doc);
  if (!s) return;
  addChanges(s, changes, newText);
  // The first edit after a quiet spell goes at once, so the server starts on it without waiting;
  // edits that follow a send closely are composed and go together once the typing pauses.
  if (!s.timer && need().now() - s.sentAt >= FLUSH_DELAY) flush(s, newText);
  else schedule(s);
}

/** The sync of a document whose editor shows a state with this path (the update listener's lookup). */
export function syncOfPath(path: string | null): SyncDocument | null {
  if (!path) return null;
  for (const s of syncs.values()) if (s.path === path) return s.doc;
  return null;
}

export function documentSaved(doc: SyncDocument): void {
  const s = syncs.get(doc);
  if (!s) return;
  flush(s);
  for (const c of s.clients) c.notify("textDocument/didSave", { textDocument: { uri: s.uri }, text: s.text });
}

/** The document's ready connections that have the capability, its changes left pending (for checks made on every keystroke). */
export function connectionsWith(doc: SyncDocument, capability: string): LspConnection[] {
  const s = syncs.get(doc);
  if (!s) return [];
  return [...s.clients].filter((c) => c.status === "ready" && !!c.capabilities[capability]);
}

/** Syncs the document now; its ready connections that have the capability. */
export function clientsWith(doc: SyncDocument, capability: string): { client: LspConnection; uri: string; text: string }[] {
  const s = syncs.get(doc);
  if (!s) return [];
  flush(s);
  return [...s.clients].filter((c) => c.status === "ready" && !!c.capabilities[capability]).map((client) => ({
      client,
      uri: s.uri,
      // Read only by the features that place positions in the string.
      get text() {
        return s.text;
      },
    }));
}

export function readyClients(): LspConnection[] {
  return [...connections.values()].filter((c) => c.status === "ready");
}

function receiveDiagnostics(conn: LspConnection, def: ServerDefinition, params: unknown): void {
  const p = (params ?? {}) as { uri?: unknown; diagnostics?: unknown };
  const path = typeof p.uri === "string" ? uriToPath(p.uri) : null;
  if (!path) return;
  const existing = [...syncs.values()].find((s) => samePath(s.path, path))?.path ?? path;
  setDiagnostics(existing, conn.key, toDiagnostics(existing, p.diagnostics, def.name));
  showFileDiagnostics(existing);
}

const SEVERITIES = ["error", "warning", "info", "hint"] as const;

/** A file's diagnostics as editor diagnostics over the document's text. */
export function editorDiagnostics(text: string | EditorText, list: Diagnostic[]): EditorDiagnostic[] {
  let offset: (p: Diagnostic["from"]) => number;
  if (typeof text === "string") {
    const starts = lineStarts(text);
    offset = (p) => positionToOffset(text, p, starts);
  } else
    offset = (p) => {
      const line = Number(p?.line) || 0;
      if (line >= text.lines) return text.length;
      if (line < 0) return 0;
      const l = text.line(line + 1);
      return Math.min(l.from + Math.max(0, Number(p?.character) || 0), l.to);
    };
  return list.map((d) => {
    const from = offset(d.from);
    let to = Math.max(from, offset(d.to));
    if (to === from) to = Math.min(from + 1, text.length);
    return { from, to, severity: SEVERITIES[d.severity - 1] ?? "info", message: d.message, source: d.source };
  });
}

function showFileDiagnostics(path: string): void {
  const s = [...syncs.values()].find((x) => samePath(x.path, path));
  if (!s || !host) return;
  // The editor's text object places them without reading the whole text.
  const version = host.textVersion?.(s.doc) as EditorText | undefined;
  host.showDiagnostics(s.doc, editorDiagnostics(version && typeof version.line === "function" ? version : s.doc.text(), fileDiagnostics(path)));
}

// The marks of a server that went leave the editors with its list.
function dropDiagnostics(conn: LspConnection): void {
  for (const path of dropConnection(conn.key)) showFileDiagnostics(path);
}

async function stopServer(key: string): Promise<void> {
  const conn = connections.get(key);
  statusTable.delete(key);
  if (!conn) return;
  connections.delete(key);
  dropDiagnostics(conn);
  for (const s of syncs.values()) s.clients.delete(conn);
  await conn.stop();
}

export async function restartServers(): Promise<void> {
  exitHistory.clear();
  await Promise.all([...new Set([...connections.keys(), ...statusTable.keys()])].map((k) => stopServer(k)));
  for (const s of syncs.values()) {
    if (s.timer) clearTimeout(s.timer);
    s.clients.clear();
  }
  syncs.clear();
  await syncDocuments();
}

export async function stopAllServers(): Promise<void> {
  await Promise.all([...connections.keys()].map((k) => stopServer(k)));
}
