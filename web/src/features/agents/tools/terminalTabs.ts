/**
 * The terminals as the agent tools see them: finding one by id, describing it, waiting for its
 * shell and prompt, opening or reusing one. Knows nothing of the tools built on them.
 */
import { remoteConnections, workbenchState } from "../../../workbench";
import { activeTerminal, cursorLine, hasTerminalView, newTerminal, showTerminal, terminals, type TerminalTab } from "../../terminal";
import { batchRuns } from "../../batches";
import { connectionState, connectionsStore, connectServer, loadConnections } from "../../ssh";
import { ToolError } from "../../../base/agentTools";
import { persistentLabel, promptReady, statusMeaning, terminalIdArg, terminalSummary } from "../../../base/agentTerminal";

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
export const tabOf = (key: number) => terminals.find((t) => t.key === key);
const isLive = (id: string) => remoteConnections()?.isLive(id) === true;
export const firstLine = (text: string) => text.split("\n")[0] ?? "";
export const oneDecimal = (ms: number) => Math.round(ms / 100) / 10;

function connectionName(id: string): string {
  return connectionsStore.list.find((r) => r.id === id)?.name || id;
}

/** The terminal a tool names (an id), else the active one; `none` allows having no terminal at all. */
export function lookupTerminal(value: unknown, none = false): TerminalTab | null {
  const id = terminalIdArg(value);
  if (id !== null) {
    const tab = tabOf(id);
    if (!tab) throw new ToolError(`No terminal ${id}. Use list_terminals.`);
    return tab;
  }
  const active = activeTerminal() ?? null;
  if (!active && !none) throw new ToolError("No terminal open. Use open_terminal.");
  return active;
}

export function terminalsSummary() {
  return terminalSummary(
    terminals.map((t) => ({ key: t.key, status: t.status, dropped: t.dropped, remote: t.remote, connected: t.remote !== null && isLive(t.remote) })),
    activeTerminal()?.key ?? null,
    workbenchState.bottomTool === "terminal",
  );
}

export function describeTerminal(tab: TerminalTab) {
  const active = activeTerminal();
  const group = tab.group === null ? [] : terminals.filter((t) => t.group === tab.group && t.key !== tab.key).map((t) => t.key);
  const run = batchRuns.get(tab.key);
  return {
    terminal: tab.key,
    title: tab.customTitle || tab.name,
    shell: tab.kind,
    where: tab.remote ? "server" : "this computer",
    ...(tab.remote ? { server: tab.remote, server_name: connectionName(tab.remote), server_connection: connectionState(tab.remote).state } : {}),
    status: tab.status,
    status_meaning: statusMeaning(tab.status, tab.dropped),
    ...(tab.status === "exited" ? { exit_zova: tab.exitZova } : {}),
    error: tab.error,
    folder: tab.cwdNow ?? tab.cwd,
    persistent: persistentLabel(tab.persist),
    ...(group.length > 0 ? { split_with: group } : {}),
    active: active?.key === tab.key,
    ...(tab.activity ? { new_output: true } : {}),
    ...(run ? { batch: run.state } : {}),
  };
}

/** Shows the terminal (without focus) and waits until its shell runs and its screen can be read. */
export async function waitForTerminal(tab: TerminalTab, seconds = 20): Promise<void> {
  showTerminal(tab.key, false);
  const until = Date.now() + seconds * 1000;
  for (;;) {
    const t = tabOf(tab.key);
    if (!t) throw new ToolError(`Terminal ${tab.key} is closed.`);
    if (t.status === "failed" || t.status === "exited") throw new ToolError(`Terminal ${t.key} is ${t.status}${t.error ? `: ${t.error}` : ""}.`);
    if (hasTerminalView(t.key) && t.status === "running" && cursorLine(t.key) !== null) return;
    if (Date.now() >= until) throw new ToolError(`Terminal ${t.key} did not start in ${seconds} s.`);
    await sleep(150);
  }
}

export function lineState(tab: TerminalTab) {
  const c = cursorLine(tab.key);
  return { status: tab.status, alternate: c?.alternate ?? false, before: c?.before ?? "", persistent: tab.persist !== null };
}

/** Waits until the terminal shows a shell prompt, at most `ms`. */
export async function waitForPrompt(tab: TerminalTab, ms: number): Promise<void> {
  const until = Date.now() + ms;
  while (!promptReady(lineState(tab)) && Date.now() < until) await sleep(150);
}

/** Makes sure the connection is up, the store asking the user for a password when needed. */
export async function ensureConnection(id: string): Promise<void> {
  if (isLive(id)) return;
  if (!connectionsStore.loaded) await loadConnections();
  if ((await connectServer(id)) !== null) return;
  throw new ToolError(connectionState(id).error || `Not connected to ${id} (cancelled, or the server refused).`);
}

const fits = (t: TerminalTab, server: string, profile: string) =>
  (server ? t.remote === server : t.remote === null && (!profile || t.profile === profile)) && !t.persist && t.status !== "exited" && t.status !== "failed";

/** A terminal of that place to use again: the active one when it fits, else the last that fits. */
export function reusable(server: string, profile: string): TerminalTab | null {
  const active = activeTerminal();
  if (active && fits(active, server, profile)) return active;
  return [...terminals].reverse().find((t) => fits(t, server, profile)) ?? null;
}

/** Opens a terminal there and shows it, without focus. */
export async function openTab(o: { server?: string; cwd?: string; profile?: string; name?: string }): Promise<TerminalTab> {
  const options: Parameters<typeof newTerminal>[0] = { remote: o.server || null, profile: o.profile || null, name: o.name || null, activate: true, show: true, focus: false };
  if (o.cwd) options.cwd = o.cwd;
  else if (o.server) options.cwd = connectionsStore.list.find((r) => r.id === o.server)?.remotePath || null;
  return newTerminal(options);
}
