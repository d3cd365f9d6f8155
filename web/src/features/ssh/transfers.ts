/**
 * The transfer queue of a window: copies to, from and between servers, one at a time, with
 * the conflict question, progress, speed, stop and retry. The views read `jobs`; the
 * backend, texts, dialogs and the connections come in as dependencies.
 */
import { reactive } from "vue";
import type { Backend } from "../../platform/backend";

export type Direction = "upload" | "download" | "between";
export type Conflict = "overwrite" | "rename" | "skip";
export type JobState = "queued" | "running" | "stopping" | "failed";

export interface TransferSpec {
  connection: string;
  sources: string[];
  target: string;
  targetUri: string;
  conflict: Conflict;
  targetConnection: string | null;
}

export interface TransferJob {
  id: string;
  direction: Direction;
  server: string;
  to: string | null;
  folder: string;
  filesTotal: number;
  filesDone: number;
  bytesTotal: number;
  bytesDone: number;
  current: string;
  state: JobState;
  error: string | null;
  speed: number;
  spec: TransferSpec;
  /** (time, bytesDone) samples of the last seconds, for the speed. */
  samples: [number, number][];
}

export interface Progress {
  filesTotal?: number;
  filesDone?: number;
  bytesTotal?: number;
  bytesDone?: number;
  current?: string;
}

/** The last part of a folder path, trailing separators removed; the whole text when there is none. */
export function folderName(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, "");
  const last = trimmed.split(/[\\/]/).pop() ?? "";
  return last || path;
}

/** The card's percentage: by bytes when known, else by files. */
export function progressPercent(j: Pick<TransferJob, "bytesDone" | "bytesTotal" | "filesDone" | "filesTotal">): number {
  if (j.bytesTotal > 0) return Math.min(100, Math.round((j.bytesDone / j.bytesTotal) * 100));
  if (j.filesTotal > 0) return Math.round((j.filesDone / j.filesTotal) * 100);
  return 0;
}

const SPEED_WINDOW_MS = 4000;

/** Takes a progress sample and recomputes the speed over the last four seconds. */
export function addSample(job: Pick<TransferJob, "samples" | "speed" | "bytesDone">, now: number): void {
  job.samples.push([now, job.bytesDone]);
  while (job.samples.length > 2 && now - job.samples[0][0] > SPEED_WINDOW_MS) job.samples.shift();
  const [t0, b0] = job.samples[0];
  job.speed = now > t0 ? ((job.bytesDone - b0) * 1000) / (now - t0) : 0;
}

/** The remaining time as a text key and number: minutes from 90 s on, else seconds from 1 s; null below. */
export function remaining(j: Pick<TransferJob, "bytesDone" | "bytesTotal" | "speed">): { key: string; n: number } | null {
  if (j.speed <= 0) return null;
  const t = (j.bytesTotal - j.bytesDone) / j.speed;
  if (t >= 90) return { key: "ssh.transfer.leftMin", n: Math.ceil(t / 60) };
  if (t >= 1) return { key: "ssh.transfer.leftSec", n: Math.ceil(t) };
  return null;
}

/** The conflict question's list: eight names, one per line, then "… (+N)". */
export function conflictNames(names: readonly string[]): string {
  const shown = names.slice(0, 8);
  if (names.length > 8) shown.push(`… (+${names.length - 8})`);
  return shown.join("\n");
}

export interface QueueDeps {
  backend: Pick<Backend, "sshTransferCheck" | "sshTransfer" | "sshTransferCancel">;
  /** The stored record of a connection, or null. */
  record(id: string): { name?: string; host?: string; readOnly?: boolean } | null;
  isLive(id: string): boolean;
  connect(id: string): Promise<boolean>;
  translate(key: string, values?: Record<string, unknown>): string;
  plural(n: number, one: string, many: string, values?: Record<string, unknown>): string;
  formatBytes(n: number): string;
  errorText(e: unknown): string;
  toast(text: string, kind: "info" | "error", options?: { timeout?: number }): void;
  ask(title: string, message: string, buttons: { id: string; label: string; primary?: boolean; danger?: boolean; focus?: boolean }[], cancel: string): Promise<string>;
  /** Reloads the tree's listing of the target (a remote URI or a local folder). */
  reload(target: string): void;
  settings(): Record<string, unknown>;
  now(): number;
}

