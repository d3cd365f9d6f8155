/**
 * The terminal, server and batch tools: they type into the terminals of the bottom panel the
 * way the user does, so every command is seen; passwords are always typed by the user in the
 * editor's own dialogs.
 */
import { backend } from "../../../platform/backend";
import { currentSettings } from "../../../platform/settings";
import { remoteConnections, workbenchState } from "../../../workbench";
import {
  activeTerminal,
  cursorLine,
  endPersistentTerminal,
  fetchProfiles,
  hasTerminalView,
  markCursor,
  newTerminal,
  onTerminalOutput,
  openPersistentTerminal,
  shellExit,
  clearShellExit,
  showTerminal,
  submitLine,
  terminalTail,
  terminals,
  textBetween,
  typeInto,
  type TerminalTab,
} from "../../terminal";
import { closeTerminal } from "../../terminal/panel";
import { cleanPersistentName, newPersistentName } from "../../terminal/model";
import { batchLogText, batchRuns, batchStore, loadBatchStore, saveNamedBatch, startBatch, writeAgentAudit } from "../../batches";
import { EXIT_HOOK, type BatchRun } from "../../batches/runner";
import { isExists, readBatchFile } from "../../batches/store";
import { parseBatch } from "../../../base/batch/parse";
import { connectedServers, connectionState, connectionsStore, connectServer, disconnectServer, loadConnections } from "../../ssh";
import { booleanArg, clamp, integerArg, optionalString, requiredString, tailTruncate, ToolError, type Args } from "../../../base/agentTools";
import {
  endsWithShellPrompt,
  isQuestionPrompt,
  keyChars,
  persistentLabel,
  persistentOutput,
  promptReady,
  statusMeaning,
  terminalIdArg,
  terminalSummary,
  trimOutputLines,
  waitSeconds,
} from "../../../base/agentTerminal";
import { ANNOTATIONS, bool, int, schema, str, type AgentTool } from "../executor";

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const tabOf = (key: number) => terminals.find((t) => t.key === key);
const isLive = (id: string) => remoteConnections()?.isLive(id) === true;
const firstLine = (text: string) => text.split("\n")[0] ?? "";
const oneDecimal = (ms: number) => Math.round(ms / 100) / 10;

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

