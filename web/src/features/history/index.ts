/**
 * The local history dialog: `file.localHistory` shows the kept versions of the active local
 * file. Recording them is the workbench's saved-document hook and timer.
 */
import { activeTextTab, provideCommand, registerOverlay } from "../../workbench";
import HistoryDialog from "./HistoryDialog.vue";
import { historyTarget } from "./service";

registerOverlay(HistoryDialog);

const localPath = () => {
  const tab = activeTextTab();
  return tab && tab.doc.path && !tab.doc.remote ? tab.doc.path : null;
};

provideCommand("file.localHistory", {
  run: () => {
    const path = localPath();
    if (path) historyTarget.value = path;
  },
  enabled: () => localPath() !== null,
});

export { historyTarget };
