/**
 * The workbench's command table in its order: id, category and how the entry is built.
 * "own": the workbench runs it; "editor": an editing command (the active code editor, or
 * the large-file view when it supports the id); "zova": runs on the active code editor;
 * "op": another feature supplies the operation. An entry with nothing to run is left out.
 */

export type EntryKind = "own" | "editor" | "zova" | "op";

export interface TableEntry {
  id: string;
  /** The category's text key; null for hidden commands. */
  category: string | null;
  kind: EntryKind;
}

const F = "menu.file";
const W = "menu.window";
const E = "menu.edit";
const FI = "menu.find";
const G = "menu.navigate";
const Z = "menu.zova";
const V = "menu.view";
const C = "menu.compare";
const GIT = "menu.git";
const H = "menu.help";
const SSH = "cmd.view.connections";
const T = "cmd.view.terminal";
const AN = "cmd.view.analysis";

type Run = [category: string | null, kind: EntryKind, ids: string];

const RUNS: Run[] = [
  [F, "own", "file.new file.open"],
  [F, "op", "file.openFolder project.addFolder file.save file.saveAs"],
  [F, "own", "file.saveAll"],
  [F, "op", "file.reloadFromDisk"],
  [F, "own", "file.copyPath tabs.close file.reopenLarge file.reopenNormal tabs.reopenClosed"],
  [W, "own", "tabs.next tabs.previous tabs.switcher"],
  [null, "own", "tabs.switcherBack"],
  [W, "own", "tabs.list"],
  [F, "op", "app.settings app.keybindings"],
  [F, "own", "app.settingsFile"],
  [F, "op", "app.associations"],
  [F, "own", "app.exit"],
  [
    E,
    "editor",
    "editor.undo editor.redo editor.duplicate editor.deleteLine editor.commentLine editor.commentBlock editor.moveLineUp " +
      "editor.moveLineDown editor.joinLines editor.splitLine editor.startNewLine editor.startNewLineBefore editor.extendSelection " +
      "editor.shrinkSelection editor.addNextOccurrence editor.unselectOccurrence editor.selectAllOccurrences " +
      "editor.splitSelectionIntoLines editor.cloneCaretAbove editor.cloneCaretBelow editor.escape editor.toggleCase " +
      "editor.autoIndent editor.format editor.matchingBrace editor.fold editor.unfold editor.foldAll editor.unfoldAll " +
      "editor.complete editor.selectAll find.open find.openReplace find.next find.previous find.wordAtCaret",
  ],
  [FI, "op", "find.inFiles find.replaceInFiles find.nextResult find.previousResult"],
  [G, "own", "navigate.searchEverywhere navigate.gotoFile navigate.findAction navigate.recentFiles navigate.recentLocations"],
  [E, "own", "navigate.gotoLine navigate.fileStructure"],
  [G, "own", "navigate.gotoClass navigate.gotoSymbol"],
  [Z, "zova", "zova.gotoDefinition zova.quickDoc zova.parameterInfo zova.findUsages zova.rename"],
  [Z, "op", "zova.renamePhp"],
  [Z, "zova", "zova.nextProblem zova.previousProblem"],
  [E, "op", Array.from({ length: 9 }, (_, i) => `editor.foldLevel${i + 1}`).join(" ")],
  [E, "editor", "editor.softUndo editor.softRedo editor.toggleBookmark editor.nextBookmark editor.previousBookmark editor.clearBookmarks"],
  [G, "own", "navigate.bookmarks"],
  [E, "own", "editor.pasteFromHistory"],
  [E, "editor", "editor.pasteAndIndent editor.closeTag editor.numberSelections"],
  [E, "op", "editor.numberSelectionsAsk"],
  [V, "own", "view.fullScreen view.distractionFree view.maximizeBottom view.bottomFullScreen"],
  [V, "op", "view.toggleMinimap"],
  [G, "op", "project.selectOpenedFile"],
  [F, "op", "project.open project.saveAs"],
  [F, "own", "project.switch"],
  [F, "op", "project.close"],
  [W, "op", "window.new"],
  [F, "op", "file.localHistory"],
  [FI, "op", "find.replaceAll"],
  [F, "op", "app.integrateSystem"],
  [V, "op", "theme.newFromCurrent"],
  [F, "op", "app.importSublime"],
  [Z, "op", "zova.restartServers"],
  [F, "op", "app.packages app.sync"],
  [
    C,
    "op",
    "compare.files compare.withFile compare.withSaved compare.withClipboard compare.withHead compare.folders compare.syncGroups " +
      "compare.next compare.previous compare.copyToRight compare.copyToLeft",
  ],
  [F, "op", "file.exportRange"],
  [G, "own", "navigate.back navigate.forward"],
  [V, "own", "view.toggleFocusMode view.toolProject view.toolStructure view.toolProjects view.toolConnections view.toolBatches"],
  [SSH, "op", "ssh.newConnection ssh.importOpenssh ssh.keyAssistant ssh.bulk"],
  [null, "op", "terminal.openRemote"],
  [F, "op", "project.consult project.closeConsult"],
  [V, "op", "view.toolTerminal"],
  [T, "op", "terminal.new terminal.newWithProfile"],
  [null, "op", "terminal.openHere"],
  [
    T,
    "op",
    "terminal.openInFileFolder terminal.close terminal.rename terminal.restart terminal.clear terminal.batch terminal.find " +
      "terminal.copy terminal.paste terminal.selectAll terminal.next terminal.previous terminal.split terminal.unsplit " +
      "terminal.focusNextPane terminal.focusPreviousPane terminal.previousCommand terminal.nextCommand terminal.copyLastOutput",
  ],
  [V, "own", "view.toolProblems view.toolGit"],
  [GIT, "op", "git.commit git.push git.pull git.fetch git.branches git.history git.fileHistory"],
  [V, "own", "view.toolFind"],
  [V, "op", "view.toolAnalysis"],
  [AN, "op", "analysis.analyzeHere"],
  [V, "own", "view.hideToolWindow"],
  [null, "own", "view.focusEditor"],
  [V, "own", "view.zoomIn view.zoomOut view.zoomReset view.toggleWordWrap view.layout"],
  [H, "op", "help.about help.whatsNew"],
  [H, "own", "help.diagnostics"],
  [H, "op", "help.checkUpdates"],
  [H, "own", "help.contact"],
];

