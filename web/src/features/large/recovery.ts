/**
 * The question about a crashed session's edits when a file opened without them: apply them
 * anyway (the tab takes the recovered session), discard them, or decide at the next open.
 */
import { markRaw } from "vue";
import { backend } from "../../platform/backend";
import { showDialog, showToast } from "../../platform/dialogs/service";
import { errorText } from "../../platform/errors";
import { translate } from "../../platform/texts";
import type { LargeInfo, LargeTab } from "../../workbench";

interface Pending {
  dir: string;
  zova: string;
}

export async function askRecovery(tab: LargeTab): Promise<void> {
  const pending = tab.info.pending as Pending | null | undefined;
  if (!pending || typeof pending.dir !== "string") return;
  const changed = pending.zova === "recover.originalChanged";
  const actions = [
    ...(changed ? [{ id: "anyway", label: translate("dialog.recover.anyway") }] : []),
    { id: "discard", label: translate("dialog.recover.discard"), danger: true },
    { id: "later", label: translate("dialog.recover.later"), primary: true },
  ];
  const answer = await showDialog(
    translate(changed ? "dialog.recover.changedTitle" : "dialog.recover.invalidTitle"),
    changed ? translate("dialog.recover.changedMessage", { name: tab.info.name }) : errorText({ zova: pending.zova }),
    actions,
    "later",
  );
  try {
    if (answer === "discard") {
      await backend.largeDiscardRecovery(pending.dir);
    } else if (answer === "anyway") {
      const info = (await backend.largeRecover(pending.dir, true)) as LargeInfo;
      const old = tab.info.id;
      tab.info = markRaw({ ...info, path: tab.info.path, name: tab.info.name });
      tab.restore = null;
      backend.largeClose(old, false).catch(() => {});
    }
  } catch (error) {
    showToast(errorText(error), "error", { timeout: 8000 });
  }
}
