/**
 * Files changed outside the editor: each loaded local text tab is checked against its file's
 * fingerprint; a clean tab takes the new text silently, a dirty one (or any, with
 * `always_prompt_for_file_reload`) asks: a dialog for the active tab, a question toast for
 * the others that turns into the dialog when its tab becomes active.
 */
import { watch } from "vue";
import type { EditorView } from "@codemirror/view";
import { backend } from "../../../platform/backend";
import type { OpenedText } from "../../../platform/backend";
import { dismissToasts, showDialog, showToast } from "../../../platform/dialogs/service";
import { errorText } from "../../../platform/errors";
import { currentSettings } from "../../../platform/settings";
import { translate } from "../../../platform/texts";
import { activeTab, allTabs, tabById } from "../../../workbench";
import type { TextTab } from "../../../workbench";
import { seams } from "../../../workbench";
import { loadedEngine } from "./document";
import type { TextDocument } from "./document";

const docOf = (tab: TextTab) => tab.doc as unknown as TextDocument;
const toastKey = (tab: TextTab) => `external:${tab.id}`;

/** Tabs with a question on screen (dialog or toast), each with what answering it needs. */
const asking = new Map<string, { dialog: boolean }>();
let viewOf: (doc: TextDocument) => EditorView | null = () => null;

function read(doc: TextDocument): Promise<OpenedText> {
  return backend.textOpen(doc.path!, { maxBytes: null, maxLine: null, encoding: doc.encoding, forceText: false });
}

/** Takes a file's text (one undoable change) and metadata as the saved state of the document. */
function takeText(tab: TextTab, reply: OpenedText): void {
  const doc = docOf(tab);
  doc.replaceText(reply.text, viewOf(doc));
  takeMeta(doc, reply);
  doc.markSaved();
  tab.dirty = false;
}

function takeMeta(doc: TextDocument, reply: OpenedText): void {
  doc.fingerprint = reply.fingerprint ?? null;
  if (reply.encoding) doc.encoding = reply.encoding;
  doc.bom = reply.bom === true;
  if (reply.lineEnding === "lf" || reply.lineEnding === "crlf" || reply.lineEnding === "cr") doc.lineEnding = reply.lineEnding;
}

async function answer(tab: TextTab, choice: string, fingerprint: OpenedText["fingerprint"]): Promise<void> {
  asking.delete(tab.id);
  if (!tabById(tab.id)) return;
  const doc = docOf(tab);
  if (choice === "reload") {
    try {
      takeText(tab, await read(doc));
    } catch (error) {
      showToast(errorText(error), "error", { timeout: 8000 });
    }
  } else {
    doc.fingerprint = fingerprint ?? doc.fingerprint;
    doc.formatDirty = true;
    tab.dirty = true;
  }
  seams.scheduleSessionSave();
}

async function askInDialog(tab: TextTab, fingerprint: OpenedText["fingerprint"]): Promise<void> {
  asking.set(tab.id, { dialog: true });
  const doc = docOf(tab);
  const choice = await showDialog(
    translate("external.title", { name: doc.name }),
    translate(tab.dirty ? "external.messageDirty" : "external.message"),
    [
      { id: "reload", label: translate("external.reload"), primary: true },
      { id: "keep", label: translate("external.keep"), focus: true },
    ],
    "keep",
  );
  await answer(tab, choice, fingerprint);
}

const pendingToasts = new Map<string, OpenedText["fingerprint"]>();

function askInToast(tab: TextTab, fingerprint: OpenedText["fingerprint"]): void {
  asking.set(tab.id, { dialog: false });
  pendingToasts.set(tab.id, fingerprint);
  const settle = (choice: string) => {
    pendingToasts.delete(tab.id);
    dismissToasts(toastKey(tab));
    void answer(tab, choice, fingerprint);
  };
  showToast(translate("external.toast", { name: docOf(tab).name }), "question", {
    timeout: 0,
    key: toastKey(tab),
    actions: [
      { label: translate("external.reload"), run: () => settle("reload") },
      { label: translate("external.keep"), run: () => settle("keep") },
    ],
  });
}

async function checkTab(tab: TextTab): Promise<void> {
  const doc = docOf(tab);
  const engine = loadedEngine();
  if (!engine || !doc.state) return;
  if (!doc.missing && !(await backend.textChanged(doc.path!, doc.fingerprint).catch(() => false))) return;
  let reply: OpenedText;
  try {
    reply = await read(doc);
  } catch {
    if (!doc.missing) {
      doc.missing = true;
      doc.formatDirty = true;
      tab.dirty = true;
      showToast(translate("external.deleted", { name: doc.name }), "info", { timeout: 8000 });
      seams.scheduleSessionSave();
    }
    return;
  }
  if (reply.kind !== "text" || !tabById(tab.id) || asking.has(tab.id) || !doc.state) return;
  if (engine.textOf(reply.text).eq(doc.state.doc)) {
    takeMeta(doc, reply);
    if (doc.missing) {
      doc.missing = false;
      doc.formatDirty = false;
      tab.dirty = doc.dirty;
    }
    return;
  }
  if (!tab.dirty && currentSettings.value.always_prompt_for_file_reload !== true) {
    takeText(tab, reply);
    seams.scheduleSessionSave();
    return;
  }
  if (activeTab()?.id === tab.id) await askInDialog(tab, reply.fingerprint);
  else askInToast(tab, reply.fingerprint);
}

/** One pass over the open tabs (the root component runs one at a time). */
export async function checkOutsideChanges(): Promise<void> {
  const tabs = allTabs().filter(
    (t): t is TextTab => t.kind === "text" && docOf(t).loaded && docOf(t).path !== null && !docOf(t).remote && !asking.has(t.id),
  );
  for (const tab of tabs) {
    try {
      await checkTab(tab);
    } catch {
      // A check in the background stays silent.
    }
  }
}

/** Starts the checks' wiring: the editor view of a document, and the toast that becomes a dialog. */
export function watchOutsideChanges(views: (doc: TextDocument) => EditorView | null): void {
  viewOf = views;
  watch(
    () => activeTab()?.id,
    (id) => {
      if (!id || !pendingToasts.has(id)) return;
      const tab = tabById(id);
      const fingerprint = pendingToasts.get(id);
      pendingToasts.delete(id);
      dismissToasts(`external:${id}`);
      if (tab?.kind === "text") void askInDialog(tab, fingerprint);
      else asking.delete(id);
    },
  );
}
