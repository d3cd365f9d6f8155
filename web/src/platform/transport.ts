import type { InvokeArgs, InvokeOptions } from "../framework";

/** What the backend wrapper needs of the framework; tests and the development page give their own. */
export interface Transport {
  invoke<T = unknown>(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T>;
  /** Hands a command over without its answer; without it, such calls are invoked. */
  send?(cmd: string, args: Record<string, unknown>): void;
  /** A stream whose messages go to `onMessage`; it travels inside the arguments. */
  channel(onMessage: (message: unknown) => void): unknown;
  /** Listens to a backend event from any source; resolves with the function that stops it. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  pickFile(title: string): Promise<string | null>;
  pickFiles(title: string): Promise<string[]>;
  pickFolder(title: string): Promise<string | null>;
  pickSavePath(title: string, defaultPath?: string): Promise<string | null>;
  windowLabel(): string;
}
