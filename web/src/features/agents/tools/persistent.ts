/**
 * The persistent terminal tools: tmux or screen sessions on a server or a local shell, listed,
 * opened and ended. Knows nothing of running commands or batches.
 */
import { backend } from "../../../platform/backend";
import { cleanPersistentName, endPersistentTerminal, newPersistentName, openPersistentTerminal, terminals, type TerminalTab } from "../../terminal";
import { optionalString, ToolError, type Args } from "../../../base/agentTools";
import { terminalIdArg } from "../../../base/agentTerminal";
import { ANNOTATIONS, int, schema, str, type AgentTool } from "../executor";
import { describeTerminal, ensureConnection, lookupTerminal, tabOf, waitForTerminal } from "./terminalTabs";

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
export const persistentTools: AgentTool[] = [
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
];
