import { describe, expect, it, vi } from "vitest";
import { nextTick } from "vue";
import { createAnalysis, type Report } from "./flows";
import { callsOf, fakeServices, type Fake } from "./fakeServices.testing";

const report = (over: Partial<Report> = {}): Report => ({
  name: { en: "Laravel", "pt-BR": "Laravel" },
  version: "11",
  runtime: { kind: "php", bridge: "bridge.php", console: ["artisan"], consoleName: "artisan" },
  sections: [
    { id: "models", name: "Models", group: "data", items: [{ name: "User", path: "app/Models/User.php" }], live: { detail: "model" } },
    { id: "routes", name: "Routes", group: "http", items: [{ name: "/" }], live: { action: "routes" } },
    { id: "empty", name: "Empty", group: "extra", items: [] },
  ],
  ...over,
});
const discovery = (over: Record<string, unknown> = {}) => ({ binaries: [{ path: "/usr/bin/php8.2", version: "8.2.1" }, { path: "/usr/bin/php8.1", version: "8.1" }], hints: {}, choice: { path: "/usr/bin/php8.2", reason: "default" }, user: null, owner: null, ...over });

function setup(configure: (f: Fake) => void = () => {}) {
  const f = fakeServices();
  f.answers.detect = () => [{ root: "/home/ana/app", package: "laravel" }];
  f.answers.run = () => report();
  f.answers.php = () => discovery();
  f.answers.bridge = (_job, _c, _r, _p, _spec, action) => (action === "info" ? { laravel: "11.0", env: "local" } : { items: [{ name: "/live" }] });
  f.answers.exec = () => ({ status: 0, stdout: "ok", stderr: "", ms: 5 });
  configure(f);
  return { f, a: createAnalysis(f.services) };
}

