/**
 * `backend`: one method per backend command, plus the event subscriptions and the native
 * file pickers. Holds no state; every call stands alone and rejects with the backend's
 * failure value unchanged (callers decide what to show, usually `errorText`).
 */
import {
  Channel,
  currentWindowLabel,
  invoke,
  isFramework,
  listen,
  pickFile,
  pickFiles,
  pickFolder,
  pickSavePath,
  send,
} from "../framework";
import { PLAIN_METHODS, WINDOW_METHODS, argsOf, commandOf, keysOf } from "./backendTable";
import type { TableMethods } from "./backendTable";
import { createDevTransport } from "./backendDev";
import type { Transport } from "./transport";

export type { Transport } from "./transport";

export const frameworkTransport: Transport = {
  invoke: (cmd, args, options) => invoke(cmd, args, options),
  send: (cmd, args) => send(cmd, args),
  channel: (onMessage) => new Channel(onMessage),
  listen: (event, handler) => listen(event, (e) => handler(e.payload)),
  pickFile,
  pickFiles,
  pickFolder,
  pickSavePath,
  windowLabel: currentWindowLabel,
};

/** The backend's failure value. */
export interface CommandError {
  zova: string;
  message: string;
  detail?: string | null;
}

export function isCommandError(value: unknown): value is CommandError {
  return typeof value === "object" && value !== null && typeof (value as { zova?: unknown }).zova === "string";
}

export interface LaunchItem {
  path: string;
  isDir: boolean;
  line: number | null;
  col: number | null;
}

/** A batch of launch arguments, from `open_args` or the "open-args" event. */
export interface LaunchBatch {
  items: LaunchItem[];
  diff: boolean;
  search: string | null;
  benchScroll: boolean;
  waitToken: string | null;
}

export interface ConfigFile {
  path: string;
  text: string | null;
}

export interface FilterOptions {
  showHidden: boolean;
  folderExcludes: string[];
  fileExcludes: string[];
  useGitignore: boolean;
}

export interface TreeEntry {
  name: string;
  path: string;
  isDir: boolean;
  size: number;
  modified: number;
  symlink: boolean;
  /** The path's bytes in hex, given only where they are no UTF-8 text (`path` then holds U+FFFD). */
  pathHex?: string;
}

export interface Fingerprint {
  fileId: string;
  size: number;
  modified: number;
  samples: number;
}

export interface TextOpenOptions {
  maxBytes?: number | null;
  maxLine?: number | null;
  encoding?: string | null;
  forceText?: boolean | null;
}

/** A document as `text_open` answers it: the metadata and the decoded text. */
export interface OpenedText {
  kind: "text" | "binary" | "large";
  path?: string;
  name: string;
  size?: number;
  encoding?: string;
  bom?: boolean;
  lineEnding?: string;
  lossy?: boolean;
  readonly?: boolean;
  fingerprint?: Fingerprint;
  text: string;
  [field: string]: unknown;
}

export interface SaveMeta {
  path: string;
  encoding: string;
  bom: boolean;
  lineEnding: string;
  atomic?: boolean;
  overwrite?: boolean;
  expected?: Fingerprint | null;
}

export interface TerminalSpawnOptions {
  profile?: unknown;
  custom?: unknown;
  remote?: unknown;
  cwd: unknown;
  persist?: unknown;
  integrate?: unknown;
  cols: number;
  rows: number;
}

export interface MoveOptions {
  rows?: number;
  goal?: number | null;
  goals?: (number | null)[];
  tabWidth: number;
  wrap: unknown;
}

/** Methods whose answers the interface reads, with their shapes. */
interface TypedMethods {
  coreVersion(): Promise<string>;
  processMemoryMb(): Promise<number>;
  /** The index of the first of `families` the system has a font of, or null. */
  uiFontFamily(families: string[]): Promise<number | null>;
  openArgs(): Promise<LaunchBatch | null>;
  /** The main window's session holds what the launch opened: a page loaded again gets no launch. */
  openArgsTaken(): Promise<null>;
  waitDone(token: string): Promise<null>;
  configRead(name: string): Promise<ConfigFile>;
  configWrite(name: string, text: string): Promise<string>;
  sublimePreferences(): Promise<string | null>;
  sublimeKeymap(): Promise<string | null>;
  textChanged(path: string, expected: Fingerprint | null): Promise<boolean>;
  treeList(path: string, filters: FilterOptions): Promise<TreeEntry[]>;
  treeWatch(roots: string[]): Promise<null>;
  filesInvalidate(): Promise<null>;
  fsCreateDir(path: string): Promise<null>;
  largeSetBudget(mb: number): Promise<null>;
  terminalReset(): Promise<null>;
  sessionRead(window?: string | null): Promise<unknown>;
  historyAdd(path: string, text: string, kind: "save" | "auto", days: number): Promise<null>;
  packagesRead(id: string, path: string): Promise<string>;
}

