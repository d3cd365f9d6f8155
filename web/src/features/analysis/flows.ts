/**
 * The project analysis of a window: one reactive state and the operations on it. The
 * services (backend, dialogs, editor, terminals, storage) come in from the caller, so the
 * whole flow runs in tests against a fake backend.
 */
import { reactive } from "vue";
import { consoleWords, humanize as humanizeField, terminalLine as shellLine, words, fmtBytes as bytesText, fmtNumber as numberText } from "../../base/analysisText";
import { localizedText } from "../packages/logic";

export type Localized = string | Record<string, string> | null | undefined;
export interface Candidate {
  connection: string | null;
  root: string;
  pkg: string;
}
export interface SectionItem {
  name: string;
  path?: string;
  line?: number;
  fields?: Record<string, string | string[]>;
}
export interface Column {
  field: string;
  label?: Localized;
  kind?: string;
}
export interface Section {
  id: string;
  name: Localized;
  icon?: string;
  group?: string;
  items: SectionItem[];
  columns?: Column[];
  error?: string | null;
  truncated?: boolean;
  live?: { action?: string; mode?: string; label?: Localized; columns?: Column[]; detail?: string; panel?: string } | null;
}
export interface Report {
  name?: Localized;
  version?: string;
  files?: number;
  read?: number;
  truncated?: boolean;
  warnings?: { level: string; message: Localized; count?: number }[];
  facts?: { id: string; label: Localized; text?: Localized; value?: unknown }[];
  sections?: Section[];
  actions?: { group: string; args: string[]; label?: Localized; confirm?: boolean; danger?: boolean }[];
  runtime?: { kind?: string; features?: string[]; console?: string[]; consoleName?: string; placeholder?: Localized } | null;
}
export type View =
  | { kind: "overview" }
  | { kind: "choose" }
  | { kind: "section"; id: string }
  | { kind: "item"; section: string; name: string }
  | { kind: "console" }
  | { kind: "data"; table?: string | null }
  | { kind: "queues" };
export interface ConsoleRun {
  id: string;
  args: string[];
  label: string;
  result: { status?: number | null; stdout?: string; stderr?: string; ms?: number; stopped?: boolean; command?: string } | null;
  error: string | null;
  startedAt: number;
}
type Obj = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

