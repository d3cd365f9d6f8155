import { describe, expect, it, vi } from "vitest";
import { createTransferQueue, type QueueDeps } from "./transfers";

/** A queue whose `ssh_transfer` calls wait until the test settles them. */
function harness(existing: string[] = [], records: Record<string, { name?: string; host?: string; readOnly?: boolean }> = { a: { name: "A" }, b: { name: "B" } }) {
  const runs: { job: string; onConflict: unknown; options: unknown; settle(result: unknown, error?: unknown): void; progress(m: unknown): void }[] = [];
  const toasts: string[] = [];
  const cancels: unknown[] = [];
  const reloads: string[] = [];
  let answer = "rename";
  let settings: Record<string, unknown> = { ssh_transfer_limit_kbps: "x" };
  const deps: QueueDeps = {
    backend: {
      sshTransferCheck: async () => existing,
      sshTransfer: (job, _c, _d, _s, _t, onConflict, onProgress, _tc, options) =>
        new Promise((resolve, reject) => {
          runs.push({ job: String(job), onConflict, options, settle: (r, e) => (e ? reject(e) : resolve(r)), progress: onProgress });
        }),
      sshTransferCancel: async (job) => void cancels.push(job),
    },
    record: (id) => records[id] ?? null,
    isLive: () => true,
    connect: async () => true,
    translate: (key) => key,
    plural: (n, one, many) => `${n === 1 ? one : many}:${n}`,
    formatBytes: (n) => `${n} B`,
    errorText: (e) => String((e as { message?: string }).message),
    toast: (text) => void toasts.push(text),
    ask: async () => answer,
    reload: (t) => void reloads.push(t),
    settings: () => settings,
    now: () => 1000,
  };
  const q = createTransferQueue(deps);
  const upload = (target = "/srv") => q.queueTransfer({ direction: "upload", connection: "a", sources: ["/l/f"], target, targetUri: `ssh://a${target}` });
  return { q, runs, toasts, cancels, reloads, upload, setAnswer: (a: string) => (answer = a), setSettings: (v: Record<string, unknown>) => (settings = v) };
}

describe("the transfer queue", () => {
  it("runs three copies one at a time in queue order", async () => {
    const h = harness();
    await h.upload("/one");
    await h.upload("/two");
    await h.upload("/three");
    expect(h.runs).toHaveLength(1);
    expect(h.q.jobs.map((j) => j.state)).toEqual(["running", "queued", "queued"]);
    h.runs[0].settle({ files: 1, bytes: 3, skipped: 0 });
    await vi.waitFor(() => expect(h.runs).toHaveLength(2));
    expect(h.q.jobs.map((j) => j.folder)).toEqual(["two", "three"]);
    expect(h.reloads).toEqual(["ssh://a/one"]);
    expect(h.toasts[0]).toBe("ssh.transfer.upDoneOne:1");
  });

  it("a Keep both copy that failed is retried as Keep both", async () => {
    const h = harness(["f"]);
    await h.upload();
    expect(h.runs[0].onConflict).toBe("rename");
    h.runs[0].settle(null, { zova: "ssh.sftp", message: "connection lost" });
    await vi.waitFor(() => expect(h.q.jobs[0].state).toBe("failed"));
    expect(h.q.jobs[0].error).toBe("connection lost");
    h.q.retryTransfer(h.q.jobs[0].id);
    await vi.waitFor(() => expect(h.runs).toHaveLength(2));
    expect(h.runs[1].onConflict).toBe("rename");
  });

  it("Cancel in the conflict question queues nothing", async () => {
    const h = harness(["f"]);
    h.setAnswer("cancel");
    await h.upload();
    expect(h.q.jobs).toHaveLength(0);
  });

  it("stopping shows the stopped toast, not a failed card", async () => {
    const h = harness();
    await h.upload();
    const id = h.q.jobs[0].id;
    h.runs[0].progress({ filesTotal: 3, filesDone: 1, bytesTotal: 10, bytesDone: 4, current: "/l/f/x" });
    expect(h.q.jobs[0]).toMatchObject({ filesDone: 1, bytesDone: 4, current: "/l/f/x" });
    h.q.stopTransfer(id);
    expect(h.q.jobs[0].state).toBe("stopping");
    expect(h.cancels).toEqual([id]);
    h.runs[0].settle(null, { zova: "ssh.cancelled", message: "stopped" });
    await vi.waitFor(() => expect(h.q.jobs).toHaveLength(0));
    expect(h.toasts).toEqual(["ssh.transfer.stoppedMany:3"]);
  });

  it.each([
    ["an unknown connection", { direction: "upload", connection: "ghost" }, "remote.unavailable"],
    ["an upload to a read-only server", { direction: "upload", connection: "r" }, "ssh.readOnly"],
    ["a copy onto a read-only server", { direction: "between", connection: "a", targetConnection: "r" }, "ssh.readOnly"],
  ])("refuses %s", async (_, req, toast) => {
    const h = harness([], { a: { name: "A" }, r: { name: "R", readOnly: true } });
    await h.q.queueTransfer({ sources: ["/x"], target: "/t", targetUri: "ssh://r/t", ...req } as Parameters<typeof h.q.queueTransfer>[0]);
    expect(h.q.jobs).toHaveLength(0);
    expect(h.toasts).toEqual([toast]);
  });

  it("a download from a read-only server is allowed", async () => {
    const h = harness([], { r: { name: "R", readOnly: true } });
    await h.q.queueTransfer({ direction: "download", connection: "r", sources: ["/x"], target: "/home/me", targetUri: "/home/me" });
    expect(h.q.jobs).toHaveLength(1);
  });

  it.each([
    ["x", 0],
    [-5, 0],
    [0, 0],
    [100, 100],
    [100.9, 100],
    ["2.5", 2],
    [0.4, 0],
    [1e300, Number.MAX_SAFE_INTEGER],
  ])("a rate limit setting of %s is sent as the whole number %s", async (limit, sent) => {
    const h = harness();
    h.setSettings({ ssh_transfer_limit_kbps: limit, ssh_transfer_keep_dates: false });
    await h.upload();
    expect(h.runs[0].options).toEqual({ limitKbps: sent, keepDates: false, resume: true });
    expect(Number.isInteger((h.runs[0].options as { limitKbps: number }).limitKbps)).toBe(true);
  });
});
