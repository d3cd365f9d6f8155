/** The keybindings dialog (`app.keybindings`) and the Sublime Text import (`app.importSublime`). */
import { provideCommand, registerOverlay } from "../../workbench";
import KeybindingsDialog from "./KeybindingsDialog.vue";
import { keybindingsOpen } from "./store";
import { runSublimeImport } from "./sublimeImport";

registerOverlay(KeybindingsDialog);
provideCommand("app.keybindings", { run: () => (keybindingsOpen.value = true) });
provideCommand("app.importSublime", { run: runSublimeImport });

export { keybindingsOpen };
