/**
 * The compare feature: the compare tab kind (text, large-file and folder compares), the
 * `compare.*` commands, `--diff` launches, the tree's and the tab menu's compare entries,
 * and the status text of the active compare tab.
 */
import { defineAsyncComponent, defineComponent, h } from "vue";
import { backend } from "../../platform/backend";
import { showToast } from "../../platform/dialogs/service";
import { translate } from "../../platform/texts";
import {
  remoteConnections,
  activateTab,
  activeTab,
  activeTextTab,
  commandMenuItem,
  compareSaveHandlers,
  groupsSynced,
  pickWithPalette,
  provideCommand,
  registerStatusItem,
  registerTabKind,
  seams,
  tabById,
  tabExtras,
  tabPath,
} from "../../workbench";
import type { Tab, TextTab } from "../../workbench";
import { ensureTabText, savedTabText } from "../editor";
import { provideProjectSeams } from "../project";
import { compareActions, compareFiles, compareStatus, openFolderCompare, openLargeCompare, openTextCompare } from "./open";
import { lastComponent, sideFromPath, sideFromTab, sideFromText } from "./sides";
import type { TextSide } from "./sides";
import "../../platform/styles/listRow.css";
import "./compare.css";

export { openTextCompare, compareFiles, openFolderCompare, openLargeCompare } from "./open";
export { sideFromPath, sideFromTab, sideFromText } from "./sides";
export type { TextSide } from "./sides";

registerTabKind({
  kind: "compare",
  view: defineAsyncComponent(() => import("./CompareView.vue")),
  mount: "keep",
  save: (tab) => compareSaveHandlers.get(tab.id)?.() ?? Promise.resolve(false),
});

registerStatusItem({
  id: "compare",
  order: 50,
  view: defineComponent({
    setup() {
      return () => {
        const tab = activeTab();
        const text = tab?.kind === "compare" ? compareStatus.get(tab.id) : compareStatus.get("sync");
        return text ? h("span", { class: "status__item", "data-compare-status": "", title: translate("compare.statusHint") }, text) : null;
      };
    },
  }),
});

/** The active tab's side: a loaded text tab, or "large" for a large tab; null otherwise. */
async function activeSide(): Promise<{ tab: Tab; side: TextSide | "large" } | null> {
  const tab = activeTab();
  if (!tab) return null;
  if (tab.kind === "large") return { tab, side: "large" };
  if (tab.kind !== "text") return null;
  if (!(await ensureTabText(tab))) return null;
  return { tab, side: sideFromTab(tab) };
}

function withCaption(side: TextSide, caption: string): TextSide {
  return { ...side, label: caption };
}

async function compareWithText(text: string, caption: string, captionRight = translate("compare.side.current")): Promise<void> {
  const a = await activeSide();
  if (!a || a.side === "large") return;
  const left = sideFromText(text, caption, a.side.name);
  openTextCompare(left, a.side, [caption, captionRight]);
}

async function compareChosen(choice: { path?: string; tabId?: string }): Promise<void> {
  const a = await activeSide();
  if (!a) return;
  const here = tabPath(a.tab);
  const chosen = choice.tabId ? tabById(choice.tabId) : null;
  let other: TextSide | "large" | null = null;
  let otherPath = choice.path ?? null;
  if (chosen?.kind === "text" && (await ensureTabText(chosen))) {
    other = sideFromTab(chosen);
    otherPath = tabPath(chosen);
  } else if (chosen?.kind === "large") {
    other = "large";
    otherPath = tabPath(chosen);
  } else if (otherPath) other = await sideFromPath(otherPath);
  if (!other) return;
  if (a.side === "large" || other === "large") {
    if (here && otherPath) openLargeCompare(here, otherPath);
    return;
  }
  openTextCompare(a.side, other);
}

const textTabActive = () => {
  const t = activeTab();
  return t?.kind === "text" || t?.kind === "large";
};
const hasPath = () => {
  const t = activeTab();
  return t ? tabPath(t) !== null : false;
};

