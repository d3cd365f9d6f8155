import { describe, expect, it } from "vitest";
import { gitRowClass } from "./logic";
import { FAILED_DISCOVERY_MS, REMOTE_CALL_MS, REMOTE_DISCOVERY_MS, STATUS_CHANNELS, createRemoteGit, createSlots, remoteTop, splitServerPath } from "./remote";
import type { RemoteGitBackend } from "./remote";

/** A backend whose answers are set per call; `hold` keeps a call pending until released. */
function fixture(o: { live?: string[] } = {}) {
  let clock = 1_000_000;
  const calls: string[] = [];
  const live = new Set(o.live ?? ["c1"]);
  const repositories = new Map<string, () => Promise<unknown>>();
  const statuses = new Map<string, () => Promise<unknown>>();
  const timeouts: { ms: number; reject: (e: unknown) => void }[] = [];
  let published = 0;
  const backend: RemoteGitBackend = {
    sshGitRepositories: (id, dir) => {
      calls.push(`repos ${id} ${dir}`);
      return (repositories.get(`${id} ${dir}`) ?? (async () => ({ git: true, repos: [], bare: [] })))();
    },
    sshGitStatus: (id, top, bare) => {
      calls.push(`status ${id} ${top} ${bare}`);
      return (statuses.get(`${id} ${top}`) ?? (async () => null))();
    },
  };
  const remote = createRemoteGit({
    backend,
    isLive: (id) => live.has(id),
    serverName: (id) => (id === "c1" ? "web1" : id),
    errorText: (e) => (e as { message?: string }).message ?? String(e),
    slowText: () => "slow",
    noStatusText: () => "no status",
    publish: () => void published++,
    now: () => clock,
    timeout: (ms) =>
      new Promise<never>((_, reject) => {
        timeouts.push({ ms, reject });
      }),
  });
  return {
    remote,
    calls,
    live,
    repositories,
    statuses,
    timeouts,
    published: () => published,
    advance: (ms: number) => void (clock += ms),
  };
}

const status = (top: string, files: [string, string][] = [], extra: Record<string, unknown> = {}) => async () => ({
  top,
  branch: "main",
  files,
  bare: false,
  upstream: null,
  ahead: 0,
  behind: 0,
  ...extra,
});

describe("server paths", () => {
  it.each([
    ["ssh://c1/srv/app", { id: "c1", path: "/srv/app" }],
    ["ssh://c1", { id: "c1", path: "/" }],
    ["ssh://c1/", { id: "c1", path: "/" }],
    ["ssh:///srv", null],
    ["/home/a", null],
  ])("%s", (path, want) => expect(splitServerPath(path)).toEqual(want));

  it("tops lose trailing slashes", () => {
    expect(remoteTop("c1", "/srv/app/")).toBe("ssh://c1/srv/app");
    expect(remoteTop("c1", "/")).toBe("ssh://c1");
  });
});