type Unlisten = () => void;

interface SpecialMethods {
  // Binary replies
  textOpen(path: string, options?: TextOpenOptions): Promise<OpenedText>;
  sshTextOpen(id: string, path: string, options?: Omit<TextOpenOptions, "forceText">): Promise<OpenedText>;
  // Raw bodies
  textSave(text: string, meta: SaveMeta): Promise<unknown>;
  sshTextSave(text: string, meta: unknown): Promise<unknown>;
  bufferSnapshot(id: string, text: string): Promise<unknown>;
  undoWrite(id: string, text: string): Promise<unknown>;
  // Channels
  agentCliStart(id: unknown, program: unknown, args: unknown, cwd: unknown, env: unknown, onEvent: (m: unknown) => void): Promise<unknown>;
  agentCodexFollow(onEvent: (m: unknown) => void): Promise<unknown>;
  agentApiRequest(id: unknown, providerId: unknown, path: unknown, body: unknown, base: unknown, proxy: unknown, onLine: (line: unknown) => void): Promise<unknown>;
  remoteStart(hub: unknown, onEvent: (m: unknown) => void): Promise<unknown>;
  analysisExec(job: unknown, connection: unknown, root: unknown, spec: unknown, args: unknown, onOutput: (m: unknown) => void): Promise<unknown>;
  compareFolders(left: unknown, right: unknown, skip: unknown, onMessage: (m: unknown) => void): Promise<unknown>;
  compareLarge(left: unknown, right: unknown, options: unknown, onMessage: (m: unknown) => void): Promise<unknown>;
  terminalSpawn(options: TerminalSpawnOptions, onOutput: (bytes: Uint8Array) => void, onExit: (code: unknown) => void): Promise<unknown>;
  sshTransfer(
    job: unknown,
    connection: unknown,
    direction: unknown,
    sources: unknown,
    target: unknown,
    onConflict: unknown,
    onProgress: (m: unknown) => void,
    targetConnection?: unknown,
    options?: unknown,
  ): Promise<unknown>;
  findInFiles(request: unknown, onMessage: (m: unknown) => void): Promise<unknown>;
  // Arguments shaped by the method
  trayConfigure(config: Record<string, unknown>): Promise<unknown>;
  sshBitviseInstall(spec: unknown, profilePath: unknown, keyPath: unknown, passphrase: unknown, keepPassphrase: unknown, sexecPath: unknown): Promise<unknown>;
  largeMove(id: unknown, offset: unknown, motion: unknown, options: MoveOptions): Promise<unknown>;
  largeMoveMany(id: unknown, offsets: unknown, motion: unknown, options: MoveOptions): Promise<unknown>;
  largeClose(id: unknown, discard?: boolean): Promise<unknown>;
  // One way: a forwarded tool call's answer, a language server's message (ordered)
  agentReply(id: unknown, result: unknown): Promise<unknown>;
  lspSend(id: unknown, message: unknown): Promise<unknown>;
  // Events
  onSyncStatus(cb: (payload: unknown) => void): Promise<Unlisten>;
  onSyncApplied(cb: (payload: { groups: string[] }) => void): Promise<Unlisten>;
  onAgentRequest(cb: (payload: unknown) => void): Promise<Unlisten>;
  onAgentCancel(cb: (payload: unknown) => void): Promise<Unlisten>;
  onTrayMcpToggle(cb: () => void): Promise<Unlisten>;
  onTrayExit(cb: () => void): Promise<Unlisten>;
  onTreeChanged(cb: (paths: string[]) => void): Promise<Unlisten>;
  onSshPrompt(cb: (payload: unknown) => void): Promise<Unlisten>;
  onSshStatus(cb: (payload: unknown) => void): Promise<Unlisten>;
  onOpenArgs(cb: (batch: LaunchBatch) => void): Promise<Unlisten>;
  onLspMessage(cb: (id: unknown, message: unknown) => void): Promise<Unlisten>;
  onLspExit(cb: (id: unknown, code: unknown, stderr: unknown) => void): Promise<Unlisten>;
  onPackagesNpm(cb: (id: unknown, line: unknown) => void): Promise<Unlisten>;
  onPackagesChanged(cb: (id: unknown, installing: unknown) => void): Promise<Unlisten>;
  // Native dialogs
  pickFile(title: string): Promise<string | null>;
  pickFiles(title: string): Promise<string[]>;
  pickFolder(title: string): Promise<string | null>;
  pickSavePath(title: string, defaultPath?: string): Promise<string | null>;
}