provideCommand("compare.files", {
  run: async () => {
    const left = await backend.pickFile(translate("compare.pickLeftFile"));
    if (!left) return;
    const right = await backend.pickFile(translate("compare.pickRightFile"));
    if (right) await compareFiles(left, right);
  },
});
provideCommand("compare.withFile", {
  run: () => pickWithPalette((choice) => void compareChosen(choice)),
  enabled: textTabActive,
});
provideCommand("compare.withSaved", {
  run: async () => {
    const tab = activeTextTab();
    if (!tab || !(await ensureTabText(tab))) return;
    const saved = savedTabText(tab) ?? tab.doc.text();
    const side = sideFromTab(tab);
    openTextCompare(withCaption(sideFromText(saved, translate("compare.side.saved"), side.name), translate("compare.side.saved")), side, [
      translate("compare.side.saved"),
      translate("compare.side.current"),
    ]);
  },
  enabled: () => activeTab()?.kind === "text",
});
provideCommand("compare.withClipboard", {
  run: async () => {
    const text = ((await backend.clipboardText().catch(() => "")) as string | null) ?? "";
    if (text === "") {
      showToast(translate("compare.clipboardEmpty"), "info", { timeout: 6000 });
      return;
    }
    await compareWithText(text, translate("compare.side.clipboard"));
  },
  enabled: () => activeTab()?.kind === "text",
});
provideCommand("compare.withHead", {
  run: async () => {
    const tab = activeTextTab();
    if (!tab) return;
    const remote = tab.doc.remote;
    if (!remote && !tab.doc.path) return;
    // A server file's HEAD comes from the server's git, while its connection is live.
    const ask = remote
      ? remoteConnections()?.isLive(remote.connection)
        ? backend.sshGitHeadText(remote.connection, remote.path)
        : Promise.resolve(null)
      : backend.gitHeadText(tab.doc.path!);
    const text = (await ask.catch(() => null)) as string | null;
    if (text === null) {
      showToast(translate("compare.noHead", { name: tab.doc.name }), "info", { timeout: 6000 });
      return;
    }
    await compareWithText(text, "HEAD");
  },
  enabled: () => activeTab()?.kind === "text" && hasPath(),
});
provideCommand("compare.folders", {
  run: async () => {
    const left = await backend.pickFolder(translate("compare.pickLeftFolder"));
    if (!left) return;
    const right = await backend.pickFolder(translate("compare.pickRightFolder"));
    if (right) openFolderCompare(left, right);
  },
});

function actionsNow() {
  const tab = activeTab();
  return tab?.kind === "compare" ? compareActions.get(tab.id) ?? null : compareActions.get("sync") ?? null;
}
const comparing = () => actionsNow() !== null;
provideCommand("compare.next", { run: () => actionsNow()?.next(), enabled: comparing });
provideCommand("compare.previous", { run: () => actionsNow()?.previous(), enabled: comparing });
provideCommand("compare.copyToRight", { run: () => actionsNow()?.copyToRight(), enabled: comparing });
provideCommand("compare.copyToLeft", { run: () => actionsNow()?.copyToLeft(), enabled: comparing });

provideCommand("compare.syncGroups", {
  run: async () => (await import("./syncGroups")).toggleSyncGroups(),
  title: () => translate(groupsSynced.value ? "cmd.compare.unsyncGroups" : "cmd.compare.syncGroups"),
});

// Launches with --diff: two files or two folders.
seams.compareItems = async (left, right) => {
  if (left.isDir) openFolderCompare(left.path, right.path);
  else await compareFiles(left.path, right.path);
};

provideProjectSeams({
  compare: {
    files: (left, right) => compareFiles(left, right),
    folders: (left, right) => void openFolderCompare(left, right),
  },
});

// The tab menu's compare section.
const previous = tabExtras.compare;
tabExtras.compare = (tab, group) => {
  const items = previous(tab, group);
  if (tab.kind !== "text" && tab.kind !== "large") return items;
  const run = (id: string) => {
    const item = commandMenuItem(id);
    return { ...item, disabled: false, run: () => (activateTab(tab.id), item.run?.()) };
  };
  return [...items, run("compare.withFile"), ...(tab.kind === "text" ? [run("compare.withSaved"), run("compare.withClipboard"), run("compare.withHead")] : [])];
};

export type { TextTab };
export { lastComponent };
