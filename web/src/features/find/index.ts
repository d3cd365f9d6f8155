/**
 * Find in files: the dialog that searches the project as the user types, the panel that
 * keeps the results, stepping through them, and replacing across tabs and files.
 */
import { Search } from "lucide-vue-next";
import { lazyView, provideCommand, registerLazyOverlay, registerToolPanel } from "../../workbench";
import { dialogShown, openFindDialog, panelResults, stepResult } from "./store";

registerLazyOverlay(() => import("./FindInFiles.vue"), dialogShown, { afterBoot: true });
registerToolPanel({ id: "find", side: "bottom", view: lazyView(() => import("./FindPanel.vue")), icon: Search });

provideCommand("find.inFiles", { run: (args) => openFindDialog(false, args) });
provideCommand("find.replaceInFiles", { run: (args) => openFindDialog(true, args) });
const hasPanelResults = () => (panelResults.value?.matches.length ?? 0) > 0;
provideCommand("find.nextResult", { enabled: hasPanelResults, run: () => stepResult(1) });
provideCommand("find.previousResult", { enabled: hasPanelResults, run: () => stepResult(-1) });

export { findState, results, panelResults } from "./store";
export { batchMatches, type SentMatch } from "./logic";
