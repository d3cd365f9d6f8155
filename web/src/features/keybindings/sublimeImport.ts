/** The Sublime Text import bound to the backend, the stores and the in-page dialog box. */
import { backend } from "../../platform/backend";
import { showDialog } from "../../platform/dialogs/service";
import { setUserBindings } from "../../platform/keybindings";
import { saveSettings } from "../../platform/settings";
import { formatNumber, translate } from "../../platform/texts";
import { importFromSublime } from "./sublime";

export async function runSublimeImport(): Promise<void> {
  const lines = await importFromSublime({
    sublimePreferences: () => backend.sublimePreferences(),
    sublimeKeymap: () => backend.sublimeKeymap(),
    configRead: (name) => backend.configRead(name),
    configWrite: (name, text) => backend.configWrite(name, text),
    saveSettings: (changes) => saveSettings(changes),
    setUserBindings,
    translate,
    formatNumber,
  });
  await showDialog(translate("sublime.title"), lines.join("\n"), [{ id: "ok", label: translate("dialog.ok"), primary: true }], "ok");
}
