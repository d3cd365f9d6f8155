/** The window's analysis store: the flows of `flows.ts` on the real backend and workbench. */
import { backend } from "../../platform/backend";
import { showDialog, promptText, showToast } from "../../platform/dialogs/service";
import { errorText } from "../../platform/errors";
import { hasText, interfaceLanguage, translate } from "../../platform/texts";
import { activeTab, openPath, remoteConnections, showTool, tabPath, workbenchState } from "../../workbench";
import { analysisTarget } from "../project";
import { analyzerPackages, packageStore } from "../packages";
import { typeInNewTerminal } from "../terminal";
import { createAnalysis } from "./flows";

const analysisStore = createAnalysis({
  detect: (connection, path, packages, job) => backend.analysisDetect(connection, path, packages, job),
  run: (connection, root, pkg, job) => backend.analysisRun(connection, root, pkg, job),
  php: (connection, root, refresh) => backend.analysisPhp(connection, root, refresh),
  bridge: (job, connection, root, pkg, spec, action, params) => backend.analysisBridge(job, connection, root, pkg, spec, action, params),
  exec: (job, connection, root, spec, args, onOutput) => backend.analysisExec(job, connection, root, spec, args, onOutput),
  cancel: (job) => backend.analysisCancel(job),
  clipboard: (text) => backend.clipboardSetText(text),
  analyzerPackages,
  packageName: (id) => {
    const m = packageStore.installed.find((p) => p.id === id)?.manifest as { name?: unknown } | undefined;
    return (m?.name as never) ?? null;
  },
  showPanel: () => showTool("bottom", "analysis"),
  hidePanel: () => {
    if (workbenchState.bottomTool === "analysis") workbenchState.bottomTool = null;
  },
  panelShown: () => workbenchState.bottomTool === "analysis",
  t: translate,
  hasText,
  language: () => interfaceLanguage,
  errorText,
  toast: (text, kind, timeout) => void showToast(text, kind, { timeout }),
  choice: (title, message, actions) => showDialog(title, message, actions, "cancel"),
  prompt: (title, message, initial, ok, cancel) => promptText(title, message, initial, ok, cancel),
  openDocument: (path, line) => void openPath(path, line ? { line } : {}),
  connection: (id) => remoteConnections()?.record(id) ?? null,
  typeInTerminal: (connection, cwd, line) => typeInNewTerminal({ remote: connection, cwd }, line),
  storageGet: (key) => {
    try {
      return localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  storageSet: (key, value) => localStorage.setItem(key, value),
  now: () => Date.now(),
  innerHeight: () => window.innerHeight,
  hoverPath: analysisTarget,
  activeFile: () => {
    const tab = activeTab();
    if (!tab || (tab.kind !== "text" && tab.kind !== "large")) return null;
    return tabPath(tab);
  },
  firstFolder: () => workbenchState.folders[0] ?? null,
});

export const store = analysisStore;
export const { analysis, panel } = analysisStore;
export const {
  setPanelHeight,
  resetAnalysis,
  analyzeAt,
  openTarget,
  refresh,
  loadPhp,
  choosePhp,
  askRunAs,
  runner,
  canRunQuietly,
  bridge,
  frameworkName,
  hasFeature,
  loadInfo,
  sectionById,
  itemsOf,
  usingLive,
  loadLive,
  go,
  back,
  openItem,
  modelNamed,
  loadModel,
  words,
  runConsole,
  submitConsole,
  stopConsole,
  terminalLine,
  openInTerminal,
  loadTables,
  query,
  openTable,
  loadStructure,
  loadQueues,
  toggleAnalysis,
  noteHover,
  candidateKey,
  targetLabel,
  targetPath,
  analyzerName,
  loc,
  humanize,
  fmtNumber,
  fmtBytes,
} = analysisStore;

/** Copies a text and says so; a clipboard failure is ignored. */
export async function copyText(text: string, alwaysToast: boolean): Promise<void> {
  let ok = true;
  try {
    await backend.clipboardSetText(text);
  } catch {
    ok = false;
  }
  if (ok || alwaysToast) showToast(translate("an.grid.copied"), "info", { timeout: 1500 });
}
