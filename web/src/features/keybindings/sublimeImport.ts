/** The Sublime Text import bound to the backend, the stores and the in-page dialog box. */
import { backend } from "../../platform/backend";
import { showDialog } from "../../platform/dialogs/service";
import { errorText } from "../../platform/errors";
import { setUserBindings } from "../../platform/keybindings";
import { saveSettings } from "../../platform/settings";
import { formatNumber, translate } from "../../platform/texts";
import { serially } from "./store";
import { importFromSublime } from "./sublime";

export async function runSublimeImport(): Promise<void> {
  // In turn with the keybindings dialog's own writes of the file.
  const lines = await serially(() =>
    importFromSublime({
      sublimePreferences: () => backend.sublimePreferences(),
      sublimeKeymap: () => backend.sublimeKeymap(),
      configRead: (name) => backend.configRead(name),
      configWrite: (name, text) => backend.configWrite(name, text),
      saveSettings: (changes) => saveSettings(changes),
      setUserBindings,
      translate,
      formatNumber,
      errorText,
    }),
  );
  await showDialog(translate("sublime.title"), lines.join("\n"), [{ id: "ok", label: translate("dialog.ok"), primary: true }], "ok");
}