describe("detection and targets", () => {
  it("without analyzer packages nothing is asked of the backend", async () => {
    const { f, a } = setup((f) => (f.packages = []));
    await a.analyzeAt("/home/ana/app");
    expect(f.calls).toEqual([]);
    expect(a.analysis.error).toBe("noPackage");
    expect(f.shown.value).toBe(true);
  });
  it("nothing recognised keeps the asked path, with its ssh:// prefix", async () => {
    const { f, a } = setup((f) => (f.answers.detect = () => []));
    await a.analyzeAt("ssh://c1/srv/site");
    expect(callsOf(f, "detect")).toEqual([["c1", "/srv/site", ["laravel"], expect.any(String)]]);
    expect(a.analysis).toMatchObject({ error: "notRecognized", missed: "ssh://c1/srv/site", target: null, loading: false });
  });
  it("a detection out of its bound says so, not that nothing was recognised", async () => {
    const failure = { zova: "analysis.detectTooLong", message: "the detection ran for more than 30 s", detail: "30 s" };
    const { f, a } = setup((f) => (f.answers.detect = () => Promise.reject(failure)));
    await a.analyzeAt("/srv/site");
    expect(callsOf(f, "run")).toEqual([]);
    expect(a.analysis).toMatchObject({ error: `E:${JSON.stringify(failure)}`, missed: null, loading: false });
  });
  it("a newer detection stops the one in flight, whose answer is dropped", async () => {
    const pending: ((hits: unknown) => void)[] = [];
    const { f, a } = setup((f) => (f.answers.detect = () => new Promise((resolve) => pending.push(resolve))));
    const first = a.analyzeAt("/slow");
    await vi.waitFor(() => expect(pending).toHaveLength(1));
    const second = a.analyzeAt("/fast");
    await vi.waitFor(() => expect(pending).toHaveLength(2));
    const [firstJob, secondJob] = callsOf(f, "detect").map((c) => c[3]);
    expect(firstJob).not.toBe(secondJob);
    expect(callsOf(f, "cancel")).toEqual([[firstJob]]);
    pending[1]([{ root: "/fast", package: "laravel" }]);
    await second;
    pending[0]([{ root: "/slow", package: "laravel" }]);
    await first;
    expect(a.analysis.target?.root).toBe("/fast");
    expect(callsOf(f, "run").map((c) => c[1])).toEqual(["/fast"]);
    expect(a.analysis.loading).toBe(false);
  });
  it("two candidates show the choice; the other one resets the store, the same one does not", async () => {
    const { f, a } = setup((f) => (f.answers.detect = () => [{ root: "/p", package: "laravel" }, { root: "/p", package: "vue" }]));
    await a.analyzeAt("/p");
    expect(a.analysis.view).toEqual({ kind: "choose" });
    expect(callsOf(f, "run")).toEqual([]);
    await a.openTarget(a.analysis.candidates[0]);
    expect(a.analysis.report?.version).toBe("11");
    a.go({ kind: "section", id: "models" });
    await a.openTarget({ ...a.analysis.candidates[0] });
    expect(a.analysis.history).toHaveLength(1);
    await a.openTarget(a.analysis.candidates[1]);
    expect(a.analysis.history).toEqual([]);
    expect(a.analysis.view).toEqual({ kind: "overview" });
    expect(callsOf(f, "run").map((c) => c[2])).toEqual(["laravel", "laravel", "vue"]);
  });
  it("each run has a job; a newer run or another target stops the one in flight, whose answer is dropped", async () => {
    const pending: ((r: Report) => void)[] = [];
    const { f, a } = setup((f) => (f.answers.run = () => new Promise<Report>((resolve) => pending.push(resolve))));
    const first = a.analyzeAt("/home/ana/app");
    await vi.waitFor(() => expect(pending).toHaveLength(1));
    const firstJob = callsOf(f, "run")[0][3];
    expect(typeof firstJob).toBe("string");
    const second = a.refresh();
    await vi.waitFor(() => expect(pending).toHaveLength(2));
    const secondJob = callsOf(f, "run")[1][3];
    expect(secondJob).not.toBe(firstJob);
    expect(callsOf(f, "cancel")).toEqual([[firstJob]]);
    pending[1](report({ version: "12" }));
    await second;
    expect(a.analysis.loading).toBe(false);
    pending[0](report({ version: "10" }));
    await first;
    expect(a.analysis.report?.version).toBe("12");
    // A finished run is not stopped again; a run in flight is when the target changes.
    const other = a.openTarget({ connection: null, root: "/other", pkg: "laravel" });
    await vi.waitFor(() => expect(pending).toHaveLength(3));
    expect(callsOf(f, "cancel")).toEqual([[firstJob]]);
    const third = a.openTarget({ connection: null, root: "/third", pkg: "laravel" });
    await vi.waitFor(() => expect(pending).toHaveLength(4));
    expect(callsOf(f, "cancel")).toEqual([[firstJob], [callsOf(f, "run")[2][3]]]);
    pending[2](report());
    pending[3](report({ version: "13" }));
    await Promise.all([other, third]);
    expect(a.analysis.report?.version).toBe("13");
  });
  it("a failing run shows the command error's text", async () => {
    const { a } = setup((f) => (f.answers.run = () => Promise.reject({ zova: "analysis.rules", detail: "x" })));
    await a.analyzeAt("/p");
    expect(a.analysis.error).toBe('E:{"zova":"analysis.rules","detail":"x"}');
    expect(a.analysis.loading).toBe(false);
  });
  it("one candidate runs, finds PHP and reads the running project's facts", async () => {
    const { f, a } = setup();
    await a.analyzeAt("/home/ana/app/app/Models");
    expect(a.analysis.target).toEqual({ connection: null, root: "/home/ana/app", pkg: "laravel" });
    expect(a.analysis.run).toEqual({ php: "/usr/bin/php8.2", runAs: null, decided: true });
    expect(a.analysis.info).toEqual({ laravel: "11.0", env: "local" });
    expect(callsOf(f, "bridge")[0]).toEqual([null, null, "/home/ana/app", "laravel", { php: "/usr/bin/php8.2", runAs: null, connected: null }, "info", null]);
  });
});