type PlainMethods = TableMethods<typeof PLAIN_METHODS> & TableMethods<typeof WINDOW_METHODS>;
export type Backend = Omit<PlainMethods, keyof TypedMethods> & TypedMethods & SpecialMethods;

const utf8 = new TextEncoder();
const utf8Decoder = new TextDecoder();

/** Splits a `text_open` reply: a 32-bit little-endian length, that much JSON, then the text. */
export function parseTextReply(reply: ArrayBuffer | Uint8Array): OpenedText {
  const bytes = reply instanceof Uint8Array ? reply : new Uint8Array(reply);
  // A cut reply fails as a failure of the read, never as a stray exception of the parser.
  const broken = (why: string) => ({ zova: "io", message: why, detail: why });
  if (bytes.byteLength < 4) throw broken(`the reply holds ${bytes.byteLength} bytes, fewer than its 4-byte length`);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const length = view.getUint32(0, true);
  if (length > bytes.byteLength - 4) throw broken(`the reply's metadata is cut short (${bytes.byteLength - 4} of ${length} bytes)`);
  let meta: Omit<OpenedText, "text">;
  try {
    meta = JSON.parse(utf8Decoder.decode(bytes.subarray(4, 4 + length))) as Omit<OpenedText, "text">;
  } catch {
    throw broken("the reply's metadata is no JSON");
  }
  return { ...meta, text: utf8Decoder.decode(bytes.subarray(4 + length)) } as OpenedText;
}

function textOptions(options: TextOpenOptions | undefined, forceText: boolean): Record<string, unknown> {
  const o = options ?? {};
  const out: Record<string, unknown> = { maxBytes: o.maxBytes ?? null, maxLine: o.maxLine ?? null, encoding: o.encoding ?? null };
  if (forceText) out.forceText = o.forceText ?? null;
  return out;
}

