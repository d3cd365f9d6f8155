/**
 * The server tools: the saved SSH connections, connecting and disconnecting. Knows nothing of
 * terminals; passwords are typed by the user in the editor's own dialog.
 */
import { backend } from "../../../platform/backend";
import { connectedServers, connectionState, connectionsStore, connectServer, disconnectServer, loadConnections } from "../../ssh";
import { requiredString, ToolError } from "../../../base/agentTools";
import { ANNOTATIONS, int, schema, str, type AgentTool } from "../executor";

export const serverTools: AgentTool[] = [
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
];
