/**
 * The PHP rename without a language server: `zova.renamePhp`, which the language-server
 * rename (`zova.rename`) also reaches for PHP and Blade documents no server renames. The
 * dialog searches with `rename_find`, and the kept places are applied to open tabs and, by
 * `rename_apply`, to closed files.
 */
import type { EditorView } from "@codemirror/view";
import { showToast } from "../../platform/dialogs/service";
import { translate } from "../../platform/texts";
import { activeEditor, activeTextTab, allTabs, ensureLoaded, provideCommand, registerLazyOverlay, remoteTabPath } from "../../workbench";
import type { TextTab } from "../../workbench";
import { searchFilters, searchRoots } from "../project";
import { renameRequest } from "./store";

registerLazyOverlay(() => import("./PhpRenameDialog.vue"), () => renameRequest.value !== null);

const isPhp = (tab: TextTab | null) => tab !== null && (tab.doc.language === "php" || tab.doc.language === "blade");
const pathOf = (tab: TextTab) => remoteTabPath(tab) ?? tab.doc.path;

/** The analyzer packages whose convention profiles may apply; none until the analysis panel lists them. */
let analyzerPackages: () => string[] = () => [];
export function setAnalyzerPackages(source: () => string[]): void {
  analyzerPackages = source;
}

/** Opens the rename dialog for the symbol at the cursor; false when the document is not PHP or Blade. */
export async function startPhpRename(editor: unknown = activeEditor()): Promise<boolean> {
  const tab = activeTextTab();
  if (!isPhp(tab) || !tab) return false;
  const path = pathOf(tab);
  if (!path) {
    showToast(translate("phpRename.unsaved"), "info", { timeout: 5000 });
    return true;
  }
  const view = editor as EditorView | null;
  const head = view ? view.state.selection.main.head : 0;
  const line = view ? view.state.doc.lineAt(head) : null;
  const open: { path: string; text: string }[] = [];
  for (const t of allTabs()) {
    if (t.kind !== "text") continue;
    const p = pathOf(t);
    if (!p || !p.toLowerCase().endsWith(".php")) continue;
    if (!t.dirty && t !== tab) continue;
    await ensureLoaded(t);
    if (!t.doc.loaded) continue;
    open.push({ path: p, text: t.doc.text() });
  }
  renameRequest.value = {
    roots: searchRoots(),
    filters: searchFilters(),
    path,
    line: line ? line.number : 1,
    col: line ? head - line.from : 0,
    open,
    choice: null,
    packages: analyzerPackages(),
  };
  return true;
}

provideCommand("zova.renamePhp", {
  run: () => void startPhpRename(),
  enabled: () => isPhp(activeTextTab()),
});

export { renameRequest };
export { applyDocumentEdits } from "./apply";
