/** The editor's context menu of PHP and Blade documents: definition, usages and the PHP rename. */
import type { Extension } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { shortcutLabel } from "../../platform/keybindings";
import { translate } from "../../platform/texts";
import { commandMenuItem, openContextMenu, type MenuItem } from "../../workbench";
import { documentIdentity } from "../editor/codemirror";
import { startPhpRename } from "../rename";
import { documentRenames } from "./rename";

/** The PHP rename entry's keys: its own binding, else (when no server renames) the general rename's. */
export function phpRenameKeys(own: string | null, general: string | null, serverRenames: boolean): string | null {
  return own ?? (serverRenames ? null : general);
}

export function contextMenuExtension(): Extension {
  return EditorView.domEventHandlers({
    contextmenu: (e, view) => {
      const identity = view.state.facet(documentIdentity);
      if ((identity.language !== "php" && identity.language !== "blade") || (!identity.path && !identity.remote)) return false;
      const pos = view.posAtCoords({ x: e.clientX, y: e.clientY });
      if (pos !== null && !view.state.selection.ranges.some((r) => r.from <= pos && pos <= r.to && !r.empty)) view.dispatch({ selection: { anchor: pos } });
      const rename: MenuItem = {
        label: translate("cmd.zova.renamePhp"),
        keys: phpRenameKeys(shortcutLabel("zova.renamePhp"), shortcutLabel("zova.rename"), documentRenames(view)),
        run: () => void startPhpRename(view),
      };
      const items: MenuItem[] = identity.remote
        ? [rename]
        : [commandMenuItem("zova.gotoDefinition"), commandMenuItem("zova.findUsages"), { separator: true }, rename];
      openContextMenu(e, items);
      return true;
    },
  });
}
