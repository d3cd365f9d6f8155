/**
 * What the tree asks of parts that come later: Git marks, comparisons and the server
 * actions (transfers, permissions, persistent terminals). Each starts empty; while one is
 * missing the tree shows nothing of it.
 */
import { shallowReactive } from "vue";

export interface RepoMark {
  branch: string | null;
  bare: boolean;
  /** Number of changed files. */
  changes: number;
}

export interface GitMarks {
  /** The repository whose top is this folder, or null. */
  repoAtPath(path: string): RepoMark | null;
  /** The top of the repository holding a path, or null. */
  repoOfPath(path: string): string | null;
  /** "git--modified", "git--added", … for a path, or null. */
  /** `pathHex`: the path's bytes where they are no text, so that a look-alike never takes its mark. */
  rowClass(path: string, pathHex?: string): string | null;
  /** The path whose repository the status bar shows. */
  setCurrentPath(path: string | null): void;
  /** A refresh after changes on disk, with the default delay. */
  scheduleRefresh(): void;
  /** The history view of a file or folder. */
  openHistory?(path: string): void;
}

export interface CompareActions {
  files(left: string, right: string): void | Promise<void>;
  folders(left: string, right: string): void | Promise<void>;
}

export interface ServerActions {
  /** Queues a transfer ("upload", "download" or "between") and runs it with progress. */
  transfer(direction: "upload" | "download" | "between", connection: string, sources: string[], target: string, targetConnection?: string): Promise<void>;
  permissions?(path: string, isDir: boolean, name: string): void;
  persistentTerminal?(connection: string, folder: string): void;
}

export const projectSeams = shallowReactive<{ git: GitMarks | null; compare: CompareActions | null; server: ServerActions | null }>({
  git: null,
  compare: null,
  server: null,
});

/** Supplies some of the seams (the Git, compare and SSH features call it). */
export function provideProjectSeams(seams: Partial<typeof projectSeams>): void {
  Object.assign(projectSeams, seams);
}
