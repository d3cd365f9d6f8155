/**
 * The SSH part of a window: the one connections store and transfer queue over the page's
 * services, the open states of the SSH dialogs, the panel's actions on the window's folders,
 * and the listeners of "ssh-prompt" and "ssh-status".
 */
import { reactive, shallowRef } from "vue";
import { backend } from "../../platform/backend";
import { dismissToasts, promptText, showDialog, showToast } from "../../platform/dialogs/service";
import { errorText } from "../../platform/errors";
import { currentSettings } from "../../platform/settings";
import { formatBytes, plural, translate } from "../../platform/texts";
import { showTool, workbenchState } from "../../workbench";
import { closeConsult, consultSession, loadListing, reloadListings, revealInTree } from "../project";
import { displayName, newRecord, type ConnectionRecord } from "./records";
import { createConnectionStore } from "./store";
import { createTransferQueue, type Direction } from "./transfers";

const PREFIX = "ssh://";

/** Whether a path is a server place ("ssh://" + id + path). */
export function isServerPath(path: string): boolean {
  return path.startsWith(PREFIX);
}

/** The connection id and absolute server path of a server place ("/" when nothing follows the id). */
export function parseServerPath(path: string): { connection: string; path: string } | null {
  if (!isServerPath(path)) return null;
  const rest = path.slice(PREFIX.length);
  const slash = rest.indexOf("/");
  if (slash === 0 || rest === "") return null;
  return slash < 0 ? { connection: rest, path: "/" } : { connection: rest.slice(0, slash), path: rest.slice(slash) };
}

/** The server place of a connection and a server path. */
export function serverPath(connection: string, path: string): string {
  return `${PREFIX}${connection}${path.startsWith("/") ? "" : "/"}${path}`;
}

export const store = createConnectionStore({
  backend,
  translate,
  plural,
  errorText,
  toast: (text, kind, options) => void showToast(text, kind, options),
  closeToast: dismissToasts,
  ask: showDialog,
  now: () => Date.now(),
});

/** The stored record of an id, or null. */
export const connectionById = (id: string): ConnectionRecord | null => store.byId(id);

/** What the SSH dialogs show; each is open while its field is set. */
export const dialogs = reactive({
  bulk: false,
  keysWindow: false,
  keyAssistant: null as { preselect: string[] | null } | null,
  permissions: null as { uri: string; isDir: boolean; name: string } | null,
});

/** Opens the connection dialog on a copy of a record, or on a new record. */
export function editConnection(record: ConnectionRecord | null): void {
  store.store.editTarget = record ? JSON.parse(JSON.stringify(record)) : newRecord();
}

export function openKeyAssistant(preselect: string[] | null = null): void {
  dialogs.keyAssistant = { preselect };
}

export function openKeysWindow(): void {
  dialogs.keysWindow = true;
}

export function openBulk(): void {
  dialogs.bulk = true;
}

/** Opens the permissions dialog of a server place; local paths are ignored. */
export function openPermissions(uri: string, isDir: boolean): void {
  const place = parseServerPath(uri);
  if (!place) return;
  const name = place.path.split("/").filter((p) => p !== "").pop() ?? "/";
  dialogs.permissions = { uri, isDir, name };
}

const rootsOf = (id: string) => workbenchState.folders.filter((f) => parseServerPath(f)?.connection === id);

/** Connects and shows the server's start folder (or its home) as a root of the window. */
export async function openServerFolder(id: string): Promise<boolean> {
  const home = await store.connect(id);
  if (home === null) return false;
  const record = store.byId(id);
  let path = (record?.remotePath ?? "").trim() || home;
  if (!path.startsWith("/")) path = `/${path}`;
  const root = serverPath(id, path);
  if (!workbenchState.folders.includes(root)) workbenchState.folders = [...workbenchState.folders, root];
  showTool("left", "project");
  await loadListing(root);
  await revealInTree(root, true);
  return true;
}

/** Disconnects a server from this window: its folders leave the window first. */
export async function disconnectFromWindow(id: string): Promise<void> {
  const roots = rootsOf(id);
  if (roots.length > 0) workbenchState.folders = workbenchState.folders.filter((f) => !roots.includes(f));
  const consulted = consultSession().consult;
  if (consulted && parseServerPath(consulted)?.connection === id) closeConsult();
  await store.disconnect(id);
}

/** Removes a connection from the list after asking; its folders leave the window. */
export async function removeConnection(id: string): Promise<void> {
  const record = store.byId(id);
  if (!record) return;
  const choice = await showDialog(
    translate("ssh.panel.remove.title", { name: displayName(record) }),
    translate("ssh.panel.remove.message"),
    [
      { id: "cancel", label: translate("dialog.cancel"), focus: true },
      { id: "remove", label: translate("ssh.panel.remove.do"), danger: true },
    ],
    "cancel",
  );
  if (choice !== "remove") return;
  const roots = rootsOf(id);
  if (roots.length > 0) workbenchState.folders = workbenchState.folders.filter((f) => !roots.includes(f));
  await store.remove(id);
}

