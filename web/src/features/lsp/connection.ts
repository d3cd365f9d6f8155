/** One language server of the window: JSON-RPC 2.0 over the backend's lsp commands and events. */

export class LspError extends Error {
  constructor(
    readonly code: number,
    message: string,
  ) {
    super(message);
  }
}

export const STOPPED = -32099;
export const NO_ANSWER = -32098;
export const CANCELLED = -32800;

export interface StartInfo {
  key: string;
  program: string;
  args: string[];
  cwd: string;
  rootUri: string;
  rootName: string;
  initializationOptions?: unknown;
  settings?: unknown;
}

/** What a connection needs of the backend. */
export interface LspTransport {
  start(id: string, program: string, args: string[], cwd: string): Promise<unknown>;
  send(id: string, message: string): Promise<unknown>;
  stop(id: string): Promise<unknown>;
  /** Makes the backend's events for this id reach the connection (from `run`) or stop reaching it. */
  attach(connection: LspConnection): void;
  detach(connection: LspConnection): void;
}

type Handler = (params: unknown) => unknown;

const docFormats = ["markdown", "plaintext"];

/** The client capabilities sent in `initialize`. */
export const CLIENT_CAPABILITIES = {
  general: { positionEncodings: ["utf-16"] },
  textDocument: {
    synchronization: { didSave: true, dynamicRegistration: false },
    completion: {
      completionItem: {
        snippetSupport: true,
        documentationFormat: docFormats,
        deprecatedSupport: true,
        insertReplaceSupport: false,
        labelDetailsSupport: true,
        resolveSupport: { properties: ["documentation", "detail", "additionalTextEdits"] },
      },
      contextSupport: true,
    },
    hover: { contentFormat: docFormats },
    signatureHelp: {
      signatureInformation: { documentationFormat: docFormats, parameterInformation: { labelOffsetSupport: true }, activeParameterSupport: true },
      contextSupport: true,
    },
    definition: { linkSupport: true },
    declaration: { linkSupport: true },
    typeDefinition: { linkSupport: true },
    implementation: { linkSupport: true },
    references: {},
    documentSymbol: { hierarchicalDocumentSymbolSupport: true },
    rename: { prepareSupport: true },
    publishDiagnostics: { relatedInformation: false, tagSupport: { valueSet: [1, 2] } },
  },
  workspace: { configuration: true, workspaceFolders: true, applyEdit: true, workspaceEdit: { documentChanges: true }, symbol: {}, didChangeConfiguration: {} },
  window: { workDoneProgress: true, showMessage: {} },
};

/** The value at a dotted section of the settings; null where the path runs out. */
export function settingAt(settings: unknown, section: unknown): unknown {
  if (typeof section !== "string" || section === "") return settings ?? null;
  let value: unknown = settings;
  for (const part of section.split(".")) {
    if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
    value = (value as Record<string, unknown>)[part];
    if (value === undefined) return null;
  }
  return value ?? null;
}

interface Pending {
  resolve(v: unknown): void;
  reject(e: unknown): void;
}

export class LspConnection {
  status: "starting" | "ready" | "dead" = "starting";
  capabilities: Record<string, unknown> = {};
  readonly ready: Promise<void>;
  seq = 0;
  readonly pending = new Map<number, Pending>();
  readonly requests = new Map<string, Handler>();
  readonly notifications = new Map<string, Handler>();
  onExit: ((code: unknown, stderr: string) => void) | null = null;
  /** Set once the handshake is done: an exit before it is the start's failure, not a fall. */
  handshakeDone = false;
  private settleReady!: { resolve(): void; reject(e: unknown): void };
  private exitError: LspError | null = null;

  constructor(
    readonly start: StartInfo,
    private readonly transport: LspTransport,
  ) {
    this.ready = new Promise<void>((resolve, reject) => (this.settleReady = { resolve, reject }));
    this.ready.catch(() => {});
    this.onRequest("workspace/configuration", (p) => {
      const items = (p as { items?: { section?: unknown }[] })?.items;
      return Array.isArray(items) ? items.map((i) => settingAt(start.settings, i?.section)) : [];
    });
    this.onRequest("workspace/workspaceFolders", () => [{ uri: start.rootUri, name: start.rootName }]);
    for (const m of ["client/registerCapability", "client/unregisterCapability", "window/workDoneProgress/create", "window/showMessageRequest"])
      this.onRequest(m, () => null);
    for (const m of ["window/logMessage", "$/progress"]) this.onNotification(m, () => {});
  }

  get key(): string {
    return this.start.key;
  }

