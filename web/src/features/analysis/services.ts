/**
 * What the analysis flows are given: the services of the window (backend, dialogs, editor, terminals,
 * storage) and, for the flows' parts, the state and the operations they share. Knows no flow itself.
 */
import type { AnalysisState } from "./state";
import type { Candidate, Localized, Obj } from "./report";

export interface AnalysisServices {
  detect(connection: string | null, path: string, packages: string[], job: string): Promise<unknown>;
  run(connection: string | null, root: string, pkg: string, job: string): Promise<unknown>;
  php(connection: string | null, root: string, refresh: boolean): Promise<unknown>;
  bridge(job: string | null, connection: string | null, root: string, pkg: string, spec: Obj, action: string, params: Obj | null): Promise<unknown>;
  /** `onOutput` gets the output while the command runs: `{ stream: "out" | "err", text }`. */
  exec(job: string, connection: string | null, root: string, spec: Obj, args: string[], onOutput: (m: unknown) => void): Promise<unknown>;
  cancel(job: string): Promise<unknown>;
  clipboard(text: string): Promise<unknown>;
  analyzerPackages(): string[];
  packageName(id: string): Localized;
  showPanel(): void;
  hidePanel(): void;
  panelShown(): boolean;
  t(key: string, values?: Record<string, unknown>): string;
  hasText(key: string): boolean;
  language(): string;
  errorText(error: unknown): string;
  toast(text: string, kind: "info" | "error", timeout: number): void;
  choice(title: string, message: string, actions: { id: string; label: string; primary?: boolean; danger?: boolean; focus?: boolean }[]): Promise<string>;
  prompt(title: string, message: string, initial: string, ok: string, cancel: string): Promise<string | null>;
  openDocument(path: string, line: number | undefined): void;
  connection(id: string): { name?: string; host?: string } | null;
  /** Opens a terminal in a folder and, once its shell runs, types the line and a carriage return. */
  typeInTerminal(connection: string | null, cwd: string, line: string): Promise<void>;
  storageGet(key: string): string | null;
  storageSet(key: string, value: string): void;
  now(): number;
  innerHeight(): number;
  hoverPath(): string | null;
  activeFile(): string | null;
  firstFolder(): string | null;
}

/** What a part of the flows shares with the rest: the services, the state and the common steps. */
export interface FlowContext {
  s: AnalysisServices;
  analysis: AnalysisState;
  sameTarget(c: Candidate | null): boolean;
  textOf(error: unknown): string;
  isRemote(): boolean;
  runner(): string;
  canRunQuietly(): boolean;
  ensureRunnable(): Promise<boolean>;
  newJobId(): string;
  runSpec(timeout?: number): Obj;
  bridge(action: string, params?: Obj | null, job?: string | null): Promise<Obj>;
  loadInfo(): Promise<void>;
  usesPhp(): boolean;
  hasBridge(): boolean;
  consoleProgram(): string;
  targetPath(c: Candidate, relative?: string): string;
  loc(text: Localized): string;
}
