/**
 * The project analysis: the bottom tool "analysis" with its header strip, Alt+8 and the
 * tree menu's "Analyze project", over the store of `store.ts`.
 */
import { activeTab, provideCommand, tabPath, workbenchState } from "../../workbench";
import { analyzeAt, toggleAnalysis } from "./store";

provideCommand("view.toolAnalysis", {
  run: () => {
    workbenchState.focusMode = false;
    return toggleAnalysis();
  },
});
provideCommand("analysis.analyzeHere", {
  run: (args) => {
    const given = typeof args === "object" && args !== null ? (args as { path?: unknown }).path : undefined;
    const tab = activeTab();
    const file = tab && (tab.kind === "text" || tab.kind === "large") ? tabPath(tab) : null;
    const path = typeof given === "string" && given !== "" ? given : (file ?? workbenchState.folders[0] ?? null);
    if (path) return analyzeAt(path);
  },
});

export * from "./store";