/** The batch run view of a terminal's run. */
function runView(run: BatchRun) {
  return {
    terminal: run.key,
    where: run.where,
    state: run.state,
    needs_you: run.needsYou,
    current_step: run.current + 1,
    steps: run.steps.map((s, i) => ({
      n: i + 1,
      command: firstLine(s.text).slice(0, 200),
      state: s.state,
      exit_zova: s.zova,
      seconds: oneDecimal(s.ms),
      output: tailTruncate(s.output, 4000).text,
    })),
    log_path: run.logPath,
  };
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
async function waitForTerminal(tab: TerminalTab, seconds = 20): Promise<void> {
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

function lineState(tab: TerminalTab) {
  const c = cursorLine(tab.key);
  return { status: tab.status, alternate: c?.alternate ?? false, before: c?.before ?? "", persistent: tab.persist !== null };
}

async function waitForPrompt(tab: TerminalTab, ms: number): Promise<void> {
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
function reusable(server: string, profile: string): TerminalTab | null {
  const active = activeTerminal();
  if (active && fits(active, server, profile)) return active;
  return [...terminals].reverse().find((t) => fits(t, server, profile)) ?? null;
}

async function openTab(o: { server?: string; cwd?: string; profile?: string; name?: string }): Promise<TerminalTab> {
  const options: Parameters<typeof newTerminal>[0] = { remote: o.server || null, profile: o.profile || null, name: o.name || null, activate: true, show: true, focus: false };
  if (o.cwd) options.cwd = o.cwd;
  else if (o.server) options.cwd = connectionsStore.list.find((r) => r.id === o.server)?.remotePath || null;
  return newTerminal(options);
}

const exitCodesWanted = (tab: TerminalTab) =>
  (currentSettings.value as Record<string, unknown>).batch_exit_codes !== false && (tab.remote !== null || ["gitbash", "wsl", "shell"].includes(tab.kind));

async function persistentLines(tab: TerminalTab): Promise<string[]> {
  const p = tab.persist!;
  try {
    const captured = tab.remote
      ? await backend.sshPersistentCapture(tab.remote, p.tool, p.name, 2000)
      : await backend.terminalLocalCapture(tab.profile ?? "", p.tool, p.name, 2000);
    const text = typeof captured === "string" ? captured.replace(/\s+$/, "") : "";
    if (text !== "") return text.split("\n");
  } catch {
    // The screen below is all there is then.
  }
  return (terminalTail(tab.key, 400) ?? "").split("\n");
}

interface CommandRun {
  state: string;
  zova: number | null;
  seconds: number;
  output: string;
  truncated: boolean;
  note?: string;
  waitingLine?: string;
}

/** Types a command in the terminal and waits for its end, a question, a full-screen program or the timeout. */
async function runInTerminal(tab: TerminalTab, command: string, timeoutMs: number): Promise<CommandRun> {
  await waitForTerminal(tab);
  const key = tab.key;
  const run = batchRuns.get(key);
  if (run && (run.state === "running" || run.state === "paused"))
    throw new ToolError(`A command batch is running in terminal ${key}; wait for it or use another terminal.`);
  await waitForPrompt(tab, 8000);
  const persistent = tab.persist !== null;
  if (!persistent && exitCodesWanted(tab) && shellExit(key)?.integrated !== true) {
    submitLine(key, EXIT_HOOK);
    await sleep(400);
    await waitForPrompt(tab, 4000);
  }
  let lastOutput = Date.now();
  const stop = onTerminalOutput(key, () => (lastOutput = Date.now()));
  const start = markCursor(key);
  const seq = shellExit(key)?.seq ?? 0;
  const reports = () => !persistent && shellExit(key)?.integrated === true;
  const startedAt = Date.now();
  submitLine(key, command);
  let state = "still_running";
  let reported = false;
  let fromPrompt = false;
  try {
    while (Date.now() - startedAt < timeoutMs) {
      await sleep(150);
      const t = tabOf(key);
      if (!t || t.status !== "running") {
        state = "ended";
        break;
      }
      if ((shellExit(key)?.seq ?? 0) > seq) {
        await sleep(120);
        state = "done";
        reported = true;
        break;
      }
      const now = Date.now();
      const quiet = now - lastOutput;
      const c = cursorLine(key);
      if (!c) continue;
      const moved = persistent || start === null || start.isDisposed || c.abs > start.line;
      const question = isQuestionPrompt(c.before);
      if (!persistent && c.alternate && quiet > 1200) {
        state = "full_screen";
        break;
      }
      if (!reports() && moved && quiet >= 1200 && promptReady(lineState(t)) && !question && now - startedAt > 300) {
        state = "done";
        break;
      }
      if (reports() && moved && quiet >= 3000 && !c.alternate && endsWithShellPrompt(c.before) && !question) {
        state = "done";
        fromPrompt = true;
        // Another shell took over in front; the next command teaches it again.
        clearShellExit(key);
        break;
      }
      if (moved && quiet >= 1500 && question) {
        state = "waiting_for_input";
        break;
      }
    }
  } finally {
    stop();
  }
  const seconds = oneDecimal(Date.now() - startedAt);
  const lines = command.split("\n").length;
  let output: string;
  let cut = false;
  if (state === "full_screen") output = terminalTail(key, 60) ?? "";
  else if (persistent && tabOf(key)) output = persistentOutput(await persistentLines(tab), command);
  else {
    const end = markCursor(key);
    const got = textBetween(key, start, end, lines, firstLine(command));
    end?.dispose();
    output = trimOutputLines(got?.text ?? "");
    cut = got?.cut ?? false;
  }
  start?.dispose();
  const tail = tailTruncate(output);
  const result: CommandRun = { state, zova: state === "done" && reported ? (shellExit(key)?.code ?? null) : null, seconds, output: tail.text, truncated: tail.truncated || cut };
  if (persistent) result.note = 'Persistent terminals (tmux/screen) do not tell exit codes; check the output, or add "; echo $?" to the command.';
  else if (fromPrompt)
    result.note =
      "The shell in front (sudo su, ssh, another shell) does not tell exit codes; the end was read from the prompt. The next run_command teaches it again.";
  if (state === "waiting_for_input") result.waitingLine = (cursorLine(key)?.before ?? "").trim();
  return result;
}

const HINTS: Record<string, string> = {
  waiting_for_input: "The command asks something. Answer with send_to_terminal (never type a password: ask the user to type it in Kiv Zova).",
  still_running: 'Still running. Read it later with read_terminal, or stop it with send_to_terminal keys ["ctrl+c"].',
  full_screen: "A full-screen program (editor, pager) took the terminal; output above is its screen. Use send_to_terminal to drive or quit it.",
};

const NOT_WRITTEN = "not written (the logs folder can not be written)";

/** The place of a persistent session: a server (connected first) or a local profile. */
async function persistPlace(args: Args): Promise<{ server: string; profile: string }> {
  const server = optionalString(args, "server");
  const profile = optionalString(args, "profile");
  if (!server && !profile) throw new ToolError("Give server or profile.");
  if (server) await ensureConnection(server);
  return { server, profile: server ? "" : profile };
}

interface SessionInfo {
  name: string;
  tool: string;
  attached?: boolean;
  created?: number | null;
}

async function sessionsAt(place: { server: string; profile: string }): Promise<SessionInfo[]> {
  const raw = place.server ? await backend.sshPersistentSessions(place.server) : await backend.terminalLocalSessions(place.profile);
  return Array.isArray(raw) ? raw.filter((s): s is SessionInfo => !!s && typeof s.name === "string" && typeof s.tool === "string") : [];
}

const showsSession = (t: TerminalTab, place: { server: string; profile: string }, name: string) =>
  t.persist?.name === name && (place.server ? t.remote === place.server : t.remote === null && t.profile === place.profile);

const TERMINAL_ID = "Terminal id (list_terminals).";

export const terminalTools: AgentTool[] = [
  {
    name: "list_terminals",
    title: "Terminals",
    description:
      "The terminals of this window. summary: how many are open, really running, not started yet, ended, on this computer and on servers (connected or waiting for the connection). Then each terminal: id (terminal, used by the other tools), title, shell, where (this computer or a server, with its connection state), status with its meaning, exit code, current folder, persistent tmux/screen session, terminals split beside it, the active one, new output not seen, and a command batch running there.",
    inputSchema: schema(),
    annotations: ANNOTATIONS.read,
    run: async () => ({ summary: terminalsSummary(), terminals: terminals.map(describeTerminal) }),
  },
  {
    name: "list_terminal_profiles",
    title: "Shells of this computer",
    description: 'The shells open_terminal can start on this computer (profile ids such as "pwsh", "gitbash", "wsl:Ubuntu", "custom:<name>").',
    inputSchema: schema(),
    annotations: ANNOTATIONS.read,
    run: async () => {
      const list = await fetchProfiles(true);
      return { default: list.default, profiles: list.profiles.map((p) => ({ profile: p.id, name: p.name, kind: p.kind })) };
    },
  },
  {
    name: "open_terminal",
    title: "Open a terminal",
    description:
      "Gives a terminal in the bottom panel: a shell of this computer (profile from list_terminal_profiles; default the user's), or a shell on a saved server (server = connection id from list_connections; it connects first, and Kiv Zova asks the user for the password itself when one is needed). When a terminal of that server (or profile) is already open, it is used again (reused: true) instead of opening one more; new: true, a cwd or a name open another. Returns its terminal id.",
    inputSchema: schema({
      server: str("Connection id for a server shell."),
      cwd: str("Starting folder (on the server for a server shell)."),
      profile: str("Local shell profile id."),
      name: str("Tab name."),
      new: bool("Open another terminal even when one is already open there."),
    }),
    annotations: ANNOTATIONS.change,
    run: async (args) => {
      const server = optionalString(args, "server");
      const cwd = optionalString(args, "cwd");
      const profile = server ? "" : optionalString(args, "profile");
      const name = optionalString(args, "name");
      if (server) await ensureConnection(server);
      if (!booleanArg(args, "new") && !cwd && !name) {
        const again = reusable(server, profile);
        if (again) {
          showTerminal(again.key, false);
          await waitForTerminal(again, 60);
          return { ...describeTerminal(again), reused: true };
        }
      }
      const tab = await openTab({ server, cwd, profile, name });
      await waitForTerminal(tab, 60);
      return describeTerminal(tabOf(tab.key) ?? tab);
    },
  },
  {
    name: "list_persistent_sessions",
    title: "Persistent terminal sessions",
    description:
      "The persistent terminal sessions (tmux or screen, made by Kiv Zova: they keep running when the tab or the app closes) on a saved server (server: connection id; it connects first) or in a shell of this computer that has them (profile: WSL or a Linux/macOS shell). Each with its name, tool, whether someone is in it now, when it started, and the terminal of this window showing it.",
    inputSchema: schema({ server: str("Connection id."), profile: str("Local profile id (WSL, Linux/macOS shell).") }),
    annotations: ANNOTATIONS.read,
    run: async (args) => {
      const place = await persistPlace(args);
      return (await sessionsAt(place)).map((s) => ({
        name: s.name,
        tool: s.tool,
        someone_in_it: s.attached === true,
        started: typeof s.created === "number" && s.created > 0 ? new Date(s.created * 1000).toISOString() : null,
        terminal: terminals.find((t) => showsSession(t, place, s.name))?.key ?? null,
      }));
    },
  },
  {
    name: "open_persistent_terminal",
    title: "Open a persistent terminal",
    description:
      "Opens a persistent terminal (tmux or screen) on a server (server) or in a local shell that has them (profile): enters the session `name` when it exists (list_persistent_sessions), or makes it (in cwd) when it does not; without name, a new session. What runs there keeps running after the tab or Kiv Zova closes. Returns the terminal.",
    inputSchema: schema({
      server: str("Connection id."),
      profile: str("Local profile id (WSL, Linux/macOS shell)."),
      name: str("Session name (letters, digits, - and _)."),
      cwd: str("Folder where a new session starts."),
      tool: str("tmux | screen (default: what the place has, tmux first).", ["tmux", "screen"]),
    }),
    annotations: ANNOTATIONS.change,
    run: async (args) => {
      const place = await persistPlace(args);
      const typed = optionalString(args, "name");
      const name = typed ? cleanPersistentName(typed) : newPersistentName();
      if (name === null) throw new ToolError(`"${typed}" is not a valid session name.`);
      const tool = optionalString(args, "tool");
      const before = new Set(terminals.map((t) => t.key));
      const ok = await openPersistentTerminal(
        place.server ? { connection: place.server } : { profile: place.profile },
        optionalString(args, "cwd") || null,
        name,
        tool === "tmux" || tool === "screen" ? tool : null,
      );
      if (!ok) throw new ToolError("The persistent terminal did not open (no tmux/screen there, or the connection failed).");
      const tab = terminals.find((t) => showsSession(t, place, name)) ?? terminals.find((t) => !before.has(t.key));
      if (!tab) return { opened: name };
      await waitForTerminal(tab, 60);
      return describeTerminal(tabOf(tab.key) ?? tab);
    },
  },
  {
    name: "end_persistent_terminal",
    title: "End a persistent terminal",
    description:
      "Ends a persistent session (what runs in it is stopped) and closes its tab: terminal (the tab showing it), or server/profile and name for a session not open here. To only close the tab and leave the session running, use close_tab with terminal.",
    inputSchema: schema({ terminal: int("Terminal id of the session."), server: str("Connection id."), profile: str("Local profile id."), name: str("Session name.") }),
    annotations: ANNOTATIONS.destructive,
    run: async (args) => {
      const endThrough = async (tab: TerminalTab) => {
        const name = tab.persist!.name;
        await endPersistentTerminal(tab.key);
        if (tabOf(tab.key)) throw new ToolError(`The session "${name}" did not end.`);
        return { ended: name };
      };
      if (terminalIdArg(args.terminal) !== null) {
        const tab = lookupTerminal(args.terminal)!;
        if (!tab.persist) throw new ToolError(`Terminal ${tab.key} is not a persistent session (close_tab closes it).`);
        return endThrough(tab);
      }
      const typed = optionalString(args, "name");
      if (!typed || (!optionalString(args, "server") && !optionalString(args, "profile"))) throw new ToolError("Give terminal, or server/profile and name.");
      const place = await persistPlace(args);
      const cleaned = cleanPersistentName(typed);
      const session = (await sessionsAt(place)).find((s) => s.name === typed || s.name === cleaned);
      if (!session) throw new ToolError(`No session "${typed}" there.`);
      const shown = terminals.find((t) => showsSession(t, place, session.name));
      if (shown) return endThrough(shown);
      if (place.server) await backend.sshPersistentEnd(place.server, session.tool, session.name);
      else await backend.terminalLocalEnd(place.profile, session.tool, session.name);
      return { ended: session.name };
    },
  },
  {
    name: "run_command",
    title: "Run a command and wait",
    description:
      "Types a command in a terminal and waits until it ends, then returns its output and exit code. Where: terminal (an id from list_terminals), or server (a connection id: it connects first, Kiv Zova asking the user for the password when needed, and uses a terminal of that server or opens one, all in this one call), else the active terminal. state: done, waiting_for_input (it asks something: answer with send_to_terminal), full_screen (an editor or pager took the screen), still_running (timeout; it keeps running), ended (the shell ended). Multi-line commands run as typed. Never use it to type passwords.",
    inputSchema: schema(
      {
        command: str("The command line."),
        terminal: int(TERMINAL_ID),
        server: str("Connection id: run on that server (connects and opens a terminal when needed)."),
        timeout_seconds: int("Wait at most this long (default 120, up to 1800)."),
      },
      ["command"],
    ),
    annotations: ANNOTATIONS.destructiveOpen,
    run: async (args) => {
      const command = requiredString(args, "command");
      let tab: TerminalTab | null = null;
      if (terminalIdArg(args.terminal) !== null) tab = lookupTerminal(args.terminal);
      else {
        const server = optionalString(args, "server");
        if (server) {
          await ensureConnection(server);
          tab = reusable(server, "") ?? (await openTab({ server }));
        } else tab = activeTerminal() ?? (await newTerminal({ activate: true, show: true, focus: false }));
      }
      const ran = await runInTerminal(tab!, command, waitSeconds(args, "timeout_seconds", 120) * 1000);
      const log = await writeAgentAudit(args, { kind: "command", terminal: tab!.key, input: command, output: ran.output, state: ran.state, zova: ran.zova, seconds: ran.seconds });
      return {
        terminal: tab!.key,
        state: ran.state,
        exit_zova: ran.zova,
        seconds: ran.seconds,
        output: ran.output,
        output_truncated: ran.truncated,
        ...(ran.note ? { exit_zova_note: ran.note } : {}),
        ...(ran.waitingLine !== undefined ? { waiting_line: ran.waitingLine } : {}),
        ...(HINTS[ran.state] ? { hint: HINTS[ran.state] } : {}),
        audit_log: log ?? NOT_WRITTEN,
      };
    },
  },
  {
    name: "send_to_terminal",
    title: "Type in a terminal",
    description:
      "Sends text and/or keys to a terminal without waiting (answers to questions, driving full-screen programs, ctrl+c to stop). keys run after text, in order. Then read_terminal to see the result. Never send passwords.",
    inputSchema: schema({
      terminal: int("Terminal id (default: the active one)."),
      text: str("Text to type (no Enter unless keys has \"enter\")."),
      keys: { type: "array", items: { type: "string" }, description: "enter, tab, escape, backspace, space, up, down, left, right, home, end, pageup, pagedown, delete, ctrl+c, ctrl+d, ctrl+z, ctrl+l…" },
    }),
    annotations: ANNOTATIONS.destructiveOpen,
    run: async (args) => {
      const tab = lookupTerminal(args.terminal)!;
      const text = typeof args.text === "string" ? args.text : "";
      const keys = Array.isArray(args.keys) ? args.keys.map((k) => String(k)) : [];
      if (text === "" && keys.length === 0) throw new ToolError("Give text or keys.");
      const chars = keys.map(keyChars).join("");
      await waitForTerminal(tab);
      typeInto(tab.key, text + chars);
      await sleep(400);
      const screen = terminalTail(tab.key, 15) ?? "";
      const input = keys.length > 0 ? `${text}${text ? " " : ""}[${keys.join(", ")}]` : text;
      await writeAgentAudit(args, { kind: "keys", terminal: tab.key, input, output: screen });
      return { terminal: tab.key, sent: true, screen_end: screen };
    },
  },
  {
    name: "read_terminal",
    title: "Read a terminal",
    description: "The last lines of a terminal (its history and what is on screen), as text.",
    inputSchema: schema({ terminal: int("Terminal id (default: the active one)."), lines: int("How many lines from the end (default 100, up to 5000).") }),
    annotations: ANNOTATIONS.read,
    run: async (args) => {
      const tab = lookupTerminal(args.terminal)!;
      if (!hasTerminalView(tab.key)) await waitForTerminal(tab);
      const lines = clamp(integerArg(args, "lines", 100), 1, 5000);
      return { terminal: tab.key, status: tabOf(tab.key)?.status ?? tab.status, text: tailTruncate(terminalTail(tab.key, lines) ?? "").text };
    },
  },
  {
    name: "close_terminal",
    title: "Close a terminal",
    description: "Closes a terminal and ends its shell (what runs there is stopped).",
    inputSchema: schema({ terminal: int("Terminal id.") }, ["terminal"]),
    annotations: ANNOTATIONS.destructive,
    run: async (args) => {
      if (terminalIdArg(args.terminal) === null) throw new ToolError('Missing "terminal".');
      const tab = lookupTerminal(args.terminal)!;
      closeTerminal(tab.key);
      return { closed: tab.key };
    },
  },
  {
    name: "list_connections",
    title: "Saved SSH servers",
    description:
      "The servers saved in Kiv Zova: id, name, group, user@host:port, how it logs in (key, password, agent), whether a password/passphrase is kept in the vault, read-only protection, and its state (connected or not). Server files are ssh://<id>/<path>.",
    inputSchema: schema(),
    annotations: ANNOTATIONS.read,
    run: async () => {
      if (!connectionsStore.loaded) await loadConnections();
      return Promise.all(
        connectionsStore.list.map(async (r) => {
          const live = connectionState(r.id);
          const secret = r.auth === "agent" ? undefined : (await backend.sshHasSecret(r.id).catch(() => false)) === true;
          return {
            id: r.id,
            name: r.name,
            ...(r.group ? { group: r.group } : {}),
            address: `${r.user}@${r.host}:${r.port}`,
            auth: r.auth,
            ...(secret === undefined ? {} : { secret_in_vault: secret }),
            read_only: r.readOnly === true,
            state: connectedServers.has(r.id) ? "connected" : live.state,
            ...(live.home ? { home: live.home } : {}),
            ...(r.remotePath ? { folder: r.remotePath } : {}),
          };
        }),
      );
    },
  },
  {
    name: "connect_server",
    title: "Connect to a server",
    description:
      "Connects to a saved server. With a key or a password kept in the vault it connects by itself; otherwise Kiv Zova shows its own password dialog to the user (the password never goes through you) and this waits for it. Returns the server's home folder.",
    inputSchema: schema({ connection: str("Connection id (list_connections)."), timeout_seconds: int("Wait for the user at most this long (default 180).") }, ["connection"]),
    annotations: ANNOTATIONS.openWorld,
    run: async (args) => {
      const id = requiredString(args, "connection");
      if (!connectionsStore.loaded) await loadConnections();
      const home = await connectServer(id);
      if (home === null) throw new ToolError(connectionState(id).error || "Not connected (cancelled, or the server refused).");
      return { connection: id, home, files: `ssh://${id}${home}` };
    },
  },
  {
    name: "disconnect_server",
    title: "Disconnect",
    description: "Disconnects a server (its terminals and tabs wait for the connection).",
    inputSchema: schema({ connection: str("Connection id.") }, ["connection"]),
    annotations: ANNOTATIONS.change,
    run: async (args) => {
      await disconnectServer(requiredString(args, "connection"));
      return { disconnected: true };
    },
  },
  {
    name: "list_batches",
    title: "Command batches",
    description: "The saved command batches (name, description, lines) and the latest runs with their logs (path, batch, where it ran, when, summary).",
    inputSchema: schema(),
    annotations: ANNOTATIONS.read,
    run: async () => {
      await loadBatchStore();
      if (batchStore.error) throw new ToolError(batchStore.error);
      return {
        folder: batchStore.folder?.path ?? null,
        batches: batchStore.scripts.map((s) => ({ name: s.name, description: s.description, lines: s.lines, path: s.path })),
        recent_runs: batchStore.runs.slice(0, 30).map((r) => ({ log: r.path, batch: r.script, where: r.place, when: r.stamp, summary: r.summary })),
        running: [...batchRuns.values()].filter((r) => r.state === "running" || r.state === "paused").map(runView),
      };
    },
  },
  {
    name: "read_batch",
    title: "Read a batch or a log",
    description: "The text of a saved batch (by name) or of a run log (by its path from list_batches).",
    inputSchema: schema({ name: str("Batch name."), log: str("Log path.") }),
    annotations: ANNOTATIONS.read,
    run: async (args) => {
      const log = optionalString(args, "log");
      if (log) return readBatchFile(log);
      return readBatchFile((await savedBatch(requiredString(args, "name"))).path);
    },
  },
  {
    name: "save_batch",
    title: "Save a batch",
    description: "Saves a command batch (one command per line; the #kiv lines of Kiv Zova batches work). overwrite replaces one with the same name.",
    inputSchema: schema(
      {
        name: str("Batch name."),
        description: str("What it does."),
        commands: str("The commands, one per line."),
        overwrite: bool("Replace an existing batch with this name."),
      },
      ["name", "commands"],
    ),
    annotations: ANNOTATIONS.change,
    run: async (args) => {
      const name = requiredString(args, "name");
      const commands = requiredString(args, "commands");
      try {
        return { saved: await saveNamedBatch(name, optionalString(args, "description"), commands, booleanArg(args, "overwrite")) };
      } catch (e) {
        if (isExists(e)) throw new ToolError("A batch with that name exists: pass overwrite: true to replace it.");
        throw e;
      }
    },
  },
  {
    name: "run_batch",
    title: "Run a batch and wait",
    description:
      "Runs a saved batch (name) or the given commands in a terminal (terminal), or on a server (server: it opens a terminal there), step by step as the Batches panel does, and waits: done, stopped, or needs_you (a step asks something or needs a decision — the user sees it in Kiv Zova). Returns each step with its output and exit code, and the log.",
    inputSchema: schema({
      name: str("Saved batch name."),
      commands: str("Commands to run instead, one per line."),
      terminal: int("Terminal id."),
      server: str("Connection id: run in a new terminal on that server."),
      timeout_seconds: int("Wait at most (default 600, up to 1800)."),
    }),
    annotations: ANNOTATIONS.destructiveOpen,
    run: async (args) => {
      await loadBatchStore();
      let commands = typeof args.commands === "string" && args.commands.trim() ? args.commands : "";
      let script: { name: string; rel: string; path: string } | null = null;
      if (!commands) {
        const saved = await savedBatch(requiredString(args, "name"));
        script = { name: saved.name, rel: saved.rel, path: saved.path };
        commands = await readBatchFile(saved.path);
      }
      const server = optionalString(args, "server");
      let tab: TerminalTab;
      if (server) {
        await ensureConnection(server);
        tab = await openTab({ server });
      } else tab = lookupTerminal(args.terminal, true) ?? (await newTerminal({ activate: true, show: true, focus: false }));
      await waitForTerminal(tab, 60);
      await waitForPrompt(tab, 8000);
      const rootPrompt = /#\s*$/.test(cursorLine(tab.key)?.before ?? "");
      const refused = await startBatch(tab.key, parseBatch(commands, rootPrompt), script, commands);
      if (refused) throw new ToolError(refused);
      const until = Date.now() + waitSeconds(args, "timeout_seconds", 600) * 1000;
      let run = batchRuns.get(tab.key);
      while (run && run.state !== "done" && run.state !== "stopped" && !run.needsYou && Date.now() < until) {
        await sleep(300);
        run = batchRuns.get(tab.key);
      }
      if (!run) throw new ToolError("The batch did not start.");
      const log = batchLogText(run);
      await writeAgentAudit(args, { kind: "batch", terminal: tab.key, input: script ? `${script.name}\n${commands}` : commands, output: log, state: run.state });
      return { ...runView(run), log: tailTruncate(log, 20_000).text };
    },
  },
];

async function savedBatch(name: string) {
  if (!batchStore.loaded || batchStore.scripts.length === 0) await loadBatchStore();
  const lower = name.trim().toLowerCase();
  const found = batchStore.scripts.find((s) => s.name.toLowerCase() === lower) ?? batchStore.scripts.find((s) => s.rel.toLowerCase() === lower);
  if (!found) throw new ToolError(`No batch named "${name}".`);
  return found;
}

/** Closes a terminal for close_tab: the terminal found as the terminal tools find it. */
export function closeTerminalTab(value: unknown) {
  const tab = lookupTerminal(value)!;
  closeTerminal(tab.key);
  return { closed: `terminal ${tab.key}`, terminals: terminalsSummary() };
}
