/**
 * A view's backend terminal: starting it, writing and acknowledging its output, sending typed input
 * in order, restarting. Knows nothing of the DOM, the panel or the shell-integration marks.
 */
import { backend } from "../../../platform/backend";
import { errorText } from "../../../platform/errors";
import { currentSettings } from "../../../platform/settings";
import { translate } from "../../../platform/texts";
import type { TerminalTab } from "../model";
import { fitTerminalView } from "./display";
import { host, outputTap, terminalViews, type ResolvedProfile, type TerminalController, type TerminalRun, type TerminalView } from "./registry";

function writeLine(view: TerminalView, text: string): void {
  view.term.write(text);
}

/** Starts (or starts again) the tab's backend terminal. */
export async function startTerminal(tab: TerminalTab, view: TerminalView, controller: TerminalController): Promise<void> {
  const generation = ++view.generation;
  const run: TerminalRun = { id: null, ack: 0, queued: 0, input: [], writing: false };
  view.run = run;
  tab.status = "starting";
  tab.error = null;
  tab.exitZova = null;
  fitTerminalView(view);
  let resolved: ResolvedProfile | null = null;
  if (!tab.remote) {
    resolved = await host.resolveProfile(tab.profile);
    if (view.generation !== generation) return;
  }
  const c = resolved?.custom ?? null;
  const custom = c
    ? {
        program: c.program,
        args: Array.isArray(c.args) ? c.args.map(String) : [],
        env: typeof c.env === "object" && c.env !== null && !Array.isArray(c.env) ? c.env : {},
      }
    : null;
  let cwd: string | null = tab.persist ? tab.cwd : (tab.cwdNow ?? tab.cwd);
  if (!cwd && c && typeof c.cwd === "string" && c.cwd.trim() !== "") cwd = c.cwd;
  const settings = currentSettings.value as Record<string, unknown>;

  const onOutput = (bytes: Uint8Array) => {
    if (view.generation !== generation) return;
    outputTap?.(tab.key, bytes);
    run.queued++;
    view.term.write(bytes, () => {
      run.queued--;
      run.ack += bytes.byteLength;
      acknowledge(run);
      if (view.generation !== generation) return;
      for (const fn of view.listeners) fn();
    });
    if (!tab.activity && !host.isShown(tab)) tab.activity = true;
  };
  const onExit = (code: unknown) => {
    if (view.generation !== generation) return;
    const zova = typeof code === "number" ? code : null;
    tab.status = "exited";
    tab.exitZova = zova;
    writeLine(view, `\r\n\x1b[2m${translate("term.exited", { code: zova ?? "?" })}\x1b[0m\r\n`);
    controller.exited(tab, zova);
  };

  try {
    const reply = (await backend.terminalSpawn(
      {
        profile: custom ? null : (resolved?.profile ?? null),
        remote: tab.remote,
        persist: tab.persist ? { tool: tab.persist.tool, name: tab.persist.name } : null,
        integrate: settings.terminal_shell_integration !== false,
        custom,
        cwd: cwd || null,
        cols: view.term.cols,
        rows: view.term.rows,
      },
      onOutput,
      onExit,
    )) as { id?: unknown };
    const id = typeof reply?.id === "number" ? reply.id : null;
    if (view.generation !== generation) {
      if (id !== null) backend.terminalKill(id).catch(() => {});
      return;
    }
    run.id = id;
    if (tab.status === "starting") tab.status = "running";
    acknowledge(run);
    void flushInput(run);
    if (id !== null) backend.terminalResize(id, view.term.cols, view.term.rows).catch(() => {});
  } catch (error) {
    if (view.generation !== generation) return;
    tab.status = "failed";
    tab.error = errorText(error);
    writeLine(view, `\x1b[31m${translate("term.failed", { error: tab.error })}\x1b[0m\r\n`);
    writeLine(view, `\x1b[2m${translate("term.failedHint")}\x1b[0m\r\n`);
  }
}

// Each acknowledgement is a request of its own, a cost the page pays beside the emulator's work:
// told for every message, they took a fast stream's tab to about 0.8 of the emulator fed from
// memory. So processed bytes are told in steps of a quarter of the backend's 4 MiB window, and
// at once whenever the emulator has caught up, so a terminal that keeps up is never held back.
const ACK_STEP = 1_048_576;

function acknowledge(run: TerminalRun): void {
  if (run.id === null || run.ack === 0 || (run.queued > 0 && run.ack < ACK_STEP)) return;
  backend.terminalAck(run.id, run.ack).catch(() => {});
  run.ack = 0;
}

export function queueInput(view: TerminalView, controller: TerminalController, data: string): void {
  const tab = view.tab;
  if (tab.status === "exited" || tab.status === "failed") {
    if (data === "\r") controller.restart(tab);
    return;
  }
  const run = view.run;
  if (!run) return;
  run.input.push(data);
  void flushInput(run);
}

/** Sends the queued input, one write at a time so it keeps its order. */
export async function flushInput(run: TerminalRun): Promise<void> {
  if (run.writing) return;
  run.writing = true;
  try {
    while (run.id !== null && run.input.length > 0) {
      const data = run.input.join("");
      run.input.length = 0;
      await backend.terminalWrite(run.id, data).catch(() => {});
    }
  } finally {
    run.writing = false;
  }
}

/** Kills the current terminal, writes a line break and starts again; without a view only the status goes back to "idle". */
export function restartTerminalView(tab: TerminalTab, controller: TerminalController): void {
  const view = terminalViews.get(tab.key);
  if (!view) {
    tab.status = "idle";
    return;
  }
  const id = view.run?.id;
  view.generation++;
  if (id != null) backend.terminalKill(id).catch(() => {});
  view.term.write("\r\n");
  void startTerminal(tab, view, controller);
}
