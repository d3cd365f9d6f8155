/**
 * The page side of the desktop framework: the only module of the interface that knows
 * how commands travel to the backend. Everything else calls `invoke`.
 */

/** Metadata that the framework places in every page before its scripts run. */
export interface FrameworkInternals {
  metadata: {
    currentWindow: { label: string };
    currentWebview: { label: string };
  };
  /** Per-process key that proves a call comes from one of the program's own pages. */
  invokeKey: string;
  /** Present when the program runs under WebDriver automation (end-to-end tests). */
  automation?: boolean;
}

declare global {
  interface Window {
    __KIV_INTERNALS__?: FrameworkInternals;
  }
}

/** Header that carries the per-process key with every call. */
export const INVOKE_KEY_HEADER = "Kiv-Invoke-Key";

/** True when the page runs inside the framework (its marker is present). */
export function isFramework(): boolean {
  return typeof window !== "undefined" && window.__KIV_INTERNALS__ !== undefined;
}

/** The framework's metadata, or undefined outside the framework. */
export function internalsOf(): FrameworkInternals | undefined {
  return typeof window === "undefined" ? undefined : window.__KIV_INTERNALS__;
}

function internals(): FrameworkInternals {
  const value = window.__KIV_INTERNALS__;
  if (!value) throw new Error("not running inside the framework");
  return value;
}

/** The label of this page's window ("main" outside the framework). */
export function currentWindowLabel(): string {
  return isFramework() ? internals().metadata.currentWindow.label : "main";
}

/** The label of this page's web view. */
export function currentWebviewLabel(): string {
  return isFramework() ? internals().metadata.currentWebview.label : "main";
}

/** Arguments of a command: one JSON object, or raw bytes for the raw-body commands. */
export type InvokeArgs = Record<string, unknown> | ArrayBuffer | Uint8Array;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

/** The URL of a command on the command scheme. */
export function commandUrl(cmd: string): string {
  return `ipc://localhost/${encodeURIComponent(cmd)}`;
}

/**
 * Calls a backend or framework command. Resolves with the parsed JSON answer or, for
 * commands that answer bytes, an ArrayBuffer. Rejects with the backend's error value:
 * a `CommandError` object, or a plain string for the framework's own refusals.
 */
export async function invoke<T = unknown>(
  cmd: string,
  args: InvokeArgs = {},
  options: InvokeOptions = {},
): Promise<T> {
  const raw = args instanceof ArrayBuffer || args instanceof Uint8Array;
  const headers: Record<string, string> = {
    ...options.headers,
    "Content-Type": raw ? "application/octet-stream" : "application/json",
    [INVOKE_KEY_HEADER]: internals().invokeKey,
  };
  const body = raw ? (args as BodyInit) : JSON.stringify(args);
  const response = await fetch(commandUrl(cmd), { method: "POST", headers, body });
  const type = response.headers.get("Content-Type") ?? "";
  const value: unknown = type.startsWith("application/json")
    ? await response.json()
    : await response.arrayBuffer();
  if (!response.ok) throw value;
  return value as T;
}

/** The script message handler of the framework's one-way calls. */
export const SEND_HANDLER = "kivSend";

interface ScriptMessages {
  webkit?: { messageHandlers?: Record<string, { postMessage(message: unknown): void } | undefined> };
}

/**
 * Hands a command to the backend without waiting for its answer: one message, nothing
 * comes back, not even a failure (the backend logs it). For calls the backend waits on,
 * such as a forwarded tool's answer. Where the framework offers no such way, it invokes.
 */
export function send(cmd: string, args: Record<string, unknown> = {}): void {
  const handler = (window as unknown as ScriptMessages).webkit?.messageHandlers?.[SEND_HANDLER];
  if (!handler) {
    invoke(cmd, args).catch(() => {});
    return;
  }
  handler.postMessage({ k: internals().invokeKey, c: cmd, b: JSON.stringify(args) });
}