export interface AnalysisServices {
  detect(connection: string | null, path: string, packages: string[]): Promise<unknown>;
  run(connection: string | null, root: string, pkg: string, job: string): Promise<unknown>;
  php(connection: string | null, root: string, refresh: boolean): Promise<unknown>;
  bridge(job: string | null, connection: string | null, root: string, pkg: string, spec: Obj, action: string, params: Obj | null): Promise<unknown>;
  exec(job: string, connection: string | null, root: string, spec: Obj, args: string[]): Promise<unknown>;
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

const HEIGHT_KEY = "kiv-analysis-height";
const RESETS_LIVE = ["optimize", "config", "route", "event", "migrate", "queue", "cache", "view", "down", "up", "storage"];
const GROUP_ORDER = ["zova", "http", "console", "queue", "data", "config", "front", "tests"];
export const MAX_ROWS = 2000;

const initialData = () => ({
  tables: null as Obj[] | null,
  driver: "",
  database: "",
  loading: false,
  error: null as string | null,
  table: null as string | null,
  sql: "",
  result: null as Obj | null,
  running: false,
  queryError: null as string | null,
  structure: null as Obj | null,
  tab: "data" as "data" | "structure",
});

export function createAnalysis(s: AnalysisServices) {
  const analysis = reactive({
    target: null as Candidate | null,
    candidates: [] as Candidate[],
    report: null as Report | null,
    loading: false,
    error: null as string | null,
    missed: null as string | null,
    view: { kind: "overview" } as View,
    history: [] as View[],
    showEmpty: false,
    php: null as Obj | null,
    phpLoading: false,
    phpError: null as string | null,
    run: { php: "", runAs: null as string | null, decided: false },
    info: null as Obj | null,
    infoLoading: false,
    infoError: null as string | null,
    live: {} as Record<string, { items?: SectionItem[]; error?: string; at: number }>,
    liveLoading: {} as Record<string, boolean>,
    source: {} as Record<string, "static" | "live">,
    model: {} as Record<string, { loading?: boolean; data?: Obj; error?: string }>,
    console: { runs: [] as ConsoleRun[], input: "", history: [] as string[] },
    data: initialData(),
    queues: null as Obj | null,
    queuesLoading: false,
    queuesError: null as string | null,
    filters: {} as Record<string, string>,
    sorts: {} as Record<string, { field: string; desc: boolean } | null>,
  });

  const storedHeight = Number(s.storageGet(HEIGHT_KEY));
  const panel = reactive({ height: Number.isFinite(storedHeight) && storedHeight >= 120 ? storedHeight : Math.round(s.innerHeight() * 0.45) });

  let counter = 0;
  let lastQueryJob: string | null = null;
  let structureLoading: string | null = null;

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
    analysis.loading = true;
    analysis.error = null;
    analysis.missed = null;
    try {
      const answer = await s.detect(where.connection, where.path, ids);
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
      analysis.error = textOf(error);
    } finally {
      analysis.loading = false;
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
    if (analysis.report?.runtime?.kind === "php") {
      await loadPhp();
      if (canRunQuietly()) await loadInfo();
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
  function needsRunAsChoice(): boolean {
    const user = analysis.php?.user;
    const owner = analysis.php?.owner;
    return isRemote() && !!user && !!owner && user !== owner;
  }
  const canRunQuietly = () => analysis.run.php !== "" && (!isRemote() || analysis.run.decided);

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
    const spec: Obj = { php: analysis.run.php, runAs: analysis.run.runAs, connected: analysis.php?.user ?? null };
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
    if (rt?.kind !== "php") return false;
    return (rt.features ?? ["console", "data", "queues"]).includes(name);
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

  const sectionById = (id: string) => analysis.report?.sections?.find((x) => x.id === id) ?? null;
  function usingLive(section: Section): boolean {
    return !!section.live?.action && section.live.mode !== "migrations" && analysis.source[section.id] === "live" && !!analysis.live[section.id]?.items;
  }
  function itemsOf(section: Section): SectionItem[] {
    if (usingLive(section)) return analysis.live[section.id].items!;
    if (section.live?.mode === "migrations" && analysis.live[section.id]?.items) return analysis.live[section.id].items!;
    return section.items ?? [];
  }

  async function loadLive(section: Section, force = false): Promise<void> {
    const action = section.live?.action;
    const target = analysis.target;
    if (!action || !target) return;
    if (!force && (analysis.live[section.id] || analysis.liveLoading[section.id])) return;
    if (!(await ensureRunnable())) return;
    analysis.liveLoading[section.id] = true;
    try {
      const answer = await bridge(action);
      if (!sameTarget(target)) return;
      if (section.live?.mode === "migrations") {
        const ran = (answer.ran ?? {}) as Record<string, unknown>;
        const items = (section.items ?? []).map((item) => {
          const status = item.name in ran ? s.t("an.migration.ran", { batch: ran[item.name] }) : answer.exists === false ? s.t("an.migration.noTable") : s.t("an.migration.pending");
          return { ...item, fields: { ...(item.fields ?? {}), status } };
        });
        analysis.live[section.id] = { items, at: s.now() };
      } else {
        analysis.live[section.id] = { items: Array.isArray(answer.items) ? answer.items : [], at: s.now() };
        if (!analysis.source[section.id]) analysis.source[section.id] = "live";
      }
    } catch (error) {
      if (sameTarget(target)) analysis.live[section.id] = { error: textOf(error), at: s.now() };
    } finally {
      delete analysis.liveLoading[section.id];
    }
  }

  function go(view: View): void {
    analysis.history.push(analysis.view);
    if (analysis.history.length > 50) analysis.history.shift();
    analysis.view = view;
    if (view.kind === "section") {
      const section = sectionById(view.id);
      if (section?.live?.action && canRunQuietly()) void loadLive(section);
    } else if (view.kind === "data") {
      if (!analysis.data.tables && canRunQuietly()) void loadTables();
    } else if (view.kind === "queues") {
      if (!analysis.queues && canRunQuietly()) void loadQueues();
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

  function openItem(item: SectionItem): void {
    const target = analysis.target;
    if (!target || !item.path) return;
    let path = /^([A-Za-z]:|[\\/])/.test(item.path) ? item.path : targetPath({ ...target, connection: null }, item.path);
    if (target.connection && !path.startsWith("ssh://")) path = `ssh://${target.connection}${path.startsWith("/") ? "" : "/"}${path}`;
    s.openDocument(path, item.line);
  }

  function modelNamed(className: string): SectionItem | null {
    const name = className.split("\\").pop() ?? className;
    const models = sectionById("models");
    return models ? (itemsOf(models).find((i) => i.name === name) ?? null) : null;
  }

  async function loadModel(className: string, force = false, path: string | null = null): Promise<void> {
    const target = analysis.target;
    if (!target) return;
    if (analysis.model[className]?.data && !force) return;
    if (!(await ensureRunnable())) return;
    analysis.model[className] = { loading: true };
    try {
      const data = await bridge("model", { class: className, path: path ?? null });
      if (sameTarget(target)) analysis.model[className] = { data };
    } catch (error) {
      if (sameTarget(target)) analysis.model[className] = { error: textOf(error) };
    }
  }

  const consoleName = () => analysis.report?.runtime?.consoleName || "php";
  const consolePrefix = () => analysis.report?.runtime?.console ?? ["artisan"];

  async function runConsole(args: string[], label?: string | null, confirm = false, danger = false): Promise<ConsoleRun | null> {
    const target = analysis.target;
    if (!target || args.length === 0) return null;
    const command = `${consoleName()} ${args.join(" ")}`;
    if (confirm) {
      const answer = await s.choice(s.t("an.console.confirmTitle"), s.t("an.console.confirmMessage", { command, who: runner() || "—" }), [
        { id: "cancel", label: s.t("dialog.cancel"), focus: true },
        { id: "run", label: s.t("an.console.run"), primary: true, danger },
      ]);
      if (answer !== "run") return null;
    }
    if (!(await ensureRunnable())) return null;
    const run: ConsoleRun = { id: newJobId(), args: [...args], label: label || command, result: null, error: null, startedAt: s.now() };
    analysis.console.runs.unshift(run);
    if (analysis.console.runs.length > 30) analysis.console.runs.pop();
    const shown = analysis.console.runs[0];
    try {
      shown.result = (await s.exec(run.id, target.connection, target.root, runSpec(600), [...consolePrefix(), ...args])) as ConsoleRun["result"];
    } catch (error) {
      shown.error = textOf(error);
    }
    if (RESETS_LIVE.some((p) => args[0].startsWith(p)) && sameTarget(target)) {
      analysis.live = {};
      analysis.info = null;
      analysis.queues = null;
      if (canRunQuietly()) await loadInfo();
    }
    return shown;
  }

  function stopConsole(run: ConsoleRun): void {
    void s.cancel(run.id).catch(() => undefined);
  }

  /** Runs the console's input line and records it for recall. */
  async function submitConsole(): Promise<void> {
    const text = analysis.console.input.trim();
    if (text === "") return;
    const hist = analysis.console.history.filter((h) => h !== text);
    hist.unshift(text);
    analysis.console.history = hist.slice(0, 50);
    analysis.console.input = "";
    await runConsole(consoleWords(text, consolePrefix()));
  }

  function terminalLine(args: string[]): string | null {
    return shellLine({ remote: isRemote(), php: analysis.run.php, words: [...consolePrefix(), ...args], runAs: analysis.run.runAs, connected: analysis.php?.user ?? null });
  }

  async function openInTerminal(args: string[]): Promise<void> {
    const target = analysis.target;
    if (!target) return;
    const line = terminalLine(args);
    if (line === null) return;
    await s.typeInTerminal(target.connection, target.root, line);
  }

  async function loadTables(): Promise<void> {
    if (!(await ensureRunnable())) return;
    analysis.data.loading = true;
    analysis.data.error = null;
    try {
      const answer = await bridge("tables");
      analysis.data.tables = Array.isArray(answer.tables) ? answer.tables : [];
      analysis.data.driver = String(answer.driver ?? "");
      analysis.data.database = String(answer.database ?? "");
    } catch (error) {
      analysis.data.error = textOf(error);
    } finally {
      analysis.data.loading = false;
    }
  }

  async function query(options: { table?: string | null; sql?: string; offset?: number } = {}): Promise<void> {
    if (!(await ensureRunnable())) return;
    if (lastQueryJob) void s.cancel(lastQueryJob).catch(() => undefined);
    const job = newJobId();
    lastQueryJob = job;
    analysis.data.running = true;
    analysis.data.queryError = null;
    const offset = options.offset ?? 0;
    const params = options.table ? { table: options.table, offset, limit: 100 } : { sql: options.sql ?? analysis.data.sql, offset, limit: 100 };
    try {
      const answer = await bridge("query", params, job);
      const shown = analysis.data.result;
      if (offset > 0 && shown) analysis.data.result = { ...answer, rows: [...(shown.rows ?? []), ...(answer.rows ?? [])] };
      else {
        analysis.data.result = answer;
        analysis.data.sql = String(answer.sql ?? analysis.data.sql);
      }
    } catch (error) {
      analysis.data.queryError = textOf(error);
    } finally {
      analysis.data.running = false;
    }
  }

  async function openTable(table: string, tab?: "data" | "structure"): Promise<void> {
    if (tab) analysis.data.tab = tab;
    analysis.data.table = table;
    analysis.data.structure = null;
    analysis.data.result = null;
    if (analysis.view.kind === "data") analysis.view = { kind: "data", table };
    else go({ kind: "data", table });
    if (analysis.data.tab === "structure") void loadStructure(table);
    await query({ table });
  }

  async function loadStructure(table: string): Promise<void> {
    if (structureLoading === table) return;
    if (!(await ensureRunnable())) return;
    structureLoading = table;
    try {
      const answer = await bridge("columns", { table });
      if (analysis.data.table === table) analysis.data.structure = answer;
    } catch (error) {
      if (analysis.data.table === table) analysis.data.structure = { error: textOf(error) };
    } finally {
      if (structureLoading === table) structureLoading = null;
    }
  }

  async function loadQueues(): Promise<void> {
    if (!(await ensureRunnable())) return;
    analysis.queuesLoading = true;
    analysis.queuesError = null;
    try {
      analysis.queues = await bridge("queues");
    } catch (error) {
      analysis.queuesError = textOf(error);
    } finally {
      analysis.queuesLoading = false;
    }
  }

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

  /** The navigation's groups: known ids first in their order, others as the report names them. */
  function sectionGroups(): { id: string; title: string; sections: Section[] }[] {
    const sections = analysis.report?.sections ?? [];
    const ids: string[] = [];
    for (const g of GROUP_ORDER) if (sections.some((x) => (x.group ?? "") === g)) ids.push(g);
    for (const x of sections) if (!ids.includes(x.group ?? "")) ids.push(x.group ?? "");
    return ids
      .map((id) => ({
        id,
        title: s.hasText(`an.group.${id}`) ? s.t(`an.group.${id}`) : id,
        sections: sections.filter((x) => (x.group ?? "") === id && (analysis.showEmpty || itemsOf(x).length > 0 || !!x.error)),
      }))
      .filter((g) => g.sections.length > 0);
  }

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
    loadInfo,
    sectionById,
    itemsOf,
    usingLive,
    loadLive,
    go,
    back,
    openItem,
    modelNamed,
    loadModel,
    words,
    runConsole,
    submitConsole,
    stopConsole,
    terminalLine,
    openInTerminal,
    loadTables,
    query,
    openTable,
    loadStructure,
    loadQueues,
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
    consoleName,
    consolePrefix,
    sectionGroups,
    isRemote,
  };
}

export type AnalysisStore = ReturnType<typeof createAnalysis>;
