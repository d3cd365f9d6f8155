/** Reopening a text document with another encoding, from the status bar. */
import { backend } from "../platform/backend";
import { showDialog, showToast } from "../platform/dialogs/service";
import { errorText } from "../platform/errors";
import { translate } from "../platform/texts";
import { textStatus } from "./status";
import { activeEditorGroup } from "./tabs/store";
import type { TextTab } from "./tabs/types";

export async function reopenWithEncoding(tab: TextTab, encoding: string): Promise<void> {
  const doc = tab.doc;
  const services = textStatus.services;
  if (doc.path === null || doc.remote || !services) return;
  if (tab.dirty) {
    const answer = await showDialog(
      translate("dialog.reload.title", { name: tab.title }),
      translate("dialog.reload.message"),
      [
        { id: "cancel", label: translate("dialog.cancel") },
        { id: "reload", label: translate("dialog.reload.reload"), primary: true },
      ],
      "cancel",
    );
    if (answer !== "reload") return;
  }
  try {
    const reply = await backend.textOpen(doc.path, { maxBytes: null, maxLine: null, encoding, forceText: false });
    if (reply.kind !== "text") return;
    services.reopenWithEncoding(tab, reply);
    tab.dirty = false;
    activeEditorGroup().version++;
    if (reply.lossy) showToast(translate("open.lossy", { name: doc.name, encoding: reply.encoding ?? encoding }), "info", { timeout: 6000 });
  } catch (error) {
    showToast(errorText(error), "error", { timeout: 8000 });
  }
}