describe("PHP choices and who runs it", () => {
  it.each([
    ["a stored path that is no longer found gives way to the discovery's choice", { php: "/opt/gone" }, {}, { php: "/usr/bin/php8.2", runAs: null, decided: true }],
    ["a stored path still found is kept", { php: "/usr/bin/php8.1" }, {}, { php: "/usr/bin/php8.1", runAs: null, decided: true }],
    ["an owner other than the connected user needs a decision", {}, { user: "ana", owner: "www" }, { php: "/usr/bin/php8.2", runAs: null, decided: false }],
    ["a stored empty run-as means the connected user and is decided", { runAs: "" }, { user: "ana", owner: "www" }, { php: "/usr/bin/php8.2", runAs: null, decided: true }],
    ["a folder of the connected user needs no decision", {}, { user: "ana", owner: "ana" }, { php: "/usr/bin/php8.2", runAs: null, decided: true }],
  ])("%s", async (_name, stored, found, run) => {
    const { f, a } = setup((f) => {
      f.answers.detect = () => [{ root: "/srv/app", package: "laravel" }];
      f.answers.php = () => discovery(found);
      f.storage.set("kiv-analysis:c1:/srv/app", JSON.stringify(stored));
    });
    await a.analyzeAt("ssh://c1/srv/app");
    expect(a.analysis.run).toEqual(run);
    expect(callsOf(f, "bridge").length).toBe(run.decided ? 1 : 0);
  });

  it("connected as root: the root warning, the owner first, the choice kept and used by the terminal line", async () => {
    const { f, a } = setup((f) => {
      f.answers.php = () => discovery({ user: "root", owner: "www" });
      f.dialogs.push("owner");
    });
    const asked: string[] = [];
    const choice = f.services.choice;
    f.services.choice = async (title, message, actions) => (asked.push(message, JSON.stringify(actions.map((x) => [x.id, !!x.primary]))), choice(title, message, actions));
    const a2 = createAnalysis(f.services);
    expect(a.analysis.target).toBeNull();
    await a2.analyzeAt("ssh://c1/srv/app");
    expect(await a2.askRunAs()).toBe(true);
    expect(asked[0]).toContain("an.runAs.rootMessage");
    expect(asked[1]).toBe(JSON.stringify([["owner", true], ["me", false], ["other", false], ["cancel", false]]));
    expect(JSON.parse(f.storage.get("kiv-analysis:c1:/home/ana/app")!)).toEqual({ runAs: "www" });
    expect(a2.terminalLine(["migrate"])).toBe("su -s /bin/sh -c '/usr/bin/php8.2 artisan migrate' www");
  });

  it("a cancelled or blank other-user answer leaves the question open and starts nothing", async () => {
    const { f, a } = setup((f) => {
      f.answers.php = () => discovery({ user: "ana", owner: "www" });
      f.dialogs.push("other");
      f.prompts.push("  ");
    });
    await a.analyzeAt("ssh://c1/srv/app");
    expect(await a.runConsole(["about"])).toBeNull();
    expect(a.analysis.run.decided).toBe(false);
    expect(callsOf(f, "exec")).toEqual([]);
  });

  it("without a PHP every start is refused with the toast", async () => {
    const { f, a } = setup((f) => (f.answers.php = () => ({ binaries: [], hints: {}, choice: null, user: null, owner: null })));
    await a.analyzeAt("/p");
    await a.loadTables();
    expect(f.toasts).toEqual(["an.noPhp"]);
    expect(callsOf(f, "bridge")).toEqual([]);
  });
});

describe("bridge answers", () => {
  it.each([
    [{ error: "noDriver", message: "could not find driver" }, 'an.bridge.noDriver{"name":"Laravel"}\ncould not find driver'],
    [{ error: "boot", message: "m", where: "app.php:3" }, 'an.bridge.boot{"name":"Laravel"}\nm · app.php:3'],
    [{ error: "weird" }, "weird"],
  ])("%j reads %j", async (answer, text) => {
    const { a } = setup((f) => (f.answers.bridge = (_j, _c, _r, _p, _s, action) => (action === "info" ? {} : answer)));
    await a.analyzeAt("/p");
    await expect(a.bridge("tables")).rejects.toThrow(text);
  });
});

