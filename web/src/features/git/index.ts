/**
 * The Git feature: the bottom tool "git" (changes, branches, history), the `git.*`
 * commands, the tree's marks and branch badges, and the branch in the status bar.
 */
import { defineComponent, h } from "vue";
import { GitBranch } from "lucide-vue-next";
import { showToast } from "../../platform/dialogs/service";
import { translate } from "../../platform/texts";
import { activeTab, provideCommand, registerStatusItem, showTool, tabPath } from "../../workbench";
import { provideProjectSeams } from "../project";
import { chosenRepo, fetchRepo, historyOfRepo, openGitHistory, panelState, pullRepo, pushRepo } from "./actions";
import { gitRowClass, historyTopFor, markKey } from "./logic";
import { currentGitPath, gitState, repoOf, scheduleGitRefresh, startGitStore } from "./store";
import "../../platform/styles/dialogButton.css";
import "../../platform/styles/textButton.css";
import "../../platform/styles/textField.css";
import "./git.css";

const activePath = () => {
  const tab = activeTab();
  return tab ? tabPath(tab) : null;
};

provideCommand("git.commit", {
  run: () => {
    const top = historyTopFor(gitState.repos, activePath()) ?? gitState.repos.find((r) => !r.bare && !r.unsafe)?.top ?? null;
    panelState.tab = "changes";
    showTool("bottom", "git");
    if (top) panelState.commitFor = top;
  },
});
provideCommand("git.branches", {
  run: () => {
    const repo = chosenRepo();
    if (!repo) return;
    panelState.tab = "changes";
    panelState.branchesOf = repo.top;
    showTool("bottom", "git");
  },
});
provideCommand("git.fetch", { run: () => void (chosenRepo() && fetchRepo(chosenRepo()!.top)) });
provideCommand("git.pull", { run: () => void (chosenRepo() && pullRepo(chosenRepo()!.top)) });
provideCommand("git.push", { run: () => void (chosenRepo() && pushRepo(chosenRepo()!.top)) });
provideCommand("git.history", { run: historyOfRepo });
provideCommand("git.fileHistory", {
  run: (args) => {
    const given = typeof args === "object" && args !== null ? (args as { path?: unknown }).path : undefined;
    const path = typeof given === "string" ? given : activePath();
    if (!path || !openGitHistory(path)) showToast(translate("git.notInRepo"), "info", { timeout: 6000 });
  },
  enabled: () => activePath() !== null,
});

const sameTop = (a: string, b: string) => a.replace(/[\\/]+$/, "") === b.replace(/[\\/]+$/, "");

provideProjectSeams({
  git: {
    repoAtPath(path) {
      void gitState.version;
      const r = gitState.repos.find((x) => sameTop(x.top, path));
      return r ? { branch: r.branch, bare: r.bare, changes: r.changes.length } : null;
    },
    repoOfPath: (path) => repoOf(path)?.top ?? null,
    rowClass(path, pathHex) {
      void gitState.version;
      // The seam gives no kind: a path with a status code is a file, any other is read as a folder.
      const key = markKey(path, pathHex);
      const file = gitState.repos.some((r) => r.files.has(key));
      return gitRowClass(gitState.repos, path, !file, pathHex);
    },
    setCurrentPath: (path) => {
      gitState.currentPath = path;
      gitState.currentPathTab = activeTab()?.id ?? null;
    },
    scheduleRefresh: () => scheduleGitRefresh(),
    openHistory: (path) => void openGitHistory(path),
  },
});

registerStatusItem({
  id: "git",
  order: 60,
  view: defineComponent({
    setup() {
      return () => {
        void gitState.version;
        const path = currentGitPath(activeTab()?.id ?? null, activePath());
        const repo = path ? repoOf(path) : gitState.repos.length === 1 ? gitState.repos[0] : null;
        if (!repo || !repo.branch) return null;
        return h(
          "button",
          { class: "status__item status__git", "data-git-status": "", title: repo.top, onClick: () => showTool("bottom", "git") },
          [h(GitBranch, { size: 12 }), ` ${repo.branch}`],
        );
      };
    },
  }),
});

startGitStore();

export { runGit } from "./store";
export { logArgs, parseLog, type GitStatusAnswer } from "./logic";
