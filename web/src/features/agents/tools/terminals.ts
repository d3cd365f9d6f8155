/**
 * The terminal, server and batch tools: they type into the terminals of the bottom panel the
 * way the user does, so every command is seen; passwords are always typed by the user in the
 * editor's own dialogs.
 */
import { closeTerminal, fetchProfiles, activeTerminal, hasTerminalView, newTerminal, showTerminal, terminalTail, terminals, typeInto, type TerminalTab } from "../../terminal";
import { writeAgentAudit } from "../../batches";
import { booleanArg, clamp, integerArg, optionalString, requiredString, tailTruncate, ToolError } from "../../../base/agentTools";
import { keyChars, terminalIdArg, waitSeconds } from "../../../base/agentTerminal";
import { ANNOTATIONS, bool, int, schema, str, type AgentTool } from "../executor";
import { describeTerminal, ensureConnection, lookupTerminal, openTab, reusable, sleep, tabOf, terminalsSummary, waitForTerminal } from "./terminalTabs";
import { runInTerminal } from "./commandRun";
import { persistentTools } from "./persistent";
import { serverTools } from "./servers";
import { batchTools } from "./batches";

export { describeTerminal, ensureConnection, lookupTerminal, terminalsSummary } from "./terminalTabs";

const HINTS: Record<string, string> = {
  waiting_for_input: "The command asks something. Answer with send_to_terminal (never type a password: ask the user to type it in Kiv Zova).",
  still_running: 'Still running. Read it later with read_terminal, or stop it with send_to_terminal keys ["ctrl+c"].',
  full_screen: "A full-screen program (editor, pager) took the terminal; output above is its screen. Use send_to_terminal to drive or quit it.",
};

const NOT_WRITTEN = "not written (the logs folder can not be written)";

const TERMINAL_ID = "Terminal id (list_terminals).";

/** Listing, opening and reusing terminals. */
const openingTools: AgentTool[] = [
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
];

/** Running a command, typing, reading and closing. */
const typingTools: AgentTool[] = [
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
];

export const terminalTools: AgentTool[] = [...openingTools, ...persistentTools, ...typingTools, ...serverTools, ...batchTools];

/** Closes a terminal for close_tab: the terminal found as the terminal tools find it. */
export function closeTerminalTab(value: unknown) {
  const tab = lookupTerminal(value)!;
  closeTerminal(tab.key);
  return { closed: `terminal ${tab.key}`, terminals: terminalsSummary() };
}