export interface QueueRequest {
  direction: Direction;
  connection: string;
  sources: string[];
  target: string;
  targetUri: string;
  targetConnection?: string | null;
}

export function createTransferQueue(deps: QueueDeps) {
  const { translate } = deps;
  const jobs = reactive<TransferJob[]>([]);
  let counter = 0;
  const nameOf = (id: string) => {
    const r = deps.record(id);
    return r?.name || r?.host || id;
  };
  const find = (id: string) => jobs.find((j) => j.id === id);
  const drop = (id: string) => {
    const at = jobs.findIndex((j) => j.id === id);
    if (at >= 0) jobs.splice(at, 1);
  };

  async function askConflict(names: string[], folder: string): Promise<Conflict | null> {
    const title = deps.plural(names.length, "ssh.transfer.conflict.titleOne", "ssh.transfer.conflict.titleMany", { name: names[0], folder });
    const message = `${conflictNames(names)}\n\n${translate("ssh.transfer.conflict.note")}`;
    const choice = await deps.ask(
      title,
      message,
      [
        { id: "overwrite", label: translate("ssh.transfer.conflict.overwrite"), danger: true },
        { id: "rename", label: translate("ssh.transfer.conflict.rename"), primary: true },
        { id: "skip", label: translate("ssh.transfer.conflict.skip") },
        { id: "cancel", label: translate("dialog.cancel"), focus: true },
      ],
      "cancel",
    );
    return choice === "overwrite" || choice === "rename" || choice === "skip" ? choice : null;
  }

  /** Checks, asks about names that exist, and queues one copy. */
  async function queueTransfer(req: QueueRequest): Promise<void> {
    const target = req.targetConnection ?? null;
    for (const id of [req.connection, ...(target ? [target] : [])]) {
      if (!deps.record(id)) {
        deps.toast(translate("remote.unavailable", { name: id }), "info", { timeout: 6000 });
        return;
      }
    }
    const writes = req.direction === "upload" ? req.connection : target;
    if (writes && deps.record(writes)?.readOnly) {
      deps.toast(translate("ssh.readOnly", { name: nameOf(writes) }), "info", { timeout: 8000 });
      return;
    }
    for (const id of [req.connection, ...(target ? [target] : [])]) {
      if (!deps.isLive(id) && !(await deps.connect(id))) return;
    }
    const folder = folderName(req.target);
    let existing: string[] = [];
    try {
      const answer = await deps.backend.sshTransferCheck(req.connection, req.direction, req.sources, req.target, target);
      if (Array.isArray(answer)) existing = answer.filter((n): n is string => typeof n === "string");
    } catch {
      existing = [];
    }
    let conflict: Conflict = "overwrite";
    if (existing.length > 0) {
      const chosen = await askConflict(existing, folder);
      if (chosen === null) return;
      conflict = chosen;
    }
    jobs.push({
      id: `t${deps.now().toString(36)}${counter++}`,
      direction: req.direction,
      server: nameOf(req.connection),
      to: req.direction === "between" && target ? nameOf(target) : null,
      folder,
      filesTotal: 0,
      filesDone: 0,
      bytesTotal: 0,
      bytesDone: 0,
      current: "",
      state: "queued",
      error: null,
      speed: 0,
      samples: [],
      spec: { connection: req.connection, sources: [...req.sources], target: req.target, targetUri: req.targetUri, conflict, targetConnection: target },
    });
    startNextTransfer();
  }

  function startNextTransfer(): void {
    if (jobs.some((j) => j.state === "running" || j.state === "stopping")) return;
    const next = jobs.find((j) => j.state === "queued");
    if (next) void runTransfer(next.id);
  }

  function options() {
    const s = deps.settings();
    // The backend takes whole KiB/s only; past the safe integers a number no longer floors exactly.
    const limit = Number(s.ssh_transfer_limit_kbps);
    return {
      limitKbps: Number.isFinite(limit) ? Math.min(Number.MAX_SAFE_INTEGER, Math.floor(Math.max(0, limit))) : 0,
      keepDates: s.ssh_transfer_keep_dates !== false,
      resume: s.ssh_transfer_resume !== false,
    };
  }

  function doneText(job: TransferJob, result: { files?: number; bytes?: number; skipped?: number }): string {
    const files = result.files ?? 0;
    const skipped = result.skipped ?? 0;
    const server = job.direction === "between" ? job.to ?? job.server : job.server;
    const values = { folder: job.folder, server, size: deps.formatBytes(result.bytes ?? 0) };
    if (files > 0) {
      const [one, many] = job.direction === "download" ? ["ssh.transfer.downDoneOne", "ssh.transfer.downDoneMany"] : ["ssh.transfer.upDoneOne", "ssh.transfer.upDoneMany"];
      let text = deps.plural(files, one, many, values);
      if (skipped > 0) text += ` ${deps.plural(skipped, "ssh.transfer.skippedOne", "ssh.transfer.skippedMany", values)}`;
      return text;
    }
    return translate(skipped > 0 ? "ssh.transfer.nothing" : "ssh.transfer.foldersOnly", values);
  }

  async function runTransfer(id: string): Promise<void> {
    const job = find(id);
    if (!job) return;
    job.state = "running";
    job.samples = [];
    job.speed = 0;
    const s = job.spec;
    try {
      const result = (await deps.backend.sshTransfer(
        job.id,
        s.connection,
        job.direction,
        s.sources,
        s.target,
        s.conflict,
        (m) => {
          const p = (m ?? {}) as Progress;
          const live = find(id);
          if (!live) return;
          live.filesTotal = p.filesTotal ?? live.filesTotal;
          live.filesDone = p.filesDone ?? live.filesDone;
          live.bytesTotal = p.bytesTotal ?? live.bytesTotal;
          live.bytesDone = p.bytesDone ?? live.bytesDone;
          live.current = p.current ?? live.current;
          addSample(live, deps.now());
        },
        s.targetConnection,
        options(),
      )) as { files?: number; bytes?: number; skipped?: number } | null;
      drop(id);
      deps.reload(s.targetUri);
      deps.toast(doneText(job, result ?? {}), "info", { timeout: 6000 });
    } catch (e) {
      const code = (e as { zova?: unknown } | null)?.zova;
      if (code === "ssh.cancelled") {
        drop(id);
        const text = deps.plural(job.filesTotal, "ssh.transfer.stoppedOne", "ssh.transfer.stoppedMany", { done: job.filesDone });
        deps.toast(text, "info", { timeout: 6000 });
      } else {
        const live = find(id);
        if (live) {
          live.state = "failed";
          live.error = deps.errorText(e);
        }
      }
      deps.reload(s.targetUri);
    }
    startNextTransfer();
  }

  function stopTransfer(id: string): void {
    const job = find(id);
    if (!job) return;
    if (job.state === "queued") drop(id);
    else if (job.state === "running") {
      job.state = "stopping";
      void deps.backend.sshTransferCancel(job.id).catch(() => {});
    }
  }

  /**
   * Queues a failed copy again. Its conflict choice stays: a copy queued to keep both
   * versions must not come back as an overwrite of the files the user chose to keep.
   */
  function retryTransfer(id: string): void {
    const job = find(id);
    if (!job || job.state !== "failed") return;
    job.state = "queued";
    job.error = null;
    startNextTransfer();
  }

  function dismissTransfer(id: string): void {
    if (find(id)?.state === "failed") drop(id);
  }

  return { jobs, queueTransfer, startNextTransfer, runTransfer, stopTransfer, retryTransfer, dismissTransfer, askConflict };
}

export type TransferQueue = ReturnType<typeof createTransferQueue>;
