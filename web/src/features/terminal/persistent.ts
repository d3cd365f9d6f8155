/**
 * Persistent terminals: the tmux or screen session a tab shows, opening, entering and
 * ending one, the tool of each place and the dialog's state. A place is a server
 * connection or a local shell profile.
 */
import { backend } from "../../platform/backend";
import { showToast } from "../../platform/dialogs/service";
import { errorText } from "../../platform/errors";
import { translate } from "../../platform/texts";
import { remoteConnections } from "../../workbench";
import { cleanPersistentName } from "./model";
import { closeTerminal, newTerminal, persistentHooks, restartTerminal, showTerminal } from "./panel";
import { resolveProfile } from "./profiles";
import { persistentDialog, tabByKey, terminals } from "./state";

export { cleanPersistentName, newPersistentName } from "./model";

export interface PersistPlace {
  connection?: string | null;
  profile?: string | null;
}

const remoteTools = new Map<string, string | null>();
const localTools = new Map<string, string | null>();

const asTool = (t: unknown) => (t === "tmux" || t === "screen" ? t : null);

/** The tool of a server: its saved choice when not "auto", else the first the server has (asked once). */
export async function remotePersistTool(connection: string): Promise<string | null> {
  const saved = remoteConnections()?.record(connection)?.persist ?? "auto";
  if (saved !== "auto" && asTool(saved)) return saved;
  if (!remoteTools.has(connection)) {
    const tools = await backend.sshMultiplexers(connection);
    remoteTools.set(connection, Array.isArray(tools) && tools.length > 0 ? asTool(tools[0]) : null);
  }
  return remoteTools.get(connection) ?? null;
}

/** The tool of a local profile: the first of tmux and screen it has (asked once). */
export async function localPersistTool(profile: string): Promise<string | null> {
  if (!localTools.has(profile)) {
    const tools = await backend.terminalLocalMultiplexers(profile);
    localTools.set(profile, Array.isArray(tools) ? (tools.map(asTool).find((t) => t !== null) ?? null) : null);
  }
  return localTools.get(profile) ?? null;
}

/** The place's display name. */
export async function persistPlaceLabel(place: PersistPlace): Promise<string> {
  if (place.connection) {
    const r = remoteConnections()?.record(place.connection);
    return r?.name || r?.host || place.connection;
  }
  return (await resolveProfile(place.profile ?? null)).name;
}

/** Opens the dialog for a server, once its connection is live. */
export async function showRemotePersistent(connection: string, path: string | null = null, replace: number | null = null): Promise<void> {
  const c = remoteConnections();
  if (!c) return;
  if (!c.isLive(connection) && !(await c.connect(connection))) return;
  persistentDialog.value = { connection, path, replace };
}

export function showLocalPersistent(profile: string | null, path: string | null = null, replace: number | null = null): void {
  persistentDialog.value = { connection: null, profile, path, replace };
}

/** Shows the session in a tab (an existing one, the tab to replace, or a new one); true when a tab shows it. */
export async function openPersistentTerminal(
  place: PersistPlace,
  folder: string | null,
  typedName: string,
  tool?: string | null,
  replace?: number | null,
): Promise<boolean> {
  const connection = place.connection ?? null;
  const profile = connection ? null : (place.profile ?? null);
  if (!connection && !profile) return false;
  if (connection) {
    const c = remoteConnections();
    if (!c || (!c.isLive(connection) && !(await c.connect(connection)))) return false;
  }
  const name = cleanPersistentName(typedName);
  if (name === null) return false;
  try {
    const chosen = tool || (connection ? await remotePersistTool(connection) : await localPersistTool(profile!));
    const label = await persistPlaceLabel(place);
    if (!chosen) {
      showToast(translate(connection ? "ssh.persist.noTool" : "ssh.persist.noToolLocal", { server: label }), "error", { timeout: 10_000 });
      return false;
    }
    const samePlace = terminals.find((t) => (connection ? t.remote === connection : t.remote === null && t.profile === profile) && t.persist?.name === name);
    if (samePlace) {
      showTerminal(samePlace.key);
      return true;
    }
    const target = replace != null ? tabByKey(replace) : undefined;
    if (target) {
      if (!connection) {
        const resolved = await resolveProfile(profile);
        target.kind = resolved.kind;
        target.pathStyle = resolved.pathStyle;
      }
      target.remote = connection;
      target.profile = profile;
      target.persist = { tool: chosen, name };
      target.name = `${label} · ${name}`;
      target.customTitle = null;
      target.cwdNow = null;
      if (folder) target.cwd = folder;
      restartTerminal(target.key);
      showTerminal(target.key);
      return true;
    }
    const options: Parameters<typeof newTerminal>[0] = { remote: connection, profile, persist: { tool: chosen, name } };
    // A local session without a folder starts where a new tab would.
    if (folder || connection) options.cwd = folder;
    await newTerminal(options);
    return true;
  } catch (error) {
    showToast(errorText(error), "error");
    return false;
  }
}

/** Ends the tab's session and closes the tab; on failure the tab stays. */
export async function endPersistentTerminal(key: number): Promise<void> {
  const tab = tabByKey(key);
  if (!tab?.persist) return;
  try {
    if (tab.remote) await backend.sshPersistentEnd(tab.remote, tab.persist.tool, tab.persist.name);
    else if (tab.profile) await backend.terminalLocalEnd(tab.profile, tab.persist.tool, tab.persist.name);
    else return;
    closeTerminal(key);
  } catch (error) {
    showToast(errorText(error), "error");
  }
}

persistentHooks.showLocal = (profile, path, replace) => showLocalPersistent(profile, path, replace);
persistentHooks.showRemote = (connection, path, replace) => void showRemotePersistent(connection, path, replace);
persistentHooks.end = (key) => void endPersistentTerminal(key);