/** Builds the wrapper over `t`. */
export function createBackend(t: Transport): Backend {
  const out: Record<string, unknown> = {};
  for (const [method, spec] of Object.entries(PLAIN_METHODS)) {
    const keys = keysOf(spec);
    out[method] = (...values: unknown[]) => t.invoke(commandOf(method), argsOf(keys, values));
  }
  for (const [method, spec] of Object.entries(WINDOW_METHODS)) {
    const keys = keysOf(spec);
    out[method] = (...values: unknown[]) => t.invoke(commandOf(method), { window: t.windowLabel(), ...argsOf(keys, values) });
  }

  const raw = (cmd: string, text: string, headers: Record<string, string>) => t.invoke(cmd, utf8.encode(text), { headers });
  const chan = <T>(onMessage: (m: T) => void) => t.channel((m) => onMessage(m as T));
  const on = (event: string, cb: (payload: unknown) => void) => t.listen(event, cb);
  // Calls whose answer nobody reads: one message, in the order sent, when the transport can.
  const oneWay = (cmd: string, args: Record<string, unknown>): Promise<unknown> => {
    if (!t.send) return t.invoke(cmd, args);
    t.send(cmd, args);
    return Promise.resolve(null);
  };

  const special: SpecialMethods = {
    textOpen: async (path, options) =>
      parseTextReply(await t.invoke<ArrayBuffer>("text_open", { path, ...textOptions(options, true) })),
    sshTextOpen: async (id, path, options) =>
      parseTextReply(await t.invoke<ArrayBuffer>("ssh_text_open", { id, path, ...textOptions(options, false) })),
    textSave: (text, meta) => raw("text_save", text, { "x-meta": encodeURIComponent(JSON.stringify(meta)) }),
    sshTextSave: (text, meta) => raw("ssh_text_save", text, { "x-meta": encodeURIComponent(JSON.stringify(meta)) }),
    bufferSnapshot: (id, text) => raw("buffer_snapshot", text, { "x-buffer": id }),
    undoWrite: (id, text) => raw("undo_write", text, { "x-buffer": id }),

    agentCliStart: (id, program, args, cwd, env, onEvent) =>
      t.invoke("agent_cli_start", { id, program, args, cwd, env, events: chan(onEvent) }),
    agentCodexFollow: (onEvent) => t.invoke("agent_codex_follow", { events: chan(onEvent) }),
    agentApiRequest: async (id, providerId, path, body, base, proxy, onLine) => {
      // Lines come in batches per frame and may follow the reply: the request is over once its
      // stream has ended, so the last lines (the usage) are read before the caller goes on.
      const events = chan<{ line?: unknown }>((m) => onLine(m?.line)) as { closed?: boolean; onclose?: (() => void) | null } | null;
      const ended = new Promise<void>((resolve) => {
        if (events && typeof events === "object" && "onclose" in events && !events.closed) events.onclose = resolve;
        else resolve();
      });
      const reply = await t.invoke("agent_api_request", { id, providerId, path, body, base, proxy, events });
      await ended;
      return reply;
    },
    remoteStart: (hub, onEvent) => t.invoke("remote_start", { window: t.windowLabel(), hub, events: chan(onEvent) }),
    analysisExec: (job, connection, root, spec, args, onOutput) =>
      t.invoke("analysis_exec", { job, connection, root, spec, args, output: chan(onOutput) }),
    compareFolders: (left, right, skip, onMessage) => t.invoke("compare_folders", { left, right, skip, channel: chan(onMessage) }),
    compareLarge: (left, right, options, onMessage) => t.invoke("compare_large", { left, right, options, channel: chan(onMessage) }),
    terminalSpawn: (o, onOutput, onExit) =>
      t.invoke("terminal_spawn", {
        profile: o.profile ?? null,
        custom: o.custom ?? null,
        remote: o.remote ?? null,
        cwd: o.cwd,
        persist: o.persist ?? null,
        integrate: o.integrate ?? null,
        cols: o.cols,
        rows: o.rows,
        output: chan<unknown>((m) => {
          if (m instanceof Uint8Array) onOutput(m);
          else if (Array.isArray(m)) onOutput(Uint8Array.from(m as number[]));
        }),
        events: chan<{ type?: unknown; zova?: unknown }>((m) => {
          if (m?.type === "exit") onExit(m.zova);
        }),
      }),
    sshTransfer: (job, connection, direction, sources, target, onConflict, onProgress, targetConnection, options) =>
      t.invoke("ssh_transfer", {
        job,
        connection,
        direction,
        sources,
        target,
        onConflict,
        progress: chan(onProgress),
        targetConnection: targetConnection ?? null,
        options: options ?? null,
      }),
    findInFiles: (request, onMessage) => t.invoke("find_in_files", { request, channel: chan(onMessage) }),

    trayConfigure: (config) => t.invoke("tray_configure", config),
    sshBitviseInstall: (spec, profilePath, keyPath, passphrase, keepPassphrase, sexecPath) =>
      t.invoke("ssh_bitvise_install", { options: { spec, profilePath, keyPath, passphrase, keepPassphrase, sexecPath } }),
    largeMove: (id, offset, motion, o) =>
      t.invoke("large_move", { id, offset, motion, rows: o.rows ?? 1, goal: o.goal ?? null, tabWidth: o.tabWidth, wrap: o.wrap }),
    largeMoveMany: (id, offsets, motion, o) =>
      t.invoke("large_move_many", { id, offsets, motion, rows: o.rows ?? 1, goals: o.goals ?? [], tabWidth: o.tabWidth, wrap: o.wrap }),
    largeClose: (id, discard) => t.invoke("large_close", { id, discard: discard ?? false }),

    agentReply: (id, result) => oneWay("agent_reply", { id, result }),
    lspSend: (id, message) => oneWay("lsp_send", { id, message }),

    onSyncStatus: (cb) => on("sync-status", cb),
    onSyncApplied: (cb) => on("sync-applied", (p) => cb(p as { groups: string[] })),
    onAgentRequest: (cb) => on("agent-request", cb),
    onAgentCancel: (cb) => on("agent-cancel", cb),
    onTrayMcpToggle: (cb) => on("tray-mcp-toggle", () => cb()),
    onTrayExit: (cb) => on("tray-exit", () => cb()),
    onTreeChanged: (cb) => on("tree-changed", (p) => cb(p as string[])),
    onSshPrompt: (cb) => on("ssh-prompt", cb),
    onSshStatus: (cb) => on("ssh-status", cb),
    onOpenArgs: (cb) => on("open-args", (p) => cb(p as LaunchBatch)),
    onLspMessage: (cb) => on("lsp-message", (p) => cb((p as { id?: unknown })?.id, (p as { message?: unknown })?.message)),
    onLspExit: (cb) =>
      on("lsp-exit", (p) => {
        const e = (p ?? {}) as { id?: unknown; zova?: unknown; stderr?: unknown };
        cb(e.id, e.zova, e.stderr);
      }),
    onPackagesNpm: (cb) => on("packages-npm", (p) => cb((p as { id?: unknown })?.id, (p as { line?: unknown })?.line)),
    onPackagesChanged: (cb) => on("packages-changed", (p) => cb((p as { id?: unknown })?.id, (p as { installing?: unknown })?.installing)),

    pickFile: (title) => t.pickFile(title),
    pickFiles: (title) => t.pickFiles(title),
    pickFolder: (title) => t.pickFolder(title),
    pickSavePath: (title, defaultPath) => t.pickSavePath(title, defaultPath),
  };
  return Object.freeze(Object.assign(out, special)) as unknown as Backend;
}

export const backend: Backend = createBackend(isFramework() ? frameworkTransport : createDevTransport());
