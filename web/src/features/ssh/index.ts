/**
 * SSH connections in the window: the Connections tool, the connection, bulk, key and
 * permissions dialogs, the prompt dialog, the transfer cards, and the connections store that
 * every remote feature asks to make sure its server is up.
 */
import { toRef, watch } from "vue";
import { Server } from "lucide-vue-next";
import "../../platform/dialogs/modal.css";
import "../../platform/styles/iconButton.css";
import "./ssh.css";
import { toastStackTop } from "../../platform/dialogs/service";
import {
  connectionInUse,
  lazyView,
  modalSurfaces,
  mountStarters,
  provideCommand,
  registerLazyOverlay,
  registerOverlay,
  registerToolPanel,
  setRemoteConnections,
  showTool,
  workbenchState,
} from "../../workbench";
import { syncAppliedHandlers } from "../../workbench";
import { internalsOf } from "../../framework/core";
import { connectionsChanged, provideProjectSeams } from "../project";
import DisconnectAll from "./DisconnectAll.vue";
import SshViews from "./SshViews.vue";
import TransferCards from "./TransferCards.vue";
import { formatBytes } from "../../platform/texts";
import { newRecord } from "./records";
import {
  connectionById,
  dialogs,
  disconnectFromWindow,
  downloadTo,
  editConnection,
  isServerPath,
  openBulk,
  openKeyAssistant,
  openKeysWindow,
  openPermissions,
  openServerFolder,
  parseServerPath,
  queue,
  routeCopies,
  sendToServer,
  serverPath,
  sshModalOpen,
  sshWiring,
  startSshWiring,
  startTransfer,
  store,
} from "./wiring";

// The connections are read with the panel's module, so that the panel opens with them.
const connectionsView = lazyView(() =>
  Promise.all([import("./ConnectionsPanel.vue"), store.store.loaded ? null : store.load().catch(() => {})]).then(([view]) => view),
);
registerToolPanel({ id: "connections", side: "left", view: connectionsView, headerExtra: DisconnectAll, icon: Server });
registerOverlay(SshViews);
registerLazyOverlay(() => import("./SshPrompt.vue"), () => store.prompts.length > 0);
toastStackTop.value = TransferCards;

provideCommand("ssh.newConnection", { run: () => editConnection(null) });
provideCommand("ssh.importOpenssh", { run: () => store.importOpenssh() });
provideCommand("ssh.keyAssistant", { run: () => openKeyAssistant(null) });
provideCommand("ssh.bulk", { run: openBulk });

setRemoteConnections({
  record: (id) => {
    const r = store.byId(id);
    return r ? { ...r, color: r.color ?? undefined } : null;
  },
  isLive: (id) => store.live.has(id),
  connect: (id) => store.ensure(id),
  list: () => store.store.list.map((r) => r.id),
  onLiveChange: (listener) => store.onLiveChange(listener),
  registerInUse: (test) => store.registerInUse(test),
});
store.registerInUse(connectionInUse);
store.onLiveChange(() => connectionsChanged((id) => store.live.has(id)));

provideProjectSeams({
  server: {
    transfer: (direction, connection, sources, target, targetConnection) => startTransfer(direction, connection, sources, target, targetConnection ?? null),
    permissions: (path, isDir) => openPermissions(path, isDir),
    persistentTerminal: (connection, folder) => void import("../terminal").then((t) => t.showRemotePersistent(connection, folder, null)),
  },
});

mountStarters.push(startSshWiring);
syncAppliedHandlers.push((groups) => {
  if (groups.includes("servers") || groups.includes("keys")) return store.load();
});

// The SSH dialogs suspend the window's key bindings while they are open.
watch(sshModalOpen, (open) => {
  if (open) modalSurfaces.add("ssh");
  else modalSurfaces.delete("ssh");
});

// Under automation, what end-to-end tests read and drive.
if (internalsOf()?.automation) {
  (window as unknown as { __KIV_SSH__: unknown }).__KIV_SSH__ = {
    store,
    dialogs,
    queue,
    openServerFolder,
    disconnectFromWindow,
    editConnection,
    openPermissions,
    routeCopies,
    newRecord,
    folders: () => [...workbenchState.folders],
    showPanel: () => showTool("left", "connections"),
  };
}

// What other parts call, under their own names, over the one store.
export const connectionStore = store;
export const connections = store;
export const connectionsStore = store.store;
export const connectedServers = store.live;
export const loadConnections = () => store.load();
export const connectServer = (id: string) => store.connect(id);
export const disconnectServer = (id: string) => disconnectFromWindow(id);
export const connectionState = (id: string) => store.stateOf(id);
export const parseRemoteAddress = parseServerPath;
export const permissionsDialog = toRef(dialogs, "permissions");
export const permissionsRequest = permissionsDialog;
export const keyAssistantRequest = toRef(dialogs, "keyAssistant");
export const keysWindowOpen = toRef(dialogs, "keysWindow");
export const transferJobs = queue.jobs;
export const { queueTransfer, startNextTransfer, runTransfer, stopTransfer, retryTransfer, dismissTransfer, askConflict: askTransferConflict } = queue;
export {
  connectionById,
  isServerPath,
  parseServerPath,
  serverPath,
  sshWiring,
  openServerFolder,
  startTransfer,
  openPermissions,
  openKeyAssistant,
  openKeysWindow,
  routeCopies,
  downloadTo,
  sendToServer,
  formatBytes,
};
export { default as ConnectionsPanel } from "./ConnectionsPanel.vue";
export { default as TransferCards } from "./TransferCards.vue";
