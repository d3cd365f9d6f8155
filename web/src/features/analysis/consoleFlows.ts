/**
 * The analysis console: the framework's console commands run for the project, their history, and the
 * same command typed into a terminal. Knows nothing of sections, data or how the target was found.
 */
import { consoleWords, terminalLine as shellLine } from "../../base/analysisText";
import type { ConsoleRun } from "./report";
import type { FlowContext } from "./services";

// The output kept while a command runs, per stream, as the finished run's is bounded.
const LIVE_LIMIT = 1048576;

// A command starting so may change what the live sections and the facts read.
const RESETS_LIVE = ["optimize", "config", "route", "event", "migrate", "queue", "cache", "view", "down", "up", "storage"];

export function createConsoleFlows(c: FlowContext) {
  const { s, analysis } = c;
  const consoleName = () => analysis.report?.runtime?.consoleName || "php";
  const consolePrefix = () => analysis.report?.runtime?.console ?? ["artisan"];
  /** The words a typed line may start with and that the console drops: "php artisan", or the program ("npm"). */
  const consoleLead = () => (c.usesPhp() ? consolePrefix() : [c.consoleProgram()]);

  async function runConsole(args: string[], label?: string | null, confirm = false, danger = false): Promise<ConsoleRun | null> {
    const target = analysis.target;
    if (!target || args.length === 0) return null;
    const command = `${consoleName()} ${args.join(" ")}`;
    if (confirm) {
      const message = c.usesPhp() ? s.t("an.console.confirmMessage", { command, who: c.runner() || "—" }) : s.t("an.console.confirmHere", { command });
      const answer = await s.choice(s.t("an.console.confirmTitle"), message, [
        { id: "cancel", label: s.t("dialog.cancel"), focus: true },
        { id: "run", label: s.t("an.console.run"), primary: true, danger },
      ]);
      if (answer !== "run") return null;
    }
    if (!(await c.ensureRunnable())) return null;
    const run: ConsoleRun = {
      id: c.newJobId(),
      args: [...args],
      label: label || command,
      result: null,
      error: null,
      startedAt: s.now(),
      live: { stdout: "", stderr: "" },
    };
    analysis.console.runs.unshift(run);
    if (analysis.console.runs.length > 30) analysis.console.runs.pop();
    const shown = analysis.console.runs[0];
    try {
      const follow = (m: unknown) => {
        const { stream, text } = (m ?? {}) as { stream?: string; text?: unknown };
        if (typeof text !== "string") return;
        const key = stream === "err" ? "stderr" : "stdout";
        if (shown.live[key].length < LIVE_LIMIT) shown.live[key] = (shown.live[key] + text).slice(0, LIVE_LIMIT);
      };
      shown.result = (await s.exec(run.id, target.connection, target.root, c.runSpec(600), [...consolePrefix(), ...args], follow)) as ConsoleRun["result"];
    } catch (error) {
      shown.error = c.textOf(error);
    }
    if (c.usesPhp() && RESETS_LIVE.some((p) => args[0].startsWith(p)) && c.sameTarget(target)) {
      analysis.live = {};
      analysis.info = null;
      analysis.queues = null;
      if (c.canRunQuietly() && c.hasBridge()) await c.loadInfo();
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
    await runConsole(consoleWords(text, consoleLead()));
  }

  function terminalLine(args: string[]): string | null {
    const php = c.usesPhp();
    return shellLine({
      remote: c.isRemote(),
      php: c.consoleProgram(),
      words: [...consolePrefix(), ...args],
      runAs: php ? analysis.run.runAs : null,
      connected: php ? (analysis.php?.user ?? null) : null,
    });
  }

  async function openInTerminal(args: string[]): Promise<void> {
    const target = analysis.target;
    if (!target) return;
    const line = terminalLine(args);
    if (line === null) return;
    await s.typeInTerminal(target.connection, target.root, line);
  }

  return { consoleName, consolePrefix, consoleLead, runConsole, stopConsole, submitConsole, terminalLine, openInTerminal };
}