export const THEME_COMMAND_PREFIX = "view.theme.";

/** Every entry but the theme records (they follow the built-in themes). */
export const COMMAND_TABLE: readonly TableEntry[] = RUNS.flatMap(([category, kind, ids]) =>
  ids.split(" ").map((id) => ({ id, category, kind })),
);

/** Title keys that are not "cmd." and the id. */
const TITLE_KEYS: Record<string, string> = {
  "file.reloadFromDisk": "cmd.file.reload",
  "tabs.reopenClosed": "cmd.tabs.reopen",
  "tabs.switcherBack": "cmd.tabs.switcher",
  "find.openReplace": "cmd.find.replace",
  "view.toggleMinimap": "cmd.view.minimap",
  "view.toggleFocusMode": "cmd.view.focusMode",
  "view.toolProject": "cmd.view.project",
  "view.toolStructure": "cmd.view.structure",
  "view.toolProjects": "cmd.view.projects",
  "view.toolConnections": "cmd.view.connections",
  "view.toolBatches": "cmd.view.batches",
  "view.toolTerminal": "cmd.view.terminal",
  "view.toolProblems": "cmd.view.problems",
  "view.toolGit": "cmd.view.git",
  "view.toolFind": "cmd.view.find",
  "view.toolAnalysis": "cmd.view.analysis",
  "view.hideToolWindow": "cmd.view.hideTool",
  "view.toggleWordWrap": "cmd.view.wordWrap",
  "ssh.newConnection": "ssh.panel.new",
  "ssh.importOpenssh": "ssh.panel.import",
  "ssh.keyAssistant": "ssh.keys.open",
  "ssh.bulk": "ssh.bulk.open",
  "terminal.openRemote": "ssh.panel.terminal",
  "terminal.openHere": "tree.openTerminal",
  "project.closeConsult": "consult.close",
  "terminal.new": "term.new",
  "terminal.newWithProfile": "term.newWith",
  "terminal.batch": "term.batch.menu",
  "analysis.analyzeHere": "an.menu",
};

/** The title key of an id, with its values (the fold levels and themes carry one). */
export function titleKeyOf(id: string): { key: string; values?: Record<string, unknown> } {
  const fold = /^editor\.foldLevel(\d)$/.exec(id);
  if (fold) return { key: "cmd.editor.foldLevel", values: { n: Number(fold[1]) } };
  if (id.startsWith(THEME_COMMAND_PREFIX)) return { key: "cmd.view.theme", values: { name: id.slice(THEME_COMMAND_PREFIX.length) } };
  if (id in TITLE_KEYS) return { key: TITLE_KEYS[id] };
  if (id.startsWith("terminal.")) return { key: `term.${id.slice("terminal.".length)}` };
  return { key: `cmd.${id}` };
}
