/**
 * The project analysis of a window: one reactive state and the operations on it. The services
 * (backend, dialogs, editor, terminals, storage) come in from the caller, so the whole flow runs in
 * tests against a fake backend. Here: the target, its run, PHP and who runs it, the bridge, the
 * navigation; the sections, the console and the data views are parts of their own.
 */
import { humanize as humanizeField, words, fmtBytes as bytesText, fmtNumber as numberText } from "../../base/analysisText";
import { reactive } from "vue";
import { localizedText } from "../../base/localized";
import { createConsoleFlows } from "./consoleFlows";
import { createDataFlows } from "./dataFlows";
import type { Candidate, Localized, Obj, Report, View } from "./report";
import { createSectionFlows } from "./sectionFlows";
import type { AnalysisServices, FlowContext } from "./services";
import { createAnalysisState } from "./state";

export * from "./report";
export type { AnalysisServices } from "./services";

const HEIGHT_KEY = "kiv-analysis-height";

export function createAnalysis(s: AnalysisServices) {
  const analysis = createAnalysisState();

  const storedHeight = Number(s.storageGet(HEIGHT_KEY));
  const panel = reactive({ height: Number.isFinite(storedHeight) && storedHeight >= 120 ? storedHeight : Math.round(s.innerHeight() * 0.45) });

  let counter = 0;

  const loc = (text: Localized) => localizedText(text as never, s.language());
  const candidateKey = (c: Candidate) => [c.connection ?? "", c.root, c.pkg].join("|");
  const sameTarget = (c: Candidate | null) => c !== null && analysis.target !== null && candidateKey(c) === candidateKey(analysis.target);
  const textOf = (error: unknown) => (error instanceof Error ? error.message : s.errorText(error));

  function setPanelHeight(px: number): void {
    panel.height = Math.round(px);
    try {
      s.storageSet(HEIGHT_KEY, String(Math.round(px)));
    } catch {
      // Kept for this window only.
    }
  }

  // Per-project choices
  const choiceKey = (c: Candidate) => `kiv-analysis:${c.connection ?? "local"}:${c.root}`;
  function readChoices(c: Candidate): { php?: string; runAs?: string } {
    try {
      const v = JSON.parse(s.storageGet(choiceKey(c)) ?? "{}");
      return v && typeof v === "object" && !Array.isArray(v) ? v : {};
    } catch {
      return {};
    }
  }
  function writeChoices(c: Candidate, values: { php?: string; runAs?: string }): void {
    try {
      s.storageSet(choiceKey(c), JSON.stringify({ ...readChoices(c), ...values }));
    } catch {
      // Failing writes are ignored.
    }
  }

  function resetAnalysis(): void {
    stopRun();
    Object.assign(analysis, {
      report: null,
      error: null,
      missed: null,
      php: null,
      phpError: null,
      info: null,
      infoError: null,
      queues: null,
      queuesError: null,
      run: { php: "", runAs: null, decided: false },
      live: {},
      liveLoading: {},
      source: {},
      model: {},
      history: [],
      view: { kind: "overview" },
    });
    Object.assign(analysis.data, { tables: null, table: null, result: null, structure: null, error: null, sql: "" });
  }

  function splitPath(path: string): { connection: string | null; path: string } {
    const m = /^ssh:\/\/([^/]+)(\/.*)?$/.exec(path);
    return m ? { connection: m[1], path: m[2] ?? "/" } : { connection: null, path };
  }

  /** The detection in flight: a newer one stops it, and its answer is dropped. */
  let detectJob: string | null = null;

  async function analyzeAt(path: string): Promise<void> {
    s.showPanel();
    const where = splitPath(path);
    const ids = s.analyzerPackages();
    if (ids.length === 0) {
      resetAnalysis();
      analysis.target = null;
      analysis.error = "noPackage";
      return;
    }
    if (detectJob) void s.cancel(detectJob).catch(() => undefined);
    const job = newJobId();
    detectJob = job;
    analysis.loading = true;
    analysis.error = null;
    analysis.missed = null;
    try {
      const answer = await s.detect(where.connection, where.path, ids, job);
      if (detectJob !== job) return;
      detectJob = null;
      const list = (Array.isArray(answer) ? answer : []) as { root: string; package: string }[];
      const found = list.map((d) => ({ connection: where.connection, root: d.root, pkg: d.package }));
      if (found.length === 0) {
        resetAnalysis();
        analysis.target = null;
        analysis.error = "notRecognized";
        analysis.missed = path;
        return;
      }
      analysis.candidates = found;
      if (found.length > 1) {
        resetAnalysis();
        analysis.target = null;
        analysis.view = { kind: "choose" };
        return;
      }
      analysis.loading = false;
      await openTarget(found[0]);
    } catch (error) {
      if (detectJob === job || detectJob === null) analysis.error = textOf(error);
    } finally {
      if (detectJob === job) detectJob = null;
      if (detectJob === null) analysis.loading = false;
    }
  }

  async function openTarget(c: Candidate): Promise<void> {
    if (!sameTarget(c)) resetAnalysis();
    analysis.target = { ...c };
    await refresh();
  }

  /** The run in flight, stopped when a newer one starts or the store is reset. */
  let runJob: string | null = null;
  function stopRun(): void {
    if (runJob) void s.cancel(runJob).catch(() => undefined);
    runJob = null;
  }

  async function refresh(): Promise<void> {
    const target = analysis.target;
    if (!target) return;
    stopRun();
    const job = newJobId();
    runJob = job;
    analysis.loading = true;
    analysis.error = null;
    analysis.live = {};
    analysis.model = {};
    analysis.info = null;
    analysis.queues = null;
    analysis.data.tables = null;
    try {
      const report = (await s.run(target.connection, target.root, target.pkg, job)) as Report;
      if (runJob !== job || !sameTarget(target)) return;
      analysis.report = report;
    } catch (error) {
      if (runJob === job && sameTarget(target)) analysis.error = textOf(error);
      return;
    } finally {
      if (runJob === job) {
        runJob = null;
        analysis.loading = false;
      }
    }
    if (usesPhp()) {
      await loadPhp();
      if (canRunQuietly() && hasBridge()) await loadInfo();
    }
  }

  async function loadPhp(refreshFlag = false): Promise<void> {
    const target = analysis.target;
    if (!target) return;
    analysis.phpLoading = true;
    analysis.phpError = null;
    try {
      const answer = (await s.php(target.connection, target.root, refreshFlag)) as Obj;
      if (!sameTarget(target)) return;
      analysis.php = answer;
      const stored = readChoices(target);
      const paths = ((answer?.binaries ?? []) as Obj[]).map((b) => b.path);
      analysis.run.php = stored.php && paths.includes(stored.php) ? stored.php : (answer?.choice?.path ?? "");
      analysis.run.runAs = typeof stored.runAs === "string" && stored.runAs !== "" ? stored.runAs : null;
      analysis.run.decided = typeof stored.runAs === "string" || !needsRunAsChoice();
    } catch (error) {
      if (sameTarget(target)) analysis.phpError = textOf(error);
    } finally {
      analysis.phpLoading = false;
    }
  }

  const isRemote = () => analysis.target?.connection != null;
  const usesPhp = () => analysis.report?.runtime?.kind === "php";
  /** Whether the analyzer brings a program that talks to the running project. */
  const hasBridge = () => typeof analysis.report?.runtime?.bridge === "string";
  /** The program the console runs: the chosen PHP, or the one a runtime of another kind names ("npm"). */
  function consoleProgram(): string {
    const rt = analysis.report?.runtime;
    if (rt?.kind === "php") return analysis.run.php;
    return typeof rt?.program === "string" ? rt.program : "";
  }
  function needsRunAsChoice(): boolean {
    const user = analysis.php?.user;
    const owner = analysis.php?.owner;
    return isRemote() && !!user && !!owner && user !== owner;
  }
  // A program other than PHP runs as the connected user: there is nobody else to ask about.
  const canRunQuietly = () => (usesPhp() ? analysis.run.php !== "" && (!isRemote() || analysis.run.decided) : consoleProgram() !== "");

  async function choosePhp(path: string): Promise<void> {
    analysis.run.php = path;
    if (analysis.target) writeChoices(analysis.target, { php: path });
    analysis.live = {};
    analysis.info = null;
    await loadInfo();
  }

  async function askRunAs(): Promise<boolean> {
    const target = analysis.target;
    if (!target || !analysis.php) return false;
    const user = analysis.php.user || "?";
    const owner = analysis.php.owner || "?";
    const root = user === "root";
    const answer = await s.choice(s.t("an.runAs.title"), s.t(root ? "an.runAs.rootMessage" : "an.runAs.message", { user, owner }), [
      { id: "owner", label: s.t("an.runAs.owner", { owner }), primary: root },
      { id: "me", label: s.t("an.runAs.me", { user }), primary: !root },
      { id: "other", label: s.t("an.runAs.other") },
      { id: "cancel", label: s.t("dialog.cancel") },
    ]);
    let chosen: string;
    if (answer === "owner") chosen = owner;
    else if (answer === "me") chosen = "";
    else if (answer === "other") {
      const typed = await s.prompt(s.t("an.runAs.otherTitle"), s.t("an.runAs.otherMessage"), owner, s.t("an.runAs.ok"), s.t("dialog.cancel"));
      if (typed === null || typed.trim() === "") return false;
      chosen = typed.trim();
    } else return false;
    writeChoices(target, { runAs: chosen });
    analysis.run.runAs = chosen === "" ? null : chosen;
    analysis.run.decided = true;
    analysis.live = {};
    analysis.info = null;
    return true;
  }

  const runner = () => analysis.run.runAs || analysis.php?.user || "";

  async function ensureRunnable(): Promise<boolean> {
    if (!usesPhp()) return consoleProgram() !== "";
    if (!analysis.run.php) {
      s.toast(s.t("an.noPhp"), "error", 8000);
      return false;
    }
    if (isRemote() && !analysis.run.decided) return askRunAs();
    return true;
  }

  function newJobId(): string {
    counter += 1;
    return `an-${s.now().toString(36)}-${counter}`;
  }

  const runSpec = (timeout?: number) => {
    const spec: Obj = usesPhp() ? { php: analysis.run.php, runAs: analysis.run.runAs, connected: analysis.php?.user ?? null } : { php: consoleProgram() };
    if (timeout !== undefined) spec.timeoutSecs = timeout;
    return spec;
  };

  const frameworkName = () => loc(analysis.report?.name) || "PHP";
  const BRIDGE_TEXTS: Record<string, string> = {
    noVendor: "an.bridge.noVendor",
    boot: "an.bridge.boot",
    noFramework: "an.bridge.noFramework",
    noDatabase: "an.bridge.noDatabase",
    noDriver: "an.bridge.noDriver",
    noExtension: "an.bridge.noExtension",
    readOnly: "an.bridge.readOnly",
    oneStatement: "an.bridge.oneStatement",
    emptySql: "an.bridge.emptySql",
    noModel: "an.bridge.noModel",
    noSpark: "an.bridge.noSpark",
    noExec: "an.bridge.noExec",
    spark: "an.bridge.spark",
  };
  function bridgeError(answer: Obj): Error {
    const code = String(answer.error);
    const key = BRIDGE_TEXTS[code];
    const head = key ? s.t(key, { name: frameworkName() }) : code;
    const detail = [answer.message, answer.where].filter((x) => typeof x === "string" && x !== "").join(" · ");
    return new Error([head, detail].filter((x) => x !== "").join("\n"));
  }

  async function bridge(action: string, params: Obj | null = null, job: string | null = null): Promise<Obj> {
    const target = analysis.target;
    if (!target) throw new Error("no target");
    const answer = (await s.bridge(job, target.connection, target.root, target.pkg, runSpec(), action, params)) as Obj;
    if (answer && typeof answer === "object" && !Array.isArray(answer) && typeof answer.error === "string" && answer.error !== "") throw bridgeError(answer);
    return answer;
  }

  function hasFeature(name: string): boolean {
    const rt = analysis.report?.runtime;
    if (rt?.kind === "php") return (rt.features ?? ["console", "data", "queues"]).includes(name);
    // Another runtime offers only the console, and only with a program to run.
    return name === "console" && consoleProgram() !== "" && (rt?.features ?? ["console"]).includes(name);
  }

  async function loadInfo(): Promise<void> {
    const target = analysis.target;
    if (!target || !(await ensureRunnable())) return;
    analysis.infoLoading = true;
    analysis.infoError = null;
    try {
      const answer = await bridge("info");
      if (sameTarget(target)) analysis.info = answer;
    } catch (error) {
      if (sameTarget(target)) analysis.infoError = textOf(error);
    } finally {
      analysis.infoLoading = false;
    }
  }

  function go(view: View): void {
    analysis.history.push(analysis.view);
    if (analysis.history.length > 50) analysis.history.shift();
    analysis.view = view;
    if (view.kind === "section") {
      const section = sections.sectionById(view.id);
      if (section?.live?.action && canRunQuietly()) void sections.loadLive(section);
    } else if (view.kind === "data") {
      if (!analysis.data.tables && canRunQuietly()) void data.loadTables();
    } else if (view.kind === "queues") {
      if (!analysis.queues && canRunQuietly()) void data.loadQueues();
    }
  }
  function back(): void {
    analysis.view = analysis.history.pop() ?? { kind: "overview" };
  }

  function targetPath(c: Candidate, relative?: string): string {
    let root = c.root.replace(/[\\/]+$/, "");
    const sep = root.includes("\\") && !root.startsWith("/") ? "\\" : "/";
    if (root === "" && sep === "/") root = "";
    let path = relative ? `${root}${sep}${relative.replace(/[\\/]/g, sep)}` : root || "/";
    if (c.connection) path = `ssh://${c.connection}${path.startsWith("/") ? "" : "/"}${path}`;
    return path;
  }
  function targetLabel(c: Candidate): string {
    const parts = c.root.replace(/[\\/]+$/, "").split(/[\\/]/);
    const last = parts[parts.length - 1] || c.root;
    if (!c.connection) return last;
    const record = s.connection(c.connection);
    return `${last} · ${record?.name || record?.host || c.connection}`;
  }
  const analyzerName = (id: string) => loc(s.packageName(id)) || id;

  function insideTarget(path: string): boolean {
    const t = analysis.target;
    if (!t) return false;
    const where = splitPath(path);
    if (where.connection !== t.connection) return false;
    const norm = (p: string) => p.replaceAll("\\", "/").replace(/\/+$/, "").toLowerCase();
    const p = norm(where.path);
    const root = norm(t.root);
    return p === root || p.startsWith(`${root}/`);
  }

  let hovered: string | null = null;
  function noteHover(path: string | null): void {
    hovered = path;
  }

  async function toggleAnalysis(): Promise<void> {
    const candidate = hovered ?? s.hoverPath();
    if (s.panelShown() && (!candidate || insideTarget(candidate) || (!analysis.target && candidate === analysis.missed))) {
      s.hidePanel();
      return;
    }
    s.showPanel();
    if (candidate && !insideTarget(candidate)) return analyzeAt(candidate);
    if (analysis.target || analysis.missed || analysis.loading) return;
    const start = s.activeFile() ?? s.firstFolder();
    if (start) await analyzeAt(start);
  }

  function humanize(field: string): string {
    return humanizeField(field, { path: s.t("an.field.path"), line: s.t("an.field.line") });
  }
  const fmtNumber = (n: number | null | undefined) => numberText(n, s.language());
  const fmtBytes = (n: number | null | undefined) => bytesText(n, s.language());

  const context: FlowContext = {
    s, analysis, sameTarget, textOf, isRemote, runner, canRunQuietly, ensureRunnable, newJobId, runSpec, bridge, loadInfo, targetPath, loc,
    usesPhp, hasBridge, consoleProgram,
  };
  const sections = createSectionFlows(context);
  const data = createDataFlows(context, go);
  const consoleFlows = createConsoleFlows(context);

  return {
    analysis,
    panel,
    setPanelHeight,
    resetAnalysis,
    analyzeAt,
    openTarget,
    refresh,
    loadPhp,
    choosePhp,
    askRunAs,
    runner,
    canRunQuietly,
    needsRunAsChoice,
    ensureRunnable,
    newJobId,
    bridge,
    frameworkName,
    hasFeature,
    hasBridge,
    usesPhp,
    consoleProgram,
    loadInfo,
    go,
    back,
    words,
    toggleAnalysis,
    noteHover,
    insideTarget,
    candidateKey,
    targetLabel,
    targetPath,
    analyzerName,
    loc,
    humanize,
    fmtNumber,
    fmtBytes,
    isRemote,
    ...sections,
    ...consoleFlows,
    ...data,
  };
}

export type AnalysisStore = ReturnType<typeof createAnalysis>;
