/**
 * What of the terminal feature the first frame holds: its tool on the stripe and its part of
 * the window session. The rest comes after the window shows, or sooner when the session has
 * terminals to restore or the panel is shown first.
 */
import { SquareTerminal } from "lucide-vue-next";
import { registerToolPanel, sessionParts, viewAfter } from "../../workbench";
import { loadedTerminals } from "./loaded";

export { terminalFeatureLoaded } from "./loaded";
const load = () => import("./index");

registerToolPanel({
  id: "terminal",
  side: "bottom",
  view: viewAfter(load, () => import("./TerminalPanel.vue")),
  headerExtra: viewAfter(load, () => import("./TerminalTabs.vue")),
  icon: SquareTerminal,
});

// Until the feature is in, a save writes back the terminals the session was restored with.
let restored: unknown = null;
sessionParts.push({
  save(record) {
    const feature = loadedTerminals();
    record.terminals = feature ? feature.terminalSnapshot() : restored;
  },
  restore: async (record) => {
    restored = record.terminals ?? null;
    if (restored !== null) await (await load()).restoreTerminals(restored);
  },
});
