/** The context menus of a terminal tab and of a terminal pane. */
import { translate } from "../../platform/texts";
import type { MenuItem } from "../../workbench";
import type { TerminalTab } from "./model";
import {
  batchHooks,
  clearTerminal,
  closeOtherTerminals,
  closeTerminal,
  copyLastOutput,
  keysOf,
  newTerminal,
  openFind,
  persistentHooks,
  renameTerminal,
  restartTerminal,
  showTerminal,
  splitTerminal,
  unsplitTerminal,
} from "./panel";
import { canPersistLocally } from "./profiles";
import { terminals } from "./state";
import { copySelection, pasteIntoTerminal, selectAllInView, viewHasSelection } from "./view/terminalView";

const SEP: MenuItem = { separator: true };

function item(label: string, command: string | null, run: () => void, extra: Partial<MenuItem> = {}): MenuItem {
  return { label: translate(label), keys: command ? keysOf(command) : null, run, ...extra };
}

/** The first part of both menus: clipboard, find, clear, output and batch. */
function common(tab: TerminalTab): MenuItem[] {
  const act = (fn: () => void) => () => {
    showTerminal(tab.key, false);
    fn();
  };
  return [
    item("term.copy", "terminal.copy", act(() => copySelection(tab.key)), { disabled: !viewHasSelection(tab.key) }),
    item("term.paste", "terminal.paste", act(() => void pasteIntoTerminal(tab.key))),
    item("term.selectAll", "terminal.selectAll", act(() => selectAllInView(tab.key))),
    SEP,
    item("term.find", "terminal.find", act(openFind)),
    item("term.clear", "terminal.clear", act(() => clearTerminal(tab.key))),
    SEP,
    item("term.copyLastOutput", "terminal.copyLastOutput", () => copyLastOutput(tab.key)),
    item("term.batch.menu", "terminal.batch", act(() => batchHooks.open?.(tab.key)), { disabled: tab.status !== "running" || !batchHooks.open }),
  ];
}

/** The menu of a tab in the tab bar. */
export function tabMenuItems(tab: TerminalTab): MenuItem[] {
  const local = tab.remote === null;
  const persistName = tab.persist?.name ?? "";
  return [
    ...common(tab),
    SEP,
    item("term.split", "terminal.split", () => void splitTerminal(tab.key)),
    item("term.unsplit", "terminal.unsplit", () => unsplitTerminal(tab.key), { hidden: tab.group === null }),
    SEP,
    item("term.rename", "terminal.rename", () => void renameTerminal(tab.key)),
    item(tab.persist ? "term.reenter" : "term.restart", "terminal.restart", () => restartTerminal(tab.key)),
    item(
      "term.switchPersistent",
      null,
      () => {
        const folder = tab.persist ? null : (tab.cwdNow ?? tab.cwd);
        if (tab.remote) persistentHooks.showRemote(tab.remote, folder, tab.key);
        else persistentHooks.showLocal(tab.profile, folder, tab.key);
      },
      { hidden: local && !canPersistLocally(tab.kind) },
    ),
    {
      label: translate(local ? "term.endSessionLocal" : "term.endSession", { name: persistName }),
      danger: true,
      hidden: !tab.persist,
      run: () => persistentHooks.end(tab.key),
    },
    SEP,
    item("term.close", "terminal.close", () => closeTerminal(tab.key)),
    item("term.closeOthers", null, () => closeOtherTerminals(tab.key), { disabled: terminals.length < 2 }),
  ];
}

/** The menu of a pane (right click with "menu", or when there is nothing to copy or paste). */
export function paneMenuItems(tab: TerminalTab): MenuItem[] {
  return [
    ...common(tab),
    SEP,
    item("term.new", "terminal.new", () => void newTerminal()),
    item("term.split", "terminal.split", () => void splitTerminal(tab.key)),
    item("term.unsplit", "terminal.unsplit", () => unsplitTerminal(tab.key), { hidden: tab.group === null }),
    item("term.rename", "terminal.rename", () => void renameTerminal(tab.key)),
    item("term.restart", "terminal.restart", () => restartTerminal(tab.key)),
    item("term.close", "terminal.close", () => closeTerminal(tab.key)),
  ];
}