describe("remote repositories", () => {
  const root = "ssh://c1/srv";

  it("finds the repositories of a root, reads their status with the bare flag, and marks files", async () => {
    const f = fixture();
    f.repositories.set("c1 /srv", async () => ({ git: true, repos: ["/srv/app", "/srv/site.git"], bare: ["/srv/site.git"] }));
    f.statuses.set("c1 /srv/app", status("/srv/app", [["src/a.txt", " M"], ["new.txt", "??"], ["build/", "!!"]]));
    f.statuses.set("c1 /srv/site.git", status("/srv/site.git", [], { bare: true }));
    await Promise.all(f.remote.refresh([root]));
    expect(f.calls).toEqual(["repos c1 /srv", "status c1 /srv/app false", "status c1 /srv/site.git true"]);
    const repos = f.remote.repos([root]);
    expect(repos.map((r) => [r.top, r.bare])).toEqual([
      ["ssh://c1/srv/app", false],
      ["ssh://c1/srv/site.git", true],
    ]);
    expect(gitRowClass(repos, "ssh://c1/srv/app/src/a.txt", false)).toBe("git--modified");
    expect(gitRowClass(repos, "ssh://c1/srv/app/src", true)).toBe("git--dir");
    expect(gitRowClass(repos, "ssh://c1/srv/app/new.txt", false)).toBe("git--untracked");
    expect(gitRowClass(repos, "ssh://c1/srv/app/build/x.o", false)).toBe("git--ignored");
    expect(f.remote.notes([root])).toEqual({ searching: [], failed: [], noGit: [] });
  });

  it("marks the root as searching until the answer comes", async () => {
    const f = fixture();
    let release!: (v: unknown) => void;
    f.repositories.set("c1 /srv", () => new Promise((r) => (release = r)));
    const done = f.remote.refresh([root]);
    expect(f.remote.notes([root]).searching).toEqual(["web1"]);
    expect(f.published()).toBeGreaterThan(0);
    // A root already refreshing is not asked twice.
    f.remote.refresh([root]);
    expect(f.calls.filter((c) => c.startsWith("repos"))).toHaveLength(1);
    release({ git: true, repos: [], bare: [] });
    await Promise.all(done);
    expect(f.remote.notes([root]).searching).toEqual([]);
  });

  it("a server without git but with repositories is named in noGit and gives no repository", async () => {
    const f = fixture();
    f.repositories.set("c1 /srv", async () => ({ git: false, repos: ["/srv/app"], bare: [] }));
    await Promise.all(f.remote.refresh([root]));
    expect(f.remote.repos([root])).toEqual([]);
    expect(f.remote.notes([root]).noGit).toEqual(["web1"]);
    expect(f.calls.some((c) => c.startsWith("status"))).toBe(false);
  });

  it("a server without git and without repositories says nothing", async () => {
    const f = fixture();
    f.repositories.set("c1 /srv", async () => ({ git: false, repos: [], bare: [] }));
    await Promise.all(f.remote.refresh([root]));
    expect(f.remote.notes([root])).toEqual({ searching: [], failed: [], noGit: [] });
  });

  it.each([
    ["a failure keeps its text", () => Promise.reject({ zova: "ssh.sftp", message: "sftp: no such folder: /srv" }), "sftp: no such folder: /srv"],
    ["a call past the limit is slow", null, "slow"],
  ])("%s, and is asked again after a minute", async (_, answer, text) => {
    const f = fixture();
    f.repositories.set("c1 /srv", answer ?? (() => new Promise(() => {})));
    const done = f.remote.refresh([root]);
    if (!answer) {
      await Promise.resolve();
      expect(f.timeouts[0].ms).toBe(REMOTE_CALL_MS);
      const { RemoteSlow } = await import("./remote");
      f.timeouts[0].reject(new RemoteSlow());
    }
    await Promise.all(done);
    expect(f.remote.notes([root]).failed).toEqual([{ name: "web1", error: text }]);
    f.repositories.set("c1 /srv", async () => ({ git: true, repos: [], bare: [] }));
    f.advance(FAILED_DISCOVERY_MS - 1);
    await Promise.all(f.remote.refresh([root]));
    expect(f.calls.filter((c) => c.startsWith("repos"))).toHaveLength(1);
    f.advance(2);
    await Promise.all(f.remote.refresh([root]));
    expect(f.calls.filter((c) => c.startsWith("repos"))).toHaveLength(2);
    expect(f.remote.notes([root]).failed).toEqual([]);
  });

  it("a found list is reused for ten minutes while status is read every time, and forget asks again", async () => {
    const f = fixture();
    f.repositories.set("c1 /srv", async () => ({ git: true, repos: ["/srv/app"], bare: [] }));
    await Promise.all(f.remote.refresh([root]));
    f.advance(REMOTE_DISCOVERY_MS - 1);
    await Promise.all(f.remote.refresh([root]));
    expect(f.calls.filter((c) => c.startsWith("repos"))).toHaveLength(1);
    expect(f.calls.filter((c) => c.startsWith("status"))).toHaveLength(2);
    f.remote.forget(["other"]);
    await Promise.all(f.remote.refresh([root]));
    expect(f.calls.filter((c) => c.startsWith("repos"))).toHaveLength(1);
    f.remote.forget(["c1"]);
    await Promise.all(f.remote.refresh([root]));
    expect(f.calls.filter((c) => c.startsWith("repos"))).toHaveLength(2);
  });

  it("a repository refused for its owner is unsafe; one whose status cannot be read is listed with why", async () => {
    const f = fixture();
    f.repositories.set("c1 /srv", async () => ({ git: true, repos: ["/srv/theirs", "/srv/broken", "/srv/gone"], bare: [] }));
    f.statuses.set("c1 /srv/theirs", () => Promise.reject({ zova: "ssh.gitUnsafe", message: "git refuses /srv/theirs: owned by another user" }));
    f.statuses.set("c1 /srv/broken", () => Promise.reject({ zova: "ssh.channel", message: "channel refused" }));
    await Promise.all(f.remote.refresh([root]));
    const repos = f.remote.repos([root]);
    expect(repos.map((r) => [r.top, r.unsafe, r.error])).toEqual([
      ["ssh://c1/srv/theirs", true, undefined],
      ["ssh://c1/srv/broken", false, "channel refused"],
      ["ssh://c1/srv/gone", false, "no status"],
    ]);
    expect(repos[0]).toMatchObject({ branch: null, changes: [] });
    // A failure is asked once more, alone; git's own answer (none) is not.
    expect(f.calls.filter((c) => c.includes("/srv/broken"))).toHaveLength(2);
    expect(f.calls.filter((c) => c.includes("/srv/gone"))).toHaveLength(1);
  });

  it("24 repositories on a server that refuses past 10 channels are all read, a bounded number at once", async () => {
    const f = fixture();
    const tops = Array.from({ length: 24 }, (_, i) => `/srv/r${i}`);
    f.repositories.set("c1 /srv", async () => ({ git: true, repos: tops, bare: [] }));
    let open = 0;
    let most = 0;
    for (const top of tops)
      f.statuses.set(`c1 ${top}`, async () => {
        if (open >= 10) throw { zova: "ssh.channel", message: "no more sessions" };
        open++;
        most = Math.max(most, open);
        await new Promise((r) => setTimeout(r, 1));
        open--;
        return status(top, [["a.txt", " M"]])();
      });
    await Promise.all(f.remote.refresh([root]));
    expect(f.remote.repos([root]).map((r) => [r.top, r.error, r.changes.length])).toEqual(tops.map((t) => [`ssh://c1${t}`, undefined, 1]));
    expect(most).toBe(STATUS_CHANNELS);
    expect(STATUS_CHANNELS).toBeLessThan(10);
  });

  it("roots of servers that are not connected are neither asked nor published", async () => {
    const f = fixture({ live: ["c1"] });
    const other = "ssh://c2/srv";
    f.repositories.set("c1 /srv", async () => ({ git: false, repos: ["/srv/app"], bare: [] }));
    f.statuses.set("c1 /srv/app", status("/srv/app"));
    const started = f.remote.refresh([root, other, "/home/local"]);
    expect(started).toHaveLength(1);
    await Promise.all(started);
    expect(f.calls.every((c) => c.includes("c1"))).toBe(true);
    expect(f.remote.notes([root, other]).noGit).toEqual(["web1"]);
    f.repositories.set("c1 /srv", async () => ({ git: true, repos: ["/srv/app"], bare: [] }));
    f.remote.forget();
    await Promise.all(f.remote.refresh([root]));
    expect(f.remote.repos([root])).toHaveLength(1);
    // Disconnected, or no longer a root: its repositories leave.
    f.live.delete("c1");
    expect(f.remote.repos([root])).toEqual([]);
    expect(f.remote.notes([root])).toEqual({ searching: [], failed: [], noGit: [] });
    f.live.add("c1");
    expect(f.remote.repos([root])).toEqual([]);
  });
});

describe("slots", () => {
  it("runs at most n calls of a key at once, in order, and keys apart", async () => {
    const inSlot = createSlots(2);
    const running: string[] = [];
    const order: string[] = [];
    const releases = new Map<string, () => void>();
    const call = (key: string, name: string) =>
      inSlot(key, () => {
        running.push(name);
        order.push(name);
        return new Promise<void>((r) => releases.set(name, () => (running.splice(running.indexOf(name), 1), r())));
      });
    const all = [call("a", "a1"), call("a", "a2"), call("a", "a3"), call("a", "a4"), call("b", "b1")];
    await Promise.resolve();
    expect(running).toEqual(["a1", "a2", "b1"]);
    releases.get("a2")!();
    await new Promise((r) => setTimeout(r, 0));
    // A newcomer waits behind those already waiting.
    const late = call("a", "a5");
    expect(running).toEqual(["a1", "b1", "a3"]);
    for (const n of ["a1", "a3", "b1"]) releases.get(n)!();
    await new Promise((r) => setTimeout(r, 0));
    for (const n of ["a4", "a5"]) releases.get(n)!();
    await Promise.all([...all, late]);
    expect(order).toEqual(["a1", "a2", "b1", "a3", "a4", "a5"]);
  });
});