/** Disconnects every live server after asking. */
export async function disconnectAll(): Promise<void> {
  const ids = [...store.live];
  if (ids.length === 0) return;
  const names = ids.map((id) => displayName(store.byId(id)) || id).join("\n");
  const choice = await showDialog(
    plural(ids.length, "ssh.disconnectAll.titleOne", "ssh.disconnectAll.titleMany"),
    translate("ssh.disconnectAll.message", { names }),
    [
      { id: "cancel", label: translate("dialog.cancel") },
      { id: "go", label: plural(ids.length, "ssh.disconnectAll.doOne", "ssh.disconnectAll.doMany"), danger: true, focus: true },
    ],
    "cancel",
  );
  if (choice !== "go") return;
  for (const id of ids) await disconnectFromWindow(id);
  showToast(plural(ids.length, "ssh.disconnectAll.doneOne", "ssh.disconnectAll.doneMany"), "info", { timeout: 5000 });
}

/** A copy of a record under a new id, saved at once. */
export async function duplicateConnection(id: string): Promise<void> {
  const record = store.byId(id);
  if (!record) return;
  const copy = { ...JSON.parse(JSON.stringify(record)), id: newRecord().id, name: translate("ssh.panel.copyName", { name: displayName(record) }), favorite: false };
  delete copy.last;
  await store.upsert(copy);
}

/** Asks for a new group name; an empty one ungroups. */
export async function renameGroup(group: string): Promise<void> {
  const answer = await promptText(translate("ssh.group.renameTitle"), translate("ssh.group.renameNote", { name: group }), group, translate("ssh.group.rename"), translate("dialog.cancel"));
  if (answer === null || answer === group) return;
  await store.renameGroup(group, answer);
}

export const queue = createTransferQueue({
  backend,
  record: (id) => store.byId(id),
  isLive: (id) => store.live.has(id),
  connect: async (id) => (await store.connect(id)) !== null,
  translate,
  plural,
  formatBytes,
  errorText,
  toast: (text, kind, options) => void showToast(text, kind, options),
  ask: showDialog,
  reload: (target) => {
    if (isServerPath(target)) void loadListing(target);
    else reloadListings([target]);
  },
  settings: () => currentSettings.value as Record<string, unknown>,
  now: () => Date.now(),
});

/** Queues one copy; `target` is a server path for uploads and copies between servers, else a local folder. */
export function startTransfer(direction: Direction, connection: string, sources: string[], target: string, targetConnection?: string | null): Promise<void> {
  const onServer = direction === "download" ? null : (targetConnection ?? connection);
  const targetUri = onServer ? serverPath(onServer, target) : target;
  return queue.queueTransfer({ direction, connection, sources, target, targetUri, targetConnection: direction === "between" ? (targetConnection ?? null) : null });
}

/** Routes copies of local paths and server places to a target place, grouped by connection. */
export async function routeCopies(sources: readonly string[], target: string): Promise<void> {
  const groups = new Map<string, string[]>();
  for (const s of sources) {
    const place = parseServerPath(s);
    if (place) groups.set(place.connection, [...(groups.get(place.connection) ?? []), place.path]);
  }
  const to = parseServerPath(target);
  if (to) {
    const local = sources.filter((s) => !isServerPath(s));
    if (local.length > 0) await startTransfer("upload", to.connection, local, to.path);
    for (const [connection, paths] of groups) await startTransfer("between", connection, paths, to.path, to.connection);
    return;
  }
  for (const [connection, paths] of groups) await startTransfer("download", connection, paths, target);
}

/** Asks for a local folder and downloads the server places there. */
export async function downloadTo(sources: readonly string[]): Promise<void> {
  const folder = await backend.pickFolder(translate("ssh.transfer.pickDownload"));
  if (folder) await routeCopies(sources, folder);
}

/** Asks for local files or one folder and sends them into a server folder. */
export async function sendToServer(target: string, what: "files" | "folder"): Promise<void> {
  const picked = what === "files" ? await backend.pickFiles(translate("ssh.transfer.pickFiles")) : await backend.pickFolder(translate("ssh.transfer.pickFolder"));
  const list = Array.isArray(picked) ? picked : picked ? [picked] : [];
  if (list.length > 0) await routeCopies(list, target);
}

/** Whether the prompt dialog or one of the SSH dialogs is open. */
export function sshModalOpen(): boolean {
  return (
    store.prompts.length > 0 ||
    store.store.editTarget !== null ||
    dialogs.bulk ||
    dialogs.keysWindow ||
    dialogs.keyAssistant !== null ||
    dialogs.permissions !== null
  );
}

let wired = false;
const stops = shallowRef<(() => void)[]>([]);

/** Loads the store and listens to the backend's SSH events, once per window. */
export async function startSshWiring(): Promise<void> {
  if (wired) return;
  wired = true;
  await store.load();
  const listening = await Promise.all([backend.onSshPrompt((p) => store.prompt(p)), backend.onSshStatus((p) => store.status(p))]).catch(() => []);
  stops.value = listening;
  if (typeof window !== "undefined") window.addEventListener("online", () => store.online());
  await store.syncLive();
}

/** The SSH listeners and the queue of questions, as other parts see them. */
export const sshWiring = {
  start: startSshWiring,
  prompts: store.prompts,
  dialogs,
  modalOpen: sshModalOpen,
};