describe("console", () => {
  it("job ids carry the time in base 36 and a growing counter", () => {
    const { f, a } = setup();
    expect(a.newJobId()).toBe(`an-${f.clock.value.toString(36)}-1`);
    expect(a.newJobId()).toBe(`an-${f.clock.value.toString(36)}-2`);
  });
  it("a run goes through analysis_exec with the console prefix and 600 s; the 31st drops the oldest", async () => {
    const { f, a } = setup();
    await a.analyzeAt("/p");
    for (let i = 0; i < 31; i++) await a.runConsole([`about${i}`]);
    expect(a.analysis.console.runs).toHaveLength(30);
    expect(a.analysis.console.runs[0].args).toEqual(["about30"]);
    expect(a.analysis.console.runs.at(-1)!.args).toEqual(["about1"]);
    expect(callsOf(f, "exec")[0].slice(3, 5)).toEqual([{ php: "/usr/bin/php8.2", runAs: null, connected: null, timeoutSecs: 600 }, ["artisan", "about0"]]);
  });
  it.each([
    ["migrate:status", true],
    ["about", false],
  ])("%s empties the live lists and reloads the facts: %s", async (word, resets) => {
    const { f, a } = setup();
    await a.analyzeAt("/p");
    await a.loadLive(a.sectionById("routes")!);
    const infos = callsOf(f, "bridge").filter((c) => c[5] === "info").length;
    await a.runConsole([word]);
    expect(Object.keys(a.analysis.live)).toEqual(resets ? [] : ["routes"]);
    expect(callsOf(f, "bridge").filter((c) => c[5] === "info").length).toBe(infos + (resets ? 1 : 0));
  });
  it("the input line is recorded for recall, blank input does nothing, a failure becomes the run's error", async () => {
    const { f, a } = setup((f) => (f.answers.exec = () => Promise.reject(new Error("spawn failed"))));
    await a.analyzeAt("/p");
    a.analysis.console.input = "   ";
    await a.submitConsole();
    expect(callsOf(f, "exec")).toEqual([]);
    for (const input of ["php artisan route:list", "about", "php artisan route:list"]) {
      a.analysis.console.input = input;
      await a.submitConsole();
    }
    expect(a.analysis.console.history).toEqual(["php artisan route:list", "about"]);
    expect(a.analysis.console.input).toBe("");
    expect(callsOf(f, "exec").map((c) => c[4])).toEqual([["artisan", "route:list"], ["artisan", "about"], ["artisan", "route:list"]]);
    expect(a.analysis.console.runs[0].error).toBe("spawn failed");
  });
  it("a confirmed action asks first; anything but run stops", async () => {
    const { f, a } = setup((f) => f.dialogs.push("cancel", "run"));
    await a.analyzeAt("/p");
    expect(await a.runConsole(["queue:retry", "all"], null, true)).toBeNull();
    expect((await a.runConsole(["queue:retry", "all"], null, true))?.label).toBe("artisan queue:retry all");
    expect(callsOf(f, "exec")).toHaveLength(1);
  });
  it("stop sends analysis_cancel with the run's job id", async () => {
    const { f, a } = setup((f) => (f.answers.exec = () => new Promise(() => {})));
    await a.analyzeAt("/p");
    void a.runConsole(["queue:work"]);
    await nextTick();
    await new Promise((r) => setTimeout(r, 0));
    const run = a.analysis.console.runs[0];
    a.stopConsole(run);
    expect(callsOf(f, "cancel")).toEqual([[run.id]]);
  });
  it("the terminal gets the quoted line in the project folder", async () => {
    const { f, a } = setup();
    await a.analyzeAt("/p");
    await a.openInTerminal(["tinker", "--execute", "echo $(id);"]);
    expect(f.typed).toEqual([{ connection: null, cwd: "/home/ana/app", line: "/usr/bin/php8.2 artisan tinker --execute 'echo $(id);'" }]);
  });
});

describe("database", () => {
  it("Load more after a table asks the next page of the table and appends; a new query cancels the last job", async () => {
    const { f, a } = setup((f) => {
      f.answers.bridge = (_j, _c, _r, _p, _s, action, params) => {
        if (action === "info") return {};
        const offset = params.offset as number;
        return { columns: [{ name: "id" }], rows: [[offset + 1], [offset + 2]], sql: params.table ? `select * from "${params.table}"` : params.sql, offset, more: true, ms: 1 };
      };
    });
    await a.analyzeAt("/p");
    await a.openTable("users");
    expect(a.analysis.view).toEqual({ kind: "data", table: "users" });
    await a.query({ table: "users", offset: 2 });
    expect(a.analysis.data.result!.rows).toEqual([[1], [2], [3], [4]]);
    const queries = callsOf(f, "bridge").filter((c) => c[5] === "query");
    expect(queries.map((c) => c[6])).toEqual([{ table: "users", offset: 0, limit: 100 }, { table: "users", offset: 2, limit: 100 }]);
    expect(callsOf(f, "cancel")).toEqual([[queries[0][0]]]);
    await a.query({ sql: "select 1" });
    expect(a.analysis.data.result!.rows).toEqual([[1], [2]]);
    expect(a.analysis.data.sql).toBe("select 1");
  });
  it("a structure answer for a table no longer current is dropped", async () => {
    let release: (v: unknown) => void = () => {};
    const { a } = setup((f) => {
      f.answers.bridge = (_j, _c, _r, _p, _s, action) => (action === "columns" ? new Promise((r) => (release = r)) : action === "info" ? {} : { rows: [] });
    });
    await a.analyzeAt("/p");
    a.analysis.data.table = "users";
    const pending = a.loadStructure("users");
    await new Promise((r) => setTimeout(r, 0));
    a.analysis.data.table = "posts";
    release({ columns: [] });
    await pending;
    expect(a.analysis.data.structure).toBeNull();
  });
});