  async run(): Promise<void> {
    try {
      this.transport.attach(this);
      await this.transport.start(this.key, this.start.program, this.start.args, this.start.cwd);
      const params: Record<string, unknown> = {
        processId: null,
        clientInfo: { name: "Kiv Zova" },
        locale: typeof navigator !== "undefined" ? navigator.language : "en",
        rootUri: this.start.rootUri,
        workspaceFolders: [{ uri: this.start.rootUri, name: this.start.rootName }],
        capabilities: CLIENT_CAPABILITIES,
      };
      if (this.start.initializationOptions !== undefined && this.start.initializationOptions !== null) params.initializationOptions = this.start.initializationOptions;
      const answer = (await this.request("initialize", params)) as { capabilities?: unknown } | null;
      const caps = answer?.capabilities;
      this.capabilities = caps && typeof caps === "object" ? (caps as Record<string, unknown>) : {};
      this.notify("initialized", {});
      if (this.start.settings !== undefined && this.start.settings !== null) this.notify("workspace/didChangeConfiguration", { settings: this.start.settings });
      if (this.status === "dead") throw new LspError(STOPPED, "server stopped");
      this.status = "ready";
      this.handshakeDone = true;
      this.settleReady.resolve();
    } catch (e) {
      this.status = "dead";
      this.transport.detach(this);
      await this.transport.stop(this.key).catch(() => {});
      // A server that ended during the handshake fails with what it wrote, not "server stopped".
      const failure = this.exitError ?? e;
      this.settleReady.reject(failure);
      throw failure;
    }
  }

  private send(message: Record<string, unknown>): void {
    this.transport.send(this.key, JSON.stringify({ jsonrpc: "2.0", ...message })).catch(() => {});
  }

  request(method: string, params?: unknown, options: { timeout?: number; signal?: AbortSignal } = {}): Promise<unknown> {
    if (this.status === "dead") return Promise.reject(new LspError(STOPPED, "server stopped"));
    const id = ++this.seq;
    return new Promise((resolve, reject) => {
      let timer: ReturnType<typeof setTimeout> | null = null;
      const onAbort = () => {
        if (!this.pending.has(id)) return;
        this.notify("$/cancelRequest", { id });
        entry.reject(new LspError(CANCELLED, "cancelled"));
      };
      const done = () => {
        this.pending.delete(id);
        if (timer) clearTimeout(timer);
        options.signal?.removeEventListener("abort", onAbort);
      };
      const entry: Pending = {
        resolve: (v) => (done(), resolve(v)),
        reject: (e) => (done(), reject(e)),
      };
      this.pending.set(id, entry);
      if (options.timeout !== undefined) timer = setTimeout(() => entry.reject(new LspError(NO_ANSWER, `${method}: no answer`)), options.timeout);
      if (options.signal) {
        if (options.signal.aborted) queueMicrotask(onAbort);
        else options.signal.addEventListener("abort", onAbort);
      }
      this.send(params === undefined ? { id, method } : { id, method, params });
    });
  }

  notify(method: string, params?: unknown): void {
    if (this.status === "dead") return;
    this.send(params === undefined ? { method } : { method, params });
  }

  onRequest(method: string, handler: Handler): void {
    this.requests.set(method, handler);
  }

  onNotification(method: string, handler: Handler): void {
    this.notifications.set(method, handler);
  }

  receive(text: unknown): void {
    let m: Record<string, unknown>;
    try {
      m = JSON.parse(String(text));
    } catch {
      return;
    }
    if (!m || typeof m !== "object") return;
    const method = m.method;
    if (typeof method !== "string") {
      const entry = this.pending.get(m.id as number);
      if (!entry) return;
      if (m.error) {
        const err = m.error as { code?: unknown; message?: unknown };
        entry.reject(new LspError(typeof err.code === "number" ? err.code : -1, typeof err.message === "string" ? err.message : "error"));
      } else entry.resolve(m.result ?? null);
      return;
    }
    if ("id" in m && m.id !== undefined && m.id !== null) {
      void this.answer(m.id, method, m.params);
      return;
    }
    try {
      this.notifications.get(method)?.(m.params);
    } catch (e) {
      console.error(`lsp ${method}`, e);
    }
  }

  private async answer(id: unknown, method: string, params: unknown): Promise<void> {
    try {
      const handler = this.requests.get(method);
      if (!handler) throw new LspError(-32601, `unhandled ${method}`);
      const result = await handler(params);
      this.send({ id, result: result ?? null });
    } catch (e) {
      const code = e instanceof LspError ? e.code : -32603;
      this.send({ id, error: { code, message: e instanceof Error ? e.message : String(e) } });
    }
  }

  private dropPending(): void {
    for (const entry of [...this.pending.values()]) entry.reject(new LspError(STOPPED, "server stopped"));
  }

  exited(code: unknown, stderr: unknown): void {
    const was = this.status;
    const text = typeof stderr === "string" ? stderr : "";
    this.status = "dead";
    this.transport.detach(this);
    this.exitError = new LspError(STOPPED, text.trim() || "server stopped");
    this.dropPending();
    this.settleReady.reject(this.exitError);
    if (was !== "dead") this.onExit?.(code, text);
  }

  async stop(): Promise<void> {
    if (this.status === "dead") return;
    if (this.status === "ready") {
      await this.request("shutdown", null, { timeout: 1500 }).catch(() => {});
      this.notify("exit");
    }
    this.status = "dead";
    this.transport.detach(this);
    this.dropPending();
    this.settleReady.reject(new LspError(STOPPED, "server stopped"));
    await this.transport.stop(this.key).catch(() => {});
  }
}