describe("navigation, paths and the toggle", () => {
  it("history keeps 50 views and Back on an empty history shows the overview", async () => {
    const { a } = setup();
    await a.analyzeAt("/p");
    for (let i = 0; i < 51; i++) a.go({ kind: "section", id: `s${i}` });
    expect(a.analysis.history).toHaveLength(50);
    expect(a.analysis.history[0]).toEqual({ kind: "section", id: "s0" });
    a.analysis.history = [];
    a.back();
    expect(a.analysis.view).toEqual({ kind: "overview" });
  });
  it.each([
    [null, "app/Models/User.php", "/home/ana/app/app/Models/User.php"],
    ["c1", "app/Models/User.php", "ssh://c1/home/ana/app/app/Models/User.php"],
    [null, "/etc/hosts", "/etc/hosts"],
    ["c1", "/etc/hosts", "ssh://c1/etc/hosts"],
  ])("connection %s, item path %s opens %s", async (connection, path, opened) => {
    const { f, a } = setup((f) => (f.answers.detect = () => [{ root: "/home/ana/app/", package: "laravel" }]));
    await a.analyzeAt(connection ? `ssh://${connection}/home/ana/app` : "/home/ana/app");
    a.openItem({ name: "User", path, line: 4 });
    expect(f.opened).toEqual([{ path: opened, line: 4 }]);
  });
  it("labels and paths of candidates", () => {
    const { a } = setup();
    expect(a.targetLabel({ connection: "c1", root: "/srv/site/", pkg: "x" })).toBe("site · Prod");
    expect(a.targetPath({ connection: null, root: "C:\\work\\app\\", pkg: "x" }, "app/User.php")).toBe("C:\\work\\app\\app\\User.php");
  });
  it("Alt+8 hides the panel over a folder inside the target and analyses one outside it", async () => {
    const { f, a } = setup();
    await a.analyzeAt("/home/ana/app");
    f.hover.value = "/home/ana/APP/routes";
    await a.toggleAnalysis();
    expect(f.shown.value).toBe(false);
    f.shown.value = true;
    f.hover.value = "/home/ana/other";
    f.answers.detect = () => [];
    await a.toggleAnalysis();
    expect(f.shown.value).toBe(true);
    expect(a.analysis.missed).toBe("/home/ana/other");
    await a.toggleAnalysis();
    expect(f.shown.value).toBe(false);
  });
  it("groups come in their order, unknown ones after; empty sections only when asked", async () => {
    const { a } = setup();
    await a.analyzeAt("/p");
    expect(a.sectionGroups().map((g) => g.id)).toEqual(["http", "data"]);
    a.analysis.showEmpty = true;
    expect(a.sectionGroups().map((g) => [g.id, g.title])).toEqual([["http", "an.group.http"], ["data", "an.group.data"], ["extra", "extra"]]);
  });
  it("the migrations list fills each item's status from the running project", async () => {
    const { a } = setup((f) => {
      f.answers.run = () =>
        report({ sections: [{ id: "migrations", name: "M", group: "data", items: [{ name: "a", fields: {} }, { name: "b", fields: {} }], live: { action: "migrations", mode: "migrations" } }] });
      f.answers.bridge = (_j, _c, _r, _p, _s, action) => (action === "info" ? {} : { ran: { a: 1 }, exists: true });
    });
    await a.analyzeAt("/p");
    await a.loadLive(a.sectionById("migrations")!);
    expect(a.itemsOf(a.sectionById("migrations")!).map((i) => i.fields!.status)).toEqual(['an.migration.ran{"batch":1}', "an.migration.pending"]);
  });
});

describe("runtimes without a PHP bridge", () => {
  const npm = { kind: "node", program: "npm", console: [], consoleName: "npm", features: ["console"] };
  it("a program of the runtime runs the console after asking, with no PHP looked for and no bridge called", async () => {
    const { f, a } = setup((f) => (f.answers.run = () => report({ runtime: npm })));
    await a.analyzeAt("/p");
    expect(callsOf(f, "php")).toEqual([]);
    expect(callsOf(f, "bridge")).toEqual([]);
    expect([a.hasFeature("console"), a.hasFeature("data"), a.hasFeature("queues")]).toEqual([true, false, false]);
    expect(a.canRunQuietly()).toBe(true);
    f.dialogs.push("cancel");
    expect(await a.runConsole(["run", "build"], null, true)).toBeNull();
    f.dialogs.push("run");
    await a.runConsole(["run", "build"], null, true);
    expect(callsOf(f, "exec").map((c) => c.slice(3, 5))).toEqual([[{ php: "npm", timeoutSecs: 600 }, ["run", "build"]]]);
    for (const input of ["npm run test", "run lint"]) {
      a.analysis.console.input = input;
      await a.submitConsole();
    }
    expect(callsOf(f, "exec").map((c) => c[4])).toEqual([["run", "build"], ["run", "test"], ["run", "lint"]]);
    expect(a.terminalLine(["run", "dev"])).toBe("npm run dev");
    expect(callsOf(f, "bridge")).toEqual([]);
  });
  it("what a running command prints shows in its run before it ends, each stream apart", async () => {
    let follow: (m: unknown) => void = () => undefined;
    let end: (v: unknown) => void = () => undefined;
    const { a } = setup((f) => {
      f.answers.run = () => report({ runtime: npm });
      f.answers.exec = (...args: unknown[]) => {
        follow = args[5] as (m: unknown) => void;
        return new Promise((resolve) => (end = resolve));
      };
    });
    await a.analyzeAt("/p");
    const running = a.runConsole(["run", "dev"]);
    await Promise.resolve();
    await Promise.resolve();
    follow({ stream: "out", text: "listening on 5173\n" });
    follow({ stream: "err", text: "warn: slow\n" });
    follow({ stream: "out", text: "ready\n" });
    follow({ stream: "out", text: 7 });
    const run = a.analysis.console.runs[0];
    expect([run.result, run.live]).toEqual([null, { stdout: "listening on 5173\nready\n", stderr: "warn: slow\n" }]);
    end({ status: 0, stdout: "listening on 5173\nready\n", stderr: "warn: slow\n", ms: 9 });
    await running;
    expect(a.analysis.console.runs[0].result?.status).toBe(0);
  });
  it("the question before a run names the folder, not a PHP user", async () => {
    const { f, a } = setup((f) => (f.answers.run = () => report({ runtime: npm })));
    const asked: string[] = [];
    f.services.choice = async (_title, message) => (asked.push(message), "run");
    await a.analyzeAt("/p");
    await a.runConsole(["run", "build"], null, true);
    expect(asked).toEqual(['an.console.confirmHere{"command":"npm run build"}']);
  });
  it("a PHP runtime without a bridge finds PHP for its console but reads no facts", async () => {
    const { f, a } = setup((f) => (f.answers.run = () => report({ runtime: { kind: "php", console: ["spark"], consoleName: "spark", features: ["console"] } })));
    await a.analyzeAt("/p");
    expect(callsOf(f, "php")).toHaveLength(1);
    await a.runConsole(["migrate:status"]);
    expect(callsOf(f, "exec")[0].slice(3, 5)).toEqual([{ php: "/usr/bin/php8.2", runAs: null, connected: null, timeoutSecs: 600 }, ["spark", "migrate:status"]]);
    expect(callsOf(f, "bridge")).toEqual([]);
    expect(a.hasFeature("data")).toBe(false);
  });
  it("a runtime of another kind without a program offers no console", async () => {
    const { a } = setup((f) => (f.answers.run = () => report({ runtime: { kind: "node" } })));
    await a.analyzeAt("/p");
    expect(a.hasFeature("console")).toBe(false);
  });
});
